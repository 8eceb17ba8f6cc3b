/*
 * Makes and removes temporary folder trees for the Windows tests through the wide Win32 calls. The
 * constructor claims a fresh folder under the system's temporary folder, MakeDir and WriteFile
 * build under it, and the destructor hands the root to RemoveTreeW, which walks it children first
 * through NamesW. Paths are kept in their plain form and turned into the long form at the call
 * that uses them; checked failures throw a runtime_error carrying the system's error number.
 */
#include "tests/support/win_tree.h"

#include "platform/win32/windows_api.h"

#include <algorithm>
#include <stdexcept>

#include "platform/win32/wide_path.h"

namespace qv::test {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": error " + std::to_string(::GetLastError()));
}

std::wstring Long(const std::wstring& p) { return win32::LongForm(p); }

}  // namespace

WinTree::WinTree(const std::wstring& tag) {
  wchar_t tmp[MAX_PATH + 1];
  // The count excludes the terminating null; a count above MAX_PATH is the size the path would
  // need, so it did not fit in tmp.
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, tmp);
  if (n == 0 || n > MAX_PATH) Fail("GetTempPathW");
  std::wstring base(tmp, n);
  if (!base.empty() && base.back() == L'\\') base.pop_back();
  // Shared by all trees of the process, so two trees with the same tag still get different names,
  // such as qv-win-4120-1 then qv-win-4120-2 for process 4120.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::wstring p = base + L"\\" + tag + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                           std::to_wstring(++counter);
    if (::CreateDirectoryW(p.c_str(), nullptr)) {
      root_ = p;
      return;
    }
    // Only a name already taken moves on to the next number; any other failure throws at once.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) Fail("CreateDirectoryW");
  }
  Fail("no free temporary name");
}

WinTree::~WinTree() {
  // The current folder may lie inside the tree; leave it first, since
  // Windows cannot remove a folder that is current.
  wchar_t tmp[MAX_PATH + 1];
  if (::GetTempPathW(MAX_PATH + 1, tmp)) ::SetCurrentDirectoryW(tmp);
  // A destructor must not throw, so a failed removal is swallowed and whatever stays is left on
  // disk.
  try {
    RemoveTreeW(root_);
  } catch (...) {
  }
}

std::string WinTree::NarrowRoot() const { return win32::ToNarrow(root_); }

// Creates each backslash-separated part in turn and accepts parts that already exist: a\b makes
// root\a, then root\a\b, and returns the latter in plain form.
std::wstring WinTree::MakeDir(const std::wstring& relative) const {
  std::wstring p = root_;
  size_t pos = 0;
  while (pos <= relative.size()) {
    size_t next = relative.find(L'\\', pos);
    if (next == std::wstring::npos) next = relative.size();
    p += L"\\" + relative.substr(pos, next - pos);
    if (!::CreateDirectoryW(Long(p).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      Fail("CreateDirectoryW");
    pos = next + 1;
  }
  return p;
}

std::wstring WinTree::WriteFile(const std::wstring& relative, const std::string& bytes) const {
  const size_t slash = relative.rfind(L'\\');
  // Parents are made first; CREATE_ALWAYS then replaces any file already at the path.
  if (slash != std::wstring::npos) MakeDir(relative.substr(0, slash));
  const std::wstring p = Path(relative);
  HANDLE h = ::CreateFileW(Long(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("CreateFileW");
  DWORD put = 0;
  const BOOL ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  ::CloseHandle(h);
  if (!ok || put != bytes.size()) Fail("WriteFile");
  return p;
}

void RemoveTreeW(const std::wstring& path) {
  const std::wstring l = Long(path);
  const DWORD a = ::GetFileAttributesW(l.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  // DeleteFileW refuses a read-only file, so the attribute is cleared before removal.
  if (a & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(l.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!::DeleteFileW(l.c_str())) Fail("DeleteFileW");
    return;
  }
  // Children go first, since RemoveDirectoryW removes only an empty folder.
  for (const auto& n : NamesW(path)) RemoveTreeW(path + L"\\" + n);
  if (!::RemoveDirectoryW(l.c_str())) Fail("RemoveDirectoryW");
}

std::string ReadFileW(const std::wstring& path) {
  HANDLE h = ::CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("CreateFileW (read)");
  std::string out;
  char buf[65536];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  ::CloseHandle(h);
  return out;
}

std::vector<std::wstring> NamesW(const std::wstring& folder) {
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW((Long(folder) + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) Fail("FindFirstFileW");
  std::vector<std::wstring> names;
  do {
    const std::wstring n = fd.cFileName;
    if (n != L"." && n != L"..") names.push_back(n);
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  // Sorted by wchar_t value, so the order does not depend on the file system's listing order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string AcpBytes(const std::wstring& w) { return win32::ToNarrow(w); }

}  // namespace qv::test
