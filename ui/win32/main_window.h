#pragma once
// The main window on Win32 and the common controls: the design's controls
// as the system draws them, the window operations of the engine, and the
// gate that sorts the input that comes in during a run.

#include <windows.h>
#include <shellapi.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "engine/window_ops.h"
#include "ui/common/window_adapter.h"
#include "ui/win32/win_support.h"
#include "ui/win32/window_class.h"

namespace qv::ui::win32 {

class TForm2;

class TForm1 : public WindowObject {
 public:
  // `now` gives the local date and time to the creation steps.
  explicit TForm1(std::function<SYSTEMTIME()> now = nullptr);
  ~TForm1() override;

  HWND Handle() const { return window_; }
  // A control by its designer name.
  HWND Control(const std::string& name) const { return controls_.at(name); }
  // The controls in their declaration order.
  const std::vector<HWND>& ControlsInOrder() const { return order_; }

  // The handlers; each lets its failures escape to the message dispatch.
  void CheckBox2Click();
  void CheckBox3Click();
  void Button1Click(HWND sender);
  void Label7DblClick();
  void Button3Click();
  void Button4Click();
  void DropFiles(HDROP drop);

  WindowOps& Ops();
  CopyEngine& Engine() { return *engine_; }
  bool Running() const { return running_; }
  // How many runs have been started since the window was made.
  int RunsStarted() const { return runsStarted_; }

  // Centres the window on the screen's work area and shows it.
  void ShowCentred();
  // Hands one message of the loop to the window, the way the message loop
  // does (dialog keys, and the double click on the run button).
  void Deliver(MSG& msg);

  // Called at every paint of a run, before the input is sorted; for tests.
  std::function<void()> onRunPaint;

 private:
  class Toolkit;
  void WindowMade(HWND window) override;
  bool ReadyForMessages() const override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Command(HWND control, int code);
  // A single-line edit's text ends before its first line break.
  void EndAtFirstLineBreak(HWND edit);
  void CreateControls();
  void CreationSteps(const SYSTEMTIME& now);
  void SizeLabel(HWND label);
  void FitCheckBox(HWND box);
  void FitPicker(HWND picker);
  // The text's extent in a font, on the measuring context.
  SIZE Measure(HFONT font, const std::wstring& text);
  void RunWith(const std::function<void()>& run);
  // Takes the input that came in during a run from the queue: the stop
  // button's acts now, clicks on disabled controls are dropped, the rest
  // is kept for the end of the run.
  void SortRunInput();
  void SetButtonEnabled(HWND button, bool enabled);

  HWND window_ = nullptr;
  std::map<std::string, HWND> controls_;
  std::vector<HWND> order_;
  Font small_{12}, large_{16}, struck_{12, true};
  // The date picker's font when the design's is too wide for it.
  std::unique_ptr<Font> pickerFont_;
  Brush black_{RGB(0, 0, 0)};
  // Where the labels' captions are measured; made at the first measure.
  HDC measure_ = nullptr;
  std::unique_ptr<Toolkit> toolkit_;
  std::unique_ptr<WindowAdapter> ops_;
  std::unique_ptr<CopyEngine> engine_;
  bool running_ = false;
  int runsStarted_ = 0;
  bool closeAfterRun_ = false;
  // Edit2's text as the creation steps left it: the default destination.
  std::wstring defaultDestination_;
  bool focusParked_ = false;
  std::vector<MSG> held_;
  DWORD lastRunClickUp_ = 0;
  bool runClicked_ = false;
};

extern TForm1* Form1;

}  // namespace qv::ui::win32
