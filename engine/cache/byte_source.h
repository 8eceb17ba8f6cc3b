#pragma once
// A body as a stream of pieces: what a cache entry stores, and what undoing
// its Content-Encoding makes of it, are read a piece at a time, so that the
// memory a resource takes is bounded by the program (its pieces, the
// decoders' windows), never by the entry's size or its decoded size.
//
// A ByteSource is pulled: each Read gives the next bytes. Sources stack:
// FileRanges reads the stored bytes from the files of the entry's folder
// (checking the CRC-32s the format keeps as it goes), a format's own framing
// (a snappy-framed body) is a source that reads another source, and the
// decoders of content_decoding.h are sources over the stored bytes.
//
// A source's checks are settled at its end: only a Read that reports the end
// (true with nothing read) says that every byte passed them. A consumer
// therefore keeps what it wrote from a source only after its end.
//
// For the readers of new formats: a body that lies in byte ranges of one or
// more files of the folder is FileRanges (one FileRange per piece, in the
// body's order); a body in a framing of the format's own is a ByteSource
// subclass that pulls from a FileRanges; either goes to FinishBody
// (http_response.h) as a StoredBody. A framing's source, in outline:
//
//   class Unframed : public ByteSource {
//    public:
//     explicit Unframed(std::unique_ptr<ByteSource> framed);
//     bool Read(char* out, size_t capacity, size_t& got) override {
//       // Pull the next frame from framed_ (its Read, until `got` == 0 at
//       // its end; on false, return Fail(framed_->Fault())), check it, and
//       // give its bytes; a frame that fails its check is
//       // Fail(SourceFault::Kind::Corrupt, "why"). At the end of the last
//       // frame, got = 0 and true.
//     }
//   };
//
// with StoredBody{std::make_unique<Unframed>(std::make_unique<FileRanges>(
// folder, ranges)), std::nullopt /* the unframed length is not known */}.
// A body that the format keeps decoded though its headers name a coding
// sets StoredBody::mayBeDecodedAlready.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::cache {

class FolderSource;

// Why a stream stopped before its end.
struct SourceFault {
  enum class Kind {
    Unreadable,   // a file could not be read, or changed while it was read
    Incomplete,   // the stored body is shorter than the response declared
    Corrupt,      // the stored bytes fail their own checks (CRC, hashes, framing)
    Undecodable,  // the Content-Encoding does not undo
    TooLarge,     // undoing it would pass the decode limit
  };
  Kind kind = Kind::Corrupt;
  std::string reason;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Puts up to `capacity` bytes at `out` and sets `got`. True with `got` > 0:
  // bytes; true with `got` == 0: the end, every check passed; false: the
  // stream failed (see Fault) and gives nothing more.
  virtual bool Read(char* out, size_t capacity, size_t& got) = 0;
  const SourceFault& Fault() const { return fault_; }

 protected:
  bool Fail(SourceFault::Kind kind, std::string reason) {
    fault_.kind = kind;
    fault_.reason = std::move(reason);
    return false;
  }
  bool Fail(const SourceFault& from) {
    fault_ = from;
    return false;
  }

 private:
  SourceFault fault_;
};

// One piece of a body: `length` bytes of the named file from `offset`.
// `crc32`, when set, is the CRC-32 that the whole piece must have.
struct FileRange {
  std::string file;
  uint64_t offset = 0;
  uint64_t length = 0;
  std::optional<uint32_t> crc32;
};

// The size of the pieces that sources read from files.
constexpr size_t kSourcePieceBytes = size_t{256} * 1024;

// The ranges, one after the other, read through the folder in pieces. A
// range whose CRC-32 does not match fails the stream once it is read to its
// end.
class FileRanges : public ByteSource {
 public:
  FileRanges(FolderSource& folder, std::vector<FileRange> ranges);
  bool Read(char* out, size_t capacity, size_t& got) override;
  // The sum of the ranges' lengths.
  uint64_t Size() const;

 private:
  FolderSource& folder_;
  std::vector<FileRange> ranges_;
  size_t current_ = 0;
  uint64_t at_ = 0;  // within the current range
  uint32_t crc_ = 0;
  std::string piece_;
};

// Bytes held in memory.
class MemoryBytes : public ByteSource {
 public:
  explicit MemoryBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  bool Read(char* out, size_t capacity, size_t& got) override;

 private:
  std::string bytes_;
  size_t at_ = 0;
};

// Reads a source to its end into one string of at most `limit` bytes; false
// (with the fault in `fault`) when it fails or is longer. For tests and the
// callers that want a whole content.
bool ReadWhole(ByteSource& source, std::string& out, SourceFault& fault, uint64_t limit = UINT64_MAX);

// Reads a source to its end and drops what it gives; false when it fails.
// A decoder that has what it needs drains its input this way, so that the
// checks of the stored bytes below it are settled.
bool Drain(ByteSource& source, SourceFault& fault);

}  // namespace qv::cache
