/*
 * Pulls bodies a piece at a time. FileRanges walks its ranges in order, giving at most one 256 KiB
 * piece per Read and keeping a running CRC-32 per range that is compared once the range is used
 * up. ReadWhole and Drain pull any source until the empty read that marks its end, so every check
 * below it is settled.
 */
#include "engine/cache/byte_source.h"

#include <algorithm>
#include <cstring>

#include "engine/cache/browser_cache.h"
#include "engine/cache/crc.h"

namespace qv::cache {

FileRanges::FileRanges(FolderSource& folder, std::vector<FileRange> ranges)
    : folder_(folder), ranges_(std::move(ranges)) {}

uint64_t FileRanges::Size() const {
  uint64_t n = 0;
  for (const FileRange& r : ranges_) n += r.length;
  return n;
}

bool FileRanges::Read(char* out, size_t capacity, size_t& got) {
  got = 0;
  while (current_ < ranges_.size()) {
    const FileRange& r = ranges_[current_];
    // The CRC is compared on the Read after the range's last bytes were given, so the end is
    // reported only after every range has passed.
    if (at_ == r.length) {
      // The whole range has been read: its check is settled here.
      if (r.crc32 && crc_ != *r.crc32)
        return Fail(SourceFault::Kind::Corrupt, "the body fails its CRC32");
      ++current_;
      at_ = 0;
      crc_ = 0;
      continue;
    }
    if (capacity == 0) return true;
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>({r.length - at_, capacity, kSourcePieceBytes}));
    // A short delivery counts as unreadable: the piece must have exactly n bytes.
    if (!folder_.ReadAt(r.file, r.offset + at_, n, piece_) || piece_.size() != n)
      return Fail(SourceFault::Kind::Unreadable, "a file of the entry cannot be read");
    if (r.crc32) crc_ = Crc32(piece_, crc_);
    std::memcpy(out, piece_.data(), n);
    at_ += n;
    got = n;
    return true;
  }
  return true;
}

bool MemoryBytes::Read(char* out, size_t capacity, size_t& got) {
  got = std::min(capacity, bytes_.size() - at_);
  if (got > 0) std::memcpy(out, bytes_.data() + at_, got);
  at_ += got;
  return true;
}

bool ReadWhole(ByteSource& source, std::string& out, SourceFault& fault, uint64_t limit) {
  out.clear();
  std::string piece(kSourcePieceBytes, '\0');
  for (;;) {
    size_t got = 0;
    if (!source.Read(piece.data(), piece.size(), got)) {
      fault = source.Fault();
      out.clear();
      return false;
    }
    if (got == 0) return true;
    // Checked before appending, so `out` never passes `limit`; a 300 KiB limit fails on the second
    // 256 KiB piece.
    if (out.size() + got > limit) {
      fault = {SourceFault::Kind::TooLarge, "the content is too large to be held"};
      out.clear();
      return false;
    }
    out.append(piece.data(), got);
  }
}

bool Drain(ByteSource& source, SourceFault& fault) {
  char scrap[16 * 1024];
  for (;;) {
    size_t got = 0;
    if (!source.Read(scrap, sizeof scrap, got)) {
      fault = source.Fault();
      return false;
    }
    if (got == 0) return true;
  }
}

}  // namespace qv::cache
