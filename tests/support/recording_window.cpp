/*
 * RecordingWindow keeps HeadlessWindow's behaviour and adds each caption, enable, paint, message,
 * append and clear call to `events` in the order it happened. CaptionsOf and PaintsOf read that
 * sequence back. The onPaint and onAppend hooks let a test act in the middle of a run. PaintNow
 * records the paint without forwarding it to the base.
 */
#include "tests/support/recording_window.h"

#include <stdexcept>

namespace qv::test {

RecordingWindow::RecordingWindow() = default;

void RecordingWindow::SetCaption(Control label, const std::string& caption) {
  HeadlessWindow::SetCaption(label, caption);
  events.push_back({Event::Kind::Caption, label, caption});
}

void RecordingWindow::SetEnabled(Control button, bool on) {
  HeadlessWindow::SetEnabled(button, on);
  events.push_back({Event::Kind::Enable, button, std::string(), on});
}

void RecordingWindow::PaintNow(Control what) {
  events.push_back({Event::Kind::Paint, what, std::string()});
  ++paintCount_;
  // The count is raised before the hook runs, so the first paint passes n = 1.
  if (onPaint) onPaint(paintCount_, what);
}

void RecordingWindow::ShowMessage(const std::string& text) {
  HeadlessWindow::ShowMessage(text);
  // A message belongs to no control, so it is recorded against Form1.
  events.push_back({Event::Kind::Message, Control::Form1, text});
}

void RecordingWindow::ShowMessageWithCause(const std::string& text, const std::string& cause) {
  causes.push_back(cause);
  // The cause is stored first; ShowMessage then records the message and forwards it like any
  // other.
  ShowMessage(text);
}

void RecordingWindow::AppendLine(Control memo, const std::string& line) {
  HeadlessWindow::AppendLine(memo, line);
  events.push_back({Event::Kind::Append, memo, line});
  if (onAppend) onAppend(line);
}

void RecordingWindow::ClearLines(Control memo) {
  HeadlessWindow::ClearLines(memo);
  events.push_back({Event::Kind::Clear, memo, std::string()});
}

int RecordingWindow::Count(Control label) {
  const std::string c = Caption(label);
  size_t used = 0;
  const int v = std::stoi(c, &used);
  // stoi reads a leading number, so a caption such as "12 files" would give 12. Checking `used`
  // makes any trailing text throw. An empty or non-numeric caption already makes stoi throw.
  if (used != c.size()) throw std::runtime_error("counter caption is not a number: " + c);
  return v;
}

std::vector<std::string> RecordingWindow::CaptionsOf(Control label) const {
  std::vector<std::string> out;
  for (const Event& e : events)
    if (e.kind == Event::Kind::Caption && e.control == label) out.push_back(e.text);
  return out;
}

int RecordingWindow::PaintsOf(Control what) const {
  int n = 0;
  for (const Event& e : events)
    if (e.kind == Event::Kind::Paint && e.control == what) ++n;
  return n;
}

}  // namespace qv::test
