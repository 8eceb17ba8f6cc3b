#include "ui/win32/main_window.h"

#include <commctrl.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "engine/copy_workers.h"
#include "ui/design/design.h"
#include "ui/win32/folder_chooser.h"
#include "ui/win32/window_class.h"

namespace qv::ui::win32 {

TForm1* Form1 = nullptr;

namespace {

const wchar_t kClassName[] = L"TForm1";
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
// A tool window: a thin caption bar with a close box only.
constexpr DWORD kExStyle = WS_EX_TOOLWINDOW | WS_EX_ACCEPTFILES;

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) out = path;
  CoTaskMemFree(path);
  return out;
}

bool FolderExists(const std::string& utf8) {
  const DWORD a = GetFileAttributesW(FromUtf8(utf8).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

design::FolderDefaults SystemFolderDefaults() {
  return design::ChooseFolderDefaults(
      FolderExists(design::kDesignSource), FolderExists(design::kDesignDesktop),
      ToUtf8(KnownFolder(FOLDERID_InternetCache)), ToUtf8(KnownFolder(FOLDERID_Desktop)), '\\');
}

// A check box paints its whole rectangle, and the design's rectangles of
// CheckBox2 and CheckBox3 reach under the size edit and the date picker
// beside them (448 < 208 + 241, 208 + 249). Where the system does not clip
// a child's painting to its window region (Wine), the box's paints would
// cover the control's frame and first digit. So after every message on
// which a check box paints, the control it reaches under is painted again.
bool CheckBoxPaintsOn(HWND box, UINT message) {
  switch (message) {
    case WM_PAINT:
    case WM_PRINTCLIENT:
    case WM_ERASEBKGND:
    case WM_SETTEXT:
    case WM_SETFONT:
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_UPDATEUISTATE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CAPTURECHANGED:
    case BM_SETCHECK:
    case BM_SETSTATE:
    case BM_CLICK: return true;
    case WM_MOUSEMOVE: return GetCapture() == box;
    default: return false;
  }
}

LRESULT CALLBACK RepaintUnderneath(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                   DWORD_PTR data) {
  const LRESULT result = DefSubclassProc(box, message, wParam, lParam);
  if (CheckBoxPaintsOn(box, message))
    RedrawWindow(reinterpret_cast<HWND>(data), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_UPDATENOW);
  return result;
}

// A window's whole surface, frame included, released when it goes.
class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(GetWindowDC(window)) {}
  ~WindowDc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// A multi-line edit shows no focus mark of its own but the caret, which is
// easily missed in a memo full of lines. While a memo has the focus its
// sunken frame is drawn in the highlight colour instead, over the frame
// the system drew, so that the memo keeps the design's place and size and
// its client area is not touched.
//
// The memo keeps what it last heard of the focus as a property: during
// WM_KILLFOCUS the system may still name it as the focused window.
const wchar_t kMemoFocused[] = L"QuorvexMemoFocused";

LRESULT CALLBACK MarkFocusOnFrame(HWND memo, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                  DWORD_PTR) {
  if (message == WM_NCDESTROY) {
    RemovePropW(memo, kMemoFocused);
    RemoveWindowSubclass(memo, MarkFocusOnFrame, id);
    return DefSubclassProc(memo, message, wParam, lParam);
  }
  if (message == WM_SETFOCUS) SetPropW(memo, kMemoFocused, reinterpret_cast<HANDLE>(1));
  if (message == WM_KILLFOCUS) RemovePropW(memo, kMemoFocused);
  const LRESULT result = DefSubclassProc(memo, message, wParam, lParam);
  switch (message) {
    case WM_NCPAINT:
      if (GetPropW(memo, kMemoFocused)) {
        WindowDc dc(memo);
        if (!dc.get()) break;
        RECT r;
        GetWindowRect(memo, &r);
        OffsetRect(&r, -r.left, -r.top);
        // The frame is the client edge: as wide as the system draws it.
        const int edges = std::max(1, GetSystemMetrics(SM_CXEDGE));
        HBRUSH highlight = GetSysColorBrush(COLOR_HIGHLIGHT);
        for (int i = 0; i < edges && r.right > r.left && r.bottom > r.top; ++i) {
          FrameRect(dc.get(), &r, highlight);
          InflateRect(&r, -1, -1);
        }
      }
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      // The labels above the memos reach over their frames' top rows. The
      // memo's place in the window is painted again with every control in
      // it, in the order of a whole repaint, so that the frame looks as a
      // whole repaint of the window would draw it.
      HWND parent = GetParent(memo);
      RECT r;
      GetWindowRect(memo, &r);
      MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
      RedrawWindow(parent, &r, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
      break;
    }
    default: break;
  }
  return result;
}

bool IsInput(UINT m) {
  return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) ||
         (m >= WM_NCMOUSEMOVE && m <= WM_NCXBUTTONDBLCLK);
}

bool IsClick(UINT m) {
  return m == WM_LBUTTONDOWN || m == WM_LBUTTONUP || m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDOWN ||
         m == WM_RBUTTONUP || m == WM_RBUTTONDBLCLK || m == WM_MBUTTONDOWN || m == WM_MBUTTONUP ||
         m == WM_MBUTTONDBLCLK || m == WM_MOUSEWHEEL || m == WM_MOUSEHWHEEL;
}

}  // namespace

