#pragma once
// The copy engine: one copy run from its start to its end. The run state
// lives here; the counters, lists and settings live in the window's
// controls and are reached only through WindowOps.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/duplicate_index.h"
#include "engine/taken_names.h"
#include "engine/window_ops.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/time.h"

namespace qv {

enum PassKind : int {
  kIndexPass = 0,
  kCopyPass = 1,
};

// The two steps of the target-name rule that depend on nothing but the
// name and its code page: the first candidate (the name without its
// bracketed number), and the numbered candidate that follows a taken one.
// Every cut falls on a character of its own, never inside a double-byte
// character.
std::string FirstTargetCandidate(std::string_view name, text::CodePage cp, char separator);
std::string NextTargetCandidate(std::string_view candidate, std::string_view extension,
                                unsigned long long number, text::CodePage cp);

class CopyEngine {
 public:
  explicit CopyEngine(WindowOps& window);

  // The run state.
  uint32_t StopRequested = 0;
  int32_t SizeThreshold = 0;
  FileTime CutoffTime;

  // Resets the run state and the counters; throws the conversion error when
  // Edit3 does not hold a whole number.
  void ResetRun();
  // The run button: a whole run over Edit1 into Edit2.
  void StartCopyRun();
  // A drop: each item, in the order given, is walked (a folder) or taken as
  // a single file, in one run.
  void DropRun(const std::vector<std::string>& items);
  // The stop button.
  void Button4Click();

  // Walks one folder tree for one pass.
  void WalkFolder(const std::string& folder, int pass);
  // The decision on one file, opened by its bare name from the current
  // folder, which is `folder`.
  void ProcessFile(const std::string& name, const std::string& folder, int pass,
                   int64_t size, FileTime lastWrite);
  // The extension list, the skipped-extension list and the two filters.
  bool SelectFile(const std::string& extension, int64_t size, FileTime lastWrite);
  // The name under which a file is stored in the destination folder.
  std::string MakeTargetName(const std::string& name);
  // Copies the file whole with its times; no failure leaves it.
  void CopyFileAs(const std::string& name, const std::string& targetName);

  DuplicateIndex& Index() { return index_; }
  WindowOps& Window() { return window_; }

 private:
  void WalkLevel(const std::string& folder, int pass, const std::string* parent);
  void RaiseCounter(Control label);
  void StartCopyRunSteps();
  void EndRun();
  void TakeDroppedFile(const std::string& path);
  // The destination folder's text as Edit2 holds it now, a separator and the
  // name.
  std::string DestinationPath(const std::string& name);
  // The existence test of a candidate target name, skipped for a name that
  // the run already knows to be taken.
  bool TargetTaken(const std::string& candidate);
  // True when the current folder is the destination folder of the run.
  bool InsideDestination();

  WindowOps& window_;
  DuplicateIndex index_;
  text::CodePage codePage_;
  char separator_;
  // The destination folder, while a copy pass is under way; the walk does
  // not enter it.
  std::optional<fs::FileId> excludedFolder_;
  // The current folder when the run began, against which a relative
  // destination is taken.
  std::string runFolder_;
  // Names known to stand in the destination during the current run.
  TakenNames taken_;
};

}  // namespace qv
