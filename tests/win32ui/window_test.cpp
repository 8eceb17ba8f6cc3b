// The Win32 window under Wine: design values read back from the real
// controls, runs driven through messages, the chooser and the boxes.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "platform/error.h"
#include "tests/support/win_tree.h"
#include "ui/design/design.h"
#include "ui/win32/folder_chooser.h"
#include "ui/win32/main_window.h"

namespace qv::ui::win32 {
namespace {

using test::WinTree;

std::wstring W(const char8_t* s) { return FromUtf8(reinterpret_cast<const char*>(s)); }

SYSTEMTIME Day(int y, int m, int d) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(y);
  t.wMonth = static_cast<WORD>(m);
  t.wDay = static_cast<WORD>(d);
  t.wHour = 10;
  return t;
}

RECT PlaceInParent(HWND c) {
  RECT r;
  GetWindowRect(c, &r);
  MapWindowPoints(nullptr, GetParent(c), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

LOGFONTW FontOf(HWND c) {
  LOGFONTW lf{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  return lf;
}

// Takes every message box this thread opens: its caption, text and whether
// it shows an icon, then presses its OK button.
struct Box {
  std::wstring caption, text;
  bool icon = false;
  // What the main window showed while the box was open.
  std::wstring copied, status;
  bool runButton = false;
};
std::vector<Box>* boxes = nullptr;

BOOL CALLBACK TakeBox(HWND w, LPARAM) {
  wchar_t cls[32];
  GetClassNameW(w, cls, 32);
  if (std::wstring(cls) != L"#32770" || !IsWindowVisible(w)) return TRUE;
  Box b;
  b.caption = WindowText(w);
  for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    GetClassNameW(c, cls, 32);
    if (std::wstring(cls) != L"Static") continue;
    if ((GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      b.icon = b.icon || SendMessageW(c, STM_GETICON, 0, 0) != 0;
    } else if (!WindowText(c).empty()) {
      b.text = WindowText(c);
    }
  }
  if (Form1) {
    b.copied = WindowText(Form1->Control("Label10"));
    b.status = WindowText(Form1->Control("Label11"));
    b.runButton = IsWindowEnabled(Form1->Control("Button3")) != FALSE;
  }
  boxes->push_back(b);
  PostMessageW(w, WM_COMMAND, IDOK, 0);
  return TRUE;
}

void CALLBACK BoxTimer(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), TakeBox, 0);
}

class BoxWatcher {
 public:
  BoxWatcher() {
    boxes = &taken;
    timer_ = SetTimer(nullptr, 0, 50, BoxTimer);
  }
  ~BoxWatcher() {
    KillTimer(nullptr, timer_);
    boxes = nullptr;
  }
  std::vector<Box> taken;

 private:
  UINT_PTR timer_;
};

// Hands every waiting message to the window, as the message loop does.
void Pump(TForm1& f) {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) f.Deliver(m);
}

// A drop of wide paths, as the shell makes it.
void DropPaths(TForm1& f, const std::vector<std::wstring>& paths) {
  std::wstring names;
  for (const std::wstring& p : paths) names += p + L'\0';
  names += L'\0';
  const size_t bytes = names.size() * sizeof(wchar_t);
  HGLOBAL h = GlobalAlloc(GHND, sizeof(DROPFILES) + bytes);
  auto* df = static_cast<DROPFILES*>(GlobalLock(h));
  df->pFiles = sizeof(DROPFILES);
  df->fWide = TRUE;
  memcpy(reinterpret_cast<char*>(df) + sizeof(DROPFILES), names.data(), bytes);
  GlobalUnlock(h);
  SendMessageW(f.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(h), 0);
}

// A file held open by another program, sharing nothing: a copy of it fails.
class HeldFile {
 public:
  explicit HeldFile(const std::wstring& path)
      : h_(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~HeldFile() {
    if (ok()) CloseHandle(h_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// Puts a text on the clipboard, as another program's copy would.
void SetClipboard(HWND owner, const std::wstring& text) {
  ASSERT_TRUE(OpenClipboard(owner));
  EmptyClipboard();
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
  memcpy(GlobalLock(h), text.c_str(), bytes);
  GlobalUnlock(h);
  SetClipboardData(CF_UNICODETEXT, h);
  CloseClipboard();
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    form1 = std::make_unique<TForm1>([] { return Day(2000, 1, 5); });
    form2 = std::make_unique<TForm2>();
    form1->ShowCentred();
    Pump(*form1);
  }
  void TearDown() override {
    form2.reset();
    form1.reset();
  }
  HWND C(const char* name) { return form1->Control(name); }
  std::wstring Text(const char* name) { return WindowText(C(name)); }
  void Click(const char* name) {
    SendMessageW(form1->Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(C(name)), BN_CLICKED),
                 reinterpret_cast<LPARAM>(C(name)));
  }
  void SetText(const char* name, const std::wstring& text) { SetWindowTextW(C(name), text.c_str()); }

  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
};

TEST_F(Window, ControlsStandAtTheirDesignPlacesWithTheirCaptions) {
  const auto& design = design::Form1Controls();
  ASSERT_EQ(form1->ControlsInOrder().size(), 29u);
  for (size_t i = 0; i < design.size(); ++i) {
    const design::ControlDesign& d = design[i];
    HWND c = form1->ControlsInOrder()[i];
    EXPECT_EQ(c, C(d.name));
    const RECT r = PlaceInParent(c);
    EXPECT_EQ(r.left, Scale(d.rect.left)) << d.name;
    EXPECT_EQ(r.top, Scale(d.rect.top)) << d.name;
    if (d.kind != design::Kind::Label) {
      EXPECT_EQ(r.right - r.left, Scale(d.rect.width)) << d.name;
      EXPECT_EQ(r.bottom - r.top, Scale(d.rect.height)) << d.name;
    } else {
      // A label is as large as its caption: close to the design's width.
      EXPECT_NEAR(r.right - r.left, Scale(d.rect.width), Scale(d.rect.width) / 4 + 4) << d.name;
    }
    if (d.kind == design::Kind::Label || d.kind == design::Kind::Button ||
        d.kind == design::Kind::CheckBox) {
      EXPECT_EQ(WindowText(c), FromUtf8(d.caption)) << d.name;
    }
    EXPECT_EQ(IsWindowEnabled(c) != FALSE, d.enabled) << d.name;
    if (d.kind == design::Kind::CheckBox) {
      EXPECT_EQ(SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED, d.checked) << d.name;
    }
    const LOGFONTW lf = FontOf(c);
    EXPECT_EQ(std::wstring(lf.lfFaceName), W(u8"ＭＳ Ｐゴシック")) << d.name;
    EXPECT_EQ(lf.lfHeight, -Scale(d.largeFont ? 16 : 12)) << d.name;
    EXPECT_EQ(lf.lfCharSet, SHIFTJIS_CHARSET) << d.name;
    EXPECT_EQ(lf.lfStrikeOut != 0, std::string(d.name) == "Button4") << d.name;
  }
  // The face the system really drew with.
  HDC dc = GetDC(C("Label2"));
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(C("Label2"), WM_GETFONT, 0, 0)));
  wchar_t face[LF_FACESIZE];
  GetTextFaceW(dc, LF_FACESIZE, face);
  SelectObject(dc, old);
  ReleaseDC(C("Label2"), dc);
  EXPECT_EQ(std::wstring(face), W(u8"ＭＳ Ｐゴシック"));
  EXPECT_EQ(Text("Memo1").substr(0, 12), L".JPG\r\n.JPEG\r");
  EXPECT_EQ(Text("Edit3"), L"18000");
  EXPECT_EQ(Text("Memo2"), L"");
}

TEST_F(Window, ToolWindowOfTheDesignSizeCentredWithItsCaption) {
  HWND w = form1->Handle();
  EXPECT_EQ(WindowText(w), L"Quorvex VER0.4   [Nov 27 1999]");
  RECT c;
  GetClientRect(w, &c);
  EXPECT_EQ(c.right, Scale(570));
  EXPECT_EQ(c.bottom, Scale(275));
  const LONG style = GetWindowLongW(w, GWL_STYLE), ex = GetWindowLongW(w, GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(ex & WS_EX_ACCEPTFILES);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
  RECT r, work;
  GetWindowRect(w, &r);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_LE(std::abs((r.left + r.right) - (work.left + work.right)), 1);
  EXPECT_LE(std::abs((r.top + r.bottom) - (work.top + work.bottom)), 1);
  EXPECT_TRUE(GetWindowLongW(C("Edit3"), GWL_EXSTYLE) & WS_EX_RTLREADING);
  EXPECT_EQ(GetFocus(), C("Edit1"));
}

TEST_F(Window, CreationStepsAndThePicker) {
  EXPECT_TRUE(Text("Edit2").ends_with(W(u8"★ＩＥキャッシュ内容★ 2000-01-05")));
  HWND p = C("DateTimePicker1");
  wchar_t cls[64];
  GetClassNameW(p, cls, 64);
  EXPECT_EQ(std::wstring(cls), DATETIMEPICK_CLASSW);
  const LONG style = GetWindowLongW(p, GWL_STYLE);
  EXPECT_TRUE(style & DTS_LONGDATEFORMAT);
  EXPECT_FALSE(style & DTS_APPCANPARSE);
  SYSTEMTIME t{};
  SendMessageW(p, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t));
  EXPECT_EQ(t.wYear, 1999);
  EXPECT_EQ(t.wMonth, 11);
  EXPECT_EQ(t.wDay, 21);
  SYSTEMTIME range[2]{};
  const LRESULT which = SendMessageW(p, DTM_GETRANGE, 0, reinterpret_cast<LPARAM>(range));
  EXPECT_EQ(which & (GDTR_MIN | GDTR_MAX), GDTR_MAX);
  EXPECT_EQ(range[1].wYear, 2000);
  EXPECT_EQ(range[1].wDay, 5);
}

TEST_F(Window, CheckBoxesEnableTheirSettingsAndTabVisitsTheDesignOrder) {
  struct Case {
    const char* box;
    const char* setting;
  } cases[] = {{"CheckBox2", "Edit3"}, {"CheckBox3", "DateTimePicker1"}};
  for (const Case& c : cases) {
    SendMessageW(C(c.box), BM_SETCHECK, BST_CHECKED, 0);
    Click(c.box);
    EXPECT_TRUE(IsWindowEnabled(C(c.setting))) << c.box;
  }
  // Every control enabled but the stop button: Tab from Edit1 goes round.
  std::vector<std::string> order = design::Form1TabOrder();
  order.pop_back();  // Button4, disabled
  HWND at = C("Edit1");
  for (size_t i = 1; i < order.size(); ++i) {
    at = GetNextDlgTabItem(form1->Handle(), at, FALSE);
    EXPECT_EQ(at, C(order[i].c_str())) << order[i];
  }
  for (const Case& c : cases) {
    SendMessageW(C(c.box), BM_SETCHECK, BST_UNCHECKED, 0);
    Click(c.box);
    EXPECT_FALSE(IsWindowEnabled(C(c.setting))) << c.box;
  }
  EXPECT_EQ(GetNextDlgTabItem(form1->Handle(), C("CheckBox2"), FALSE), C("CheckBox3"));
}

// A key pressed as the keyboard presses it: through the system's input,
// with the modifier held, then handed to the window by its message loop.
void PressKey(TForm1& f, WORD key, WORD modifier = 0) {
  std::vector<INPUT> in;
  auto add = [&in](WORD k, bool up) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = k;
    i.ki.wScan = static_cast<WORD>(MapVirtualKeyW(k, MAPVK_VK_TO_VSC));
    i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    in.push_back(i);
  };
  if (modifier) add(modifier, false);
  add(key, false);
  add(key, true);
  if (modifier) add(modifier, true);
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  Pump(f);
}

