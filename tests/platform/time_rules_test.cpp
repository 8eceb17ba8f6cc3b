// Calendar times to file times and the comparison of file times.

#include <gtest/gtest.h>

#include "platform/time.h"

namespace qv {
namespace {

// Checks the conversion of calendar times to file-time ticks, counted from 1601-01-01 as the zero
// case shows, in units of 100 ns (the 1970 case equals 11644473600 seconds times 10^7). Day and
// WithClock build the inputs: a table of valid times with their exact ticks, and a table of
// out-of-range fields that must be refused with the output untouched. The rest checks that
// comparison treats the two 32-bit halves as one unsigned number, and that conversion to and from
// Unix seconds and nanoseconds round-trips.
SystemTime Day(int y, int m, int d) {
  SystemTime st;
  st.year = static_cast<uint16_t>(y);
  st.month = static_cast<uint16_t>(m);
  st.day = static_cast<uint16_t>(d);
  return st;
}

struct TicksCase {
  SystemTime time;
  uint64_t ticks;
};

// Takes the SystemTime by value, so a Day result gains a clock time and the caller's copy is left
// as it was.
SystemTime WithClock(SystemTime st, int h, int mi, int s, int ms) {
  st.hour = static_cast<uint16_t>(h);
  st.minute = static_cast<uint16_t>(mi);
  st.second = static_cast<uint16_t>(s);
  st.milliseconds = static_cast<uint16_t>(ms);
  return st;
}

// Worked: 947894400 s × 10^7 = 9478944000000000, plus the 1970 offset gives 125923680000000000;
// 23:59:59.999 adds 86399999 ms × 10^4 = 863999990000.
const TicksCase kTicks[] = {
    {Day(1601, 1, 1), 0},
    {Day(1970, 1, 1), 116444736000000000ULL},
    // 2000-01-15 00:00:00 UTC is 947894400 seconds after 1970.
    {Day(2000, 1, 15), 125923680000000000ULL},
    {Day(2000, 2, 29), 125962560000000000ULL},
    {WithClock(Day(2000, 1, 15), 23, 59, 59, 999), 125923680000000000ULL + 863999990000ULL},
    {WithClock(Day(1970, 1, 1), 0, 0, 1, 0), 116444736010000000ULL},
};

class SystemTimeToFileTimeTable : public ::testing::TestWithParam<TicksCase> {};

TEST_P(SystemTimeToFileTimeTable, GivesTheTicksOfTheUtcTime) {
  FileTime ft;
  ASSERT_TRUE(SystemTimeToFileTime(GetParam().time, &ft));
  EXPECT_EQ(ft.ticks(), GetParam().ticks);
  // low and high must be the lower and upper 32 bits of the same tick count.
  EXPECT_EQ(ft.low, static_cast<uint32_t>(GetParam().ticks));
  EXPECT_EQ(ft.high, static_cast<uint32_t>(GetParam().ticks >> 32));
}

INSTANTIATE_TEST_SUITE_P(Days, SystemTimeToFileTimeTable, ::testing::ValuesIn(kTicks));

TEST(SystemTimeToFileTime, DayOfWeekIsIgnored) {
  SystemTime st = Day(2000, 1, 15);
  st.dayOfWeek = 3;
  FileTime ft;
  ASSERT_TRUE(SystemTimeToFileTime(st, &ft));
  EXPECT_EQ(ft.ticks(), 125923680000000000ULL);
}

// Each entry breaks one rule: a year before 1601 or after 30827, a month or day out of range,
// February 29 in a non-leap year (1900 included), or a clock field at its first invalid value.
const SystemTime kInvalid[] = {
    Day(1600, 12, 31),
    Day(30828, 1, 1),
    Day(2000, 0, 1),
    Day(2000, 13, 1),
    Day(2000, 1, 0),
    Day(2000, 1, 32),
    Day(1999, 2, 29),
    Day(1900, 2, 29),
    Day(2001, 4, 31),
    WithClock(Day(2000, 1, 1), 24, 0, 0, 0),
    WithClock(Day(2000, 1, 1), 0, 60, 0, 0),
    WithClock(Day(2000, 1, 1), 0, 0, 60, 0),
    WithClock(Day(2000, 1, 1), 0, 0, 0, 1000),
    SystemTime{},
};

class SystemTimeToFileTimeInvalid : public ::testing::TestWithParam<SystemTime> {};

TEST_P(SystemTimeToFileTimeInvalid, IsRejectedAndLeavesTheResultAlone) {
  // A marker value, so any write made on failure would show.
  FileTime ft = FileTime::FromTicks(0x1234567890ULL);
  EXPECT_FALSE(SystemTimeToFileTime(GetParam(), &ft));
  EXPECT_EQ(ft.ticks(), 0x1234567890ULL);
}

INSTANTIATE_TEST_SUITE_P(Fields, SystemTimeToFileTimeInvalid, ::testing::ValuesIn(kInvalid));

TEST(SystemTimeToFileTime, AcceptsTheLastDaysOfTheRange) {
  FileTime ft;
  EXPECT_TRUE(SystemTimeToFileTime(Day(2000, 2, 29), &ft));
  EXPECT_TRUE(SystemTimeToFileTime(Day(30827, 12, 31), &ft));
  EXPECT_TRUE(SystemTimeToFileTime(WithClock(Day(2000, 1, 1), 23, 59, 59, 999), &ft));
}

TEST(CompareFileTime, ComparesAsUnsignedSixtyFourBitNumbers) {
  const FileTime small = FileTime::FromTicks(5);
  const FileTime big = FileTime::FromTicks(6);
  EXPECT_EQ(CompareFileTime(small, big), -1);
  EXPECT_EQ(CompareFileTime(big, small), 1);
  EXPECT_EQ(CompareFileTime(big, big), 0);
  // The high half decides before the low half.
  const FileTime highOnly{0, 1};
  // 0xFFFFFFFF ticks lies below highOnly's 2^32.
  const FileTime lowMax{0xFFFFFFFFu, 0};
  EXPECT_EQ(CompareFileTime(lowMax, highOnly), -1);
  // The top bit makes a number larger, never negative.
  const FileTime top{0, 0x80000000u};
  EXPECT_EQ(CompareFileTime(top, highOnly), 1);
  EXPECT_EQ(CompareFileTime(FileTime::FromTicks(UINT64_MAX), top), 1);
}

TEST(FileTimeFromUnix, KeepsHundredNanosecondUnits) {
  // 999999900 ns / 100 = 9999999 ticks; converting back gives the same, and tick 0 maps to
  // -11644473600 s.
  const FileTime t = FileTimeFromUnix(947894400, 999999900);
  EXPECT_EQ(t.ticks(), 125923680000000000ULL + 9999999ULL);
  int64_t s;
  uint32_t ns;
  FileTimeToUnix(t, &s, &ns);
  EXPECT_EQ(s, 947894400);
  EXPECT_EQ(ns, 999999900u);
  FileTimeToUnix(FileTime::FromTicks(0), &s, &ns);
  EXPECT_EQ(s, -11644473600LL);
  EXPECT_EQ(ns, 0u);
}

}  // namespace
}  // namespace qv
