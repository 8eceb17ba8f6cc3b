// The tree check's system calls over Win32: the wide calls, every path in
// the \\?\ form so that trees beyond MAX_PATH are taken whole, names
// converted as the layer under test converts them. A node's mode is its
// attribute word. Files are read with their last-access time left as it
// was: Windows is asked to leave it (a time of all ones), and where the
// system moved it all the same (Wine on a Linux file system mounted
// relatime ignores the request), it is put back when the file is closed.
//
// No change time is recorded: Windows keeps none that the checks could
// use (Wine reports Linux's, which putting a last-access time back moves);
// a change of attributes shows in the mode.

#include "platform/win32/windows_api.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/time.h"
#include "platform/win32/wide_path.h"
#include "tests/support/tree_check_system.h"

namespace qv::test {

namespace {

bool Wide(const std::string& path, std::wstring* out) {
  std::wstring w;
  if (!win32::ToWide(path, &w)) return false;
  *out = win32::LongForm(w);
  // The \\?\ form takes no trailing separator for a folder's own entry.
  while (out->size() > 7 && (out->back() == L'\\' || out->back() == L'/')) out->pop_back();
  return true;
}

// Nanoseconds since 1970, as the POSIX form records them.
int64_t Ns(const FILETIME& t) {
  const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return (static_cast<int64_t>(ticks) - static_cast<int64_t>(kTicksFrom1601To1970)) * 100;
}

// Opens a file for reading with every kind of sharing allowed, and tells
// the system to leave its last-access time alone (a time of all ones), which
// takes the right to write attributes where the file grants it. `follow`
// decides whether a reparse point as the file itself is followed.
HANDLE OpenForReading(const std::wstring& w, bool follow) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD flags = follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, share, nullptr,
                           OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return ::CreateFileW(w.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
  FILETIME keep{0xFFFFFFFF, 0xFFFFFFFF};
  ::SetFileTime(h, nullptr, &keep, nullptr);
  return h;
}

// Describes one entry from its attributes and, for a file, from the file
// itself: size and last-write time as an open handle reads them.
NodeInfo Describe(const std::wstring& w, DWORD attributes) {
  NodeInfo n;
  n.mode = attributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    n.type = NodeInfo::Type::Link;
    return n;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    n.type = NodeInfo::Type::Folder;
    return n;
  }
  n.type = NodeInfo::Type::File;
  HANDLE h = OpenForReading(w, /*follow=*/false);
  if (h == INVALID_HANDLE_VALUE) return n;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(h, &info)) {
    n.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    n.mtimeNs = Ns(info.ftLastWriteTime);
  }
  ::CloseHandle(h);
  return n;
}

}  // namespace

// The handle, and the last-access time it had when it was opened, which is
// put back at its close where reading moved it.
struct CheckedFile::State {
  explicit State(HANDLE h) : handle(h) {
    known = ok() && ::GetFileTime(handle, nullptr, &accessed, nullptr) != 0;
  }
  ~State() {
    if (!ok()) return;
    FILETIME now{};
    if (known && ::GetFileTime(handle, nullptr, &now, nullptr) &&
        (now.dwLowDateTime != accessed.dwLowDateTime || now.dwHighDateTime != accessed.dwHighDateTime))
      ::SetFileTime(handle, nullptr, &accessed, nullptr);
    ::CloseHandle(handle);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  bool ok() const { return handle != INVALID_HANDLE_VALUE; }

  HANDLE handle;
  FILETIME accessed{};
  bool known = false;
};

CheckedFile CheckedFile::Open(const std::string& path, bool follow) {
  std::wstring w;
  HANDLE h = Wide(path, &w) ? OpenForReading(w, follow) : INVALID_HANDLE_VALUE;
  return CheckedFile(std::make_unique<State>(h));
}

CheckedFile::CheckedFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
CheckedFile::CheckedFile(CheckedFile&&) noexcept = default;
CheckedFile& CheckedFile::operator=(CheckedFile&&) noexcept = default;
CheckedFile::~CheckedFile() = default;

bool CheckedFile::ok() const { return state_ && state_->ok(); }

bool CheckedFile::Facts(FileFacts* out) const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(state_->handle, &info)) return false;
  out->regular = !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  out->mtimeNs = Ns(info.ftLastWriteTime);
  out->atimeNs = Ns(info.ftLastAccessTime);
  return true;
}

long long CheckedFile::Read(char* buffer, size_t size) {
  DWORD got = 0;
  if (!::ReadFile(state_->handle, buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
  return got;
}

// The folder's path, and the wide name and attribute word of each entry
// that its listing handed back.
struct CheckedFolder::State {
  std::wstring path;
  bool ok = false;
  std::map<std::string, std::pair<std::wstring, DWORD>> entries;
};

CheckedFolder CheckedFolder::Open(const std::string& path) {
  auto state = std::make_unique<State>();
  state->ok = Wide(path, &state->path);
  return CheckedFolder(std::move(state));
}

CheckedFolder::CheckedFolder(std::unique_ptr<State> state) : state_(std::move(state)) {}
CheckedFolder::CheckedFolder(CheckedFolder&&) noexcept = default;
CheckedFolder& CheckedFolder::operator=(CheckedFolder&&) noexcept = default;
CheckedFolder::~CheckedFolder() = default;

bool CheckedFolder::ok() const { return state_ && state_->ok; }

std::vector<std::string> CheckedFolder::Names() {
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd{};
  HANDLE find = ::FindFirstFileW((state_->path + L"\\*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::string narrow = win32::ToNarrow(name);
    state_->entries[narrow] = {name, fd.dwFileAttributes};
    names.push_back(narrow);
  } while (::FindNextFileW(find, &fd));
  ::FindClose(find);
  return names;
}

std::optional<NodeInfo> CheckedFolder::Describe(const std::string& name) const {
  const auto it = state_->entries.find(name);
  if (it == state_->entries.end()) return std::nullopt;
  return qv::test::Describe(state_->path + L"\\" + it->second.first, it->second.second);
}

CheckedFolder CheckedFolder::Folder(const std::string& name) const {
  auto state = std::make_unique<State>();
  const auto it = state_->entries.find(name);
  if (it != state_->entries.end()) {
    state->path = state_->path + L"\\" + it->second.first;
    state->ok = true;
  }
  return CheckedFolder(std::move(state));
}

CheckedFile CheckedFolder::File(const std::string& name) const {
  const auto it = state_->entries.find(name);
  HANDLE h = it == state_->entries.end()
                 ? INVALID_HANDLE_VALUE
                 : OpenForReading(state_->path + L"\\" + it->second.first, /*follow=*/false);
  return CheckedFile(std::make_unique<CheckedFile::State>(h));
}

std::optional<NodeInfo> DescribeRoot(const std::string& root) {
  std::wstring w;
  if (!Wide(root, &w)) return std::nullopt;
  const DWORD attributes = ::GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return Describe(w, attributes);
}

}  // namespace qv::test