// Tab and Shift+Tab pressed on the keyboard go through every control in the
// design's order and back, the multi-line memos included, and type nothing
// into them; Ctrl+Tab, which a memo takes as Tab, goes forward as Tab does.
TEST_F(Window, TabKeysVisitTheDesignOrderInBothDirections) {
  for (const char* box : {"CheckBox2", "CheckBox3"}) {
    SendMessageW(C(box), BM_SETCHECK, BST_CHECKED, 0);
    Click(box);
  }
  std::vector<std::string> order = design::Form1TabOrder();
  order.pop_back();  // Button4, disabled
  const std::wstring memo1 = Text("Memo1"), memo2 = Text("Memo2");
  SetForegroundWindow(form1->Handle());
  SetFocus(C("Edit1"));
  struct Case {
    const char* keys;
    WORD modifier;
    bool backwards;
  } cases[] = {{"Tab", 0, false}, {"Shift+Tab", VK_SHIFT, true}, {"Ctrl+Tab", VK_CONTROL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // Round the window once, from Edit1 back to Edit1.
    ASSERT_EQ(GetFocus(), C(order.front().c_str()));
    std::vector<std::string> visits;
    for (size_t i = 0; i < order.size(); ++i) {
      PressKey(*form1, VK_TAB, c.modifier);
      std::string name = "(none)";
      for (const std::string& n : order)
        if (GetFocus() == C(n.c_str())) name = n;
      visits.push_back(name);
    }
    std::vector<std::string> want;
    if (c.backwards) {
      for (size_t i = order.size() - 1; i > 0; --i) want.push_back(order[i]);
    } else {
      for (size_t i = 1; i < order.size(); ++i) want.push_back(order[i]);
    }
    want.push_back(order.front());
    EXPECT_EQ(visits, want);
  }
  EXPECT_EQ(Text("Memo1"), memo1);
  EXPECT_EQ(Text("Memo2"), memo2);
}

TEST_F(Window, RunShowsCountersSkippedExtensionsAndEndState) {
  WinTree tree(L"qv-ui-run");
  tree.MakeDir(L"src");
  tree.WriteFile(L"src\\a[1].jpg", "one");
  tree.WriteFile(L"src\\b.txt", "two");
  tree.WriteFile(L"src\\c.gif", "three");
  tree.WriteFile(L"src\\d", "four");
  SetText("Edit1", tree.Path(L"src"));
  SetText("Edit2", tree.Path(L"dst"));
  Click("Button3");
  Pump(*form1);
  EXPECT_EQ(Text("Label9"), L"4");
  EXPECT_EQ(Text("Label10"), L"2");
  EXPECT_EQ(Text("Memo2"), L".txt\r\n\r\n");
  EXPECT_EQ(Text("Label11"), W(u8"コピーを終了しました。"));
  EXPECT_TRUE(IsWindowEnabled(C("Button3")));
  EXPECT_FALSE(IsWindowEnabled(C("Button4")));
  EXPECT_EQ(test::ReadFileW(tree.Path(L"dst\\a.jpg")), "one");
  EXPECT_EQ(form1->RunsStarted(), 1);
  EXPECT_EQ(form1->Engine().Report().failedCopies, 0u);
}

class RunInput : public Window {
 protected:
  void MakeTree(WinTree& tree, int files) {
    tree.MakeDir(L"src");
    for (int i = 0; i < files; ++i)
      tree.WriteFile(L"src\\f" + std::to_wstring(i) + L".jpg", std::string(100 + i, 'x'));
    SetText("Edit1", tree.Path(L"src"));
    SetText("Edit2", tree.Path(L"dst"));
  }
  static void PostClick(HWND c) {
    PostMessageW(c, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    PostMessageW(c, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
  }
};

TEST_F(RunInput, TheStopButtonActsDuringTheRun) {
  WinTree tree(L"qv-ui-stop");
  MakeTree(tree, 40);
  int paints = 0;
  form1->onRunPaint = [&] {
    // Once the run has enabled the stop button.
    if (IsWindowEnabled(C("Button4")) && ++paints == 1) PostClick(C("Button4"));
  };
  Click("Button3");
  Pump(*form1);
  EXPECT_GE(paints, 1);
  EXPECT_LT(std::stoi(Text("Label10")), 40);
  EXPECT_TRUE(form1->Engine().Report().stopped);
  EXPECT_TRUE(IsWindowEnabled(C("Button3")));
  EXPECT_FALSE(IsWindowEnabled(C("Button4")));
}

TEST_F(RunInput, AClickOnTheGreyedRunButtonIsDroppedAndOtherInputWaits) {
  WinTree tree(L"qv-ui-grey");
  MakeTree(tree, 10);
  // The edit's text is read at the run's start: the key must come after it.
  SendMessageW(C("CheckBox2"), BM_SETCHECK, BST_CHECKED, 0);
  Click("CheckBox2");
  SetText("Edit3", L"1");
  int paints = 0;
  form1->onRunPaint = [&] {
    if (++paints == 1) {
      PostClick(C("Button3"));
      // A key typed into an enabled edit waits until the run ends, then
      // lands there.
      PostMessageW(C("Edit3"), WM_CHAR, 'z', 1);
    }
  };
  Click("Button3");
  Pump(*form1);
  form1->onRunPaint = nullptr;
  Pump(*form1);
  EXPECT_EQ(form1->RunsStarted(), 1);
  EXPECT_EQ(Text("Label10"), L"10");
  EXPECT_NE(Text("Edit3").find(L'z'), std::wstring::npos);
}

TEST_F(RunInput, ClosingDuringARunStopsItAndClosesWhenItEnds) {
  WinTree tree(L"qv-ui-close");
  MakeTree(tree, 40);
  HWND window = form1->Handle();
  bool posted = false;
  form1->onRunPaint = [&] {
    if (!posted && IsWindowEnabled(C("Button4"))) {
      posted = true;
      PostMessageW(window, WM_CLOSE, 0, 0);
    }
  };
  Click("Button3");
  EXPECT_TRUE(posted);
  EXPECT_TRUE(form1->Engine().Report().stopped);
  EXPECT_FALSE(IsWindow(window));
  MSG m;
  EXPECT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(RunInput, ADoubleClickOnTheRunButtonGivesOneRun) {
  struct Case {
    const char* name;
    bool secondClickDuringTheRun;
  } cases[] = {{"second click after a short run", false}, {"second click during the run", true}};
  const int files = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WinTree tree(L"qv-ui-double");
    MakeTree(tree, files);
    SendMessageW(C("CheckBox1"), BM_SETCHECK, BST_UNCHECKED, 0);
    const int before = form1->RunsStarted();
    HWND run = C("Button3");
    // Press and release, then the second press, which the system sends as
    // a double click, and its release.
    auto secondClick = [run] {
      PostMessageW(run, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(4, 4));
      PostMessageW(run, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
    };
    bool during = false;
    if (c.secondClickDuringTheRun) {
      form1->onRunPaint = [&] {
        if (!during) secondClick();
        during = true;
      };
    }
    PostClick(run);
    Pump(*form1);
    form1->onRunPaint = nullptr;
    if (!c.secondClickDuringTheRun) {
      secondClick();
      Pump(*form1);
    }
    EXPECT_EQ(during, c.secondClickDuringTheRun);
    EXPECT_EQ(form1->RunsStarted(), before + 1);
    EXPECT_EQ(test::NamesW(tree.Path(L"dst")).size(), static_cast<size_t>(files));
    // A click of its own, once the double-click time is over, starts the
    // next run, which copies every file again under a numbered name.
    Sleep(GetDoubleClickTime() + 50);
    PostClick(run);
    Pump(*form1);
    EXPECT_EQ(form1->RunsStarted(), before + 2);
    EXPECT_EQ(test::NamesW(tree.Path(L"dst")).size(), static_cast<size_t>(2 * files));
    Sleep(GetDoubleClickTime() + 50);
  }
}

TEST_F(RunInput, TheFocusIsBackOnTheRunButtonAfterARun) {
  enum class Start { Click, Space, Enter, StopDuringTheRun };
  struct Case {
    const char* name;
    Start start;
  } cases[] = {{"run button clicked", Start::Click},
               {"run button pressed with the space bar", Start::Space},
               {"run button pressed with Enter", Start::Enter},
               {"stop button clicked during the run", Start::StopDuringTheRun}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WinTree tree(L"qv-ui-focus");
    MakeTree(tree, 40);
    const std::wstring source = Text("Edit1");
    const int runs = form1->RunsStarted();
    SetFocus(C("Edit1"));
    HWND focusDuringRun = C("Edit1");
    bool stopClicked = false;
    form1->onRunPaint = [&] {
      if (c.start == Start::StopDuringTheRun) {
        if (stopClicked || !IsWindowEnabled(C("Button4"))) return;
        stopClicked = true;
        PostClick(C("Button4"));
        return;
      }
      if (focusDuringRun != C("Edit1")) return;
      focusDuringRun = GetFocus();
      // Keys typed now go where the system sends them: to the focus.
      PostMessageW(GetFocus(), WM_CHAR, 'z', 1);
    };
    if (c.start == Start::Space) {
      SetFocus(C("Button3"));
      PostMessageW(C("Button3"), WM_KEYDOWN, VK_SPACE, 0x00390001);
      PostMessageW(C("Button3"), WM_KEYUP, VK_SPACE, 0xC0390001);
    } else if (c.start == Start::Enter) {
      SetFocus(C("Button3"));
      PostMessageW(C("Button3"), WM_KEYDOWN, VK_RETURN, 0x001C0001);
      // A repeat of the held key presses nothing more.
      PostMessageW(C("Button3"), WM_KEYDOWN, VK_RETURN, 0x401C0001);
      PostMessageW(C("Button3"), WM_KEYUP, VK_RETURN, 0xC01C0001);
    } else {
      PostClick(C("Button3"));
    }
    Pump(*form1);
    form1->onRunPaint = nullptr;
    EXPECT_FALSE(form1->Running());
    EXPECT_EQ(form1->RunsStarted(), runs + 1);
    if (c.start == Start::StopDuringTheRun) {
      EXPECT_TRUE(stopClicked);
      EXPECT_TRUE(form1->Engine().Report().stopped);
    } else {
      // The focus was on no edit, where the keys would have landed.
      EXPECT_NE(focusDuringRun, C("Edit1"));
      EXPECT_NE(focusDuringRun, C("Edit2"));
      EXPECT_NE(focusDuringRun, C("Edit3"));
    }
    EXPECT_EQ(GetFocus(), C("Button3"));
    EXPECT_EQ(Text("Edit1"), source);
    Sleep(GetDoubleClickTime() + 50);
  }
}

// The file that the recording browser of the suite's wrapper writes, as
// Windows names it; empty when the suite runs without that wrapper.
std::wstring BrowserLog() {
  const char* log = std::getenv("QUORVEX_BROWSER_LOG");
  if (!log || !*log) return {};
  std::wstring path = L"Z:" + FromUtf8(log);
  for (wchar_t& ch : path)
    if (ch == L'/') ch = L'\\';
  return path;
}

// The lines that the recording browser wrote so far.
std::vector<std::string> Opened(const std::wstring& log) {
  std::ifstream in(std::filesystem::path(log), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(Window, DoubleClickOnLabel7OpensTheHomePageThroughTheShell) {
  const std::wstring log = BrowserLog();
  ASSERT_FALSE(log.empty()) << "run under tests/win32ui/with-recording-browser";
  DeleteFileW(log.c_str());
  const std::wstring caption = Text("Label7");
  HWND label = C("Label7");
  // A single click opens nothing; the double click opens the address once.
  PostMessageW(label, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
  PostMessageW(label, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
  Pump(*form1);
  PostMessageW(label, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(4, 4));
  PostMessageW(label, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
  Pump(*form1);
  // The shell hands the address on to another process.
  for (int i = 0; i < 300 && Opened(log).empty(); ++i) Sleep(50);
  Sleep(1000);
  EXPECT_EQ(Opened(log), std::vector<std::string>{design::kHomePage});
  EXPECT_EQ(Text("Label7"), caption);
  EXPECT_EQ(Text("Label11"), L"directries");
  EXPECT_EQ(form1->RunsStarted(), 0);
}

TEST_F(Window, DropOfShiftJisNamesRunsDropRun) {
  WinTree tree(L"qv-ui-drop");
  const std::wstring folder = tree.MakeDir(W(u8"写真フォルダ"));
  tree.WriteFile(W(u8"写真フォルダ\\桜.jpg"), "sakura");
  tree.WriteFile(W(u8"表.gif"), "hyou");
  tree.MakeDir(L"dst");
  SetText("Edit2", tree.Path(L"dst"));
  // The drop as the shell makes it: ANSI (code page 932) names.
  std::string names =
      test::AcpBytes(folder) + '\0' + test::AcpBytes(tree.Path(W(u8"表.gif"))) + '\0' + '\0';
  HGLOBAL h = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size());
  auto* df = static_cast<DROPFILES*>(GlobalLock(h));
  df->pFiles = sizeof(DROPFILES);
  df->fWide = FALSE;
  memcpy(reinterpret_cast<char*>(df) + sizeof(DROPFILES), names.data(), names.size());
  GlobalUnlock(h);
  SendMessageW(form1->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(h), 0);
  Pump(*form1);
  EXPECT_EQ(Text("Label10"), L"2");
  EXPECT_EQ(test::ReadFileW(tree.Path(W(u8"dst\\桜.jpg"))), "sakura");
  EXPECT_EQ(test::ReadFileW(tree.Path(W(u8"dst\\表.gif"))), "hyou");
}

// A drop as the shell makes it: wide names.
void DropWide(TForm1& f, const std::vector<std::wstring>& paths) {
  std::wstring names;
  for (const std::wstring& p : paths) names += p + L'\0';
  names += L'\0';
  const size_t bytes = names.size() * sizeof(wchar_t);
  HGLOBAL h = GlobalAlloc(GHND, sizeof(DROPFILES) + bytes);
  auto* df = static_cast<DROPFILES*>(GlobalLock(h));
  df->pFiles = sizeof(DROPFILES);
  df->fWide = TRUE;
  memcpy(reinterpret_cast<char*>(df) + sizeof(DROPFILES), names.data(), bytes);
  GlobalUnlock(h);
  SendMessageW(f.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(h), 0);
}

// Names with characters that code page 932 has no form of, or only a
// look-alike of (a best-fit 'e' for 'é', a backslash for the yen sign):
// typed into the edits, the run works in exactly the folders named.
TEST_F(Window, TypedPathsOutsideTheCodePageNameTheFoldersTyped) {
  struct Case {
    const char* scenario;
    std::wstring source, dest;
  } cases[] = {
      {"a destination with an accent", L"src", W(u8"kepté7")},
      {"a destination with the yen sign", L"src", W(u8"kept6¥sub")},
      {"a source with an accent", W(u8"dossier é"), L"dst"},
      {"a source outside the basic plane", W(u8"😀dir"), L"dst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    BoxWatcher watch;
    WinTree tree(L"qv-ui-wide");
    tree.MakeDir(c.source);
    tree.WriteFile(c.source + L"\\a.gif", "gif");
    SetText("Edit1", tree.Path(c.source));
    SetText("Edit2", tree.Path(c.dest));
    Click("Button3");
    Pump(*form1);
    EXPECT_TRUE(watch.taken.empty()) << (watch.taken.empty() ? "" : ToUtf8(watch.taken[0].text));
    EXPECT_EQ(Text("Label10"), L"1");
    EXPECT_EQ(test::NamesW(tree.root()),
              (std::vector<std::wstring>{std::min(c.source, c.dest), std::max(c.source, c.dest)}));
    EXPECT_EQ(test::ReadFileW(tree.Path(c.dest + L"\\a.gif")), "gif");
  }
}

// Dropped folders of such names are walked and copied; the window shows the
// real characters of the skipped extensions, not the engine's escapes.
TEST_F(Window, DroppedNamesOutsideTheCodePageAreCopiedAndShownAsTheyAre) {
  const std::wstring names[] = {W(u8"dossier é"), W(u8"😀dir")};
  for (const std::wstring& name : names) {
    SCOPED_TRACE(ToUtf8(name));
    BoxWatcher watch;
    WinTree tree(L"qv-ui-wide-drop");
    tree.MakeDir(name);
    tree.WriteFile(name + L"\\a.gif", "gif");
    tree.WriteFile(name + W(u8"\\song.mp3é"), "mp3");
    tree.MakeDir(L"dst");
    SetText("Edit2", tree.Path(L"dst"));
    DropWide(*form1, {tree.Path(name)});
    Pump(*form1);
    EXPECT_TRUE(watch.taken.empty());
    EXPECT_EQ(Text("Label10"), L"1");
    EXPECT_EQ(test::ReadFileW(tree.Path(L"dst\\a.gif")), "gif");
    EXPECT_EQ(Text("Memo2"), W(u8".mp3é"));
  }
}

// The label of the folder walked shows the engine's escapes as the
// characters they stand for, as the run's paints do; text that only looks
// like an escape is shown as it is.
TEST_F(Window, Label11ShowsTheCharactersTheEngineEscapes) {
  struct Case {
    std::string engine;
    std::wstring shown;
  } cases[] = {
      {"C:\\x\\?D83D?DE00dir", W(u8"C:\\x\\😀dir")},
      {"C:\\dossier ?00E9", W(u8"C:\\dossier é")},
      {"what?", L"what?"},
  };
  for (const Case& c : cases) {
    form1->Ops().SetCaption(qv::Control::Label11, c.engine);
    EXPECT_EQ(Text("Label11"), c.shown) << c.engine;
    EXPECT_EQ(form1->Ops().Caption(qv::Control::Label11), c.engine);
  }
}

// The pixels of a window as they stand painted, frame and controls
// included, as 0xRRGGBB.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Picture Capture(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  Picture p;
  p.width = r.right - r.left;
  p.height = r.bottom - r.top;
  // The window's own surface: without DCX_CLIPCHILDREN the controls are in
  // it, and nothing is drawn again for the copy.
  HDC source = GetDCEx(window, nullptr, DCX_WINDOW | DCX_CACHE);
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = p.width;
  bi.bmiHeader.biHeight = -p.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, p.width, p.height, source, 0, 0, SRCCOPY);
  GdiFlush();
  const auto* px = static_cast<const uint32_t*>(bits);
  p.pixels.assign(px, px + static_cast<size_t>(p.width) * p.height);
  for (uint32_t& v : p.pixels) v &= 0xFFFFFF;
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, source);
  return p;
}

// A picture file read by the system's codecs; empty when it cannot be read.
Picture ReadPicture(const std::wstring& path) {
  Picture p;
  IWICImagingFactory* factory = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))))
    return p;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICBitmapSource* converted = nullptr;
  UINT w = 0, h = 0;
  if (SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                   WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) &&
      SUCCEEDED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame, &converted)) &&
      SUCCEEDED(converted->GetSize(&w, &h))) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    if (SUCCEEDED(converted->CopyPixels(nullptr, w * 4, static_cast<UINT>(px.size() * 4),
                                        reinterpret_cast<BYTE*>(px.data())))) {
      p.width = static_cast<int>(w);
      p.height = static_cast<int>(h);
      for (uint32_t& v : px) v &= 0xFFFFFF;
      p.pixels = std::move(px);
    }
  }
  if (converted) converted->Release();
  if (frame) frame->Release();
  if (decoder) decoder->Release();
  factory->Release();
  return p;
}