// What the window's adapter asks of the system's controls: read, written
// and drawn. The adapter keeps the texts and captions and paces the paints:
// a paint of the labels costs a fraction of a millisecond on Windows but
// several under Wine, where each caption, size and update region is a call
// to the server and the drawing goes out to X.
class TForm1::Toolkit : public WindowToolkit {
 public:
  explicit Toolkit(TForm1& f) : f_(f) {}

  std::string EditText(qv::Control edit) override {
    // A leading "~\" in a path edit is the profile folder, as in a shell.
    if (edit == qv::Control::Edit1) return ToAnsi(ExpandHomeFolder(WindowText(f_.Control("Edit1"))));
    if (edit == qv::Control::Edit2) return ToAnsi(ExpandHomeFolder(WindowText(f_.Control("Edit2"))));
    return ToAnsi(WindowText(f_.Control("Edit3")));
  }

  bool BoxChecked(qv::Control box) override {
    const char* name = box == qv::Control::CheckBox1   ? "CheckBox1"
                       : box == qv::Control::CheckBox2 ? "CheckBox2"
                                                       : "CheckBox3";
    return SendMessageW(f_.Control(name), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }

  DateTime PickerDate() override {
    SYSTEMTIME t{};
    SendMessageW(f_.Control("DateTimePicker1"), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t));
    return DateTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  }

  std::string MemoText(qv::Control memo) override { return ToAnsi(WindowText(Memo(memo))); }

  bool LastMemoLineEmpty(qv::Control memo) override {
    const std::wstring text = WindowText(Memo(memo));
    return text.empty() || (text.size() >= 2 && text.ends_with(L"\r\n"));
  }

  void AppendToMemo(qv::Control memo, const std::string& line, bool breakBefore,
                    bool breakAfter) override {
    HWND m = Memo(memo);
    std::wstring add = FromAnsi(line);
    if (breakBefore) add.insert(0, L"\r\n");
    if (breakAfter) add += L"\r\n";
    const size_t end = WindowText(m).size();
    SendMessageW(m, EM_SETSEL, end, end);
    SendMessageW(m, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(add.c_str()));
  }

  void ClearMemo(qv::Control memo) override { SetWindowTextW(Memo(memo), L""); }

  std::string LabelCaption(qv::Control label) override { return ToAnsi(WindowText(Label(label))); }

  void ShowCaption(qv::Control label, const std::string& caption) override {
    HWND shown = Label(label);
    SetWindowTextW(shown, FromAnsi(caption).c_str());
    f_.SizeLabel(shown);
  }

  void EnableRunButton(qv::Control button, bool enabled) override {
    f_.SetButtonEnabled(f_.Control(button == qv::Control::Button3 ? "Button3" : "Button4"), enabled);
  }

  bool RunUnderWay() override { return f_.Running(); }

