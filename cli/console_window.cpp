#include "cli/console_window.h"

#include <cstdio>

#include "platform/console.h"

namespace qv::cli {

volatile std::sig_atomic_t ConsoleWindow::interrupts = 0;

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
  std::string line = captions[Control::Label11];
  constexpr size_t kFolderWidth = 50;
  if (line.size() > kFolderWidth) line = "..." + line.substr(line.size() - kFolderWidth + 3);
  // A folder name may hold control characters; they must not move the
  // terminal's cursor.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  std::fprintf(stderr,
               "\r\033[K%s  examined %s  copied %s  duplicates %s  indexed %s  renamed %s  "
               "twins %s",
               line.c_str(), captions[Control::Label9].c_str(),
               captions[Control::Label10].c_str(), captions[Control::Label12].c_str(),
               captions[Control::Label13].c_str(), captions[Control::Label14].c_str(),
               captions[Control::Label16].c_str());
  std::fflush(stderr);
  progressShown_ = true;
}

void ConsoleWindow::EndProgress() {
  if (progressShown_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    progressShown_ = false;
  }
}

void ConsoleWindow::ShowMessage(const std::string& text) {
  HeadlessWindow::ShowMessage(text);
  EndProgress();
  qv::console::Write(qv::console::Stream::Err, "quorvex-cli: " + text + "\n");
}

}  // namespace qv::cli
