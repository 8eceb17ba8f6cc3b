// The tree check over Win32: snapshots by the wide calls, every path in the
// \\?\ form so that trees beyond MAX_PATH are taken whole, names converted
// as the layer under test converts them. A node's mode is its attribute
// word. Files are read with their last-access time left as it was, so that
// a snapshot does not change the times that the copies are checked
// against: Windows is asked to leave it (a time of all ones), and where the
// system moved it all the same (Wine on a Linux file system mounted
// relatime ignores the request), it is put back.
//
// No change time is recorded: Windows keeps none that the checks could
// use (Wine reports Linux's, which putting a last-access time back moves);
// a change of attributes shows in the mode.

#include "platform/win32/windows_api.h"

#include <string>
#include <vector>

#include "platform/time.h"
#include "platform/win32/wide_path.h"
#include "tests/support/tree_check.h"
#include "tests/support/tree_check_system.h"

namespace qv::test {

namespace {

bool Wide(const std::string& path, std::wstring* out) {
  std::wstring w;
  if (!win32::ToWide(path, &w)) return false;
  *out = win32::LongForm(w);
  return true;
}

// Nanoseconds since 1970, as the POSIX form records them.
int64_t Ns(const FILETIME& t) {
  const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return (static_cast<int64_t>(ticks) - static_cast<int64_t>(kTicksFrom1601To1970)) * 100;
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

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

bool ReadAll(HANDLE h, std::string* out);

// Reads the whole file from its start and puts its last-access time back
// where the read moved it.
bool ReadKeepingAccessTime(HANDLE h, std::string* out) {
  FILETIME before{}, after{};
  const bool known = ::GetFileTime(h, nullptr, &before, nullptr) != 0;
  const bool ok = ReadAll(h, out);
  if (known && ::GetFileTime(h, nullptr, &after, nullptr) &&
      (after.dwLowDateTime != before.dwLowDateTime || after.dwHighDateTime != before.dwHighDateTime))
    ::SetFileTime(h, nullptr, &before, nullptr);
  return ok;
}

bool ReadAll(HANDLE h, std::string* out) {
  out->clear();
  static thread_local std::vector<char> buf(1 << 16);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) return false;
    if (got == 0) return true;
    out->append(buf.data(), got);
  }
}

uint64_t Hash(const std::string& bytes) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// Describes one entry from its attributes and, for a file, from the file
// itself: size, times and bytes as an open handle reads them.
void Describe(const std::wstring& w, DWORD attributes, NodeInfo& n) {
  n.mode = attributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    n.type = NodeInfo::Type::Link;
    return;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    n.type = NodeInfo::Type::Folder;
    return;
  }
  n.type = NodeInfo::Type::File;
  Handle h(OpenForReading(w, /*follow=*/false));
  if (!h.ok()) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(h.get(), &info)) {
    n.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    n.mtimeNs = Ns(info.ftLastWriteTime);
  }
  std::string bytes;
  if (ReadKeepingAccessTime(h.get(), &bytes)) n.hash = Hash(bytes);
}

void Walk(const std::wstring& folder, const std::string& rel, const std::vector<std::string>& skip,
          std::map<std::string, NodeInfo>& out) {
  WIN32_FIND_DATAW fd{};
  HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::pair<std::wstring, DWORD>> entries;
  do {
    const std::wstring name = fd.cFileName;
    if (name != L"." && name != L"..") entries.emplace_back(name, fd.dwFileAttributes);
  } while (::FindNextFileW(find, &fd));
  ::FindClose(find);
  for (const auto& [name, attributes] : entries) {
    const std::string narrow = win32::ToNarrow(name);
    const std::string childRel = rel.empty() ? narrow : rel + "/" + narrow;
    if (Skipped(childRel, skip)) continue;
    const std::wstring child = folder + L"\\" + name;
    NodeInfo n;
    Describe(child, attributes, n);
    out[childRel] = n;
    if (n.type == NodeInfo::Type::Folder) Walk(child, childRel, skip, out);
  }
}

}  // namespace

TreeSnapshot TreeSnapshot::Take(const std::string& root, const std::vector<std::string>& skip) {
  TreeSnapshot snap;
  std::wstring w;
  if (!Wide(root, &w)) return snap;
  // The \\?\ form takes no trailing separator for a folder's own entry.
  while (w.size() > 7 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
  const DWORD attributes = ::GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return snap;
  NodeInfo n;
  Describe(w, attributes, n);
  snap.nodes_[""] = n;
  if (n.type == NodeInfo::Type::Folder) Walk(w, "", skip, snap.nodes_);
  return snap;
}

std::vector<std::string> CompareCopy(const std::string& sourcePath, const std::string& copyPath) {
  std::vector<std::string> out;
  std::wstring ws, wc;
  if (!Wide(sourcePath, &ws)) return {"source missing: " + ShowPath(sourcePath)};
  if (!Wide(copyPath, &wc)) return {"copy missing or not a plain file: " + ShowPath(copyPath)};
  Handle s(OpenForReading(ws, /*follow=*/true));
  if (!s.ok()) return {"source missing: " + ShowPath(sourcePath)};
  Handle c(OpenForReading(wc, /*follow=*/false));
  BY_HANDLE_FILE_INFORMATION si{}, ci{};
  if (!c.ok() || !::GetFileInformationByHandle(c.get(), &ci))
    return {"copy missing or not a plain file: " + ShowPath(copyPath)};
  if (!::GetFileInformationByHandle(s.get(), &si)) return {"source missing: " + ShowPath(sourcePath)};
  if (ci.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    out.push_back("copy is not a regular file: " + ShowPath(copyPath));
  std::string a, b;
  const bool readSource = ReadKeepingAccessTime(s.get(), &a);
  const bool readCopy = ReadKeepingAccessTime(c.get(), &b);
  if (!readSource) out.push_back("source unreadable: " + ShowPath(sourcePath));
  else if (!readCopy) out.push_back("copy unreadable: " + ShowPath(copyPath));
  else if (a != b)
    out.push_back("bytes differ (" + std::to_string(a.size()) + " vs " +
                  std::to_string(b.size()) + "): " + ShowPath(copyPath));
  if (Ns(si.ftLastWriteTime) != Ns(ci.ftLastWriteTime))
    out.push_back("last-write time differs: " + ShowPath(copyPath));
  if (Ns(si.ftLastAccessTime) != Ns(ci.ftLastAccessTime))
    out.push_back("last-access time differs: " + ShowPath(copyPath));
  return out;
}

}  // namespace qv::test