  void Paint() override {
    // The window's own update: what waits to be drawn is drawn now; no
    // input is handled by it.
    RedrawWindow(f_.window_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    if (f_.running_) {
      if (f_.onRunPaint) f_.onRunPaint();
      f_.SortRunInput();
    }
  }

  void ShowMessageBox(const std::string& text) override {
    win32::ShowMessageBox(f_.window_, FromAnsi(text));
  }

 private:
  HWND Memo(qv::Control memo) const {
    return f_.Control(memo == qv::Control::Memo1 ? "Memo1" : "Memo2");
  }

  HWND Label(qv::Control label) const {
    switch (label) {
      case qv::Control::Label9: return f_.Control("Label9");
      case qv::Control::Label10: return f_.Control("Label10");
      case qv::Control::Label11: return f_.Control("Label11");
      case qv::Control::Label12: return f_.Control("Label12");
      case qv::Control::Label13: return f_.Control("Label13");
      case qv::Control::Label14: return f_.Control("Label14");
      case qv::Control::Label16: return f_.Control("Label16");
      default: throw std::logic_error("not a label of the engine");
    }
  }

  TForm1& f_;
};

TForm1::TForm1(std::function<SYSTEMTIME()> now) {
  RegisterWindowClass(kClassName);
  RECT r{0, 0, Scale(design::kForm1ClientWidth), Scale(design::kForm1ClientHeight)};
  AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
  window_ = CreateWindowExW(kExStyle, kClassName, FromUtf8(design::kForm1Caption).c_str(), kStyle,
                            CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr,
                            nullptr, GetModuleHandleW(nullptr), static_cast<WindowObject*>(this));
  if (!window_) throw std::runtime_error("the main window cannot be made");
  SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(small_.get()), FALSE);
  CreateControls();
  toolkit_ = std::make_unique<Toolkit>(*this);
  ops_ = std::make_unique<WindowAdapter>(*toolkit_);
  engine_ = std::make_unique<CopyEngine>(*ops_);
  engine_->Workers = CopyWorkers::DefaultCount();
  // A run with failures ends with the message that counts them.
  engine_->ShowFailureMessage = true;
  SYSTEMTIME t;
  if (now) t = now();
  else GetLocalTime(&t);
  CreationSteps(t);
  Form1 = this;
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
  if (window_) {
    DetachWindow(window_);
    DestroyWindow(window_);
  }
  if (measure_) DeleteDC(measure_);
}

WindowOps& TForm1::Ops() { return *ops_; }

void TForm1::CreateControls() {
  const design::FolderDefaults folders = SystemFolderDefaults();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  int id = 100;
  for (const design::ControlDesign& d : design::Form1Controls()) {
    const wchar_t* cls = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD ex = 0;
    std::string caption = d.caption;
    switch (d.kind) {
      case design::Kind::Label: style |= SS_LEFT | SS_NOPREFIX | SS_NOTIFY; break;
      case design::Kind::Edit:
        cls = L"EDIT";
        style |= ES_AUTOHSCROLL | WS_BORDER;
        ex = WS_EX_CLIENTEDGE;
        if (std::string(d.name) == "Edit1") caption = folders.source;
        if (std::string(d.name) == "Edit2") caption = folders.destination;
        // The size threshold reads right to left.
        if (std::string(d.name) == "Edit3") ex |= WS_EX_RTLREADING;
        break;
      case design::Kind::Memo:
        cls = L"EDIT";
        style |= ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | (d.wordWrap ? 0 : ES_AUTOHSCROLL);
        ex = WS_EX_CLIENTEDGE;
        for (size_t p = 0; (p = caption.find('\n', p)) != std::string::npos; p += 2)
          caption.replace(p, 1, "\r\n");
        break;
      case design::Kind::Button:
        cls = L"BUTTON";
        style |= BS_PUSHBUTTON;
        break;
      case design::Kind::CheckBox:
        cls = L"BUTTON";
        style |= BS_AUTOCHECKBOX;
        break;
      case design::Kind::DatePicker:
        cls = DATETIMEPICK_CLASSW;
        // The long date; typed input is not parsed (no DTS_APPCANPARSE).
        style |= DTS_LONGDATEFORMAT;
        break;
    }
    if (d.tabOrder >= 0) style |= WS_TABSTOP;
    if (!d.enabled) style |= WS_DISABLED;
    HWND c = CreateWindowExW(ex, cls, FromUtf8(caption).c_str(), style, Scale(d.rect.left),
                             Scale(d.rect.top), Scale(d.rect.width), Scale(d.rect.height), window_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), instance, nullptr);
    if (!c) throw std::runtime_error(std::string("cannot make ") + d.name);
    HFONT font = d.largeFont ? large_.get() : small_.get();
    if (std::string(d.name) == "Button4") font = struck_.get();
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (d.kind == design::Kind::CheckBox && d.checked) SendMessageW(c, BM_SETCHECK, BST_CHECKED, 0);
    if (d.kind == design::Kind::Label) SizeLabel(c);
    if (d.kind == design::Kind::CheckBox) FitCheckBox(c);
    controls_[d.name] = c;
    order_.push_back(c);
  }
  HWND picker = Control("DateTimePicker1");
  SYSTEMTIME t{};
  t.wYear = design::kPickerDate.year;
  t.wMonth = design::kPickerDate.month;
  t.wDay = design::kPickerDate.day;
  t.wHour = design::kPickerDate.hour;
  t.wMinute = design::kPickerDate.minute;
  t.wSecond = design::kPickerDate.second;
  SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t));
  FitPicker(picker);
  SetWindowSubclass(Control("CheckBox2"), RepaintUnderneath, 0,
                    reinterpret_cast<DWORD_PTR>(Control("Edit3")));
  SetWindowSubclass(Control("CheckBox3"), RepaintUnderneath, 0, reinterpret_cast<DWORD_PTR>(picker));
  for (const char* memo : {"Memo1", "Memo2"}) SetWindowSubclass(Control(memo), MarkFocusOnFrame, 0, 0);
  // Tab follows the order of the windows among their siblings: the
  // controls that take the focus are put in the design's tab order.
  HWND after = HWND_TOP;
  for (const std::string& name : design::Form1TabOrder()) {
    SetWindowPos(Control(name), after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = Control(name);
  }
}

