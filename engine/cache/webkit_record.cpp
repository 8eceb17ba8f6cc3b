// WebKit's record files: the metadata with its checksum, the salted hashes
// of header and body, the stored response, and the finishing of a resource
// whose body the browser kept decoded.

#include "engine/cache/webkit_record.h"

#include <algorithm>
#include <cstring>

#include "engine/cache/content_decoding.h"
#include "engine/cache/http_response.h"
#include "engine/cache/reader_kit.h"
#include "engine/cache/resource_name.h"

namespace qv::cache::webkit {
namespace {

// The numbers WTF's encoder puts before each field in its checksum.
constexpr uint32_t kSaltBool = 3;
constexpr uint32_t kSaltU8 = 5;
constexpr uint32_t kSaltU16 = 7;
constexpr uint32_t kSaltU32 = 11;
constexpr uint32_t kSaltU64 = 13;
constexpr uint32_t kSaltI64 = 19;
constexpr uint32_t kSaltF64 = 29;
constexpr uint32_t kSaltData = 101;

constexpr size_t kDigest = 20;
// A record file holds its metadata, its header and at most a page of body:
// one larger than any key and response info is damage.
constexpr uint64_t kRecordLimit = kMetadataLimit;

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Latin1ToUtf8(std::string_view s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) AppendUtf8(out, c);
  return out;
}

std::string Utf16ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() / 2);
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[2 * i])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[2 * i + 1])) << 8;
  };
  const size_t n = s.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      // A lone half of a pair stands for no character.
      u = 0xFFFD;
    }
    AppendUtf8(out, u);
  }
  return out;
}

// A piece already read, then the rest of the body from its file.
class FirstThenRest : public ByteSource {
 public:
  FirstThenRest(std::string first, std::unique_ptr<ByteSource> rest)
      : first_(std::move(first)), rest_(std::move(rest)) {}
  bool Read(char* out, size_t capacity, size_t& got) override {
    if (at_ < first_.size()) {
      got = std::min(capacity, first_.size() - at_);
      std::memcpy(out, first_.data() + at_, got);
      at_ += got;
      if (at_ == first_.size()) {
        std::string().swap(first_);
        at_ = 0;
      }
      return true;
    }
    if (!rest_->Read(out, capacity, got)) return Fail(rest_->Fault());
    return true;
  }

 private:
  std::string first_;
  size_t at_ = 0;
  std::unique_ptr<ByteSource> rest_;
};

// A `-blob` body as it is read: the SHA-1 of the salt and the bytes must
// be the record's body hash once the stream has ended.
class SaltedHashChecked : public ByteSource {
 public:
  SaltedHashChecked(std::unique_ptr<ByteSource> in, std::string_view salt, std::string expected)
      : in_(std::move(in)), expected_(std::move(expected)) {
    sum_.Add(salt);
  }
  bool Read(char* out, size_t capacity, size_t& got) override {
    if (ended_) {
      got = 0;
      return true;
    }
    if (!in_->Read(out, capacity, got)) return Fail(in_->Fault());
    if (got > 0) {
      sum_.Add(out, got);
      return true;
    }
    ended_ = true;
    const Sha1::Digest d = sum_.Finish();
    if (std::string(reinterpret_cast<const char*>(d.data()), d.size()) != expected_)
      return Fail(SourceFault::Kind::Corrupt, "the body fails its hash");
    return true;
  }

 private:
  std::unique_ptr<ByteSource> in_;
  std::string expected_;
  Sha1 sum_;
  bool ended_ = false;
};

