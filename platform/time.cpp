#include "platform/time.h"

namespace qv {

namespace {

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1601-01-01 to the given day, in the proleptic Gregorian calendar.
int64_t DaysSince1601(int y, int m, int d) {
  const int64_t years = y - 1601;
  int64_t days = years * 365 + years / 4 - years / 100 + years / 400;
  for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
  return days + d - 1;
}

}  // namespace

bool SystemTimeToFileTime(const SystemTime& st, FileTime* out) {
  if (st.year < 1601 || st.year > 30827) return false;
  if (st.month < 1 || st.month > 12) return false;
  if (st.day < 1 || st.day > DaysInMonth(st.year, st.month)) return false;
  if (st.hour > 23 || st.minute > 59 || st.second > 59 || st.milliseconds > 999)
    return false;
  const int64_t days = DaysSince1601(st.year, st.month, st.day);
  const int64_t ms = ((days * 24 + st.hour) * 60 + st.minute) * 60000LL +
                     st.second * 1000LL + st.milliseconds;
  *out = FileTime::FromTicks(static_cast<uint64_t>(ms) * 10000ULL);
  return true;
}

int CompareFileTime(const FileTime& a, const FileTime& b) {
  const uint64_t x = a.ticks(), y = b.ticks();
  return x < y ? -1 : (x > y ? 1 : 0);
}

FileTime FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  // Times before 1601 cannot be told in a file time; they become 0.
  const __int128 ticks = static_cast<__int128>(seconds) * 10000000 +
                         nanoseconds / 100 + kTicksFrom1601To1970;
  if (ticks < 0) return FileTime{};
  if (ticks > static_cast<__int128>(UINT64_MAX)) return FileTime::FromTicks(UINT64_MAX);
  return FileTime::FromTicks(static_cast<uint64_t>(ticks));
}

void FileTimeToUnix(const FileTime& ft, int64_t* seconds, uint32_t* nanoseconds) {
  const __int128 since1970 = static_cast<__int128>(ft.ticks()) - kTicksFrom1601To1970;
  __int128 s = since1970 / 10000000;
  __int128 rem = since1970 % 10000000;
  if (rem < 0) {
    rem += 10000000;
    s -= 1;
  }
  *seconds = static_cast<int64_t>(s);
  *nanoseconds = static_cast<uint32_t>(rem * 100);
}

}  // namespace qv
