// The temporary trees and file helpers, written once: the paths, the times
// and the listings. The steps that need the system's own calls are in the
// system's file (temp_tree_system.h).

#include "tests/support/temp_tree.h"

#include <algorithm>

#include "platform/text.h"
#include "platform/time.h"
#include "tests/support/temp_tree_system.h"

namespace qv::test {

namespace {

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar, by
// whole eras of 400 years, so that no time zone or C library takes part.
int64_t DaysFromCivil(int year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yearOfEra = y - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

struct timespec TimespecFromTicks(uint64_t ticks) {
  int64_t s;
  uint32_t ns;
  FileTimeToUnix(FileTime::FromTicks(ticks), &s, &ns);
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = static_cast<long>(ns);
  return ts;
}

uint64_t TicksFromTimespec(const struct timespec& ts) {
  return FileTimeFromUnix(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec)).ticks();
}

uint64_t MidnightTicks(int year, int month, int day) {
  const int64_t unix = DaysFromCivil(year, month, day) * 86400;
  return static_cast<uint64_t>(unix) * 10000000ULL + kTicksFrom1601To1970;
}

TempTree::TempTree(const std::string& tag) : root_(MakeTempRoot(tag)) {}

TempTree::TempTree(AdoptRoot, const std::string& existingRoot) : root_(existingRoot), keepRoot_(true) {}

TempTree::~TempTree() {
  // A test that failed inside the tree must not keep it from going.
  if (CurrentDir().rfind(root_, 0) == 0) StepOutOfTree();
  RemoveTree(root_, keepRoot_);
}

// Joined with the system's separator, as the engine joins its own paths,
// so that what a run reports compares equal with the tree's paths.
std::string TempTree::Path(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + text::PathSeparator() + relative;
}

std::string TempTree::MakeDir(const std::string& relative) const {
  const std::string p = Path(relative);
  MakeParents(p + "/");
  return p;
}

std::string TempTree::WriteFile(const std::string& relative, const std::string& bytes) const {
  const std::string p = Path(relative);
  MakeParents(p);
  test::WriteFile(p, bytes);
  return p;
}

std::string TempTree::WriteFile(const std::string& relative, const std::string& bytes,
                                uint64_t mtimeTicks, std::optional<uint64_t> atimeTicks) const {
  const std::string p = WriteFile(relative, bytes);
  SetFileTimes(p, atimeTicks.value_or(mtimeTicks), mtimeTicks);
  return p;
}

std::string TempTree::Symlink(const std::string& relative, const std::string& target) const {
  const std::string p = Path(relative);
  MakeParents(p);
  MakeSymlink(p, target);
  return p;
}

void WriteFile(const std::string& path, const std::string& bytes, long long mtime) {
  WriteBytes(path, bytes);
  if (mtime >= 0)
    SetFileTimes(path, FileTimeFromUnix(mtime - 3600, 250000100).ticks(),
                 FileTimeFromUnix(mtime, 123456700).ticks());
}

std::vector<std::string> ReaddirOrder(const std::string& folder) {
  std::optional<std::vector<std::string>> names = ListFolder(folder);
  if (!names) FailWithSystemError("opendir " + folder);
  return *std::move(names);
}

std::vector<std::string> SortedNames(const std::string& folder) {
  std::vector<std::string> names = ReaddirOrder(folder);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> names = ListFolder(folder).value_or(std::vector<std::string>());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qv::test
