#include "engine/duplicate_index.h"

#include <cstring>
#include <new>

#include "engine/fingerprint.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace qv {

namespace {

// One side of a comparison: its bytes in memory, an open file, or a stream.
struct Side {
  const ContentSource& source;
  fs::File file;
  fs::Buffer piece;
  uint64_t size = 0;
  bool shorter = false;

  bool Open(size_t pieceBytes) {
    if (source.stream) {
      size = source.size;
      piece = fs::Buffer(size < pieceBytes ? static_cast<size_t>(size) : pieceBytes);
      return true;
    }
    if (source.file.empty()) {
      size = source.size;
      return true;
    }
    file = fs::File::Open(source.file, fs::File::Mode::ReadExisting);
    if (!file.valid()) return false;
    const int64_t n = file.Size();
    if (n < 0) return false;
    size = static_cast<uint64_t>(n);
    piece = fs::Buffer(size < pieceBytes ? static_cast<size_t>(size) : pieceBytes);
    return true;
  }
  // The next n bytes; null when they cannot be read (or, for a stream, are
  // not there: `shorter` tells).
  const uint8_t* Next(uint64_t at, size_t n) {
    if (source.stream) {
      switch (source.stream->ReadExact(piece.data(), n)) {
        case ContentStream::Got::Filled: return piece.data();
        case ContentStream::Got::EndedEarly: shorter = true; return nullptr;
        case ContentStream::Got::Failed: return nullptr;
      }
      return nullptr;
    }
    if (source.file.empty()) return source.data + at;
    return file.ReadExact(piece.data(), n) ? piece.data() : nullptr;
  }
  // A file read in one piece is taken as read, as a whole-file read is; a
  // stream must end where the content does.
  std::optional<bool> StillOneVersion() const {
    if (source.stream) return source.stream->AtEnd();
    if (source.file.empty() || size <= piece.size() || file.Unchanged()) return true;
    return std::nullopt;
  }
};

}  // namespace

std::optional<bool> CompareContents(const ContentSource& a, const ContentSource& b, size_t pieceBytes) {
  Side x{a, {}, {}, 0};
  Side y{b, {}, {}, 0};
  if (!x.Open(pieceBytes) || !y.Open(pieceBytes)) return std::nullopt;
  if (x.size != y.size) return false;
  for (uint64_t at = 0; at < x.size;) {
    const uint64_t left = x.size - at;
    const size_t n = left < pieceBytes ? static_cast<size_t>(left) : pieceBytes;
    const uint8_t* p = x.Next(at, n);
    const uint8_t* q = p ? y.Next(at, n) : nullptr;
    if (x.shorter || y.shorter) return false;
    if (!p || !q) return std::nullopt;
    if (std::memcmp(p, q, n) != 0) return false;
    at += n;
  }
  const std::optional<bool> xEnd = x.StillOneVersion();
  const std::optional<bool> yEnd = y.StillOneVersion();
  if (!xEnd || !yEnd) return std::nullopt;
  return *xEnd && *yEnd;
}

DuplicateIndex::DuplicateIndex() : heads_(kBucketCount, kNone) {}

void DuplicateIndex::Reset() {
  count_ = 0;
  for (uint32_t& h : heads_) h = kNone;
  // The arena is overwritten from its start by the next run; its old texts
  // are never reachable once every head is empty.
  arenaBlock_ = 0;
  arenaUsed_ = 0;
  folderCount_ = 0;
  largeSizes_.clear();
  sizesKnown_ = true;
}

namespace {

// The extension as the lookup compares it: ASCII letters without case.
std::string ExtensionKey(std::string_view fileName) {
  std::string ext = text::ExtractFileExt(fileName);
  for (char& ch : ext)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return ext;
}

}  // namespace

void DuplicateIndex::KeepSizesAbove(uint64_t bound) {
  if (bound == sizesAbove_) return;
  if (count_ > 0) sizesKnown_ = false;
  sizesAbove_ = bound;
  largeSizes_.clear();
}

bool DuplicateIndex::MayHoldTwin(uint64_t size, std::string_view fileName) const {
  if (!sizesKnown_ || size <= sizesAbove_) return true;
  return largeSizes_.count({size, ExtensionKey(fileName)}) > 0;
}

uint64_t DuplicateIndex::Store(std::string_view text) {
  if (arena_.empty() || arenaSizes_[arenaBlock_] - arenaUsed_ < text.size()) {
    // The next block: the one a run before left, when it is large enough.
    const uint32_t next = arena_.empty() ? 0 : arenaBlock_ + 1;
    if (next == 0xFFFFFFFFu) throw std::bad_alloc();
    const size_t size = text.size() > kArenaBlock ? text.size() : kArenaBlock;
    if (next >= arena_.size()) {
      arena_.push_back(std::unique_ptr<char[]>(new char[size]));
      arenaSizes_.push_back(size);
    } else if (arenaSizes_[next] < text.size()) {
      arena_[next].reset(new char[size]);
      arenaSizes_[next] = size;
    }
    arenaBlock_ = next;
    arenaUsed_ = 0;
  }
  const uint64_t offset = (uint64_t{arenaBlock_} << 32) | arenaUsed_;
  if (!text.empty()) std::memcpy(arena_[arenaBlock_].get() + arenaUsed_, text.data(), text.size());
  arenaUsed_ += text.size();
  return offset;
}

