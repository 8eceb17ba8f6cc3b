#pragma once
// What every format's reader shares: the numbers of a file's bytes, its
// pieces read through the folder, the test of a file that the recognisers
// take turns at, and the row that a format adds to the table of readers.
// For the readers only; the run sees browser_cache.h.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/cache/browser_cache.h"
#include "engine/cache/byte_source.h"

namespace qv::cache {

// ---------------------------------------------------------------------------
// Bytes. The callers check that the bytes are there.

inline uint32_t Le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
inline uint64_t Le64(std::string_view b, size_t at) {
  return static_cast<uint64_t>(Le32(b, at)) | static_cast<uint64_t>(Le32(b, at + 4)) << 32;
}
inline uint32_t Be32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}
inline uint16_t Be16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) << 8 |
                               static_cast<unsigned char>(b[at + 1]));
}

// The most bytes of a key or of a response's stored headers that a reader
// takes into memory: far above the longest URL (2 MiB) and the largest
// response head that a browser keeps. An entry that claims more is damaged,
// and holding it would let one file take the process's memory.
constexpr uint64_t kMetadataLimit = 8u << 20;

// The text of a stored header or number without the blanks around it and
// the carriage returns at its end.
std::string_view TrimStoredText(std::string_view s);

// A whole decimal number of at most 18 digits, blanks around it allowed;
// nullopt otherwise.
std::optional<uint64_t> Decimal(std::string_view s);

// Reads a piece of a file through the source; nullopt when it fails.
std::optional<std::string> Piece(FolderSource& folder, const std::string& name, uint64_t offset,
                                 size_t length);

// A piece of one file, by offset and length; nullopt when it cannot be had.
using PieceFn = std::function<std::optional<std::string>(uint64_t, size_t)>;

// A resource that is no resource, with the reason.
Resource Failed(Outcome outcome, std::string reason);

// ---------------------------------------------------------------------------
// Telling a file.

// The file that the recognisers take turns at: its name, its length, and
// its pieces, the first bytes read once for all the tests of magic numbers.
// A piece that cannot be read marks the probe failed: once a recogniser
// has not claimed the file, a failed probe makes it Unreadable.
class FileProbe {
 public:
  FileProbe(FolderSource& folder, const std::string& name, uint64_t size)
      : folder_(folder), name_(name), size_(size) {}

  FolderSource& folder() { return folder_; }
  const std::string& name() const { return name_; }
  uint64_t size() const { return size_; }
  bool failed() const { return failed_; }

  std::optional<std::string> Piece(uint64_t at, size_t n);
  // The same as a PieceFn, for the layout functions that take one.
  PieceFn Pieces() {
    return [this](uint64_t at, size_t n) { return Piece(at, n); };
  }

 private:
  static constexpr size_t kHeadBytes = 64;
  FolderSource& folder_;
  const std::string& name_;
  uint64_t size_;
  bool failed_ = false;
  std::optional<std::string> head_;
};

// One row of the table of readers (browser_cache.cpp).
struct FormatReader {
  Format format;
  // A Classification of the file when it belongs to the format (an entry
  // file or a companion); Role::Ordinary when it does not, and the next
  // row is asked.
  Classification (*recognise)(FileProbe& file);
  // Reads one entry of the format, as OpenEntry.
  Resource (*read)(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits);
  // For a file that no row claims: whether its own content still says it
  // is an entry of the format (a head of the format's own) that cannot be
  // read. Null for a format whose entries carry no such mark.
  bool (*damaged)(FileProbe& file) = nullptr;
};

}  // namespace qv::cache
