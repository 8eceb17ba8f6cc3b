// A second open of a file, over Win32.

#include "platform/win32/windows_api.h"

#include <stdexcept>

#include "platform/win32/wide_path.h"
#include "tests/support/held_open.h"

namespace qv::test {

// Every kind of sharing allowed, as a program that reads a file alongside
// others would open it; an open that denies sharing fails against it.
HeldOpen::HeldOpen(const std::string& path) {
  std::wstring w;
  if (!win32::ToWide(path, &w)) throw std::runtime_error("not text in the code page: " + path);
  HANDLE h = ::CreateFileW(win32::LongForm(w).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  fd_ = h == INVALID_HANDLE_VALUE ? -1 : HandleToLong(h);
}

HeldOpen::~HeldOpen() {
  if (fd_ >= 0) ::CloseHandle(LongToHandle(fd_));
}

}  // namespace qv::test