std::string SaltedHash(std::string_view salt, std::string_view bytes) {
  Sha1 h;
  h.Add(salt);
  h.Add(bytes);
  const Sha1::Digest d = h.Finish();
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// WTF persistence.

void PersistentReader::Sum(uint32_t salt, std::string_view bytes) {
  if (!sum_) return;
  const uint8_t s[4] = {static_cast<uint8_t>(salt), static_cast<uint8_t>(salt >> 8),
                        static_cast<uint8_t>(salt >> 16), static_cast<uint8_t>(salt >> 24)};
  sum_->Add(s, sizeof s);
  sum_->Add(bytes);
}

bool PersistentReader::Number(size_t n, uint32_t salt, uint64_t& v) {
  if (Left() < n) return false;
  v = 0;
  for (size_t i = 0; i < n; ++i)
    v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
  Sum(salt, bytes_.substr(at_, n));
  at_ += n;
  return true;
}

bool PersistentReader::U8(uint8_t& v) {
  uint64_t x;
  if (!Number(1, kSaltU8, x)) return false;
  v = static_cast<uint8_t>(x);
  return true;
}

bool PersistentReader::Bool(bool& v) {
  uint64_t x;
  const size_t start = at_;
  if (!Number(1, kSaltBool, x)) return false;
  if (x > 1) {
    at_ = start;
    return false;
  }
  v = x != 0;
  return true;
}

bool PersistentReader::U16(uint16_t& v) {
  uint64_t x;
  if (!Number(2, kSaltU16, x)) return false;
  v = static_cast<uint16_t>(x);
  return true;
}

bool PersistentReader::U32(uint32_t& v) {
  uint64_t x;
  if (!Number(4, kSaltU32, x)) return false;
  v = static_cast<uint32_t>(x);
  return true;
}

bool PersistentReader::U64(uint64_t& v) { return Number(8, kSaltU64, v); }

bool PersistentReader::I64(int64_t& v) {
  uint64_t x;
  if (!Number(8, kSaltI64, x)) return false;
  v = static_cast<int64_t>(x);
  return true;
}

bool PersistentReader::F64(double& v) {
  uint64_t x;
  if (!Number(8, kSaltF64, x)) return false;
  std::memcpy(&v, &x, sizeof v);
  return true;
}

bool PersistentReader::Fixed(size_t n, std::string_view& out) {
  if (Left() < n) return false;
  out = bytes_.substr(at_, n);
  Sum(kSaltData, out);
  at_ += n;
  return true;
}

bool PersistentReader::String(std::optional<std::string>& out) {
  const size_t start = at_;
  uint32_t length;
  if (!U32(length)) return false;
  if (length == 0xFFFFFFFFu) {
    out.reset();
    return true;
  }
  bool is8Bit;
  std::string_view chars;
  if (!Bool(is8Bit) || !Fixed(is8Bit ? size_t{length} : size_t{length} * 2, chars)) {
    at_ = start;
    return false;
  }
  out = is8Bit ? Latin1ToUtf8(chars) : Utf16ToUtf8(chars);
  return true;
}

bool PersistentReader::SkipString() {
  const size_t start = at_;
  uint32_t length;
  if (!U32(length)) return false;
  if (length == 0xFFFFFFFFu) return true;
  bool is8Bit;
  std::string_view chars;
  if (!Bool(is8Bit) || !Fixed(is8Bit ? size_t{length} : size_t{length} * 2, chars)) {
    at_ = start;
    return false;
  }
  return true;
}

bool PersistentReader::VerifyChecksum() {
  if (!sum_ || Left() < kDigest) return false;
  const Sha1::Digest expected = sum_->Finish();
  const bool same = std::memcmp(expected.data(), bytes_.data() + at_, kDigest) == 0;
  at_ += kDigest;
  return same;
}

// ---------------------------------------------------------------------------
// Records.

std::optional<RecordMeta> ParseRecordMeta(std::string_view file) {
  PersistentReader r(file, 0, PersistentReader::Checksum::Keep);
  RecordMeta m;
  std::string_view hash, partitionHash, headerHash, bodyHash;
  if (!r.U32(m.version) || !r.String(m.key.partition) || !r.String(m.key.type) ||
      !r.String(m.key.identifier) || !r.String(m.key.range) || !r.Fixed(kDigest, hash) ||
      !r.Fixed(kDigest, partitionHash) || !r.F64(m.timeStamp) || !r.Fixed(kDigest, headerHash) ||
      !r.U64(m.headerSize) || !r.Fixed(kDigest, bodyHash) || !r.U64(m.bodySize) ||
      !r.Bool(m.bodyInline) || !r.VerifyChecksum())
    return std::nullopt;
  m.key.hash = std::string(hash);
  m.key.partitionHash = std::string(partitionHash);
  m.headerHash = std::string(headerHash);
  m.bodyHash = std::string(bodyHash);
  m.headerOffset = r.Offset();
  return m;
}

bool IsRecordName(std::string_view name) {
  return name.size() == 2 * kDigest && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

std::string Above(const FolderSource& folder, int levels, std::string_view path) {
  const char sep = folder.Separator();
  std::string out;
  for (int i = 0; i < levels; ++i) {
    out += "..";
    out += sep;
  }
  for (char ch : path) out += ch == '/' ? sep : ch;
  return out;
}

bool IsSalt(FolderSource& folder, const std::string& name) {
  return folder.FileSize(name) == std::optional<uint64_t>(kSaltSize);
}

namespace {

std::optional<uint32_t> VersionOf(const std::optional<std::string>& head) {
  uint32_t v;
  if (!head || head->size() != 4) return std::nullopt;
  PersistentReader r(*head);
  if (!r.U32(v)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<uint32_t> PeekVersion(FolderSource& folder, const std::string& name) {
  return VersionOf(Piece(folder, name, 0, 4));
}

std::optional<uint32_t> PeekVersion(FileProbe& file) {
  return file.size() < 4 ? std::nullopt : VersionOf(file.Piece(0, 4));
}

std::optional<Classification> ClassifyRecordFile(FileProbe& file, uint32_t version, Format format,
                                                 bool claimUnknown) {
  FolderSource& folder = file.folder();
  const std::string& name = file.name();
  const uint64_t size = file.size();
  std::string_view base = name;
  const bool blob =
      base.size() > kBlobSuffix.size() && base.substr(base.size() - kBlobSuffix.size()) == kBlobSuffix;
  if (blob) base.remove_suffix(kBlobSuffix.size());
  if (!IsRecordName(base)) return std::nullopt;
  const std::string record(base);
  Classification c;
  c.format = format;
  const auto recordVersion = blob ? PeekVersion(folder, record) : PeekVersion(file);
  // A version that neither store writes is taken by the store that claims
  // the unknown, so that the record is counted as failed, not passed by.
  const bool mine = recordVersion ? *recordVersion == version ||
                                        (claimUnknown && *recordVersion != kNetworkCacheVersion &&
                                         *recordVersion != kCacheStorageVersion)
                                  : claimUnknown;
  if (IsSalt(folder, Above(folder, kStoreAboveRecord, "salt"))) {
    if (!mine) return std::nullopt;
  } else {
    std::string bytes;
    const auto recordSize = blob ? folder.FileSize(record) : std::optional<uint64_t>(size);
    if (recordVersion != std::optional<uint32_t>(version) || !recordSize || *recordSize > kRecordLimit ||
        !folder.ReadAt(record, 0, static_cast<size_t>(*recordSize), bytes) || !ParseRecordMeta(bytes))
      return std::nullopt;
  }
  if (blob) {
    // The body is read through its record.
    c.role = Role::Companion;
    return c;
  }
  c.role = Role::Entry;
  c.entries.push_back({format, name, 0});
  return c;
}

std::optional<Classification> ClassifyStoreCompanion(FileProbe& file) {
  FolderSource& folder = file.folder();
  const std::string& name = file.name();
  std::string_view base = name;
  const bool blob =
      base.size() > kBlobSuffix.size() && base.substr(base.size() - kBlobSuffix.size()) == kBlobSuffix;
  if (blob) base.remove_suffix(kBlobSuffix.size());
  if (!IsRecordName(base)) return std::nullopt;
  Classification c;
  c.role = Role::Companion;
  if (blob) {
    if (!IsSalt(folder, Above(folder, kStoreAboveRecord, "salt"))) return std::nullopt;
    c.format = Format::WebKitNetworkCache;
    return c;
  }
  if (!IsSalt(folder, Above(folder, 1, "salt"))) return std::nullopt;
  // `../Blobs/<name>` is the file itself when this folder is `Blobs/`.
  if (folder.FileSize(Above(folder, 1, "Blobs/" + name)) != std::optional<uint64_t>(file.size()))
    return std::nullopt;
  c.format = Format::WebKitNetworkCache;
  return c;
}

RecordHead ReadRecordHead(FolderSource& folder, const std::string& name, uint32_t version) {
  RecordHead h;
  auto fail = [&](Outcome o, std::string why) {
    h.failure = o;
    h.reason = std::move(why);
    return std::move(h);
  };
  const auto size = folder.FileSize(name);
  if (!size) return fail(Outcome::Unreadable, "the record file cannot be read");
  if (*size > kRecordLimit) return fail(Outcome::Corrupt, "the file is too large for a record");
  if (!folder.ReadAt(name, 0, static_cast<size_t>(*size), h.file) || h.file.size() != *size)
    return fail(Outcome::Unreadable, "the record file cannot be read");
  auto meta = ParseRecordMeta(h.file);
  if (!meta) return fail(Outcome::Corrupt, "the record's metadata fails its checksum");
  h.meta = std::move(*meta);
  if (h.meta.version != version)
    return fail(Outcome::Undecodable, "a record of storage version " + std::to_string(h.meta.version) +
                                          ", which is not " + std::to_string(version));
  if (h.meta.headerSize > h.file.size() - h.meta.headerOffset)
    return fail(Outcome::Incomplete, "the record ends inside its header");
  std::string salt;
  if (!folder.ReadAt(Above(folder, kStoreAboveRecord, "salt"), 0, kSaltSize, salt) ||
      salt.size() != kSaltSize)
    return fail(Outcome::Unreadable, "the store's salt file is missing");
  h.salt = std::move(salt);
  if (SaltedHash(h.salt, h.Header()) != h.meta.headerHash)
    return fail(Outcome::Corrupt, "the record's header fails its hash");
  return h;
}

std::optional<StoredBody> RecordBody(FolderSource& folder, const std::string& name,
                                     const RecordHead& head, Outcome& failure, std::string& reason) {
  const RecordMeta& m = head.meta;
  StoredBody body;
  body.size = m.bodySize;
  if (m.bodyInline) {
    const uint64_t at = m.headerOffset + m.headerSize;
    if (head.file.size() - at != m.bodySize) {
      failure = head.file.size() - at < m.bodySize ? Outcome::Incomplete : Outcome::Corrupt;
      reason = "the record's inline body is not of its size";
      return std::nullopt;
    }
    // An inline body is small (the record file is bounded): it is checked
    // at once.
    const std::string_view bytes = std::string_view(head.file).substr(static_cast<size_t>(at));
    if (SaltedHash(head.salt, bytes) != m.bodyHash) {
      failure = Outcome::Corrupt;
      reason = "the body fails its hash";
      return std::nullopt;
    }
    body.source = std::make_unique<MemoryBytes>(std::string(bytes));
    return body;
  }
  // A `-blob` body is read in pieces, its hash settled at its end; a file
  // shorter or longer than the body is damage before any read.
  const std::string blob = name + std::string(kBlobSuffix);
  const auto size = folder.FileSize(blob);
  if (!size) {
    failure = Outcome::Incomplete;
    reason = "the body file " + blob + " is missing";
    return std::nullopt;
  }
  if (*size != m.bodySize) {
    failure = *size < m.bodySize ? Outcome::Incomplete : Outcome::Corrupt;
    reason =
        "the body file holds " + std::to_string(*size) + " of " + std::to_string(m.bodySize) + " bytes";
    return std::nullopt;
  }
  // Its first piece is read now, while the entry is opened, so that a body
  // file that cannot be read (one the browser holds) fails the entry at
  // once; the stream gives that piece, then reads the rest.
  const uint64_t firstLength = std::min<uint64_t>(m.bodySize, kSourcePieceBytes);
  std::string first;
  if (firstLength > 0 && (!folder.ReadAt(blob, 0, static_cast<size_t>(firstLength), first) ||
                          first.size() != firstLength)) {
    failure = Outcome::Unreadable;
    reason = "the body file cannot be read";
    return std::nullopt;
  }
  std::vector<FileRange> rest;
  if (m.bodySize > firstLength)
    rest.push_back({blob, firstLength, m.bodySize - firstLength, std::nullopt});
  body.source = std::make_unique<SaltedHashChecked>(
      std::make_unique<FirstThenRest>(std::move(first),
                                      std::make_unique<FileRanges>(folder, std::move(rest))),
      head.salt, m.bodyHash);
  return body;
}

bool ParseResponse(PersistentReader& r, WebKitResponse& out) {
  bool isNull;
  std::optional<std::string> textEncoding;
  int64_t expected;
  uint64_t count;
  if (!r.Bool(isNull) || isNull || !r.String(out.url) || !r.String(out.mimeType) || !r.I64(expected) ||
      !r.String(textEncoding) || !r.String(out.statusText) || !r.String(out.httpVersion) ||
      !r.U64(count))
    return false;
  // Each header takes at least ten bytes: a count far beyond what is left
  // is damage, not a list to make room for.
  if (count > r.Left() / 10) return false;
  out.expectedLength = expected;
  out.headers.clear();
  out.headers.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    std::optional<std::string> name, value;
    if (!r.String(name) || !r.String(value) || !name || name->empty()) return false;
    out.headers.emplace_back(std::move(*name), value.value_or(""));
  }
  uint16_t status;
  if (!r.U16(status)) return false;
  out.status = status;
  return true;
}

Resource FinishRecord(std::string url, const WebKitResponse& response, StoredBody body,
                      const ReadLimits& limits) {
  // The store keeps the parts of the status line apart.
  StoredResponse stored;
  stored.statusLine = response.httpVersion.value_or("HTTP/1.1") + " " + std::to_string(response.status) +
                      " " + response.statusText.value_or("");
  stored.headers = response.headers;
  Resource r;
  // The body's hash comes before every other finding: a body that fails it
  // makes the record Corrupt, whatever else it is.
  if (!TakeResponse(r, std::move(url), false, stored)) {
    SettleStoredChecks(r, body);
    return r;
  }
  // A response made by a service worker may name its type only apart.
  if (r.mediaType.empty()) r.mediaType = MediaType(response.mimeType.value_or(""));
  auto fail = [&](Outcome o, std::string why) {
    r.outcome = o;
    r.reason = std::move(why);
    SettleStoredChecks(r, body);
    return std::move(r);
  };
  const uint64_t size = body.size.value_or(0);
  const std::string coding = JoinedHeader(r.headers, "Content-Encoding");
  const auto contentLength = Header(r.headers, "Content-Length");
  const auto declared = contentLength ? Decimal(*contentLength) : std::nullopt;
  if (r.status == 206) {
    // A range is the whole resource only when it starts at 0 and reaches
    // the total.
    const auto cr = Header(r.headers, "Content-Range");
    const auto parsed = cr ? ParseContentRange(*cr) : std::nullopt;
    if (!parsed || !parsed->total || parsed->first != 0 || size != *parsed->total)
      return fail(Outcome::Incomplete, "the range held is not the whole resource");
  }
  const bool hasLength = declared.has_value();
  const uint64_t length = declared.value_or(0);
  if (IsIdentity(coding)) {
    // A record of a Range request answered with the whole body (200) is
    // weighed as any other record: by its length.
    if (r.status != 206 && hasLength && size != length)
      return fail(size < length ? Outcome::Incomplete : Outcome::Corrupt,
                  "the body holds " + std::to_string(size) + " of " + std::to_string(length) + " bytes");
  } else if (hasLength && size != length) {
    // The store keeps bodies with their coding undone while the headers
    // still name it, and with the length on the wire. A body of another
    // length than the wire's is the content as it stands.
    r.body = std::move(body.source);
    r.outcome = Outcome::Complete;
    r.reason.clear();
    return r;
  }
  // A body of the wire length, or of none declared, is taken as still coded
  // only when its bytes are in the coding; otherwise it is the content as it
  // stands.
  body.lengthChecked = true;
  body.mayBeDecodedAlready = true;
  FinishBody(r, std::move(body), limits);
  return r;
}

}  // namespace qv::cache::webkit
