#pragma once
// File times: 100-nanosecond units since 1601-01-01 UTC, never converted to
// local time.

#include <compare>
#include <cstdint>

namespace qv {

struct FileTime {
  uint32_t low = 0;
  uint32_t high = 0;

  static constexpr FileTime FromTicks(uint64_t t) {
    return FileTime{static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32)};
  }
  constexpr uint64_t ticks() const { return (static_cast<uint64_t>(high) << 32) | low; }
  friend constexpr bool operator==(const FileTime&, const FileTime&) = default;
};

struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// Converts a calendar time taken as UTC. Returns false, leaving `out` as it
// was, when a field is out of its range (month 1-12, a day that exists in
// that month, year 1601-30827, hour below 24 and so on). The day of week is
// ignored.
bool SystemTimeToFileTime(const SystemTime& st, FileTime* out);

// -1, 0 or 1 as `a` is earlier than, equal to or later than `b`, the two
// taken as unsigned 64-bit numbers.
int CompareFileTime(const FileTime& a, const FileTime& b);

// Conversions from and to the Unix epoch, for the file-system layer.
constexpr uint64_t kTicksFrom1601To1970 = 116444736000000000ULL;
FileTime FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);
// Seconds and nanoseconds since 1970 (seconds may be negative).
void FileTimeToUnix(const FileTime& ft, int64_t* seconds, uint32_t* nanoseconds);

}  // namespace qv
