#include "ui/win32/win_support.h"

#include <shlobj.h>

#include <vector>

#include "platform/error.h"
#include "platform/win32/wide_path.h"
#include "ui/design/design.h"

namespace qv::ui::win32 {

namespace {

std::wstring Widen(UINT codePage, const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(UINT codePage, const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// Message boxes are placed by the system over their owner; the design puts
// them in the middle of the screen. A hook on this thread moves the box
// there as it is activated.
thread_local HHOOK centringHook = nullptr;

LRESULT CALLBACK CentreBox(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wParam);
    RECT r;
    GetWindowRect(box, &r);
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int w = r.right - r.left, h = r.bottom - r.top;
    SetWindowPos(box, nullptr, work.left + (work.right - work.left - w) / 2,
                 work.top + (work.bottom - work.top - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    UnhookWindowsHookEx(centringHook);
    centringHook = nullptr;
    return 0;
  }
  return CallNextHookEx(centringHook, code, wParam, lParam);
}

void RunBox(HWND owner, const std::wstring& text, UINT icon) {
  centringHook = SetWindowsHookExW(WH_CBT, CentreBox, nullptr, GetCurrentThreadId());
  MessageBoxW(owner, text.c_str(), ApplicationTitle().c_str(), MB_OK | icon | MB_TASKMODAL);
  if (centringHook) {
    UnhookWindowsHookEx(centringHook);
    centringHook = nullptr;
  }
}

}  // namespace

std::wstring FromUtf8(const std::string& text) { return Widen(CP_UTF8, text); }
// The engine's text is the listing's: what has no form in the code page is
// written '?' and four hexadecimal digits, so that a path the user gives
// names the same file as the listing does, and no character is changed into
// a look-alike (a best-fit 'e' for 'é', a separator for the yen sign). The
// user is shown the real characters again.
std::wstring FromAnsi(const std::string& text) {
  std::wstring wide;
  if (qv::win32::ToWide(text, &wide)) return wide;
  return Widen(CP_ACP, text);
}
std::string ToAnsi(const std::wstring& text) { return qv::win32::ToNarrow(text); }
std::string ToUtf8(const std::wstring& text) { return Narrow(CP_UTF8, text); }

std::wstring WindowText(HWND window) {
  const int n = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), n + 1);
  text.resize(static_cast<size_t>(got));
  return text;
}

bool PressFocusedButtonOnEnter(const MSG& m) {
  if (m.message != WM_KEYDOWN || m.wParam != VK_RETURN || !m.hwnd) return false;
  wchar_t cls[16];
  if (!GetClassNameW(m.hwnd, cls, 16) || lstrcmpiW(cls, L"Button") != 0) return false;
  const LONG_PTR type = GetWindowLongPtrW(m.hwnd, GWL_STYLE) & BS_TYPEMASK;
  if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) return false;
  // A held key presses once; its repeats (bit 30: the key was down) are
  // taken and dropped.
  const bool repeat = (m.lParam & (LPARAM{1} << 30)) != 0;
  if (!repeat && IsWindowEnabled(m.hwnd))
    SendMessageW(GetParent(m.hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(m.hwnd), BN_CLICKED),
                 reinterpret_cast<LPARAM>(m.hwnd));
  return true;
}

std::wstring NearestExistingFolder(const std::wstring& path) {
  std::wstring p = path;
  for (;;) {
    const DWORD a = GetFileAttributesW(p.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return p;
    while (!p.empty() && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
    const size_t cut = p.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return path;
    // A drive's root keeps its separator ("C:\\").
    p.resize(cut == 2 && p[1] == L':' ? cut + 1 : cut);
    if (p.empty()) return path;
  }
}

std::wstring ExpandHomeFolder(const std::wstring& text) {
  if (text.empty() || text[0] != L'~') return text;
  PWSTR profile = nullptr;
  std::wstring home;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile)) && profile) home = profile;
  CoTaskMemFree(profile);
  return FromUtf8(design::ExpandHomeFolder(ToUtf8(text), ToUtf8(home), "\\/"));
}

int Scale(int pixels) {
  static const int dpi = [] {
    HDC screen = GetDC(nullptr);
    const int d = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return d > 0 ? d : 96;
  }();
  return MulDiv(pixels, dpi, 96);
}

Font::Font(int characterHeight, bool strikeOut, int characterWidth) {
  // A negative height asks for the character height, without the internal
  // leading, as the design's sizes are given.
  font_ =
      CreateFontW(-Scale(characterHeight), characterWidth, 0, 0, FW_NORMAL, FALSE, FALSE,
                  strikeOut ? TRUE : FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                  DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, FromUtf8(design::kFontFace).c_str());
}

Font::~Font() {
  if (font_) DeleteObject(font_);
}

std::wstring ApplicationTitle() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return FromUtf8(design::ApplicationTitle(ToUtf8(path)));
}

void ShowMessageBox(HWND owner, const std::wstring& text) { RunBox(owner, text, 0); }

void ShowErrorBox(HWND owner, const std::string& ansiMessage) {
  RunBox(owner, FromAnsi(ErrorBoxText(ansiMessage)), MB_ICONERROR);
}

void ReportFailure(HWND owner, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    ShowErrorBox(owner, e.what());
  } catch (...) {
    ShowErrorBox(owner, "Unknown failure");
  }
}

}  // namespace qv::ui::win32