void TForm1::CreationSteps(const SYSTEMTIME& now) {
  // No day after the moment of start can be picked; no earliest date.
  SYSTEMTIME range[2]{};
  range[1] = now;
  SendMessageW(Control("DateTimePicker1"), DTM_SETRANGE, GDTR_MAX, reinterpret_cast<LPARAM>(range));
  SetWindowTextW(window_, FromUtf8(design::Form1Title()).c_str());
  HWND edit2 = Control("Edit2");
  SetWindowTextW(
      edit2,
      (WindowText(edit2) + FromUtf8(design::DateSuffix(now.wYear, now.wMonth, now.wDay))).c_str());
  defaultDestination_ = WindowText(edit2);
  DragAcceptFiles(window_, TRUE);
}

SIZE TForm1::Measure(HFONT font, const std::wstring& text) {
  // A memory context of the screen's kind, which asks nothing of the window
  // system. The height is the font's line height, whatever the text.
  if (!measure_) measure_ = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(measure_, font);
  SIZE s{0, 0};
  TEXTMETRICW tm{};
  GetTextMetricsW(measure_, &tm);
  if (!text.empty()) GetTextExtentPoint32W(measure_, text.c_str(), static_cast<int>(text.size()), &s);
  SelectObject(measure_, old);
  s.cy = tm.tmHeight;
  return s;
}

void TForm1::SizeLabel(HWND label) {
  // A label is as large as its caption. It is resized only when its size
  // changes: a counter's new caption is mostly as wide as the old one.
  // Setting the caption has already asked for the label to be drawn again.
  const SIZE s =
      Measure(reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)), WindowText(label));
  RECT r;
  GetWindowRect(label, &r);
  if (r.right - r.left == s.cx && r.bottom - r.top == s.cy) return;
  // The label's pixels were laid out for its old size, where a caption that
  // did not fit was wrapped out of sight: none of them is kept, the whole
  // new extent is drawn again, and so is the window under the old one.
  MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
  SetWindowPos(label, nullptr, 0, 0, s.cx, s.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
  InvalidateRect(window_, &r, TRUE);
  InvalidateRect(label, nullptr, TRUE);
}

void TForm1::FitCheckBox(HWND box) {
  // A check box keeps the design's place and size, but its window region
  // ends after its caption: it takes clicks, and where the system clips
  // painting to the region paints, no further, so that the controls beside
  // it are never covered. The caption follows the box glyph and a gap; the
  // focus mark surrounds it.
  const SIZE text =
      Measure(reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)), WindowText(box));
  const int right = Scale(13) + Scale(4) + text.cx + Scale(3);
  RECT r;
  GetClientRect(box, &r);
  if (right >= r.right) return;
  SetWindowRgn(box, CreateRectRgn(0, 0, right, r.bottom), FALSE);
}