// The picture as a 24-bit BMP file, for the committed picture to be made
// again from the state this suite sets (scripts/screenshot-windows).
void WriteBmp(const Picture& p, const std::wstring& path) {
  const int stride = (p.width * 3 + 3) & ~3;
  BITMAPFILEHEADER fh{};
  BITMAPINFOHEADER ih{};
  ih.biSize = sizeof ih;
  ih.biWidth = p.width;
  ih.biHeight = p.height;
  ih.biPlanes = 1;
  ih.biBitCount = 24;
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof ih;
  fh.bfSize = fh.bfOffBits + static_cast<DWORD>(stride * p.height);
  std::string bytes(reinterpret_cast<const char*>(&fh), sizeof fh);
  bytes.append(reinterpret_cast<const char*>(&ih), sizeof ih);
  for (int y = p.height - 1; y >= 0; --y) {
    std::string row(static_cast<size_t>(stride), '\0');
    for (int x = 0; x < p.width; ++x) {
      const uint32_t v = p.At(x, y);
      row[static_cast<size_t>(x) * 3] = static_cast<char>(v & 0xFF);
      row[static_cast<size_t>(x) * 3 + 1] = static_cast<char>((v >> 8) & 0xFF);
      row[static_cast<size_t>(x) * 3 + 2] = static_cast<char>((v >> 16) & 0xFF);
    }
    bytes += row;
  }
  std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
}

