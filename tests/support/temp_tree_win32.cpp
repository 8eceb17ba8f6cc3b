// The temporary trees' steps over Win32, for the suites that run as Windows
// programs, and the calls that the portable part (temp_tree.cpp) stands on. Paths are the engine's: byte
// strings in the ANSI code page, with
// '/' or '\' between their parts (the helpers join with '/', which every W
// function takes, and the long form turns into '\'). Every call is a wide
// one, so that names in the code page and paths beyond MAX_PATH work as they
// do in the layer under test.

#include "platform/win32/windows_api.h"

#include <algorithm>
#include <stdexcept>

#include "platform/time.h"
#include "platform/win32/wide_path.h"
#include "tests/support/temp_tree.h"
#include "tests/support/temp_tree_system.h"

namespace qv::test {

void FailWithSystemError(const std::string& what) {
  throw std::runtime_error(what + ": error " + std::to_string(::GetLastError()));
}

namespace {

[[noreturn]] void Fail(const std::string& what) { FailWithSystemError(what); }

std::wstring Wide(const std::string& path) {
  std::wstring w;
  if (!win32::ToWide(path, &w)) throw std::runtime_error("not text in the code page: " + path);
  return win32::LongForm(w);
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool RemoveWide(const std::wstring& w);

// Removes everything in the folder, at any depth; the folder stays.
bool EmptyWide(const std::wstring& w) {
  bool ok = true;
  WIN32_FIND_DATAW fd{};
  HANDLE h = ::FindFirstFileW((w + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  do {
    const std::wstring n = fd.cFileName;
    if (n != L"." && n != L".." && !RemoveWide(w + L"\\" + n)) ok = false;
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  return ok;
}

bool RemoveWide(const std::wstring& w) {
  const DWORD a = ::GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES)
    return ::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND;
  if (a & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(w.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return ::DeleteFileW(w.c_str()) != 0;
  // A junction or a link to a folder goes itself, never what it leads to.
  if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) EmptyWide(w);
  return ::RemoveDirectoryW(w.c_str()) != 0;
}

FILETIME ToFiletime(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

void MakeParents(const std::string& path) {
  const std::wstring w = Wide(path);
  // After "\\?\X:\", every separator ends a folder to make.
  for (size_t i = 7; i < w.size(); ++i) {
    if (!IsSeparator(w[i])) continue;
    const std::wstring part = w.substr(0, i);
    if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      Fail("mkdir " + path);
  }
}

bool RemoveTree(const std::string& path, bool keepRoot) {
  const std::wstring w = Wide(path);
  if (!keepRoot) return RemoveWide(w);
  const DWORD a = ::GetFileAttributesW(w.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && EmptyWide(w);
}

std::string MakeTempRoot(const std::string& tag) {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) Fail("GetTempPath");
  std::wstring wtag;
  if (!win32::ToWide(tag, &wtag)) Fail("tag");
  static unsigned sequence = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring dir = std::wstring(base, n) + wtag + L"-" +
                             std::to_wstring(::GetCurrentProcessId()) + L"-" +
                             std::to_wstring(++sequence) + L"-" + std::to_wstring(::GetTickCount());
    if (::CreateDirectoryW(dir.c_str(), nullptr)) {
      // Named as the current-folder query reports it, without a final
      // separator.
      wchar_t full[32768];
      const DWORD got = ::GetFullPathNameW(dir.c_str(), 32768, full, nullptr);
      return win32::ToNarrow(got ? std::wstring(full, got) : dir);
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) Fail("mkdir temp");
  }
  Fail("mkdir temp");
}

void StepOutOfTree() {
  wchar_t base[MAX_PATH + 1];
  if (::GetTempPathW(MAX_PATH + 1, base)) ::SetCurrentDirectoryW(base);
}

void MakeSymlink(const std::string& path, const std::string& target) {
  // Symbolic links take a privilege on Windows that a test cannot count on;
  // the suites that make them run natively.
  (void)target;
  SetLastError(ERROR_NOT_SUPPORTED);
  Fail("symlink " + path);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("create " + path);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!::WriteFile(h, bytes.data() + done, want, &put, nullptr) || put == 0) {
      ::CloseHandle(h);
      Fail("write " + path);
    }
    done += put;
  }
  ::CloseHandle(h);
}

void MakeDir(const std::string& path) {
  if (!::CreateDirectoryW(Wide(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    Fail("mkdir " + path);
}

void SetFileTimes(const std::string& path, uint64_t atimeTicks, uint64_t mtimeTicks) {
  HANDLE h = ::CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("open " + path);
  const FILETIME fa = ToFiletime(atimeTicks), fw = ToFiletime(mtimeTicks);
  const bool ok = ::SetFileTime(h, nullptr, &fa, &fw) != 0;
  ::CloseHandle(h);
  if (!ok) Fail("times " + path);
}

struct stat StatOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &d)) Fail("stat " + path);
  struct stat st {};
  const bool dir = d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  st.st_mode =
      static_cast<unsigned short>((dir ? _S_IFDIR : _S_IFREG) | _S_IREAD |
                                  ((d.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0 : _S_IWRITE));
  st.st_size =
      static_cast<decltype(st.st_size)>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
  int64_t s;
  uint32_t ns;
  FileTimeToUnix(FileTime{d.ftLastWriteTime.dwLowDateTime, d.ftLastWriteTime.dwHighDateTime}, &s, &ns);
  st.st_mtime = static_cast<time_t>(s);
  FileTimeToUnix(FileTime{d.ftLastAccessTime.dwLowDateTime, d.ftLastAccessTime.dwHighDateTime}, &s, &ns);
  st.st_atime = static_cast<time_t>(s);
  return st;
}

// The C library's own copy of the environment, which tzset reads.
void SetEnv(const char* name, const char* value) { _putenv_s(name, value ? value : ""); }

uint64_t LastWriteTicks(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &d)) Fail("stat " + path);
  return (static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
         d.ftLastWriteTime.dwLowDateTime;
}

bool Exists(const std::string& path) {
  return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFile(const std::string& path) {
  HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("open " + path);
  // The last-access time is left as it was, since the checks of copies
  // compare it: a time of all ones tells the system not to move it.
  FILETIME keep{0xFFFFFFFF, 0xFFFFFFFF};
  ::SetFileTime(h, nullptr, &keep, nullptr);
  std::string out;
  char buf[1 << 16];
  DWORD got = 0;
  bool failed = false;
  for (;;) {
    if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      failed = true;
      break;
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  ::CloseHandle(h);
  if (failed) Fail("read " + path);
  return out;
}

std::optional<std::vector<std::string>> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd{};
  HANDLE h = ::FindFirstFileW((Wide(folder) + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  do {
    const std::wstring n = fd.cFileName;
    if (n != L"." && n != L"..") names.push_back(win32::ToNarrow(n));
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  return names;
}

std::string CurrentDir() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::string();
  std::wstring w(n, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(n, w.data());
  if (got == 0 || got >= n) return std::string();
  w.resize(got);
  return win32::ToNarrow(win32::ShortForm(w));
}

}  // namespace qv::test