namespace {

// The format without its day-of-week fields ("ddd", "dddd") and the blanks
// and commas beside them; quoted text is kept as it is.
std::wstring WithoutDayName(const std::wstring& format) {
  std::wstring out;
  bool quoted = false;
  for (size_t i = 0; i < format.size();) {
    const wchar_t ch = format[i];
    if (ch == L'\'') {
      quoted = !quoted;
      out += ch;
      ++i;
      continue;
    }
    size_t run = 1;
    while (!quoted && i + run < format.size() && format[i + run] == ch) ++run;
    if (!quoted && ch == L'd' && run >= 3) {
      while (!out.empty() && (out.back() == L' ' || out.back() == L',')) out.pop_back();
      i += run;
      while (i < format.size() && (format[i] == L' ' || format[i] == L',')) ++i;
      continue;
    }
    out.append(format, i, run);
    i += run;
  }
  return out;
}

}  // namespace

void TForm1::FitPicker(HWND picker) {
  // The long date has to fit left of the drop-down button, and the picker
  // keeps the design's size. Where the system's long format names the day
  // of the week (Wine's Japanese one does; Windows' does not), the name is
  // left out when it does not fit: the picker picks a date. Where the
  // design's face is replaced by a wider one (under Wine, IPAPGothic's
  // digits are wider than the original's), the picker's font keeps its face
  // and height and is narrowed until the widest date of the format fits:
  // every digit as wide as the widest digit.
  SYSTEMTIME t{};
  SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t));
  RECT c;
  GetClientRect(picker, &c);
  const int room = c.right - GetSystemMetrics(SM_CXVSCROLL) - Scale(4);
  auto widest = [&](HFONT font, const std::wstring& format) {
    wchar_t formatted[128] = L"";
    if (!GetDateFormatW(LOCALE_USER_DEFAULT, 0, &t, format.c_str(), formatted, 128)) return 0;
    wchar_t digit = L'0';
    int digitWidth = 0;
    for (wchar_t d = L'0'; d <= L'9'; ++d) {
      const int w = Measure(font, std::wstring(1, d)).cx;
      if (w > digitWidth) digitWidth = w, digit = d;
    }
    std::wstring text = formatted;
    for (wchar_t& ch : text)
      if (ch >= L'0' && ch <= L'9') ch = digit;
    return static_cast<int>(Measure(font, text).cx);
  };
  wchar_t longFormat[80] = L"";
  if (!GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLONGDATE, longFormat, 80)) return;
  std::wstring format = longFormat;
  int width = widest(small_.get(), format);
  if (width > room && WithoutDayName(format) != format) {
    format = WithoutDayName(format);
    SendMessageW(picker, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(format.c_str()));
    width = widest(small_.get(), format);
  }
  if (width <= room || width == 0) return;
  if (!measure_) measure_ = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(measure_, small_.get());
  TEXTMETRICW tm{};
  GetTextMetricsW(measure_, &tm);
  SelectObject(measure_, old);
  for (int average = tm.tmAveCharWidth * room / width; average > 0; --average) {
    pickerFont_ = std::make_unique<Font>(12, false, average);
    if (widest(pickerFont_->get(), format) <= room) break;
  }
  SendMessageW(picker, WM_SETFONT, reinterpret_cast<WPARAM>(pickerFont_->get()), FALSE);
}

