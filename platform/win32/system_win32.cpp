// System-wide facts of Windows, and the process set-up.

#include "platform/win32/windows_api.h"

#include <shellapi.h>

#include "platform/console.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/win32/wide_path.h"

namespace qv::text {

// The ANSI code page, read once: 932 under a Japanese system. The text rules
// apply the Shift_JIS lead-byte rule under 932; other code pages have no
// double-byte rule in them.
CodePage SystemCodePage() {
  static const CodePage cp = static_cast<CodePage>(::GetACP());
  return cp;
}

char PathSeparator() { return '\\'; }

// Through UTF-16 into the ANSI code page; a character with no form there
// takes the layer's escape for such names ('?' and its four hexadecimal
// digits), which the wide calls read back.
std::string NameFromUtf8(std::string_view utf8) { return win32::ToNarrow(win32::WideFromUtf8(utf8)); }

}  // namespace qv::text

namespace qv {

void SetUpProcess() {
  console::GuardStandardStreams();
  // A failure to open a file on a removable drive with no medium must come
  // back as an error, not as a system dialog that waits for a click; a
  // crash ends the program instead of waiting in the error-report dialog.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
}

std::string SystemErrorText() {
  const DWORD code = ::GetLastError();
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n ? std::wstring(text, n) : std::wstring();
  if (text) ::LocalFree(text);
  // The system's texts end with a line break (and often a full stop).
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '))
    wide.pop_back();
  if (wide.empty()) return "error " + std::to_string(code);
  return win32::ToNarrow(wide);
}

ProgramArguments::ProgramArguments(int argc, char** argv) {
  // The C library's argv is the command line converted with best fit: "é"
  // would arrive as "e", the yen sign as a separator.
  int n = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide) {
    for (int i = 0; i < n; ++i) texts_.push_back(win32::ToNarrow(wide[i]));
    ::LocalFree(wide);
  } else {
    for (int i = 0; i < argc; ++i) texts_.emplace_back(argv[i]);
  }
  for (std::string& t : texts_) values_.push_back(t.data());
  values_.push_back(nullptr);
}

}  // namespace qv
