// The console of Windows. A console window is written through
// WriteConsoleW, from the code page's text converted to UTF-16, so that the
// console's own code page does not matter; a file or pipe receives the
// bytes as they are.

#include "platform/win32/windows_api.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/win32/wide_path.h"

namespace qv::console {

namespace {

FILE* StreamOf(Stream s) { return s == Stream::Out ? stdout : stderr; }
HANDLE HandleOf(Stream s) {
  return ::GetStdHandle(s == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}
void (*g_handler)() = nullptr;

// The first failure of each stream, Out and Err: the system's error text.
std::string g_failure[2];
void NoteFailure(Stream s, const std::string& why) {
  std::string& f = g_failure[s == Stream::Out ? 0 : 1];
  if (f.empty()) f = why;
}

// The system's text of the calling thread's last error, in the code page.
std::string LastErrorText() {
  const DWORD code = ::GetLastError();
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n && text ? std::string(text, n) : "error " + std::to_string(code);
  if (text) ::LocalFree(text);
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == '.' || out.back() == ' '))
    out.pop_back();
  return out;
}

BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  if (g_handler) g_handler();
  return TRUE;
}

std::wstring WideFromSystemText(std::string_view text) {
  std::wstring w;
  if (win32::ToWide(text, &w)) return w;
  // Bytes that are no text in the code page are shown one by one as the
  // code page's single-byte characters would be, never dropped.
  w.clear();
  for (unsigned char b : text) w.push_back(static_cast<wchar_t>(b));
  return w;
}

}  // namespace

bool IsTerminal(Stream stream) {
  DWORD mode = 0;
  return ::GetConsoleMode(HandleOf(stream), &mode) != 0;
}

void Write(Stream stream, std::string_view text) {
  if (!IsTerminal(stream)) {
    WriteBytes(stream, text);
    return;
  }
  std::fflush(StreamOf(stream));
  const std::wstring w = WideFromSystemText(text);
  DWORD written = 0;
  if (!::WriteConsoleW(HandleOf(stream), w.data(), static_cast<DWORD>(w.size()), &written, nullptr))
    NoteFailure(stream, LastErrorText());
}

// Straight to the handle: the C library's text mode would turn every LF
// into CR LF, and these bytes must arrive as they are.
void WriteBytes(Stream stream, std::string_view bytes) {
  std::fflush(StreamOf(stream));
  HANDLE h = HandleOf(stream);
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(n < (1u << 30) ? n : (1u << 30));
    if (!::WriteFile(h, p, want, &put, nullptr) || put == 0) {
      NoteFailure(stream, LastErrorText());
      return;
    }
    p += put;
    n -= put;
  }
}

bool Flush(Stream stream, std::string* why) {
  FILE* f = StreamOf(stream);
  if (std::fflush(f) != 0) NoteFailure(stream, std::strerror(errno));
  // A failed write of the C library's own (a printf) is known only by the
  // stream's error flag; its cause was not kept.
  if (std::ferror(f)) NoteFailure(stream, "a write failed");
  const std::string& failure = g_failure[stream == Stream::Out ? 0 : 1];
  if (failure.empty()) return true;
  if (why) *why = failure;
  return false;
}

// A standard handle of Windows that is missing is never given to a file
// that the program opens, and a pipe whose reader has gone fails the write:
// both are failures that Flush tells.
void GuardStandardStreams() {}

// A console window of Windows does not read escapes (before Windows 10 it
// shows them as text): the line is redrawn through the console's own calls,
// from the first column of the cursor's row, and the rest of the row is
// cleared.
void ShowLiveLine(Stream stream, std::string_view text) {
  HANDLE h = HandleOf(stream);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(h, &info)) {
    WriteBytes(stream, std::string("\r") + std::string(text));
    return;
  }
  std::fflush(StreamOf(stream));
  const COORD start{0, info.dwCursorPosition.Y};
  const SHORT width = info.dwSize.X;
  DWORD done = 0;
  ::FillConsoleOutputCharacterW(h, L' ', static_cast<DWORD>(width), start, &done);
  ::FillConsoleOutputAttribute(h, info.wAttributes, static_cast<DWORD>(width), start, &done);
  ::SetConsoleCursorPosition(h, start);
  std::wstring w = WideFromSystemText(text);
  // One column short of the width: a character in the last column moves
  // the cursor to the next row. Wide (full-width) characters take two
  // columns each.
  size_t columns = 0, keep = 0;
  while (keep < w.size()) {
    const wchar_t c = w[keep];
    const size_t cw = (c >= 0x1100 && !(c >= 0xFF61 && c <= 0xFF9F)) ? 2 : 1;
    if (columns + cw > static_cast<size_t>(width > 1 ? width - 1 : 1)) break;
    columns += cw;
    ++keep;
  }
  w.resize(keep);
  ::WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
}

int TerminalColumns(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool TakesLiveLine(Stream stream) {
  if (!IsTerminal(stream)) return false;
  // A terminal program that runs the console program may say that it
  // cannot move the cursor, as on POSIX systems.
  wchar_t term[8];
  const DWORD n = ::GetEnvironmentVariableW(L"TERM", term, 8);
  return !(n == 4 && std::wstring_view(term, 4) == L"dumb");
}

std::string Utf8FromSystemText(std::string_view text) {
  return win32::Utf8FromWide(WideFromSystemText(text));
}

void OnInterrupt(void (*handler)()) {
  g_handler = handler;
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

void ExitNow(int status) { ::ExitProcess(static_cast<UINT>(status)); }

}  // namespace qv::console