void TForm1::ShowCentred() {
  RECT r, work;
  GetWindowRect(window_, &r);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int w = r.right - r.left, h = r.bottom - r.top;
  SetWindowPos(window_, nullptr, work.left + (work.right - work.left - w) / 2,
               work.top + (work.bottom - work.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
  SetFocus(Control("Edit1"));
}

void TForm1::SetButtonEnabled(HWND button, bool enabled) {
  // Input made while the button had its old state is sorted by that state.
  if (running_) SortRunInput();
  if (enabled) {
    EnableWindow(button, TRUE);
    // The focus left the run button when the run disabled it; it comes back.
    if (button == Control("Button3") && focusParked_) {
      focusParked_ = false;
      if (!GetFocus() || GetFocus() == window_) SetFocus(button);
    }
    return;
  }
  if (GetFocus() == button) {
    if (button == Control("Button4") && IsWindowEnabled(Control("Button3"))) {
      SetFocus(Control("Button3"));
    } else {
      // The focus waits on the window itself, never in an edit, until the
      // run button is enabled again.
      SetFocus(window_);
      focusParked_ = true;
    }
  }
  EnableWindow(button, FALSE);
}

void TForm1::SortRunInput() {
  HWND stop = Control("Button4");
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT | PM_QS_POSTMESSAGE)) {
    if (m.message == WM_QUIT) {
      held_.push_back(m);
      break;
    }
    if (m.hwnd == stop && IsWindowEnabled(stop) && (IsInput(m.message))) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
      continue;
    }
    if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) continue;
    if (IsClick(m.message) || (m.message >= WM_NCLBUTTONDOWN && m.message <= WM_NCXBUTTONDBLCLK)) {
      // The close box asks for a stop and closes the window after the run.
      if (m.hwnd == window_ && m.message == WM_NCLBUTTONUP && m.wParam == HTCLOSE) {
        PostMessageW(window_, WM_CLOSE, 0, 0);
        continue;
      }
      if (m.message >= WM_NCLBUTTONDOWN) continue;
      // A click on a control that is disabled now is dropped; a disabled
      // control's clicks reach its parent, the window, which takes none.
      if (m.hwnd == window_ || !IsWindowEnabled(m.hwnd)) continue;
    }
    if (m.message == WM_CLOSE && m.hwnd == window_) {
      HandleMessage(WM_CLOSE, 0, 0);
      continue;
    }
    held_.push_back(m);
  }
}

void TForm1::RunWith(const std::function<void()>& run) {
  running_ = true;
  ++runsStarted_;
  held_.clear();
  try {
    run();
  } catch (...) {
    running_ = false;
    ops_->FlushCaptions();
    std::vector<MSG> held = std::move(held_);
    for (const MSG& m : held) PostMessageW(m.hwnd, m.message, m.wParam, m.lParam);
    throw;
  }
  SortRunInput();
  running_ = false;
  ops_->FlushCaptions();
  // What waited comes now, in its order, to the control it was meant for.
  std::vector<MSG> held = std::move(held_);
  for (MSG& m : held) {
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      continue;
    }
    Deliver(m);
  }
  if (closeAfterRun_) {
    closeAfterRun_ = false;
    DestroyWindow(window_);
  }
}

void TForm1::Deliver(MSG& m) {
  HWND run = Control("Button3");
  if (m.hwnd == run) {
    // A double click on the run button gives one run: the second click of
    // it, when it comes after the run ended, is passed over.
    if ((m.message == WM_LBUTTONDOWN || m.message == WM_LBUTTONDBLCLK) && runClicked_ &&
        m.time - lastRunClickUp_ < GetDoubleClickTime())
      return;
    if (m.message == WM_LBUTTONUP && SendMessageW(run, BM_GETSTATE, 0, 0) & BST_PUSHED) {
      runClicked_ = true;
      lastRunClickUp_ = m.time;
    }
  }
  if (PressFocusedButtonOnEnter(m)) return;
  if (IsDialogMessageW(window_, &m)) return;
  TranslateMessage(&m);
  DispatchMessageW(&m);
}

void TForm1::CheckBox2Click() {
  EnableWindow(Control("Edit3"), SendMessageW(Control("CheckBox2"), BM_GETCHECK, 0, 0) == BST_CHECKED);
}

void TForm1::CheckBox3Click() {
  EnableWindow(Control("DateTimePicker1"),
               SendMessageW(Control("CheckBox3"), BM_GETCHECK, 0, 0) == BST_CHECKED);
}

void TForm1::Button1Click(HWND sender) {
  HWND target = nullptr;
  if (sender == Control("Button1")) target = Control("Edit1");
  else if (sender == Control("Button2")) target = Control("Edit2");
  else return;
  if (!Form2) return;
  Form2->TargetEdit = target;
  // The default destination is made by the first run: until then the
  // chooser opens at the nearest folder above it that exists. Any other
  // text opens where it names.
  if (target == Control("Edit2") && WindowText(target) == defaultDestination_)
    Form2->StartFolder = NearestExistingFolder(ExpandHomeFolder(defaultDestination_));
  Form2->ShowModal(window_);
  // The window is active again; the focus goes back to the button that
  // opened the chooser, not to the window itself.
  if (IsWindow(sender)) SetFocus(sender);
}

