#pragma once
// Shared pieces of the engine tests: a temporary folder tree on the real
// file system, a window that records what the engine does to it, and small
// helpers around the system calls that the tests need to set up a scene.

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/copy_engine.h"
#include "engine/headless_window.h"
#include "platform/time.h"

namespace qv::test {

// File times as the engine sees them (100 ns units since 1601, UTC) and as
// the system sets them.
struct timespec TimespecFromTicks(uint64_t ticks);
uint64_t TicksFromTimespec(const struct timespec& ts);
// Midnight UTC of a calendar day, in ticks.
uint64_t MidnightTicks(int year, int month, int day);

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes. Paths given to the helpers are relative to
// the root; folders on the way are made as needed.
class TempTree {
 public:
  TempTree();
  // A tree rooted in an existing empty folder, which is emptied but kept.
  explicit TempTree(const std::string& existingRoot);
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const;

  std::string MakeDir(const std::string& relative) const;
  std::string WriteFile(const std::string& relative, const std::string& bytes) const;
  // Writes the file and sets its last-write time (and last-access time, the
  // same unless given).
  std::string WriteFile(const std::string& relative, const std::string& bytes,
                        uint64_t mtimeTicks,
                        std::optional<uint64_t> atimeTicks = std::nullopt) const;
  std::string Symlink(const std::string& relative, const std::string& target) const;

 private:
  std::string root_;
  bool keepRoot_ = false;
};

// Removes a tree of any depth (by descriptors, so that paths longer than the
// system takes at once are no obstacle). Folders that were locked are
// unlocked first.
void RemoveTree(const std::string& path, bool keepRoot);

void SetFileTimes(const std::string& path, uint64_t atimeTicks, uint64_t mtimeTicks);
struct stat StatOf(const std::string& path);
bool Exists(const std::string& path);
std::string ReadBytes(const std::string& path);
// The names of a folder in the order in which the file system lists them,
// without "." and "..".
std::vector<std::string> ReaddirOrder(const std::string& folder);
// The names of a folder, sorted, without "." and "..".
std::vector<std::string> SortedNames(const std::string& folder);
std::string CurrentDir();

// Builds a chain of `levels` folders named `part` under `base`, one level at
// a time, so that its full path may be longer than the system takes at
// once, and writes the files (name, bytes) into the deepest one. Returns
// the deepest folder's path, or an empty text on failure.
std::string MakeDeepChain(const std::string& base, int levels, const std::string& part,
                          const std::vector<std::pair<std::string, std::string>>& files);

// Makes a folder current for the life of the object and returns to the
// previous one afterwards.
class InFolder {
 public:
  explicit InFolder(const std::string& folder);
  ~InFolder();

 private:
  std::string previous_;
};

// Another descriptor open on a file, as another program would hold it.
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& path);
  ~HeldOpen();
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Takes away this thread's power to pass by folder permissions (the
// superuser has it), so that a folder without permissions really cannot be
// entered; given back when the object goes.
class PermissionsEnforced {
 public:
  PermissionsEnforced();
  ~PermissionsEnforced();

 private:
  bool changed_ = false;
  uint32_t saved_[6] = {};
};

// A window that records what the engine does to it, and lets a test act at
// chosen moments of a run.
class RecordingWindow : public HeadlessWindow {
 public:
  struct Event {
    enum class Kind { Caption, Enable, Paint, Message, Append, Clear };
    Kind kind;
    Control control;
    std::string text;
    bool on = false;
  };

  RecordingWindow();

  void SetCaption(Control label, const std::string& caption) override;
  void SetEnabled(Control button, bool on) override;
  void PaintNow(Control what) override;
  void ShowMessage(const std::string& text) override;
  void AppendLine(Control memo, const std::string& line) override;
  void ClearLines(Control memo) override;

  // A counter label's value.
  int Count(Control label);
  // The captions given to a label, in order.
  std::vector<std::string> CaptionsOf(Control label) const;
  // The number of times a control was painted.
  int PaintsOf(Control what) const;

  std::vector<Event> events;
  // Called after the n-th paint (counted from 1) with the control painted.
  std::function<void(int n, Control what)> onPaint;
  // Called after a line was appended to Memo2.
  std::function<void(const std::string& line)> onAppend;

 private:
  int paintCount_ = 0;
};

// Calls ProcessFile for a file as the walker would: from its folder, with
// its size and last-write time from the file system.
void ProcessAsWalker(CopyEngine& engine, const std::string& folder, const std::string& name,
                     int pass);

// The events of the walk in the order they happened: "enter <folder>" for
// each folder shown on Label11 and "file <extension>" for each extension
// appended to Memo2.
std::vector<std::string> WalkTrace(const RecordingWindow& window);

}  // namespace qv::test