// The pixels that differ by more than a shade (a channel by more than 48),
// as "x,y" of the first few and their count.
struct Difference {
  size_t count = 0;
  std::string where;
};
Difference Compare(const Picture& a, const Picture& b, RECT area) {
  Difference d;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) {
      const uint32_t u = a.At(x, y), v = b.At(x, y);
      bool differs = false;
      for (int shift : {0, 8, 16}) {
        const int cu = static_cast<int>((u >> shift) & 0xFF), cv = static_cast<int>((v >> shift) & 0xFF);
        if (std::abs(cu - cv) > 48) differs = true;
      }
      if (!differs) continue;
      if (++d.count <= 8) d.where += std::to_string(x) + "," + std::to_string(y) + " ";
    }
  return d;
}

// A Unix path from the suite's environment, as Windows names it.
std::wstring EnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return {};
  std::wstring path = L"Z:" + FromUtf8(value);
  for (wchar_t& ch : path)
    if (ch == L'/') ch = L'\\';
  return path;
}

// A control's rectangle in the picture of its window, frame included.
RECT InPicture(HWND window, HWND control) {
  RECT w, c;
  GetWindowRect(window, &w);
  GetWindowRect(control, &c);
  OffsetRect(&c, -w.left, -w.top);
  return c;
}

// The window after a run, in a state that does not depend on the machine:
// fixed folders, counters and date. What the run painted is what a whole
// repaint paints (no strip left of an old caption, no control painted over
// another), and it is the committed picture of the window.
TEST_F(Window, AfterARunTheWindowIsPaintedWholeAsInTheCommittedPicture) {
  const std::wstring root = L"C:\\quorvex-picture";
  if (GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES) test::RemoveTreeW(root);
  CreateDirectoryW(root.c_str(), nullptr);
  const std::wstring source = root + W(u8"\\キャッシュ");
  CreateDirectoryW(source.c_str(), nullptr);
  for (const char* name : {"a.jpg", "b.gif", "c.txt"}) {
    std::ofstream(std::filesystem::path(source + L"\\" + FromUtf8(name)), std::ios::binary) << name;
  }
  SetText("Edit1", source);
  SetText("Edit2", root + W(u8"\\★ＩＥキャッシュ内容★ 2000-01-05"));
  // No caret in the picture: the focus is on the run button, as after a
  // click on it.
  SetFocus(C("Button3"));
  Click("Button3");
  Pump(*form1);
  RedrawWindow(form1->Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  EXPECT_EQ(Text("Label11"), W(u8"コピーを終了しました。"));
  const Picture painted = Capture(form1->Handle());
  RedrawWindow(form1->Handle(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  const Picture whole = Capture(form1->Handle());
  test::RemoveTreeW(root);
  const std::wstring out = EnvironmentPath("QUORVEX_PICTURE_OUT");
  if (!out.empty()) WriteBmp(painted, out);
  if (!out.empty()) WriteBmp(whole, out + L".whole.bmp");

  const RECT all{0, 0, painted.width, painted.height};
  ASSERT_EQ(painted.width, whole.width);
  ASSERT_EQ(painted.height, whole.height);
  const Difference repaint = Compare(painted, whole, all);
  EXPECT_EQ(repaint.count, 0u) << "differ at " << repaint.where;

  // Each control's rectangle on its own, so that a fault is named by the
  // control, and a tolerance of a few pixels that still sees a missing glyph
  // or a border painted over.
  const std::wstring committed = EnvironmentPath("QUORVEX_WINDOW_PICTURE");
  ASSERT_FALSE(committed.empty()) << "QUORVEX_WINDOW_PICTURE names the committed picture";
  const Picture expected = ReadPicture(committed);
  ASSERT_EQ(expected.width, painted.width);
  ASSERT_EQ(expected.height, painted.height);
  for (HWND c : form1->ControlsInOrder()) {
    RECT r = InPicture(form1->Handle(), c);
    IntersectRect(&r, &r, &all);
    wchar_t name[64] = L"";
    for (const design::ControlDesign& d : design::Form1Controls())
      if (C(d.name) == c) MultiByteToWideChar(CP_UTF8, 0, d.name, -1, name, 64);
    const Difference d = Compare(painted, expected, r);
    EXPECT_LE(d.count, 3u) << ToUtf8(name) << " differs at " << d.where;
  }
  const Difference d = Compare(painted, expected, all);
  EXPECT_LE(d.count, 6u) << "the window differs at " << d.where;
}

// A memo with the keyboard focus shows it by its frame, drawn in the
// highlight colour, as well as by the caret; the frame is the normal one
// again when the focus has left. The memos keep their places and sizes.
TEST_F(Window, TheMemosShowAFocusMark) {
  SetForegroundWindow(form1->Handle());
  const COLORREF system = GetSysColor(COLOR_HIGHLIGHT);
  const uint32_t highlight = (static_cast<uint32_t>(GetRValue(system)) << 16) |
                             (static_cast<uint32_t>(GetGValue(system)) << 8) | GetBValue(system);
  const int edge = GetSystemMetrics(SM_CXEDGE);
  ASSERT_GT(edge, 0);
  // The memo's frame (its client edge) in the picture of the window, where
  // no other control lies over it: the labels above the memos reach over
  // their top rows.
  auto frame = [&](HWND memo) {
    const Picture p = Capture(form1->Handle());
    const RECT r = InPicture(form1->Handle(), memo);
    std::vector<RECT> others;
    for (HWND c : form1->ControlsInOrder())
      if (c != memo) others.push_back(InPicture(form1->Handle(), c));
    std::vector<uint32_t> ring;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        const bool inFrame =
            x < r.left + edge || x >= r.right - edge || y < r.top + edge || y >= r.bottom - edge;
        bool covered = false;
        for (const RECT& o : others) covered = covered || PtInRect(&o, POINT{x, y});
        if (inFrame && !covered) ring.push_back(p.At(x, y));
      }
    return ring;
  };
  auto highlighted = [&](const std::vector<uint32_t>& ring) {
    size_t n = 0;
    for (uint32_t v : ring) n += v == highlight;
    return n;
  };
  for (const char* name : {"Memo1", "Memo2"}) {
    SCOPED_TRACE(name);
    HWND memo = C(name);
    const RECT before = PlaceInParent(memo);
    SetFocus(C("Edit1"));
    Pump(*form1);
    ASSERT_NE(GetFocus(), memo);
    const std::vector<uint32_t> without = frame(memo);
    ASSERT_FALSE(without.empty());
    EXPECT_EQ(highlighted(without), 0u);
    SetFocus(memo);
    Pump(*form1);
    ASSERT_EQ(GetFocus(), memo);
    const std::vector<uint32_t> with = frame(memo);
    EXPECT_EQ(highlighted(with), with.size());
    SetFocus(C("Edit1"));
    Pump(*form1);
    EXPECT_EQ(frame(memo), without);
    const RECT after = PlaceInParent(memo);
    EXPECT_TRUE(EqualRect(&before, &after));
  }
}

// A run, from the run button or a drop, whose copies failed ends with one
// message that counts them, once the counters and the end steps are done.
TEST_F(Window, ARunWithFailedCopiesEndsWithTheFailureMessage) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "drop" : "run button");
    WinTree tree(L"qv-ui-failed");
    tree.WriteFile(L"src\\a.jpg", "picture a");
    tree.WriteFile(L"src\\busy.jpg", "held by another program");
    tree.WriteFile(L"src\\sub\\busy.gif", "held as well");
    HeldFile held1(tree.Path(L"src\\busy.jpg")), held2(tree.Path(L"src\\sub\\busy.gif"));
    ASSERT_TRUE(held1.ok() && held2.ok());
    SetText("Edit1", tree.Path(L"src"));
    SetText("Edit2", tree.Path(L"dst"));
    SendMessageW(C("CheckBox1"), BM_SETCHECK, BST_UNCHECKED, 0);
    BoxWatcher watch;
    if (drop) DropPaths(*form1, {tree.Path(L"src")});
    else Click("Button3");
    Pump(*form1);
    RunReport want;
    want.failedCopies = 2;
    ASSERT_EQ(watch.taken.size(), 1u);
    EXPECT_EQ(watch.taken[0].text, FromAnsi(FailureMessage(want)));
    EXPECT_EQ(watch.taken[0].caption, ApplicationTitle());
    EXPECT_FALSE(watch.taken[0].icon);
    EXPECT_EQ(watch.taken[0].copied, L"3");
    if (!drop) {
      EXPECT_EQ(watch.taken[0].status, W(u8"コピーを終了しました。"));
    }
    EXPECT_TRUE(watch.taken[0].runButton);
    EXPECT_EQ(test::NamesW(tree.Path(L"dst")), std::vector<std::wstring>{L"a.jpg"});
    EXPECT_TRUE(IsWindowEnabled(form1->Handle()));
  }
}

