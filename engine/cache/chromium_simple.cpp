#include "engine/cache/chromium_simple.h"

#include <algorithm>
#include <vector>

#include "engine/cache/chromium_response.h"
#include "engine/cache/crc.h"
#include "engine/cache/http_response.h"

namespace qv::cache {
namespace {

constexpr uint64_t kSimpleInitialMagic = 0xfcfb6d1ba7725c30ull;
constexpr uint64_t kSimpleFinalMagic = 0xf4fa6f45970d41d8ull;
constexpr uint64_t kSimpleSparseMagic = 0xeb97bf016553676bull;
constexpr uint64_t kSimpleIndexMagic = 0x656e74657220796full;
constexpr uint32_t kSimpleEntryVersion = 5;
constexpr uint32_t kSimpleSparseVersion = 9;
constexpr uint32_t kEofKeySha256 = 2;

}  // namespace

SimpleLayout LocateSimple(uint64_t size, const PieceFn& piece) {
  SimpleLayout l;
  if (size < kSimpleHeader) return l;
  const auto head = piece(0, kSimpleHeader);
  if (!head || Le64(*head, 0) != kSimpleInitialMagic) return l;
  const uint32_t version = Le32(*head, 8);
  l.keyLength = Le32(*head, 12);
  if (version == kSimpleSparseVersion) {
    // The cache's own `index` file has the entry magic, version and nothing
    // else; a sparse file has the key after the header.
    if (size == kSimpleHeader && l.keyLength == 0) l.kind = SimpleLayout::Kind::IndexFile;
    else if (kSimpleHeader + l.keyLength <= size) l.kind = SimpleLayout::Kind::SparseFile;
    return l;
  }
  if (version != kSimpleEntryVersion) return l;
  const uint64_t keyEnd = kSimpleHeader + l.keyLength;
  if (keyEnd + kSimpleEof > size) return l;
  const auto tail = piece(size - kSimpleEof, kSimpleEof);
  if (!tail || Le64(*tail, 0) != kSimpleFinalMagic) return l;
  // From here on the file is one of the cache's: what does not fit is damage.
  l.kind = SimpleLayout::Kind::Damaged;
  l.eof0Flags = Le32(*tail, 8);
  l.eof0Crc = Le32(*tail, 12);
  const uint64_t l0 = Le32(*tail, 16);
  const uint64_t shaBytes = (l.eof0Flags & kEofKeySha256) ? 32 : 0;
  if (size - kSimpleEof < keyEnd + shaBytes) return l;
  l.s0End = size - kSimpleEof - shaBytes;
  if (l0 > l.s0End - keyEnd) return l;
  l.s0Begin = l.s0End - l0;
  if (l.s0Begin == keyEnd) {
    // One stream alone after the key: the `_1` file of stream 2.
    l.kind = SimpleLayout::Kind::StreamFile;
    return l;
  }
  if (l0 == 0 && shaBytes == 0) {
    // The `_1` file's record leaves the stream's size at 0 (only stream 0's
    // record gives it) and carries no key hash, whereas an entry's stream 0
    // is never empty: stream 2 lies between the key and the record.
    l.kind = SimpleLayout::Kind::StreamFile;
    return l;
  }
  if (l.s0Begin < keyEnd + kSimpleEof) return l;
  const auto eof1 = piece(l.s0Begin - kSimpleEof, kSimpleEof);
  if (!eof1 || Le64(*eof1, 0) != kSimpleFinalMagic) return l;
  l.eof1Flags = Le32(*eof1, 8);
  l.eof1Crc = Le32(*eof1, 12);
  l.bodyBegin = keyEnd;
  l.bodyEnd = l.s0Begin - kSimpleEof;
  l.kind = SimpleLayout::Kind::Entry;
  return l;
}

namespace {

bool SimpleIndexFile(uint64_t size, const PieceFn& piece) {
  // index-dir/the-real-index: a pickle whose payload fills the file, with
  // the index magic after its length and CRC.
  if (size < 16) return false;
  const auto head = piece(0, 16);
  return head && Le64(*head, 8) == kSimpleIndexMagic && uint64_t{Le32(*head, 0)} + 8 == size;
}

}  // namespace

Classification RecogniseChromiumSimple(FileProbe& file) {
  Classification c;
  const PieceFn piece = file.Pieces();
  switch (LocateSimple(file.size(), piece).kind) {
    case SimpleLayout::Kind::Entry:
    case SimpleLayout::Kind::Damaged:
      c.role = Role::Entry;
      c.format = Format::ChromiumSimple;
      c.entries.push_back({Format::ChromiumSimple, file.name(), 0});
      return c;
    case SimpleLayout::Kind::SparseFile:
    case SimpleLayout::Kind::StreamFile:
    case SimpleLayout::Kind::IndexFile:
      c.role = Role::Companion;
      c.format = Format::ChromiumSimple;
      return c;
    case SimpleLayout::Kind::NotSimple: break;
  }
  if (file.failed()) return c;
  if (SimpleIndexFile(file.size(), piece)) {
    c.role = Role::Companion;
    c.format = Format::ChromiumSimple;
  }
  return c;
}

bool DamagedChromiumSimple(FileProbe& file) {
  // A file that begins as the cache's files begin but whose records are
  // not in place (cut short, its end records damaged) is still one of the
  // cache's; the parts (`_1`, `_s`) and the index are not entries.
  if (file.size() < 8) return false;
  const auto head = file.Piece(0, static_cast<size_t>(std::min<uint64_t>(file.size(), 12)));
  if (!head || Le64(*head, 0) != kSimpleInitialMagic) return false;
  const std::string& name = file.name();
  const bool part =
      name == "index" || (name.size() > 2 && (name.compare(name.size() - 2, 2, "_1") == 0 ||
                                              name.compare(name.size() - 2, 2, "_s") == 0));
  return !part && !(head->size() >= 12 && Le32(*head, 8) == kSimpleSparseVersion);
}

bool ChromiumSimpleIndex(FolderSource& folder) {
  const auto size = folder.FileSize("index");
  if (!size) return false;
  const SimpleLayout l =
      LocateSimple(*size, [&](uint64_t at, size_t n) { return Piece(folder, "index", at, n); });
  return l.kind == SimpleLayout::Kind::IndexFile;
}

namespace {

// The sparse data of a range response: the ranges that `<hash>_s` holds,
// merged from offset 0 to the total, as pieces of that file. False, with
// `r` final, when they are not the whole resource or are not in place.
bool LocateSparse(FolderSource& folder, const std::string& sparseName, std::string_view key, Resource& r,
                  std::vector<FileRange>& pieces) {
  auto fail = [&](Outcome outcome, const char* reason) {
    r.outcome = outcome;
    r.reason = reason;
    return false;
  };
  const auto sparseSize = folder.FileSize(sparseName);
  if (!sparseSize) return fail(Outcome::Incomplete, "no sparse data");
  const uint64_t size = *sparseSize;
  const auto head =
      Piece(folder, sparseName, 0, static_cast<size_t>(std::min<uint64_t>(size, kSimpleHeader)));
  if (!head) return fail(Outcome::Unreadable, "the sparse file cannot be read");
  const std::string_view h = *head;
  if (h.size() < kSimpleHeader || Le64(h, 0) != kSimpleInitialMagic ||
      Le32(h, 8) != kSimpleSparseVersion || Le32(h, 12) != key.size() ||
      size - kSimpleHeader < key.size())
    return fail(Outcome::Corrupt, "the sparse file does not belong to the entry");
  const auto sparseKey = Piece(folder, sparseName, kSimpleHeader, key.size());
  if (!sparseKey) return fail(Outcome::Unreadable, "the sparse file cannot be read");
  if (*sparseKey != key) return fail(Outcome::Corrupt, "the sparse file does not belong to the entry");
  struct Range {
    uint64_t offset;
    uint64_t at;  // where its data lies in the file
    uint64_t length;
    uint32_t crc;
  };
  std::vector<Range> ranges;
  uint64_t at = kSimpleHeader + key.size();
  while (at < size) {
    if (size - at < 32) return fail(Outcome::Corrupt, "the sparse ranges are not in place");
    const auto rh = Piece(folder, sparseName, at, 32);
    if (!rh) return fail(Outcome::Unreadable, "the sparse file cannot be read");
    if (Le64(*rh, 0) != kSimpleSparseMagic)
      return fail(Outcome::Corrupt, "the sparse ranges are not in place");
    const uint64_t offset = Le64(*rh, 8), length = Le64(*rh, 16);
    const uint32_t crc = Le32(*rh, 24);
    at += 32;
    if (length > size - at || offset > UINT64_MAX - length)
      return fail(Outcome::Corrupt, "the sparse ranges are not in place");
    ranges.push_back({offset, at, length, crc});
    at += length;
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& x, const Range& y) { return x.offset < y.offset; });
  const auto total = DeclaredLength(r);
  // Whole only when the ranges, merged, cover 0 to the total without a gap.
  uint64_t covered = 0;
  for (const Range& g : ranges) {
    if (g.offset > covered) break;
    covered = std::max<uint64_t>(covered, g.offset + g.length);
  }
  // Every range's CRC is checked: those that make a piece of the body whole
  // as the body is read, the others (parts of a range, ranges covered by
  // others, holes or not) here.
  std::vector<FileRange> others;
  uint64_t assembled = 0;
  const bool whole = total && covered >= *total;
  for (const Range& g : ranges) {
    const FileRange all{sparseName, g.at, g.length, g.crc};
    if (!whole || assembled >= *total || g.offset + g.length <= assembled) {
      others.push_back(all);
      continue;
    }
    const uint64_t skip = assembled - g.offset;
    const uint64_t take = std::min<uint64_t>(g.length - skip, *total - assembled);
    if (skip == 0 && take == g.length) {
      pieces.push_back(all);
    } else {
      pieces.push_back({sparseName, g.at + skip, take, std::nullopt});
      others.push_back(all);
    }
    assembled += take;
  }
  FileRanges check(folder, std::move(others));
  SourceFault fault;
  if (!Drain(check, fault)) {
    if (fault.kind == SourceFault::Kind::Corrupt)
      return fail(Outcome::Corrupt, "a sparse range fails its CRC32");
    return fail(Outcome::Unreadable, "the sparse file cannot be read");
  }
  if (!whole) return fail(Outcome::Incomplete, "the sparse ranges leave a hole");
  return true;
}

}  // namespace

