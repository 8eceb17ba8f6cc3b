#pragma once
// The record files that WebKit's network cache and its Cache Storage share
// (WebKit's NetworkCache::Storage layout): a file per record holding its
// metadata in WTF persistence encoding, the record's header and, for small
// bodies, the body itself; larger bodies lie in a `<record>-blob` file
// beside it. Integers are little-endian; a String is a u32 length
// (0xFFFFFFFF for the null string), a u8 that is 1 for Latin-1 (one byte a
// character) and 0 for UTF-16LE, then the characters.
//
//   u32 version
//   key: String partition, String type, String identifier, String range,
//        20 bytes key hash, 20 bytes partition hash
//   f64 time stamp, 20 bytes header hash, u64 header size,
//   20 bytes body hash, u64 body size, u8 body inline
//   20 bytes checksum of the fields above
//   the header, then the body when it is inline
//
// The checksum is WTF's: SHA-1 over each field as encoded, each preceded by
// a 32-bit number that stands for its type. The header and body hashes are
// SHA-1 of the store's 8-byte salt followed by the bytes; the salt lies in
// the store's version folder, three folders above the record
// (`Version N/Records/<partition>/<type>/<record>`).
//
// Only what the readers need is parsed; every check that the record carries
// is made before anything of it is used.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cache/browser_cache.h"
#include "engine/cache/http_response.h"
#include "engine/cache/reader_kit.h"
#include "engine/cache/sha1.h"

namespace qv::cache::webkit {

// WTF persistence decoding over a byte string. Every read fails, leaving
// the position where it was, when the bytes end first. The checksum of the
// fields read is kept only when asked for.
class PersistentReader {
 public:
  enum class Checksum { Skip, Keep };
  explicit PersistentReader(std::string_view bytes, size_t at = 0, Checksum checksum = Checksum::Skip)
      : bytes_(bytes), at_(at) {
    if (checksum == Checksum::Keep) sum_.emplace();
  }

  bool Bool(bool& v);
  bool U8(uint8_t& v);
  bool U16(uint16_t& v);
  bool U32(uint32_t& v);
  bool U64(uint64_t& v);
  bool I64(int64_t& v);
  bool F64(double& v);
  bool Fixed(size_t n, std::string_view& out);
  // A String, as UTF-8; nullopt for the null string.
  bool String(std::optional<std::string>& out);
  // A String passed over, its characters not looked at.
  bool SkipString();
  // Reads the 20-byte checksum that follows the fields read so far and
  // tells whether it is theirs; false when the checksum was not kept.
  bool VerifyChecksum();

  size_t Offset() const { return at_; }
  void Seek(size_t at) { at_ = at; }
  size_t Left() const { return bytes_.size() - at_; }

 private:
  bool Number(size_t n, uint32_t salt, uint64_t& v);
  void Sum(uint32_t salt, std::string_view bytes);

  std::string_view bytes_;
  size_t at_ = 0;
  std::optional<Sha1> sum_;
};

struct RecordKey {
  std::optional<std::string> partition, type, identifier, range;
  std::string hash, partitionHash;  // 20 bytes each
};

struct RecordMeta {
  uint32_t version = 0;
  RecordKey key;
  double timeStamp = 0;
  std::string headerHash;
  uint64_t headerSize = 0;
  std::string bodyHash;
  uint64_t bodySize = 0;
  bool bodyInline = false;
  uint64_t headerOffset = 0;  // where the header begins in the file
};

// The record's metadata, from the start of its file; nullopt when the bytes
// are no record's or fail its checksum.
std::optional<RecordMeta> ParseRecordMeta(std::string_view file);

// The storage versions of the two stores that WebKitGTK 2.50 writes.
constexpr uint32_t kNetworkCacheVersion = 17;
constexpr uint32_t kCacheStorageVersion = 16;

// The name of a record file: 40 upper-case hexadecimal digits.
bool IsRecordName(std::string_view name);
constexpr std::string_view kBlobSuffix = "-blob";
// A file of the folder `levels` folders above this one, then down the
// folders of `path` (separated by '/'), as the folder names it.
std::string Above(const FolderSource& folder, int levels, std::string_view path);
// Where the salt of a record's store lies, seen from the record's folder:
// three folders above it.
constexpr int kStoreAboveRecord = 3;
constexpr size_t kSaltSize = 8;

// True when the named file of the folder is a salt file.
bool IsSalt(FolderSource& folder, const std::string& name);

// The role of a record file or of its `-blob` in the store of `version`
// (`format`): a record is an entry, its `-blob` a companion. In a store's
// records folder (its salt three folders above) every record-named file is
// an entry, also one that cannot be read or is cut short, which is then a
// failed one; `claimUnknown` takes those whose version cannot be read.
// Away from its store, a record is known by its checksum. nullopt for a
// file that is none of these, or a record of the other store.
std::optional<Classification> ClassifyRecordFile(FileProbe& file, uint32_t version, Format format,
                                                 bool claimUnknown);

// The companions of both stores that their names and places tell without
// a read: a `-blob` file in a store's records folder, and a file of a
// store's `Blobs/` folder (its `salt` one folder above). Cheap enough to ask
// before any reader reads the file.
std::optional<Classification> ClassifyStoreCompanion(FileProbe& file);

// A record read and checked, header and all; the body is had apart with
// RecordBody.
struct RecordHead {
  Outcome failure = Outcome::Complete;  // Complete when the record is sound
  std::string reason;
  RecordMeta meta;
  std::string salt;
  std::string file;  // the record file's bytes
  std::string_view Header() const {
    return std::string_view(file).substr(static_cast<size_t>(meta.headerOffset),
                                         static_cast<size_t>(meta.headerSize));
  }
};

// Reads the named record file: its metadata and checksum, the version it
// must have, its salt and the hash of its header.
RecordHead ReadRecordHead(FolderSource& folder, const std::string& name, uint32_t version);

// The record's body, inline or in its `-blob` file, of its size. An inline
// body is checked against its hash at once; a `-blob` body as it is read,
// so that the stream fails at its end when the hash does not hold. On
// failure, nullopt, with `failure` and `reason` saying why.
std::optional<StoredBody> RecordBody(FolderSource& folder, const std::string& name,
                                     const RecordHead& head, Outcome& failure, std::string& reason);

// The first four bytes as a record's version, for telling the two stores
// apart; nullopt when they cannot be read.
std::optional<uint32_t> PeekVersion(FolderSource& folder, const std::string& name);
std::optional<uint32_t> PeekVersion(FileProbe& file);

// WebCore's ResourceResponse as both stores keep it: a u8 that is 1 for the
// null response, then String URL, String MIME type, i64 expected length
// (the length on the wire), String text encoding, String status text,
// String HTTP version, u64 N and N pairs of Strings (the headers), u16
// status code; further fields follow that no reader needs.
struct WebKitResponse {
  std::optional<std::string> url;
  std::optional<std::string> mimeType;
  int64_t expectedLength = 0;
  std::optional<std::string> statusText, httpVersion;
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 0;
};

// Parses from the null-response flag on; false when the bytes do not hold
// a response that is not null.
bool ParseResponse(PersistentReader& r, WebKitResponse& out);

// The last steps that both stores share: the entry's URL and response give
// the resource, or the reason for passing it over; the body, stored with
// its content coding already undone (the headers still naming it, with the
// length on the wire), is weighed against the response and becomes the
// resource's stream. A 206 response (the record of a Range request) is
// whole only when its range starts at 0 and reaches the total length.
Resource FinishRecord(std::string url, const WebKitResponse& response, StoredBody body,
                      const ReadLimits& limits);

}  // namespace qv::cache::webkit