void TForm1::Label7DblClick() {
  // Show command 0, as designed; the result is of no interest.
  ShellExecuteW(window_, nullptr, FromUtf8(design::kHomePage).c_str(), nullptr, nullptr, SW_HIDE);
}

void TForm1::Button3Click() {
  RunWith([this] { engine_->StartCopyRun(); });
}

void TForm1::Button4Click() { engine_->Button4Click(); }

void TForm1::DropFiles(HDROP drop) {
  std::vector<std::string> items;
  // The wide names: the ANSI ones would give a look-alike, or '?', for a
  // character outside the code page.
  const UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < n; ++i) {
    const UINT len = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring item(len + 1, L'\0');
    DragQueryFileW(drop, i, item.data(), len + 1);
    item.resize(len);
    items.push_back(ToAnsi(item));
  }
  DragFinish(drop);
  RunWith([&] { engine_->DropRun(items); });
}

void TForm1::EndAtFirstLineBreak(HWND edit) {
  // The system's single-line edit cuts a pasted text at its first LF, but
  // keeps a lone CR, and keeps every break of a text that is set: the run
  // would then use a folder that the edit does not show. The text ends
  // before its first break, however it came in; setting it again brings
  // this notification back once more, with nothing left to cut.
  const std::wstring text = WindowText(edit);
  const size_t cut = text.find_first_of(L"\r\n\u2028\u2029");
  if (cut == std::wstring::npos) return;
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  SetWindowTextW(edit, text.substr(0, cut).c_str());
  const DWORD caret = std::min<DWORD>(end, static_cast<DWORD>(cut));
  SendMessageW(edit, EM_SETSEL, caret, caret);
}

void TForm1::Command(HWND control, int code) {
  if (control == Control("Label7")) {
    if (code == STN_DBLCLK) Label7DblClick();
    return;
  }
  if (code == EN_CHANGE) {
    if (control == Control("Edit1") || control == Control("Edit2") || control == Control("Edit3"))
      EndAtFirstLineBreak(control);
    // The engine's reads of the edits and memos are kept until they change.
    const std::pair<const char*, qv::Control> kept[] = {{"Edit1", qv::Control::Edit1},
                                                        {"Edit2", qv::Control::Edit2},
                                                        {"Edit3", qv::Control::Edit3},
                                                        {"Memo1", qv::Control::Memo1},
                                                        {"Memo2", qv::Control::Memo2}};
    for (const auto& [name, c] : kept)
      if (control == Control(name)) ops_->TextChanged(c);
    return;
  }
  if (code != BN_CLICKED) return;
  if (control == Control("CheckBox2")) CheckBox2Click();
  else if (control == Control("CheckBox3")) CheckBox3Click();
  else if (control == Control("Button1") || control == Control("Button2")) Button1Click(control);
  else if (control == Control("Button3")) Button3Click();
  else if (control == Control("Button4")) Button4Click();
}

void TForm1::WindowMade(HWND window) { window_ = window; }

bool TForm1::ReadyForMessages() const { return controls_.size() >= design::Form1Controls().size(); }

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: Command(reinterpret_cast<HWND>(lParam), HIWORD(wParam)); return 0;
    case WM_DROPFILES: DropFiles(reinterpret_cast<HDROP>(wParam)); return 0;
    case WM_NEXTDLGCTL: {
      // A multi-line edit handles Tab itself and asks its parent for the
      // next control with this message, which only a dialog's procedure
      // answers: without it the focus would stay in the memo.
      HWND next = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                 : GetNextDlgTabItem(window_, GetFocus(), wParam != 0);
      if (next) SetFocus(next);
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) == Control("Label15")) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(255, 0, 0));
        SetBkColor(dc, RGB(0, 0, 0));
        return reinterpret_cast<LRESULT>(black_.get());
      }
      break;
    case WM_CLOSE:
      if (running_) {
        // Closing during a run asks for a stop; the window closes when the
        // run has ended.
        engine_->Button4Click();
        closeAfterRun_ = true;
        return 0;
      }
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      window_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default: break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace qv::ui::win32
