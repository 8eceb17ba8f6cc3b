#pragma once
// Shared pieces of the engine tests: a window that records what the engine
// does to it, and small helpers around the system calls that the tests need
// to set up a scene, on top of the temporary trees all suites share.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/copy_engine.h"
#include "engine/headless_window.h"
#include "tests/engine/file_index_forms.h"
#include "platform/time.h"
#include "tests/support/temp_tree.h"

namespace qv::test {

// The generic pieces (temporary trees, files with times, listings, the
// current folder) are shared with the other suites.
using test_support::CurrentDir;
using test_support::Exists;
using test_support::MidnightTicks;
using test_support::ReaddirOrder;
using test_support::ReadFile;
using test_support::RemoveTree;
using test_support::SetFileTimes;
using test_support::SortedNames;
using test_support::StatOf;
using test_support::TempTree;
using test_support::TicksFromTimespec;
using test_support::TimespecFromTicks;

// `n` bytes that look random and are the same for the same seed (xorshift),
// so that contents differ from file to file but not from run to run.
std::string PseudoRandomBytes(size_t n, uint32_t seed);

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
  // Records the cause (in `causes`) and shows the message as the windows do.
  void ShowMessageWithCause(const std::string& text, const std::string& cause) override;
  void AppendLine(Control memo, const std::string& line) override;
  void ClearLines(Control memo) override;

  // A counter label's value.
  int Count(Control label);
  // The captions given to a label, in order.
  std::vector<std::string> CaptionsOf(Control label) const;
  // The number of times a control was painted.
  int PaintsOf(Control what) const;

  std::vector<Event> events;
  // The causes given with messages, in their order.
  std::vector<std::string> causes;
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
