/*
 * Shared helpers for the reliability tests. TracingWindow forwards caption, paint and message
 * calls to HeadlessWindow, then adds captions and messages to the fault seam's trace and calls the
 * test's hooks. RunButton and RunDrop each pass one engine call to Gather. Gather turns a thrown
 * Error or std::exception into Outcome::error and then copies what the window holds into the
 * Outcome, so that two runs can be compared. SetFolders fills the window's inputs before a run.
 */
#include "tests/reliability/support.h"

#include <exception>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/text.h"

namespace qv::test {

// The build says how many queries of an open file's times the system's file
// layer has (QV_TIME_QUERY_FORMS: POSIX's statx and fstat, Win32's one).
bool TimeQueryHasASecondForm() { return QV_TIME_QUERY_FORMS > 1; }

std::string Child(const std::string& folder, const std::string& name) {
  return folder + text::PathSeparator() + name;
}

void TracingWindow::SetCaption(Control label, const std::string& caption) {
  HeadlessWindow::SetCaption(label, caption);
  // The note is added after the base has stored the caption, as "caption <control name> <text>".
  fault::Note(std::string("caption ") + ControlName(label) + " " + caption);
}

void TracingWindow::PaintNow(Control what) {
  HeadlessWindow::PaintNow(what);
  // The hook runs after the base paint, so it sees the window as painted.
  if (onPaint) onPaint(what);
}

void TracingWindow::ShowMessage(const std::string& text) {
  HeadlessWindow::ShowMessage(text);
  fault::Note("message " + text);
  if (onMessage) onMessage(text);
}

std::string Outcome::Counters() const {
  std::string s;
  // Each entry becomes "name=value " in the map's Control order, with a space after every entry,
  // including the last.
  for (const auto& [c, v] : counters) s += std::string(ControlName(c)) + "=" + v + " ";
  return s;
}

namespace {

template <typename Run>
Outcome Gather(TracingWindow& window, Run run) {
  Outcome o;
  // This is taken before the run, so cwdRestored compares with the folder the run started in; if
  // CurrentDir cannot name the folder both times, the two empty texts compare equal.
  const std::string before = CurrentDir();
  try {
    run();
  } catch (const Error& e) {
    o.error = e.message();
  } catch (const std::exception& e) {
    o.error = std::string("unexpected: ") + e.what();
  }
  o.cwdRestored = CurrentDir() == before;
  o.messages = window.messages;
  // These six labels are the run's counters, kept apart from Label11's caption.
  for (Control c : {Control::Label9, Control::Label10, Control::Label12, Control::Label13,
                    Control::Label14, Control::Label16})
    o.counters[c] = window.captions[c];
  o.memo2 = window.memo2;
  o.label11 = window.captions[Control::Label11];
  o.button3 = window.enabled[Control::Button3];
  o.button4 = window.enabled[Control::Button4];
  return o;
}

}  // namespace

Outcome RunButton(CopyEngine& engine, TracingWindow& window) {
  return Gather(window, [&] { engine.StartCopyRun(); });
}

Outcome RunDrop(CopyEngine& engine, TracingWindow& window, const std::vector<std::string>& items) {
  return Gather(window, [&] { engine.DropRun(items); });
}

void SetFolders(TracingWindow& window, const std::string& source, const std::string& dest) {
  window.texts[Control::Edit1] = source;
  window.texts[Control::Edit2] = dest;
  window.checks[Control::CheckBox1] = true;
}

}  // namespace qv::test
