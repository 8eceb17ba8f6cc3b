/*
 * Runs the Win32 folder chooser: a window with an owner-drawn list and two buttons, shown modally
 * over the main window. The list always stands at the process's current directory. SetDirectory
 * changes that directory, Rebuild refills entries_ from directory_, and DrawEntry paints each row
 * from entries_ by its index. ShowModal disables the owner and runs its own message loop until
 * Close clears modal_. Each move of the list is copied into SelectedFolder, and OK writes that
 * value into TargetEdit.
 */
#include "ui/win32/folder_chooser.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>

#include "platform/error.h"
#include "ui/design/design.h"
#include "ui/win32/window_class.h"

namespace qv::ui::win32 {

std::wstring SelectedFolder;
// Set only when the constructor has finished; the destructor clears it only while it still points
// at that chooser.
TForm2* Form2 = nullptr;

namespace {

const wchar_t kClassName[] = L"TForm2";
// The dialog keys send IDOK (1) for Enter and IDCANCEL (2) for Esc to the
// window; the controls' numbers stay clear of both, so that neither key
// presses a button: the chooser has no default and no cancel button. Enter
// on a focused button presses that button (see the message loop).
constexpr int kListId = 101, kOkId = 102, kCancelId = 103;

// When the buffer is too small, GetCurrentDirectoryW returns the size it needs, terminator
// included; otherwise it returns the length without the terminator. For a path of 300 characters,
// the first call returns 301, and the second returns 300, which is the final length.
std::wstring CurrentDirectory() {
  std::wstring d(MAX_PATH, L'\0');
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(d.size()), d.data());
  if (n > d.size()) {
    d.resize(n);
    n = GetCurrentDirectoryW(n, d.data());
  }
  d.resize(n);
  return d;
}

// The system's own words for a failed change of folder.
std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w = text ? text : L"";
  LocalFree(text);
  // Trailing breaks, blanks and full stops are cut, so "The system cannot find the file
  // specified.\r\n" ends at "specified".
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.' ||
                        w.back() == L'。'))
    w.pop_back();
  if (w.empty()) w = L"I/O error " + std::to_wstring(error);
  return ToAnsi(w);
}

}  // namespace

TForm2::TForm2() {
  RegisterWindowClass(kClassName);
  // The design gives the outer size.
  window_ = CreateWindowExW(0, kClassName, FromUtf8(design::kForm2Caption).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                            Scale(design::kForm2OuterWidth), Scale(design::kForm2OuterHeight), nullptr,
                            nullptr, GetModuleHandleW(nullptr), static_cast<WindowObject*>(this));
  if (!window_) throw std::runtime_error("the chooser cannot be made");
  HINSTANCE inst = GetModuleHandleW(nullptr);
  // The RECT holds left, top, width and height, not right and bottom, and the CreateWindowExW and
  // gap sums below read it that way.
  auto rect = [](const design::Rect& r) {
    return RECT{Scale(r.left), Scale(r.top), Scale(r.width), Scale(r.height)};
  };
  RECT l = rect(design::kDirectoryListRect), o = rect(design::kOkButtonRect),
       c = rect(design::kCancelButtonRect);
  DirectoryListBox1 = CreateWindowExW(
      WS_EX_CLIENTEDGE, L"LISTBOX", L"",
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_OWNERDRAWFIXED |
          LBS_NOINTEGRALHEIGHT | LBS_WANTKEYBOARDINPUT,
      l.left, l.top, l.right, l.bottom, window_, reinterpret_cast<HMENU>(kListId), inst, nullptr);
  Button1 = CreateWindowExW(0, L"BUTTON", FromUtf8(design::kOkCaption).c_str(),
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, o.left, o.top, o.right,
                            o.bottom, window_, reinterpret_cast<HMENU>(kOkId), inst, nullptr);
  Button2 = CreateWindowExW(0, L"BUTTON", FromUtf8(design::kCancelCaption).c_str(),
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, c.left, c.top, c.right,
                            c.bottom, window_, reinterpret_cast<HMENU>(kCancelId), inst, nullptr);
  // Every control and the window itself share the one small font.
  for (HWND w : {window_, DirectoryListBox1, Button1, Button2})
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(small_.get()), FALSE);
  SendMessageW(DirectoryListBox1, LB_SETITEMHEIGHT, 0, Scale(design::kDirectoryItemHeight));
  // Subclass id 1 carries this chooser as data, so ListProc can reach it.
  SetWindowSubclass(DirectoryListBox1, &TForm2::ListProc, 1, reinterpret_cast<DWORD_PTR>(this));
  // The list starts at the process's current directory, without a change.
  directory_ = CurrentDirectory();
  Rebuild();
  // The controls stand at the design's places and sizes, and their
  // distances from the right and bottom edges are kept as they are now:
  // the design's outer size holds, and a system whose frame is thicker than
  // the design's (Wine's caption bar is a pixel taller) leaves a smaller
  // client area, which must not move or shrink the controls.
  RECT client;
  GetClientRect(window_, &client);
  // Example: a client area 400 wide and a list at 8 with width 380 gives a right gap of 12, which
  // Layout keeps whatever the client width.
  listRightGap_ = client.right - (l.left + l.right);
  listBottomGap_ = client.bottom - (l.top + l.bottom);
  buttonsBottomGap_ = client.bottom - o.top;
  // Layout does nothing until this flag is set, so sizes that arrive before the gaps are taken are
  // ignored.
  laidOut_ = true;
  Layout();
  Form2 = this;
}