Resource ReadChromiumSimple(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits) {
  const std::string& name = entry.file;
  const auto size = folder.FileSize(name);
  if (!size) return Failed(Outcome::Unreadable, "the entry file cannot be read");
  bool unread = false;
  const PieceFn piece = [&](uint64_t at, size_t n) {
    auto p = Piece(folder, name, at, n);
    if (!p) unread = true;
    return p;
  };
  const SimpleLayout l = LocateSimple(*size, piece);
  if (unread) return Failed(Outcome::Unreadable, "the entry file cannot be read");
  if (l.kind == SimpleLayout::Kind::Damaged)
    return Failed(Outcome::Corrupt, "the entry's records are not in place");
  if (l.kind != SimpleLayout::Kind::Entry) return Failed(Outcome::Corrupt, "not an entry file");
  if (l.keyLength > kMetadataLimit)
    return Failed(Outcome::Corrupt, "the key is longer than any a browser keeps");
  if (l.s0End - l.s0Begin > kMetadataLimit)
    return Failed(Outcome::Corrupt, "the response info is longer than any a browser keeps");
  const auto key = piece(kSimpleHeader, static_cast<size_t>(l.keyLength));
  const auto s0 = piece(l.s0Begin, static_cast<size_t>(l.s0End - l.s0Begin));
  if (!key || !s0) return Failed(Outcome::Unreadable, "the entry file cannot be read");
  // The body is read as a stream: its CRC is settled at its end.
  StoredBody body;
  std::optional<uint32_t> bodyCrc;
  if (l.eof1Flags & kEofCrcValid) bodyCrc = l.eof1Crc;
  auto ranges = std::make_unique<FileRanges>(
      folder, std::vector<FileRange>{{name, l.bodyBegin, l.bodyEnd - l.bodyBegin, bodyCrc}});
  body.size = ranges->Size();
  body.source = std::move(ranges);
  Resource r;
  // Whatever else the entry is, a body that fails its CRC makes it Corrupt.
  auto final = [&](Resource result) {
    SettleStoredChecks(result, body);
    return result;
  };
  if ((l.eof0Flags & kEofCrcValid) && Crc32(*s0) != l.eof0Crc)
    return final(Failed(Outcome::Corrupt, "the response info fails its CRC32"));
  if (key->substr(0, 4) == "_key") return final(Failed(Outcome::NotAResource, "a code cache entry"));
  if (!TakeChromiumResponse(r, *key, *s0)) return final(std::move(r));
  if (*body.size != 0 || r.status != 206) {
    FinishBody(r, std::move(body), limits);
    return r;
  }
  // A range response with an empty stream 1 keeps its data in the sparse
  // file beside it, `<hash>_s` for `<hash>_0`.
  if (name.size() < 2 || name.substr(name.size() - 2) != "_0") {
    r.outcome = Outcome::Incomplete;
    r.reason = "no sparse data";
    return r;
  }
  const std::string sparseName = name.substr(0, name.size() - 2) + "_s";
  std::vector<FileRange> pieces;
  if (!LocateSparse(folder, sparseName, *key, r, pieces)) return r;
  StoredBody sparse;
  auto assembled = std::make_unique<FileRanges>(folder, std::move(pieces));
  sparse.size = assembled->Size();
  sparse.source = std::move(assembled);
  sparse.lengthChecked = true;
  FinishBody(r, std::move(sparse), limits);
  return r;
}

}  // namespace qv::cache
