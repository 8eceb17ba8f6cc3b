#include "cli/console_window.h"

#include <cstdio>
#include <cstdlib>

#include "cli/progress_line.h"
#include "platform/console.h"
#include "platform/text.h"

namespace qv::cli {

volatile std::sig_atomic_t ConsoleWindow::interrupts = 0;

std::string EscapeControls(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      escape(c);
      escape(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void ConsoleWindow::PaintNow(Control what) {
  if (interrupts > 0 && !stopPressed_ && engine_) {
    stopPressed_ = true;
    engine_->Button4Click();
  }
  if (!liveProgress_) return;
  // The terminal is redrawn ten times a second at most; a whole-window
  // paint, which ends a run, always draws.
  const auto now = std::chrono::steady_clock::now();
  if (what != Control::Form1 && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  DrawProgress();
}

void ConsoleWindow::DrawProgress() {
  const auto now = std::chrono::steady_clock::now();
  if (started_ == std::chrono::steady_clock::time_point{}) started_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  ProgressFigures f;
  // A folder name may hold control characters; they must not move the
  // terminal's cursor. The escaped text is cut by characters, so that no
  // escape and no character is split into bytes that mean something else.
  f.folder = EscapeControls(captions[Control::Label11]);
  f.examined = captions[Control::Label9];
  f.copied = captions[Control::Label10];
  f.duplicates = captions[Control::Label12];
  f.indexed = captions[Control::Label13];
  f.renamed = captions[Control::Label14];
  f.twins = captions[Control::Label16];
  const double examined = static_cast<double>(std::strtoull(f.examined.c_str(), nullptr, 10));
  f.filesPerSecond = seconds > 0.05 ? examined / seconds : 0;
  f.bytesCopied = engine_ ? engine_->Report().bytesCopied : 0;
  // The last column is left free: a character written there moves some
  // terminals' cursor to the next row.
  const int columns = qv::console::TerminalColumns(qv::console::Stream::Err);
  const size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : 79;
  qv::console::ShowLiveLine(qv::console::Stream::Err,
                            FormatProgressLine(f, width, qv::text::SystemCodePage()));
  progressShown_ = true;
}

void ConsoleWindow::EndProgress() {
  if (progressShown_) {
    qv::console::ShowLiveLine(qv::console::Stream::Err, "");
    progressShown_ = false;
  }
}

void ConsoleWindow::ShowMessage(const std::string& text) { ShowMessageWithCause(text, ""); }

void ConsoleWindow::ShowMessageWithCause(const std::string& text, const std::string& cause) {
  // The message is kept as the window would show it (and as --json reports
  // it); the line on standard error names the path and the reason after it.
  HeadlessWindow::ShowMessage(text);
  EndProgress();
  qv::console::Write(qv::console::Stream::Err, MessageLine(text, cause));
}

std::string MessageLine(const std::string& text, const std::string& cause) {
  std::string line = "quorvex-cli: " + EscapeControls(text);
  if (!cause.empty()) line += " " + EscapeControls(cause);
  return line + "\n";
}

}  // namespace qv::cli
