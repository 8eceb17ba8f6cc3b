#pragma once
// Temporary folder trees on the real file system and the small file helpers
// the test suites use to set up a scene and look at what a run left behind.
// Every helper that can fail throws std::runtime_error, so that a scene that
// could not be built ends the test instead of passing it by accident.

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// File times as the engine sees them (100 ns units since 1601, UTC) and as
// the system sets them.
struct timespec TimespecFromTicks(uint64_t ticks);
uint64_t TicksFromTimespec(const struct timespec& ts);
// Midnight UTC of a calendar day, in ticks.
uint64_t MidnightTicks(int year, int month, int day);

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes, however deep the tree has grown. The tag
// begins the folder's name. Paths given to the helpers are relative to the
// root; folders on the way are made as needed.
class TempTree {
 public:
  explicit TempTree(const std::string& tag = "qv-engine");
  // A tree rooted in an existing empty folder, which is emptied but kept.
  struct AdoptRoot {};
  TempTree(AdoptRoot, const std::string& existingRoot);
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const;
  std::string operator/(const std::string& relative) const { return Path(relative); }

  std::string MakeDir(const std::string& relative) const;
  std::string WriteFile(const std::string& relative, const std::string& bytes) const;
  // Writes the file and sets its last-write time (and last-access time, the
  // same unless given).
  std::string WriteFile(const std::string& relative, const std::string& bytes, uint64_t mtimeTicks,
                        std::optional<uint64_t> atimeTicks = std::nullopt) const;
  std::string Symlink(const std::string& relative, const std::string& target) const;

 private:
  std::string root_;
  bool keepRoot_ = false;
};

// Removes a file or a whole tree of any depth (by descriptors, so that paths
// longer than the system takes at once are no obstacle). Folders that were
// locked are unlocked first. With `keepRoot` a folder is emptied but kept.
// True when everything asked for is gone (a path that was never there
// counts as gone).
bool RemoveTree(const std::string& path, bool keepRoot = false);

// Writes a file with the given bytes into an existing folder; with `mtime`
// (seconds since 1970) its last-write time is set to that second and its
// last-access time to an hour before, each with a nanosecond part, so that
// a copy that loses precision or mixes the two up shows.
void WriteFile(const std::string& path, const std::string& bytes, long long mtime = -1);
// Makes one folder; one that is already there is no failure.
void MakeDir(const std::string& path);
void SetFileTimes(const std::string& path, uint64_t atimeTicks, uint64_t mtimeTicks);
struct stat StatOf(const std::string& path);
// Sets an environment variable of this process; a null value removes it.
void SetEnv(const char* name, const char* value);
// A file's last-write time in ticks, to the 100 ns the system keeps.
uint64_t LastWriteTicks(const std::string& path);
bool Exists(const std::string& path);
// A file's bytes, read without moving its last-access time where the system
// allows, since the checks of copies compare that time.
std::string ReadFile(const std::string& path);

// The names of a folder in the order in which the file system lists them,
// without "." and ".."; a folder that cannot be read throws.
std::vector<std::string> ReaddirOrder(const std::string& folder);
// The same names, sorted; a folder that cannot be read throws.
std::vector<std::string> SortedNames(const std::string& folder);
// The same names, sorted; a folder that is not there (or cannot be read)
// has none, for checks that nothing was made.
std::vector<std::string> ListNames(const std::string& folder);
// The current folder, or an empty text when the system cannot name it.
std::string CurrentDir();

}  // namespace qv::test