TEST_F(Window, ARunWithoutFailuresShowsNoMessage) {
  WinTree tree(L"qv-ui-clean");
  tree.WriteFile(L"src\\a.jpg", "picture a");
  SetText("Edit1", tree.Path(L"src"));
  SetText("Edit2", tree.Path(L"dst"));
  BoxWatcher watch;
  Click("Button3");
  Pump(*form1);
  EXPECT_EQ(Text("Label10"), L"1");
  EXPECT_TRUE(watch.taken.empty());
}

// A drop onto a destination that is missing makes it, as the run button's
// run does, or says that it could not.
TEST_F(Window, ADropOntoAMissingDestinationCreatesItOrShowsTheMessage) {
  struct Case {
    const char* scenario;
    const wchar_t* dest;
    bool made;
  } cases[] = {
      {"missing, in an existing parent", L"new", true},
      {"its parent missing too", L"no\\such", true},
      {"a file in its parent's place", L"in-the-way\\such", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    WinTree tree(L"qv-ui-dropdst");
    tree.WriteFile(L"src\\x.jpg", "dropped");
    tree.WriteFile(L"in-the-way", "a file");
    SetText("Edit2", tree.Path(c.dest));
    BoxWatcher watch;
    DropPaths(*form1, {tree.Path(L"src")});
    Pump(*form1);
    EXPECT_TRUE(IsWindowEnabled(C("Button3")));
    if (c.made) {
      EXPECT_TRUE(watch.taken.empty());
      EXPECT_EQ(Text("Label10"), L"1");
      EXPECT_EQ(test::ReadFileW(tree.Path(std::wstring(c.dest) + L"\\x.jpg")), "dropped");
    } else {
      ASSERT_EQ(watch.taken.size(), 1u);
      EXPECT_EQ(watch.taken[0].text, W(u8"ディレクトリの作成に失敗しました。"));
      EXPECT_EQ(Text("Label9"), L"0");
      EXPECT_EQ(test::ReadFileW(tree.Path(L"in-the-way")), "a file");
    }
  }
}

// A path pasted or set with the break of its line keeps only what comes
// before the break, in what the edit shows and in what the run uses.
TEST_F(Window, SingleLineEditsEndAtTheFirstLineBreak) {
  struct Case {
    const char* scenario;
    const char* edit;
    bool paste;
    const wchar_t* added;
  } cases[] = {
      {"Edit2, pasted with CR LF", "Edit2", true, L"\r\n"},
      {"Edit2, pasted with a lone CR and more", "Edit2", true, L"\rmore"},
      {"Edit2, set with LF", "Edit2", false, L"\n"},
      {"Edit2, set with CR LF and more", "Edit2", false, L"\r\nmore"},
      {"Edit1, set with LF", "Edit1", false, L"\n"},
      {"Edit1, pasted with a lone CR", "Edit1", true, L"\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    WinTree tree(L"qv-ui-lines");
    tree.WriteFile(L"src\\a.jpg", "picture a");
    const std::wstring src = tree.Path(L"src"), dst = tree.Path(L"kept");
    SetText("Edit1", src);
    SetText("Edit2", dst);
    const std::wstring text = std::string(c.edit) == "Edit1" ? src : dst;
    if (c.paste) {
      SetClipboard(form1->Handle(), text + c.added);
      SendMessageW(C(c.edit), EM_SETSEL, 0, -1);
      SendMessageW(C(c.edit), WM_PASTE, 0, 0);
    } else {
      SetText(c.edit, text + c.added);
    }
    EXPECT_EQ(Text(c.edit), text);
    BoxWatcher watch;
    Click("Button3");
    Pump(*form1);
    EXPECT_TRUE(watch.taken.empty());
    EXPECT_EQ(Text("Label10"), L"1");
    EXPECT_EQ(test::ReadFileW(dst + L"\\a.jpg"), "picture a");
    EXPECT_EQ(test::NamesW(tree.root()), (std::vector<std::wstring>{L"kept", L"src"}));
  }
}

TEST_F(Window, MessageBoxAndErrorBox) {
  BoxWatcher watch;
  SetText("Edit1", L"Z:\\no\\such\\folder\\qv");
  Click("Button3");
  SetText("Edit3", L"12x");
  Click("Button3");
  Pump(*form1);
  ASSERT_EQ(watch.taken.size(), 2u);
  EXPECT_EQ(watch.taken[0].caption, ApplicationTitle());
  EXPECT_EQ(watch.taken[0].text, W(u8"コピー元ディレクトリが存在しません。"));
  EXPECT_FALSE(watch.taken[0].icon);
  EXPECT_EQ(watch.taken[1].caption, ApplicationTitle());
  EXPECT_TRUE(watch.taken[1].icon);
  EXPECT_EQ(watch.taken[1].text, FromAnsi(ErrorBoxText(Error::NotAnInteger("12x").message())));
  // The window goes on after the box.
  EXPECT_TRUE(IsWindowEnabled(C("Button3")));
  EXPECT_TRUE(IsWindowEnabled(form1->Handle()));
}

TEST_F(Window, ChooserOpensAtTheEditsFolderNavigatesAndWritesBackOnOk) {
  WinTree tree(L"qv-ui-choose");
  tree.MakeDir(L"top");
  tree.MakeDir(L"top\\beta");
  tree.MakeDir(L"top\\Alpha");
  RECT outer;
  GetWindowRect(form2->Handle(), &outer);
  EXPECT_EQ(outer.right - outer.left, Scale(199));
  EXPECT_EQ(outer.bottom - outer.top, Scale(444));
  EXPECT_EQ(WindowText(form2->Button1), W(u8"ＯＫ"));
  EXPECT_EQ(WindowText(form2->Button2), W(u8"ＣＡＮＣＥＬ"));

  SetText("Edit1", tree.Path(L"top"));
  static std::vector<std::wstring> seen;
  seen.clear();
  form2->onShown = [](TForm2& d) {
    seen.push_back(d.Directory());
    EXPECT_FALSE(IsWindowEnabled(Form1->Handle()));
    const int n = static_cast<int>(SendMessageW(d.DirectoryListBox1, LB_GETCOUNT, 0, 0));
    // The last two entries: the subfolders, sorted without regard to case.
    d.OpenEntry(n - 2);
    seen.push_back(d.Directory());
    d.Button1Click();
  };
  Click("Button1");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], tree.Path(L"top"));
  EXPECT_EQ(seen[1], tree.Path(L"top\\Alpha"));
  EXPECT_EQ(Text("Edit1"), tree.Path(L"top\\Alpha"));
  EXPECT_TRUE(IsWindowEnabled(form1->Handle()));
  EXPECT_FALSE(IsWindowVisible(form2->Handle()));

  // CANCEL after navigating leaves the edit; the list stays where it went.
  const std::wstring before = Text("Edit2");
  SetText("Edit2", L"");
  form2->onShown = [](TForm2& d) {
    d.SetDirectory(d.Directory() + L"\\..");
    seen.push_back(d.Directory());
    d.Button2Click();
  };
  Click("Button2");
  EXPECT_EQ(Text("Edit2"), L"");
  EXPECT_EQ(seen.back(), tree.Path(L"top"));
  EXPECT_EQ(SelectedFolder, tree.Path(L"top"));
  SetText("Edit2", before);
  form2->onShown = nullptr;
  SetCurrentDirectoryW(L"C:\\");
}

