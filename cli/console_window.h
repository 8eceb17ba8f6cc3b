#pragma once
// The main window as the command line shows it: the controls live in
// memory, message boxes become lines on standard error, and a live
// progress line is drawn on standard error when it is a terminal.

#include <chrono>
#include <csignal>
#include <string>

#include "engine/copy_engine.h"
#include "engine/headless_window.h"

namespace qv::cli {

class ConsoleWindow : public HeadlessWindow {
 public:
  explicit ConsoleWindow(bool liveProgress) : liveProgress_(liveProgress) {}

  // The engine whose stop button an interrupt presses.
  void Attach(CopyEngine* engine) { engine_ = engine; }

  void PaintNow(Control what) override;
  void ShowMessage(const std::string& text) override;

  // Clears the progress line before other output.
  void EndProgress();

  // Set from the interrupt handler; read at every paint, the one moment
  // during a run at which the window's input is looked at.
  static volatile std::sig_atomic_t interrupts;

 private:
  void DrawProgress();

  bool liveProgress_;
  bool progressShown_ = false;
  bool stopPressed_ = false;
  CopyEngine* engine_ = nullptr;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace qv::cli