bool DuplicateIndex::FindOrAdd(const ContentPrint& print, std::string_view fileName,
                               std::string_view folder, std::string& twinPath) {
  Twin twin;
  if (!FindOrAdd(print, fileName, folder, twin)) return false;
  twinPath = std::move(twin.path);
  return true;
}

bool DuplicateIndex::FindOrAdd(const ContentPrint& print, std::string_view fileName,
                               std::string_view folder, Twin& twin, const ResourcePlace* place) {
  const std::string ext = text::ExtractFileExt(fileName);
  const uint32_t bucket = print.fingerprint % kBucketCount;

  uint32_t last = kNone;
  for (uint32_t i = heads_[bucket]; i != kNone; i = At(i).next) {
    const Entry& e = At(i);
    last = i;
    if (e.size != print.size) continue;
    const uint32_t nameLength = e.nameLength & ~kResourceBit;
    const std::string_view name = Text(e.nameOffset, nameLength);
    if (!text::SameTextAsciiCaseBlind(text::ExtractFileExt(name), ext)) continue;
    const FolderText& f = folders_[e.folder];
    twin.folder.assign(Text(f.offset, f.length));
    twin.path = twin.folder;
    twin.path += text::PathSeparator();
    if (e.nameLength & kResourceBit) {
      const unsigned char* head =
          reinterpret_cast<const unsigned char*>(Text(e.nameOffset, nameLength).data() + nameLength);
      ResourcePlace p;
      const size_t fileLength = head[0] | (static_cast<size_t>(head[1]) << 8);
      p.format = head[2];
      p.address = static_cast<uint32_t>(head[3]) | (static_cast<uint32_t>(head[4]) << 8) |
                  (static_cast<uint32_t>(head[5]) << 16) | (static_cast<uint32_t>(head[6]) << 24);
      p.file.assign(reinterpret_cast<const char*>(head + kPlaceHead), fileLength);
      twin.path += p.file;
      twin.resource = std::move(p);
    } else {
      twin.path.append(name);
      twin.resource.reset();
    }
    return true;
  }

  // No twin: the file is linked in at the end of its chain, so that chains
  // keep registration order and a lookup always meets the oldest twin.
  if (count_ == kNone - 1) throw Error(Error::Kind::OutOfMemory, "メモリが不足しています");
  Entry e{};
  e.size = print.size;
  e.next = kNone;
  // Texts are stored before the entry is linked, so that a failure to grow
  // the arena leaves the index as it was.
  const uint32_t blockBefore = arenaBlock_;
  const uint64_t arenaBefore = arenaUsed_;
  const uint32_t foldersBefore = folderCount_;
  try {
    if (folderCount_ > 0 &&
        Text(folders_[folderCount_ - 1].offset, folders_[folderCount_ - 1].length) == folder) {
      e.folder = folderCount_ - 1;
    } else {
      if (folder.size() > 0xFFFFFFFFu || folderCount_ == 0xFFFFFFFFu) throw std::bad_alloc();
      const FolderText f{Store(folder), static_cast<uint32_t>(folder.size())};
      if (folderCount_ < folders_.size()) folders_[folderCount_] = f;
      else folders_.push_back(f);
      e.folder = folderCount_++;
    }
    e.nameLength = static_cast<uint32_t>(fileName.size());
    if (place) {
      // The place follows the name in one piece of the arena.
      if (place->file.size() > 0xFFFF) throw std::bad_alloc();
      std::string text(fileName);
      text.push_back(static_cast<char>(place->file.size()));
      text.push_back(static_cast<char>(place->file.size() >> 8));
      text.push_back(static_cast<char>(place->format));
      for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>(place->address >> (8 * i)));
      text += place->file;
      e.nameOffset = Store(text);
      e.nameLength |= kResourceBit;
    } else {
      e.nameOffset = Store(fileName);
    }
    if ((count_ >> kBlockShift) >= pool_.size())
      pool_.push_back(std::unique_ptr<Entry[]>(new Entry[kBlockEntries]));
    // Kept before the entry is linked: a size kept for an entry that a
    // failure leaves out only makes a later file compared, never missed.
    if (print.size > sizesAbove_) largeSizes_.emplace(print.size, ExtensionKey(fileName));
    At(count_) = e;
  } catch (const std::bad_alloc&) {
    arenaBlock_ = blockBefore;
    arenaUsed_ = arenaBefore;
    folderCount_ = foldersBefore;
    throw Error::OutOfMemory();
  }
  if (last == kNone) heads_[bucket] = count_;
  else At(last).next = count_;
  ++count_;
  return false;
}

}  // namespace qv
