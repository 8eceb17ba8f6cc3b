// The file-system layer over Win32. The engine's paths are byte strings in
// the ANSI code page (GetACP()); every call goes through the wide (W)
// functions, with the conversion done here, so that a path longer than
// MAX_PATH can take the \\?\ form and a name with no form in the code page
// can still be reached.
//
// A name with no form in the code page: each UTF-16 unit that the code page
// cannot hold is written in the narrow name as '?' and four hexadecimal
// digits (upper case). '?' never occurs in a Windows name, so the narrow
// name stands for exactly one wide name: it is listed, compared and sorted
// like any other, and opening or creating it reaches the real name again.
// A copy therefore keeps the file's own name.

#include "platform/win32/windows_api.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/win32/wide_path.h"

namespace qv::fs {

namespace {

using win32::ToNarrow;
using win32::ToSystemPath;
using win32::ToWide;

// Reads and writes are split into pieces no larger than this, which ReadFile
// and WriteFile take whatever the file's size.
constexpr size_t kMaxTransfer = size_t{1} << 30;

FileTime FromFiletime(const FILETIME& ft) { return FileTime{ft.dwLowDateTime, ft.dwHighDateTime}; }
FILETIME ToFiletime(const FileTime& ft) { return FILETIME{ft.low, ft.high}; }

DirEntry::Kind KindOf(DWORD attributes) {
  const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    // A junction or a link to a folder is never walked: a cycle of links
    // would never end.
    return link ? DirEntry::Kind::Other : DirEntry::Kind::Folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return DirEntry::Kind::Other;
  return DirEntry::Kind::File;
}

void FillEntry(const WIN32_FIND_DATAW& fd, DirEntry& e) {
  e.name = ToNarrow(fd.cFileName);
  e.attributes = fd.dwFileAttributes;
  e.kind = KindOf(fd.dwFileAttributes);
  e.size = static_cast<int64_t>((static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
  e.lastWrite = FromFiletime(fd.ftLastWriteTime);
}

std::wstring CurrentDirectoryW() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  for (;;) {
    if (n == 0) return std::wstring();
    std::wstring w(n, L'\0');
    const DWORD got = ::GetCurrentDirectoryW(n, w.data());
    if (got == 0) return std::wstring();
    if (got < n) {
      w.resize(got);
      return w;
    }
    n = got;
  }
}

bool SetCurrentDirectoryWide(const std::wstring& w) {
  if (::SetCurrentDirectoryW(w.c_str())) return true;
  // Beyond MAX_PATH only the \\?\ form is taken, where the system takes it.
  const std::wstring longForm = win32::LongForm(w);
  return longForm != w && ::SetCurrentDirectoryW(longForm.c_str());
}

}  // namespace

bool CloseNativeHandle(NativeHandle handle) noexcept { return ::CloseHandle(handle) != 0; }

std::string SystemErrorText(int code) {
  if (code == 0) return std::string();
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w(text ? text : L"", n);
  if (text) ::LocalFree(text);
  // The message ends with a line break of its own.
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
  if (w.empty()) return "error " + std::to_string(code);
  return ToNarrow(w);
}

namespace {

// The system's code of the call that just failed.
int LastError() { return static_cast<int>(::GetLastError()); }

// The code of a failure that the fault seam made, which sets errno as the
// POSIX calls would: the Windows code of the same meaning.
int InjectedError() {
  switch (errno) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case EAGAIN: return ERROR_SHARING_VIOLATION;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace

// A listing of the Find functions: its handle, and the first entry, which
// FindFirstFileW gives at the open, until Next hands it over.
struct ListingState {
  HANDLE handle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW pending{};
  bool hasPending = false;
};

void ListingCloser::operator()(ListingState* state) const noexcept {
  if (state->handle != INVALID_HANDLE_VALUE) ::FindClose(state->handle);
  delete state;
}

std::optional<std::string> GetCurrentDirectory() {
  if (fault::Fails(fault::Op::QueryFolder)) return std::nullopt;
  std::wstring w = CurrentDirectoryW();
  if (w.empty()) return std::nullopt;
  w = win32::ShortForm(w);
  return ToNarrow(w);
}

bool SetCurrentDirectory(const std::string& path) {
  if (path.empty() || fault::Fails(fault::Op::ChangeFolder, path)) return false;
  std::wstring w;
  if (!ToWide(path, &w)) return false;
  return SetCurrentDirectoryWide(w);
}

size_t CurrentDirectoryQueryLimit() { return MAX_PATH; }

bool IsAbsolutePath(std::string_view path) {
  // "X:\..." names a drive's tree; a path that begins with a separator
  // ("\\server\share", or "\..." on the current drive) does not depend on
  // the current folder either.
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return true;
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/') &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string ResolveAgainst(std::string_view base, std::string_view path) {
  if (IsAbsolutePath(path) || base.empty()) return std::string(path);
  std::string s(base);
  // The last byte of a double-byte character may be 0x5C ('\'), as in 表:
  // only a separator that stands on its own ends the folder part.
  const size_t last = text::FindLastOf(s, "\\/", text::SystemCodePage());
  if (last == std::string::npos || last + 1 != s.size()) s += '\\';
  s += path;
  return s;
}

std::optional<FileId> IdentifyFolder(const std::string& path) {
  std::wstring w;
  if (path.empty() || !ToWide(path, &w)) return std::nullopt;
  const std::wstring sys = ToSystemPath(w);
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder; only its attributes are
  // read, and every kind of sharing is allowed, so that the query never
  // stands in the way of another opener.
  HANDLE h = ::CreateFileW(sys.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok =
      ::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Windows has no handle that can be made the current folder, so the folder
// is kept by its full path, which no length limit stops. The narrow form of
// it stands for exactly one wide path (see the escapes above), so the path
// is kept in the form that every other path of the layer has.
std::optional<SavedFolder> SavedFolder::Capture() {
  const std::wstring w = CurrentDirectoryW();
  if (w.empty()) return std::nullopt;
  return SavedFolder(ToNarrow(w));
}

bool SavedFolder::Restore() const {
  std::wstring w;
  if (path_.empty() || !ToWide(path_, &w)) return false;
  return SetCurrentDirectoryWide(w);
}

namespace {
DWORD QueryAttributes(const std::string& path) {
  std::wstring w;
  if (path.empty() || fault::Fails(fault::Op::QueryAttributes, path) || !ToWide(path, &w))
    return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesW(ToSystemPath(w).c_str());
}
}  // namespace

uint32_t GetFileAttributes(const std::string& path) {
  const DWORD a = QueryAttributes(path);
  return a == INVALID_FILE_ATTRIBUTES ? uint32_t{kInvalidAttributes} : static_cast<uint32_t>(a);
}

bool DirectoryExists(const std::string& path) {
  const DWORD a = QueryAttributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool HiddenFromChooser(const std::string& path) {
  std::wstring w;
  if (path.empty() || !ToWide(path, &w)) return false;
  const DWORD a = ::GetFileAttributesW(ToSystemPath(w).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

bool CreateDir(const std::string& path) {
  if (fault::Fails(fault::Op::CreateFolder, path)) return false;
  std::wstring w;
  if (path.empty() || !ToWide(path, &w)) return false;
  return ::CreateDirectoryW(ToSystemPath(w).c_str(), nullptr) != 0;
}

std::optional<DirListing> DirListing::OpenCurrent() {
  if (fault::Fails(fault::Op::OpenListing)) return std::nullopt;
  OwnedListing st(new (std::nothrow) ListingState);
  if (!st) return std::nullopt;
  // "*.*" matches every name, those without a dot too, as on every Windows.
  st->handle = ::FindFirstFileW(L"*.*", &st->pending);
  if (st->handle == INVALID_HANDLE_VALUE) {
    // An empty folder has "." and ".." at least, except at a drive's root,
    // where "no file" is an empty listing, not a failure.
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_NO_MORE_FILES) return std::nullopt;
  } else {
    st->hasPending = true;
  }
  return DirListing(std::move(st));
}

bool DirListing::Next(DirEntry& entry) {
  ListingState* st = state_.get();
  if (!st || st->handle == INVALID_HANDLE_VALUE) return false;
  if (!st->hasPending && !::FindNextFileW(st->handle, &st->pending)) {
    // The end of the listing is ERROR_NO_MORE_FILES; anything else is a
    // listing that could not be read to its end.
    if (::GetLastError() != ERROR_NO_MORE_FILES) failed_ = true;
    return false;
  }
  st->hasPending = false;
  // The listing itself carries the attribute word, size and time; the
  // query seam stands where POSIX asks for them separately.
  if (fault::Fails(fault::Op::QueryAttributes, ToNarrow(st->pending.cFileName))) {
    entry.name = ToNarrow(st->pending.cFileName);
    entry.kind = DirEntry::Kind::Other;
    entry.attributes = kAttrNormal;
    entry.size = 0;
    entry.lastWrite = FileTime{};
    return true;
  }
  FillEntry(st->pending, entry);
  return true;
}

std::optional<DirEntry> Describe(const std::string& path) {
  std::wstring w;
  if (path.empty() || fault::Fails(fault::Op::QueryAttributes, path) || !ToWide(path, &w))
    return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(ToSystemPath(w).c_str(), GetFileExInfoStandard, &data))
    return std::nullopt;
  DirEntry e;
  e.name = text::ExtractFileName(path);
  e.attributes = data.dwFileAttributes;
  e.kind = KindOf(data.dwFileAttributes);
  e.size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  e.lastWrite = FromFiletime(data.ftLastWriteTime);
  return e;
}

// The attribute word comes with the length here, in the one query.
std::optional<int64_t> FileLength(const std::string& path) {
  const auto e = Describe(path);
  if (!e || e->kind != DirEntry::Kind::File) return std::nullopt;
  return e->size;
}

namespace {

// A time of FILE_BASIC_INFO as one number of 100 ns units.
int64_t Ticks(const LARGE_INTEGER& t) { return static_cast<int64_t>(t.QuadPart); }

bool BasicInfo(HANDLE h, FILE_BASIC_INFO* info) {
  return ::GetFileInformationByHandleEx(h, FileBasicInfo, info, sizeof *info) != 0;
}

// The folder's own path as the system knows it now, in the \\?\ form that
// no length limit stops. Built from the handle each time it is needed, so
// that a name is always looked up in the folder that the handle holds.
// The object name of the handle from the native call, with room for any
// length: "\??\Z:\..." under Wine, "\Device\HarddiskVolume1\..." on
// Windows, both made into a path that the W functions take.
std::wstring ObjectNamePath(HANDLE h) {
  struct Counted {
    USHORT length;
    USHORT maximumLength;
    PWSTR buffer;
  };
  using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (!query) return std::wstring();
  constexpr int kObjectNameInformation = 1;
  std::vector<unsigned char> block(sizeof(Counted) + 65536 * sizeof(wchar_t));
  ULONG got = 0;
  if (query(h, kObjectNameInformation, block.data(), static_cast<ULONG>(block.size()), &got) < 0)
    return std::wstring();
  const auto* name = reinterpret_cast<const Counted*>(block.data());
  std::wstring nt(name->buffer, name->length / sizeof(wchar_t));
  if (nt.rfind(L"\\??\\", 0) == 0) return L"\\\\?\\" + nt.substr(4);
  if (!nt.empty() && nt[0] == L'\\') return L"\\\\?\\GLOBALROOT" + nt;
  return std::wstring();
}

// The folder's own path as the system knows it now, in the \\?\ form that
// no length limit stops. Built from the handle each time it is needed, so
// that a name is always looked up in the folder that the handle holds.
std::wstring FinalPath(HANDLE h) {
  std::wstring w(1024, L'\0');
  while (w.size() <= 65536) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, w.data(), static_cast<DWORD>(w.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n > 0 && n < w.size()) {
      w.resize(n);
      return w;
    }
    if (n == 0) {
      // Wine answers ERROR_MORE_DATA for any path longer than MAX_PATH,
      // whatever the buffer (its own query has a fixed one): the native
      // query answers without that limit.
      return ::GetLastError() == ERROR_MORE_DATA ? ObjectNamePath(h) : std::wstring();
    }
    w.resize(n + 1);
  }
  return std::wstring();
}

// The wide form of one bare name, or false when it is not one: a separator,
// or ':' (which would name a stream of a file), has no place in it. The test
// is made on the wide form, since the second byte of a Shift_JIS character
// may be the code of '\'.
bool WideName(const std::string& name, std::wstring* wide) {
  if (name.empty() || !ToWide(name, wide) || wide->empty()) return false;
  return wide->find_first_of(L"\\/:") == std::wstring::npos && *wide != L"." && *wide != L"..";
}

std::wstring InFolder(HANDLE folder, const std::wstring& name) {
  std::wstring base = FinalPath(folder);
  if (base.empty()) return base;
  if (base.back() != L'\\') base += L'\\';
  return base + name;
}

// A path of the \\?\ form in the form that the native calls take (\??\).
std::wstring NtForm(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + path.substr(4);
  return L"\\??\\" + path;
}

// Marks an open file for removal when its last handle closes. The handle
// itself does it, so a file that no one else may open is removed too.
bool RemoveOpen(HANDLE h) {
  FILE_DISPOSITION_INFO d{};
  d.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d) != 0;
}

bool SetAttributesOf(HANDLE h, DWORD attributes) {
  // Zero times leave the times as they are.
  FILE_BASIC_INFO info{};
  info.FileAttributes = attributes;
  return ::SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
}

}  // namespace

File File::Open(const std::string& path, Mode mode) {
  if (path.empty() || (mode != Mode::ReadExisting && mode != Mode::ReadShared))
    return Refused(Step::Open, ERROR_INVALID_PARAMETER);
  if (fault::Fails(fault::Op::OpenRead, path)) return Refused(Step::Open, InjectedError());
  std::wstring w;
  if (!ToWide(path, &w)) return Refused(Step::Open, ERROR_INVALID_NAME);
  const std::wstring sys = ToSystemPath(w);
  // Share mode 0: no other open of the file succeeds while this one lasts,
  // in this process or another, and no one writes to it meanwhile. A shared
  // open lets the program that holds the file (a browser's database) go on
  // reading and writing it.
  const DWORD share =
      mode == Mode::ReadShared ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
  const DWORD access = mode == Mode::ReadShared ? FILE_FLAG_RANDOM_ACCESS : FILE_FLAG_SEQUENTIAL_SCAN;
  HANDLE h = ::CreateFileW(sys.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | access, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Refused(Step::Open, LastError());
  LARGE_INTEGER size{};
  FILE_BASIC_INFO basic{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size) || !BasicInfo(h, &basic)) {
    // Not a file on a disk (a device, a pipe), or one that cannot be
    // measured.
    const int error = ::GetFileType(h) != FILE_TYPE_DISK ? ERROR_INVALID_PARAMETER : LastError();
    ::CloseHandle(h);
    return Refused(Step::Open, error);
  }
  File f(OwnedHandle(h), static_cast<int64_t>(size.QuadPart));
  // Here the two times are kept in the system's own 100 ns units.
  f.openWriteNs_ = Ticks(basic.LastWriteTime);
  f.openChangeNs_ = Ticks(basic.ChangeTime);
  return f;
}

bool File::Unchanged() const {
  if (!handle_.valid() || openSize_ < 0) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandle(handle_.get(), &info) || !BasicInfo(handle_.get(), &basic))
    return Failed(Step::ChangedWhileRead, LastError());
  const int64_t size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  if (size == openSize_ && Ticks(basic.LastWriteTime) == openWriteNs_ &&
      Ticks(basic.ChangeTime) == openChangeNs_)
    return true;
  return Failed(Step::ChangedWhileRead, 0);
}

int64_t File::Size() const {
  if (handle_.valid() && openSize_ >= 0) return openSize_;
  LARGE_INTEGER size{};
  if (!handle_.valid() || !::GetFileSizeEx(handle_.get(), &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

bool File::ReadExact(void* buffer, size_t n) {
  if (n > 0 && fault::Fails(fault::Op::Read)) return Failed(Step::Read, InjectedError());
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    const DWORD want = static_cast<DWORD>(n < kMaxTransfer ? n : kMaxTransfer);
    DWORD got = 0;
    // An end before n bytes is a read cut short, which the system reports
    // as no error.
    const BOOL ok = ::ReadFile(handle_.get(), p, want, &got, nullptr);
    if (!ok || got == 0) return Failed(Step::Read, ok ? 0 : LastError());
    p += got;
    n -= got;
  }
  return true;
}

bool File::ReadAt(uint64_t offset, void* buffer, size_t n) {
  if (!handle_.valid()) return false;
  if (n > 0 && fault::Fails(fault::Op::Read)) return Failed(Step::Read, InjectedError());
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    // The offset goes with each read, so the file position that ReadExact
    // reads from is left where it was.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = static_cast<DWORD>(n < kMaxTransfer ? n : kMaxTransfer);
    DWORD got = 0;
    const BOOL ok = ::ReadFile(handle_.get(), p, want, &got, &at);
    if (!ok || got == 0) return Failed(Step::Read, ok ? 0 : LastError());
    p += got;
    n -= got;
    offset += got;
  }
  return true;
}

// The open denies sharing, so no one writes to the file while it is open:
// the version now is the version that the open found.
FileVersion File::OpenVersion() const {
  if (!handle_.valid() || openSize_ < 0) return FileVersion{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle_.get(), FileBasicInfo, &basic, sizeof basic))
    return FileVersion{};
  return FileVersion{openSize_, basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
}

bool File::GetTimes(FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) const {
  FILETIME c{}, a{}, w{};
  if (!handle_.valid()) return false;
  if (fault::Fails(fault::Op::GetTimes)) return Failed(Step::Times, InjectedError());
  if (!::GetFileTime(handle_.get(), &c, &a, &w)) return Failed(Step::Times, LastError());
  *creation = FromFiletime(c);
  *lastAccess = FromFiletime(a);
  *lastWrite = FromFiletime(w);
  return true;
}

bool File::Close() {
  openSize_ = -1;
  return handle_.Close();
}

// The freedesktop.org attributes have no place on Windows file systems: the
// request is refused, and the copy is kept without them.
bool PendingFile::SetExtendedAttribute(const std::string&, std::string_view) { return false; }

// --- Folders held open, and pending files in them.

std::optional<Folder> Folder::Open(const std::string& path) {
  if (path.empty() || fault::Fails(fault::Op::OpenFolder, path)) return std::nullopt;
  std::wstring w;
  if (!ToWide(path, &w)) return std::nullopt;
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder. Sharing leaves out delete:
  // while the run holds the handle, Windows refuses to move, rename or
  // remove the folder (each needs delete access to it), so the path that
  // FinalPath reads from the handle stays the folder's.
  HANDLE h = ::CreateFileW(
      ToSystemPath(w).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(h);
    return std::nullopt;
  }
  return Folder(OwnedHandle(h), path);
}

std::optional<FileId> Folder::Identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle_.valid() || !::GetFileInformationByHandle(handle_.get(), &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool Folder::FileExists(const std::string& name) const {
  std::wstring w;
  if (!handle_.valid() || !WideName(name, &w)) return false;
  if (fault::Fails(fault::Op::QueryAttributes, path_ + "\\" + name)) return false;
  const std::wstring full = InFolder(handle_.get(), w);
  if (full.empty()) return false;
  // Opened for its attributes only, which no share mode refuses, so that a
  // link is followed to what it leads to.
  HANDLE h = ::CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    return ok && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  const DWORD err = ::GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
  // Something stands there that cannot be opened (access denied, say): the
  // entry itself answers.
  const DWORD a = ::GetFileAttributesW(full.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// The attribute word that marks a pending file while it is written: hidden
// and system. No copy carries it (Place gives a copy the plain archive
// attribute), and no source's attributes are ever copied.
constexpr DWORD kPendingMark = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// True for a name of the form that PendingFile::Create makes: the prefix,
// a decimal number, '-', a decimal number, '-', a hexadecimal number, and
// nothing else.
bool IsPendingName(std::wstring_view name, std::wstring_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return false;
  size_t i = prefix.size();
  auto digits = [&](bool hex) {
    const size_t start = i;
    while (i < name.size() &&
           ((name[i] >= L'0' && name[i] <= L'9') || (hex && name[i] >= L'a' && name[i] <= L'f')))
      ++i;
    return i > start;
  };
  if (!digits(false) || i >= name.size() || name[i++] != L'-') return false;
  if (!digits(false) || i >= name.size() || name[i++] != L'-') return false;
  return digits(true) && i == name.size();
}

}  // namespace

int Folder::RemoveAbandonedPending() const {
  if (!handle_.valid()) return 0;
  const std::wstring base = InFolder(handle_.get(), L"");
  if (base.empty()) return 0;
  std::wstring prefix;
  if (!ToWide(PendingFile::kPendingPrefix, &prefix)) return 0;
  WIN32_FIND_DATAW fd{};
  HANDLE find = ::FindFirstFileW((base + prefix + L"*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int removed = 0;
  do {
    if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    // The pattern matches without regard to case, and short names too;
    // only a name of exactly the form that Create makes, marked as Create
    // marks it, is one of ours: a file of the user's under the prefix, or
    // one made or copied under such a name, has not that attribute word.
    if (!IsPendingName(fd.cFileName, prefix)) continue;
    if ((fd.dwFileAttributes & kPendingMark) != kPendingMark) continue;
    // A run that is writing the file holds it with share mode 0, so this
    // open fails; one that was killed holds nothing any more. The removal
    // goes through the handle, so it is the file that was opened here that
    // goes, whatever happens to the name meanwhile.
    HANDLE h = ::CreateFileW((base + fd.cFileName).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        (info.dwFileAttributes & kPendingMark) == kPendingMark && RemoveOpen(h))
      ++removed;
    ::CloseHandle(h);
  } while (::FindNextFileW(find, &fd));
  ::FindClose(find);
  return removed;
}

PendingFile PendingFile::Create(const Folder& folder) {
  if (!folder.handle_.valid()) return Refused(Step::Create, ERROR_INVALID_HANDLE);
  if (fault::Fails(fault::Op::OpenWrite, folder.path())) return Refused(Step::Create, InjectedError());
  // Windows has no file without a name: the file takes a hidden name of its
  // own, made with CREATE_NEW and share mode 0, so that it is born held
  // and no other run can open (or remove) it while it is written.
  static std::atomic<unsigned long long> sequence{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    char name[96];
    std::snprintf(name, sizeof name, "%s%lu-%llu-%llx", kPendingPrefix,
                  static_cast<unsigned long>(::GetCurrentProcessId()), ++sequence,
                  static_cast<unsigned long long>(now.QuadPart) & 0xFFFFFFFFull);
    std::wstring wname;
    ToWide(name, &wname);
    const std::wstring full = InFolder(folder.handle_.get(), wname);
    if (full.empty()) return Refused(Step::Create, LastError());
    HANDLE h = ::CreateFileW(full.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, kPendingMark,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const int error = LastError();
      if (error == ERROR_FILE_EXISTS) continue;
      return Refused(Step::Create, error);
    }
    return PendingFile(OwnedHandle(h), &folder, name);
  }
  return Refused(Step::Create, ERROR_FILE_EXISTS);
}

bool PendingFile::WriteExact(const void* buffer, size_t n) {
  if (!handle_.valid()) return false;
  if (n > 0 && fault::Fails(fault::Op::Write)) return Failed(Step::Write, InjectedError());
  HANDLE h = handle_.get();
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (n > 0) {
    const DWORD want = static_cast<DWORD>(n < kMaxTransfer ? n : kMaxTransfer);
    DWORD put = 0;
    const BOOL ok = ::WriteFile(h, p, want, &put, nullptr);
    if (!ok || put == 0) return Failed(Step::Write, ok ? 0 : LastError());
    p += put;
    n -= put;
  }
  return true;
}

// All three times are set: Windows keeps the creation time of a file.
bool PendingFile::SetTimes(const FileTime& creation, const FileTime& lastAccess,
                           const FileTime& lastWrite) {
  if (!handle_.valid()) return false;
  if (fault::Fails(fault::Op::SetTimes)) return Failed(Step::Times, InjectedError());
  const FILETIME c = ToFiletime(creation), a = ToFiletime(lastAccess), w = ToFiletime(lastWrite);
  if (!::SetFileTime(handle_.get(), &c, &a, &w)) return Failed(Step::Times, LastError());
  return true;
}

PendingFile::Placed PendingFile::Place(const std::string& name) {
  std::wstring wname;
  if (!handle_.valid() || !folder_) return Failed(Placed::Failed, ERROR_INVALID_HANDLE);
  if (!WideName(name, &wname)) {
    // A ':' would name a stream of another file, which Windows names
    // refuse; a separator or a name of dots is no file name at all.
    return Failed(!name.empty() && name.find_first_of("\\/") == std::string::npos &&
                          name.find(':') != std::string::npos
                      ? Placed::NameRefused
                      : Placed::Failed,
                  ERROR_INVALID_NAME);
  }
  if (fault::Fails(fault::Op::Place, folder_->path() + "\\" + name))
    return Failed(errno == EEXIST ? Placed::NameTaken : Placed::Failed, InjectedError());
  HANDLE h = handle_.get();
  const std::wstring target = InFolder(folder_->handle_.get(), wname);
  if (target.empty()) return Failed(Placed::Failed, LastError());
  // The copy is to look like any new file once it has its name.
  if (!SetAttributesOf(h, FILE_ATTRIBUTE_ARCHIVE)) return Failed(Placed::Failed, LastError());
  // The rename is made on the open handle (MoveFileEx would have to open
  // the file again, which its share mode refuses), and never replaces.
  const std::wstring nt = NtForm(target);
  const size_t bytes = nt.size() * sizeof(wchar_t);
  std::string block(sizeof(FILE_RENAME_INFO) + bytes, '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(block.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, nt.data(), bytes);
  if (!::SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(block.size()))) {
    const DWORD err = ::GetLastError();
    SetAttributesOf(h, kPendingMark);
    const int code = static_cast<int>(err);
    if (err == ERROR_INVALID_NAME) return Failed(Placed::NameRefused, code);
    return Failed(
        err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS ? Placed::NameTaken : Placed::Failed,
        code);
  }
  hiddenName_.clear();
  handle_.Close();
  return Placed::Done;
}

void PendingFile::Discard() {
  if (!handle_.valid()) return;
  const bool marked = RemoveOpen(handle_.get());
  handle_.Close();
  if (!marked && folder_ && !hiddenName_.empty()) {
    std::wstring wname;
    if (ToWide(hiddenName_, &wname)) {
      const std::wstring full = InFolder(folder_->handle_.get(), wname);
      if (!full.empty()) ::DeleteFileW(full.c_str());
    }
  }
  hiddenName_.clear();
}

// --- Reading ahead of the walk: Windows reads ahead within a file by
// itself, and a second listing gains nothing worth its handles here, so the
// hint is not offered.

std::optional<ReadAhead> ReadAhead::OpenCurrent(int) { return std::nullopt; }

bool ReadAhead::Next(std::string&, bool&) { return false; }

void ReadAhead::Hint(const std::string&) {}

void ReadAhead::Pause() {}

void ReadAhead::Drain() {}

uint64_t ReadAheadWorkerLookups() { return 0; }

void SetReadAheadSampling(bool) {}

// --- The copy from an open file into a pending file. CopyFileEx works on
// paths and would go around the pending file, so the bytes go through a
// buffer of a bounded size.
bool PendingFile::CopyFrom(File& source, int64_t n) {
  if (!handle_.valid() || !source.valid() || n < 0) return false;
  // A failure of the source's side is the source's, of the copy's side
  // this file's.
  if (n > 0 && fault::Fails(fault::Op::Read)) return source.Failed(Step::Read, InjectedError());
  if (n > 0 && fault::Fails(fault::Op::Write)) return Failed(Step::Write, InjectedError());
  uint64_t left = static_cast<uint64_t>(n);
  if (left == 0) return true;
  constexpr size_t kPiece = size_t{1} << 20;
  const size_t size = left < kPiece ? static_cast<size_t>(left) : kPiece;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
  if (!buffer) return Failed(Step::Write, ERROR_NOT_ENOUGH_MEMORY);
  const HANDLE in = source.handle_.get();
  const HANDLE out = handle_.get();
  while (left > 0) {
    const DWORD want = static_cast<DWORD>(left < size ? left : size);
    DWORD got = 0;
    const BOOL read = ::ReadFile(in, buffer.get(), want, &got, nullptr);
    if (!read || got == 0) return source.Failed(Step::Read, read ? 0 : LastError());
    const uint8_t* p = buffer.get();
    DWORD rest = got;
    while (rest > 0) {
      DWORD put = 0;
      const BOOL written = ::WriteFile(out, p, rest, &put, nullptr);
      if (!written || put == 0) return Failed(Step::Write, written ? 0 : LastError());
      p += put;
      rest -= put;
    }
    left -= got;
  }
  return true;
}

}  // namespace qv::fs