// The chooser's controls at the design's places and sizes within its outer
// size, following its edges when it is resized; after it closes, the focus
// is back on the browse button that opened it.
TEST_F(Window, ChooserControlsStandAtTheirDesignPlacesAndTheFocusReturnsToTheBrowseButton) {
  struct Place {
    HWND control;
    design::Rect rect;
  } places[] = {{form2->DirectoryListBox1, design::kDirectoryListRect},
                {form2->Button1, design::kOkButtonRect},
                {form2->Button2, design::kCancelButtonRect}};
  for (const Place& p : places) {
    const RECT r = PlaceInParent(p.control);
    EXPECT_EQ(r.left, Scale(p.rect.left));
    EXPECT_EQ(r.top, Scale(p.rect.top));
    EXPECT_EQ(r.right - r.left, Scale(p.rect.width));
    EXPECT_EQ(r.bottom - r.top, Scale(p.rect.height));
  }
  RECT outer;
  GetWindowRect(form2->Handle(), &outer);
  SetWindowPos(form2->Handle(), nullptr, 0, 0, outer.right - outer.left + 30,
               outer.bottom - outer.top + 20, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(PlaceInParent(form2->DirectoryListBox1).right, Scale(8 + 178) + 30);
  EXPECT_EQ(PlaceInParent(form2->DirectoryListBox1).bottom, Scale(8 + 373) + 20);
  EXPECT_EQ(PlaceInParent(form2->Button1).top, Scale(388) + 20);
  EXPECT_EQ(PlaceInParent(form2->Button2).left, Scale(104));
  SetWindowPos(form2->Handle(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  WinTree tree(L"qv-ui-refocus");
  tree.MakeDir(L"top");
  SetText("Edit1", tree.Path(L"top"));
  SetText("Edit2", tree.Path(L"top"));
  struct Case {
    const char* browse;
    bool ok;
  } cases[] = {{"Button1", true}, {"Button1", false}, {"Button2", true}, {"Button2", false}};
  static bool pressOk;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.browse << (c.ok ? " OK" : " CANCEL"));
    pressOk = c.ok;
    form2->onShown = [](TForm2& d) {
      if (pressOk) d.Button1Click();
      else d.Button2Click();
    };
    SetFocus(C(c.browse));
    Click(c.browse);
    Pump(*form1);
    EXPECT_FALSE(form2->IsModalOpen());
    EXPECT_EQ(GetFocus(), C(c.browse));
  }
  form2->onShown = nullptr;
  SetCurrentDirectoryW(L"C:\\");
}

// Keys in the chooser. Neither button is the window's default (Enter) or
// cancel (Esc) button, as in the Qt chooser: Enter opens the highlighted
// entry of the list and leaves the chooser open, Esc does nothing, and a
// focused button is pressed with the space bar or Enter.
struct ChooserKeys {
  enum Focus { List, Ok, Cancel } focus;
  std::vector<WPARAM> keys;
  bool okPressed;      // the edit gets the chooser's folder
  bool closedByKeys;   // the chooser closed before the keys' turn was over
  bool movedToParent;  // the highlighted parent entry was opened
};
ChooserKeys chooserCase;
bool chooserStillOpen = false;
UINT_PTR chooserTimer = 0;

void CALLBACK ChooserAfterKeys(HWND, UINT, UINT_PTR, DWORD) {
  KillTimer(nullptr, chooserTimer);
  chooserTimer = 0;
  chooserStillOpen = Form2->IsModalOpen();
  if (chooserStillOpen) Form2->Button2Click();
}

TEST_F(Window, ChooserKeysEnterOpensTheHighlightedEntryOrPressesTheFocusedButton) {
  WinTree tree(L"qv-ui-keys");
  tree.MakeDir(L"top");
  tree.MakeDir(L"top\\beta");
  const ChooserKeys cases[] = {
      {ChooserKeys::List, {VK_RETURN}, false, false, true},
      {ChooserKeys::List, {VK_ESCAPE}, false, false, false},
      {ChooserKeys::Ok, {VK_RETURN}, true, true, false},
      {ChooserKeys::Ok, {VK_ESCAPE}, false, false, false},
      {ChooserKeys::Cancel, {VK_RETURN}, false, true, false},
      {ChooserKeys::Cancel, {VK_ESCAPE}, false, false, false},
      {ChooserKeys::Ok, {VK_SPACE}, true, true, false},
      {ChooserKeys::Cancel, {VK_SPACE}, false, true, false},
  };
  for (const ChooserKeys& c : cases) {
    SCOPED_TRACE(testing::Message() << "focus " << c.focus << ", key " << c.keys[0]);
    chooserCase = c;
    SetText("Edit1", tree.Path(L"top"));
    form2->onShown = [](TForm2& d) {
      // The list moves on into the subfolder, with its parent above it;
      // the edit's text is replaced, so that a press of OK shows.
      d.SetDirectory(d.Directory() + L"\\beta");
      SetWindowTextW(d.TargetEdit, L"untouched");
      const int current = static_cast<int>(SendMessageW(d.DirectoryListBox1, LB_GETCURSEL, 0, 0));
      SendMessageW(d.DirectoryListBox1, LB_SETCURSEL, current - 1, 0);
      HWND target = chooserCase.focus == ChooserKeys::List ? d.DirectoryListBox1
                    : chooserCase.focus == ChooserKeys::Ok ? d.Button1
                                                           : d.Button2;
      SetFocus(target);
      for (WPARAM k : chooserCase.keys) {
        const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(static_cast<UINT>(k), MAPVK_VK_TO_VSC))
                            << 16;
        PostMessageW(target, WM_KEYDOWN, k, scan | 1);
        PostMessageW(target, WM_KEYUP, k, scan | 0xC0000001);
      }
      // A timer's turn comes once the posted keys are handled.
      chooserStillOpen = false;
      chooserTimer = SetTimer(nullptr, 0, 10, ChooserAfterKeys);
    };
    Click("Button1");
    if (chooserTimer) {
      KillTimer(nullptr, chooserTimer);
      chooserTimer = 0;
    }
    EXPECT_FALSE(form2->IsModalOpen());
    EXPECT_EQ(!chooserStillOpen, c.closedByKeys);
    EXPECT_EQ(Text("Edit1"), c.okPressed ? SelectedFolder : std::wstring(L"untouched"));
    EXPECT_EQ(form2->Directory(), tree.Path(c.movedToParent ? L"top" : L"top\\beta"));
  }
  form2->onShown = nullptr;
  SetCurrentDirectoryW(L"C:\\");
}

