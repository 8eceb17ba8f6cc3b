#pragma once
// What the reliability tests share beyond the temporary trees of all
// suites: a window that feeds the fault seam's trace, and the run with its
// observable outcome.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "engine/headless_window.h"
#include "tests/support/temp_tree.h"

namespace qv::test {

// True where a refused query of an open file's times has a second query
// that answers (POSIX: statx, then fstat); on Windows there is one query,
// and a copy made without it keeps the times of its making.
bool TimeQueryHasASecondForm();

// `name` in `folder`, joined with the system's separator ('/' on POSIX,
// '\\' on Windows), as the engine joins the paths that it reports and
// that the fault seam records.
std::string Child(const std::string& folder, const std::string& name);

// The headless window, with every caption change and message added to the
// fault seam's trace as a note, and a hook called at each paint.
class TracingWindow : public HeadlessWindow {
 public:
  void SetCaption(Control label, const std::string& caption) override;
  void PaintNow(Control what) override;
  void ShowMessage(const std::string& text) override;

  std::function<void(Control)> onPaint;
  std::function<void(const std::string&)> onMessage;
};

// Everything a run shows, for comparing runs with each other.
struct Outcome {
  std::optional<std::string> error;  // the message of a failure that ended the run
  std::vector<std::string> messages;
  std::map<Control, std::string> counters;
  std::vector<std::string> memo2;
  std::string label11;
  bool button3 = false;
  bool button4 = false;
  bool cwdRestored = false;

  std::string Counters() const;
};

// Runs the run button (or a drop of `items`) and gathers the outcome.
Outcome RunButton(CopyEngine& engine, TracingWindow& window);
Outcome RunDrop(CopyEngine& engine, TracingWindow& window, const std::vector<std::string>& items);

// The window set for a run over `source` into `dest`, content check on.
void SetFolders(TracingWindow& window, const std::string& source, const std::string& dest);

}  // namespace qv::test
