#pragma once
// A window that records what the engine does to it, for any suite that
// checks a run through what the window was told.

#include <functional>
#include <string>
#include <vector>

#include "engine/headless_window.h"

namespace qv::test {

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

}  // namespace qv::test