TEST_F(Window, ChooserOpensAboveTheDefaultDestinationUntilTheFirstRunMakesIt) {
  const std::wstring destination = Text("Edit2");
  ASSERT_EQ(GetFileAttributesW(destination.c_str()), INVALID_FILE_ATTRIBUTES) << "made already";
  const std::wstring parent = destination.substr(0, destination.find_last_of(L'\\'));
  ASSERT_NE(GetFileAttributesW(parent.c_str()), INVALID_FILE_ATTRIBUTES);
  static std::wstring shown;
  form2->onShown = [](TForm2& d) {
    shown = d.Directory();
    d.Button2Click();
  };
  {
    BoxWatcher watch;
    shown.clear();
    Click("Button2");
    EXPECT_TRUE(watch.taken.empty()) << "the chooser's error was shown";
  }
  EXPECT_EQ(_wcsicmp(shown.c_str(), parent.c_str()), 0) << std::string(shown.begin(), shown.end());
  EXPECT_EQ(Text("Edit2"), destination);
  // Another folder that is missing meets the chooser's error, as designed.
  {
    BoxWatcher watch;
    SetText("Edit2", parent + L"\\qv-no-such-folder");
    Click("Button2");
    EXPECT_EQ(watch.taken.size(), 1u);
  }
  form2->onShown = nullptr;
  SetCurrentDirectoryW(L"C:\\");
}

TEST_F(Window, ChooserForAMissingFolderShowsTheErrorAndKeepsItsFolder) {
  BoxWatcher watch;
  const std::wstring start = form2->Directory();
  SetText("Edit2", L"C:\\qv-no-such-folder\\x");
  static std::wstring shown;
  form2->onShown = [](TForm2& d) {
    shown = d.Directory();
    d.Button2Click();
  };
  Click("Button2");
  form2->onShown = nullptr;
  ASSERT_EQ(watch.taken.size(), 1u);
  EXPECT_TRUE(watch.taken[0].icon);
  EXPECT_FALSE(watch.taken[0].text.empty());
  EXPECT_EQ(shown, start);
}

}  // namespace
}  // namespace qv::ui::win32

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_DATE_CLASSES};
  InitCommonControlsEx(&icc);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
