#pragma once
// What the reliability tests share: temporary trees on the real file
// system (removed by handle, so that trees deeper than the path limit go
// too), a recording window, and the run with its observable outcome.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "engine/headless_window.h"

namespace qv::testing {

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "qvrel");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Removes a file or a whole tree, however deep; true when it is gone.
bool RemoveTree(const std::string& path);

// Writes a file with the given bytes; with `mtime` (seconds since 1970)
// both its last-access and last-write times are set, with a nanosecond
// part so that a copy that loses precision shows.
void WriteFile(const std::string& path, const std::string& bytes, long long mtime = -1);
void MakeDir(const std::string& path);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// The names in a folder, "." and ".." left out, sorted.
std::vector<std::string> ListNames(const std::string& folder);
std::string CurrentDir();

// The headless window, with every caption change and message added to the
// fault seam's trace as a note, and a hook called at each paint.
class RecordingWindow : public HeadlessWindow {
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
Outcome RunButton(CopyEngine& engine, RecordingWindow& window);
Outcome RunDrop(CopyEngine& engine, RecordingWindow& window,
                const std::vector<std::string>& items);

// The window set for a run over `source` into `dest`, content check on.
void SetFolders(RecordingWindow& window, const std::string& source, const std::string& dest);

}  // namespace qv::testing