TForm2::~TForm2() {
  if (Form2 == this) Form2 = nullptr;
  if (window_) {
    DetachWindow(window_);
    DestroyWindow(window_);
  }
}

// The comparison is ordinal and ignores case, so "C:\Data" and "c:\data" count as equal. The last
// error is read before the old directory is restored, because that second call can overwrite it.
// directory_ is read back from the system, so a relative or differently cased text is stored in
// the system's own form.
void TForm2::SetDirectory(const std::wstring& text) {
  if (text.empty()) return;
  if (CompareStringOrdinal(text.c_str(), -1, directory_.c_str(), -1, TRUE) == CSTR_EQUAL) return;
  const std::wstring before = CurrentDirectory();
  if (!SetCurrentDirectoryW(text.c_str())) {
    const DWORD error = GetLastError();
    SetCurrentDirectoryW(before.c_str());
    throw Error(Error::Kind::InOut, SystemMessage(error));
  }
  directory_ = CurrentDirectory();
  Rebuild();
  DirectoryListBox1Change();
}

void TForm2::OpenEntry(int row) {
  // LB_GETCURSEL gives -1 when nothing is selected; that row, and any row past the end, is
  // ignored.
  if (row < 0 || row >= static_cast<int>(entries_.size())) return;
  SetDirectory(entries_[static_cast<size_t>(row)].path);
}

