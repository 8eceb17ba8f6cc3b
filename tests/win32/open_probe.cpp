// A second process for the share-mode tests, and the program whose output
// proves that a Windows program of this build runs at all: it prints its
// marker, then, given a path, opens that file for reading with every kind
// of sharing allowed and exits 0 when that worked, or with the system's
// error code when it did not.

#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  std::printf("quorvex open probe, %d-bit\n", static_cast<int>(sizeof(void*) * 8));
  std::fflush(stdout);
  if (argc < 2) return 0;
  HANDLE h = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  ::CloseHandle(h);
  return 0;
}