// Example: "C:\Users\a" gives "C:\" at level 0, "Users" at level 1, "a" at level 2 as the current
// folder (kind 1), and its subfolders at level 3 (kind 2).
void TForm2::Rebuild() {
  entries_.clear();
  // The root, each folder down to the current one, then its subfolders.
  std::wstring d = directory_;
  std::vector<std::wstring> chain;
  size_t rootEnd = d.find(L'\\');
  // A UNC path's root runs to the backslash after the share name: "\\srv\share\x" gives
  // "\\srv\share\". "\\srv\share" alone has no such backslash and gets one appended.
  if (d.rfind(L"\\\\", 0) == 0) {
    rootEnd = d.find(L'\\', 2);
    if (rootEnd != std::wstring::npos) rootEnd = d.find(L'\\', rootEnd + 1);
  }
  const std::wstring root = rootEnd == std::wstring::npos ? d + L"\\" : d.substr(0, rootEnd + 1);
  // The root is the current folder itself when the path is no longer than the root, as for "C:\".
  entries_.push_back({root, root, 0, d.size() <= root.size() ? 1 : 0});
  size_t pos = root.size();
  int level = 1;
  while (pos < d.size()) {
    size_t next = d.find(L'\\', pos);
    if (next == std::wstring::npos) next = d.size();
    const bool last = next == d.size();
    entries_.push_back({d.substr(0, next), d.substr(pos, next - pos), level++, last ? 1 : 0});
    pos = next + 1;
  }
  // After the loop, level is one deeper than the current folder, which is where its subfolders go.
  const int currentRow = static_cast<int>(entries_.size()) - 1;
  std::vector<std::wstring> subs;
  WIN32_FIND_DATAW f;
  // A root such as "C:\" already ends in a backslash; it must not be doubled before the wildcard.
  const std::wstring base = d.back() == L'\\' ? d : d + L"\\";
  HANDLE h = FindFirstFileW((base + L"*").c_str(), &f);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = f.cFileName;
      if (!(f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == L"." || name == L"..") continue;
      // Hidden and system folders are left out, as are the "." and ".." entries.
      if (f.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) continue;
      subs.push_back(name);
    } while (FindNextFileW(h, &f));
    FindClose(h);
  }
  // Subfolders are sorted by the same ordinal, case-ignoring comparison that SetDirectory uses.
  std::sort(subs.begin(), subs.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  for (const std::wstring& s : subs) entries_.push_back({base + s, s, level, 2});
  // Drawing is switched off while the list is emptied and refilled. Each item is only its index
  // into entries_, and the current folder's row ends up selected.
  SendMessageW(DirectoryListBox1, WM_SETREDRAW, FALSE, 0);
  SendMessageW(DirectoryListBox1, LB_RESETCONTENT, 0, 0);
  for (size_t i = 0; i < entries_.size(); ++i)
    SendMessageW(DirectoryListBox1, LB_ADDSTRING, 0, static_cast<LPARAM>(i));
  SendMessageW(DirectoryListBox1, LB_SETCURSEL, currentRow, 0);
  SendMessageW(DirectoryListBox1, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(DirectoryListBox1, nullptr, TRUE);
}

void TForm2::DrawEntry(const DRAWITEMSTRUCT& d) {
  // Guards against an item ID outside entries_.
  if (d.itemID >= entries_.size()) return;
  const Entry& e = entries_[d.itemID];
  const bool selected = d.itemState & ODS_SELECTED;
  FillRect(d.hDC, &d.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  // Each level indents the row by a scaled 8 pixels.
  const int x = d.rcItem.left + 2 + e.level * Scale(8);
  const int y = d.rcItem.top + 2;
  const int s = Scale(12);
  // The picture: a folder, open on the path, dark in front for the current.
  HBRUSH body = e.kind == 2 ? closedBody_.get() : openBody_.get();
  HBRUSH front = e.kind == 1 ? currentFront_.get() : otherFront_.get();
  RECT tab{x, y, x + s / 2, y + 2}, back{x, y + 2, x + s, y + s},
      lid{x + (e.kind == 2 ? 0 : 2), y + 5, x + s, y + s};
  FillRect(d.hDC, &tab, body);
  FillRect(d.hDC, &back, body);
  FillRect(d.hDC, &lid, front);
  FrameRect(d.hDC, &back, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  SetBkMode(d.hDC, TRANSPARENT);
  SetTextColor(d.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  RECT t = d.rcItem;
  t.left = x + s + 4;
  DrawTextW(d.hDC, e.name.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

void TForm2::Layout() {
  // The list follows all four edges; the buttons keep their distances from
  // the left and bottom edges. Sizes before the controls are made are not
  // laid out.
  if (!laidOut_) return;
  RECT c;
  GetClientRect(window_, &c);
  const design::Rect& l = design::kDirectoryListRect;
  // The width and height are kept at 0 or more when the client area is smaller than the design's
  // list plus its gaps.
  MoveWindow(DirectoryListBox1, Scale(l.left), Scale(l.top),
             std::max(0L, c.right - Scale(l.left) - listRightGap_),
             std::max(0L, c.bottom - Scale(l.top) - listBottomGap_), TRUE);
  // The buttons keep their scaled 75 by 25 size; only their top moves with the bottom edge.
  MoveWindow(Button1, Scale(design::kOkButtonRect.left), c.bottom - buttonsBottomGap_, Scale(75),
             Scale(25), TRUE);
  MoveWindow(Button2, Scale(design::kCancelButtonRect.left), c.bottom - buttonsBottomGap_, Scale(75),
             Scale(25), TRUE);
}

void TForm2::ShowModal(HWND owner) {
  owner_ = owner;
  RECT r, work;
  GetWindowRect(window_, &r);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // The window is cut to the work area's size and centred on it, not on the owner.
  const int w = std::min(r.right - r.left, work.right - work.left);
  const int h = std::min(r.bottom - r.top, work.bottom - work.top);
  SetWindowPos(window_, HWND_TOP, work.left + (work.right - work.left - w) / 2,
               work.top + (work.bottom - work.top - h) / 2, w, h, 0);
  if (owner) EnableWindow(owner, FALSE);
  modal_ = true;
  ShowWindow(window_, SW_SHOW);
  SetFocus(DirectoryListBox1);
  // A folder that cannot be opened is reported, but the chooser still opens, at the folder where
  // it was.
  try {
    FormActivate();
  } catch (...) {
    ReportFailure(window_, std::current_exception());
  }
  if (onShown) onShown(*this);
  MSG m;
  // The loop ends when Close clears modal_ after a message, or when GetMessageW returns WM_QUIT or
  // an error.
  while (modal_ && GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (PressFocusedButtonOnEnter(m)) continue;
    if (IsDialogMessageW(window_, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  // A WM_QUIT taken here is posted again, so that the application's own loop also ends.
  if (m.message == WM_QUIT && modal_) PostQuitMessage(static_cast<int>(m.wParam));
  modal_ = false;
  if (owner) EnableWindow(owner, TRUE);
  ShowWindow(window_, SW_HIDE);
  if (owner) SetActiveWindow(owner);
}

// Only the flag is cleared; the modal loop notices it after the current message and hides the
// window.
void TForm2::Close() { modal_ = false; }

void TForm2::FormActivate() {
  if (!TargetEdit) return;
  // StartFolder is used for one opening only and then cleared; an empty edit leaves the list where
  // it was, because SetDirectory ignores empty text.
  const std::wstring start =
      StartFolder.empty() ? ExpandHomeFolder(WindowText(TargetEdit)) : StartFolder;
  StartFolder.clear();
  SetDirectory(start);
}

void TForm2::DirectoryListBox1Change() { SelectedFolder = directory_; }

void TForm2::Button1Click() {
  // Writes SelectedFolder, the folder the list last moved to.
  if (TargetEdit) SetWindowTextW(TargetEdit, SelectedFolder.c_str());
  Close();
}

void TForm2::Button2Click() { Close(); }

LRESULT CALLBACK TForm2::ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR data) {
  // Enter on the highlighted entry opens it, as a double click does.
  if (message == WM_GETDLGCODE && lParam && reinterpret_cast<MSG*>(lParam)->message == WM_KEYDOWN &&
      reinterpret_cast<MSG*>(lParam)->wParam == VK_RETURN)
    return DLGC_WANTMESSAGE;
  if (message == WM_KEYDOWN && wParam == VK_RETURN) {
    auto* self = reinterpret_cast<TForm2*>(data);
    // A failed change of folder is caught here, so the exception does not leave the window
    // procedure, and it is reported over the chooser.
    try {
      self->OpenEntry(static_cast<int>(SendMessageW(hwnd, LB_GETCURSEL, 0, 0)));
    } catch (...) {
      ReportFailure(self->window_, std::current_exception());
    }
    return 0;
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

// Ready only once Button2, the last control made, exists.
bool TForm2::ReadyForMessages() const { return Button2 != nullptr; }

LRESULT TForm2::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == kOkId && HIWORD(wParam) == BN_CLICKED) Button1Click();
      else if (LOWORD(wParam) == kCancelId && HIWORD(wParam) == BN_CLICKED) Button2Click();
      else if (LOWORD(wParam) == kListId && HIWORD(wParam) == LBN_DBLCLK)
        OpenEntry(static_cast<int>(SendMessageW(DirectoryListBox1, LB_GETCURSEL, 0, 0)));
      return 0;
    case WM_DRAWITEM: DrawEntry(*reinterpret_cast<DRAWITEMSTRUCT*>(lParam)); return TRUE;
    case WM_SIZE: Layout(); return 0;
    // Closing only ends the modal wait: the window is kept and hidden, so it can be shown again.
    case WM_CLOSE: Close(); return 0;
    default: break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace qv::ui::win32
