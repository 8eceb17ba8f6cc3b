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

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/win32/wide_path.h"

namespace qv::fs {

namespace {

using win32::ToSystemPath;
using win32::ToWide;
using win32::ToNarrow;

// Reads and writes are split into pieces no larger than this, which ReadFile
// and WriteFile take whatever the file's size.
constexpr size_t kMaxTransfer = size_t{1} << 30;

HANDLE AsHandle(int fd) { return LongToHandle(fd); }
// Kernel handles hold 32 significant bits on every Windows (documented, so
// that 32- and 64-bit processes can pass them to each other); they fit the
// int of the portable header.
int AsFd(HANDLE h) { return HandleToLong(h); }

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

// The saved folders of this process: SavedFolder holds the key of its
// entry. Windows has no handle that can be made the current folder, so the
// folder is kept by its full wide path, which no length limit stops.
struct SavedFolders {
  std::mutex mutex;
  std::map<int, std::wstring> paths;
  int next = 0;
};
SavedFolders& Saved() {
  static SavedFolders s;
  return s;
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

struct FindState {
  HANDLE handle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW pending{};
  bool hasPending = false;
};

}  // namespace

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
  const bool ok = ::GetFileInformationByHandle(h, &info) &&
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<SavedFolder> SavedFolder::Capture() {
  std::wstring w = CurrentDirectoryW();
  if (w.empty()) return std::nullopt;
  SavedFolders& s = Saved();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Keys stay non-negative, which the handle test of the header expects.
  int key = s.next;
  while (s.paths.count(key)) key = (key + 1) & 0x7FFFFFFF;
  s.next = (key + 1) & 0x7FFFFFFF;
  s.paths.emplace(key, std::move(w));
  return SavedFolder(key);
}

SavedFolder::SavedFolder(SavedFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

namespace {
void Forget(int key) {
  if (key < 0) return;
  SavedFolders& s = Saved();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.paths.erase(key);
}
}  // namespace

SavedFolder& SavedFolder::operator=(SavedFolder&& other) noexcept {
  if (this != &other) {
    Forget(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

SavedFolder::~SavedFolder() { Forget(fd_); }

bool SavedFolder::Restore() const {
  if (fd_ < 0) return false;
  std::wstring w;
  {
    SavedFolders& s = Saved();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.paths.find(fd_);
    if (it == s.paths.end()) return false;
    w = it->second;
  }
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

bool FileExists(const std::string& path) {
  const DWORD a = QueryAttributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateDir(const std::string& path) {
  if (fault::Fails(fault::Op::CreateFolder, path)) return false;
  std::wstring w;
  if (path.empty() || !ToWide(path, &w)) return false;
  return ::CreateDirectoryW(ToSystemPath(w).c_str(), nullptr) != 0;
}

std::optional<DirListing> DirListing::OpenCurrent() {
  if (fault::Fails(fault::Op::OpenListing)) return std::nullopt;
  auto* st = new (std::nothrow) FindState;
  if (!st) return std::nullopt;
  // "*.*" matches every name, those without a dot too, as on every Windows.
  st->handle = ::FindFirstFileW(L"*.*", &st->pending);
  if (st->handle == INVALID_HANDLE_VALUE) {
    // An empty folder has "." and ".." at least, except at a drive's root,
    // where "no file" is an empty listing, not a failure.
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_NO_MORE_FILES) {
      delete st;
      return std::nullopt;
    }
  } else {
    st->hasPending = true;
  }
  return DirListing(st);
}

DirListing::DirListing(DirListing&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }

DirListing& DirListing::operator=(DirListing&& other) noexcept {
  if (this != &other) {
    this->~DirListing();
    dir_ = other.dir_;
    other.dir_ = nullptr;
  }
  return *this;
}

DirListing::~DirListing() {
  auto* st = static_cast<FindState*>(dir_);
  if (!st) return;
  if (st->handle != INVALID_HANDLE_VALUE) ::FindClose(st->handle);
  delete st;
  dir_ = nullptr;
}

bool DirListing::Next(DirEntry& entry) {
  auto* st = static_cast<FindState*>(dir_);
  if (!st || st->handle == INVALID_HANDLE_VALUE) return false;
  if (!st->hasPending && !::FindNextFileW(st->handle, &st->pending)) return false;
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
  e.size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                data.nFileSizeLow);
  e.lastWrite = FromFiletime(data.ftLastWriteTime);
  return e;
}

File File::Open(const std::string& path, Mode mode, bool* created) {
  if (created) *created = false;
  if (path.empty()) return File();
  if (fault::Fails(mode == Mode::ReadExisting ? fault::Op::OpenRead : fault::Op::OpenWrite,
                   path))
    return File();
  std::wstring w;
  if (!ToWide(path, &w)) return File();
  const std::wstring sys = ToSystemPath(w);
  // Share mode 0: no other open of the file succeeds while this one lasts,
  // in this process or another.
  if (mode == Mode::ReadExisting) {
    HANDLE h = ::CreateFileW(sys.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return File();
    LARGE_INTEGER size{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size)) {
      ::CloseHandle(h);
      return File();
    }
    return File(AsFd(h), static_cast<int64_t>(size.QuadPart));
  }
  HANDLE h = ::CreateFileW(sys.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    if (created) *created = true;
    return File(AsFd(h));
  }
  if (::GetLastError() != ERROR_FILE_EXISTS) return File();
  // An existing file is emptied and reused, but never through a link: the
  // copy must not land outside the destination folder.
  h = ::CreateFileW(sys.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return File();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      !::SetEndOfFile(h)) {
    ::CloseHandle(h);
    return File();
  }
  return File(AsFd(h));
}

File::File(File&& other) noexcept : fd_(other.fd_), openSize_(other.openSize_) {
  other.fd_ = -1;
  other.openSize_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    openSize_ = other.openSize_;
    other.fd_ = -1;
    other.openSize_ = -1;
  }
  return *this;
}

File::~File() { Close(); }

int64_t File::Size() const {
  if (fd_ >= 0 && openSize_ >= 0) return openSize_;
  LARGE_INTEGER size{};
  if (fd_ < 0 || !::GetFileSizeEx(AsHandle(fd_), &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

bool File::ReadExact(void* buffer, size_t n) {
  if (n > 0 && fault::Fails(fault::Op::Read)) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    const DWORD want = static_cast<DWORD>(n < kMaxTransfer ? n : kMaxTransfer);
    DWORD got = 0;
    if (!::ReadFile(AsHandle(fd_), p, want, &got, nullptr) || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

bool File::ReadAt(uint64_t offset, void* buffer, size_t n) {
  if (fd_ < 0) return false;
  if (n > 0 && fault::Fails(fault::Op::Read)) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    // The offset goes with each read, so the file position that ReadExact
    // reads from is left where it was.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = static_cast<DWORD>(n < kMaxTransfer ? n : kMaxTransfer);
    DWORD got = 0;
    if (!::ReadFile(AsHandle(fd_), p, want, &got, &at) || got == 0) return false;
    p += got;
    n -= got;
    offset += got;
  }
  return true;
}

// The open denies sharing, so no one writes to the file while it is open:
// the version now is the version that the open found.
FileVersion File::OpenVersion() const {
  if (fd_ < 0 || openSize_ < 0) return FileVersion{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(AsHandle(fd_), FileBasicInfo, &basic, sizeof basic))
    return FileVersion{};
  return FileVersion{openSize_, basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
}

bool File::WriteExact(const void* buffer, size_t n) {
  if (n > 0 && fault::Fails(fault::Op::Write)) return false;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (n > 0) {
    const DWORD want = static_cast<DWORD>(n < kMaxTransfer ? n : kMaxTransfer);
    DWORD put = 0;
    if (!::WriteFile(AsHandle(fd_), p, want, &put, nullptr) || put == 0) return false;
    p += put;
    n -= put;
  }
  return true;
}

bool File::GetTimes(FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) const {
  FILETIME c{}, a{}, w{};
  if (fd_ < 0 || fault::Fails(fault::Op::GetTimes) || !::GetFileTime(AsHandle(fd_), &c, &a, &w))
    return false;
  *creation = FromFiletime(c);
  *lastAccess = FromFiletime(a);
  *lastWrite = FromFiletime(w);
  return true;
}

// All three times are set: Windows keeps the creation time of a file.
bool File::SetTimes(const FileTime& creation, const FileTime& lastAccess,
                    const FileTime& lastWrite) {
  if (fd_ < 0 || fault::Fails(fault::Op::SetTimes)) return false;
  const FILETIME c = ToFiletime(creation), a = ToFiletime(lastAccess), w = ToFiletime(lastWrite);
  return ::SetFileTime(AsHandle(fd_), &c, &a, &w) != 0;
}

bool File::Close() {
  openSize_ = -1;
  if (fd_ < 0) return true;
  const BOOL ok = ::CloseHandle(AsHandle(fd_));
  fd_ = -1;
  return ok != 0;
}

// The freedesktop.org attributes have no place on Windows file systems: the
// request is refused, and the copy is kept without them.
bool PendingFile::SetExtendedAttribute(const std::string&, std::string_view) { return false; }

bool RemoveFile(const std::string& path) {
  std::wstring w;
  return !path.empty() && ToWide(path, &w) && ::DeleteFileW(ToSystemPath(w).c_str()) != 0;
}

Buffer::Buffer(size_t size) : size_(size) {
  data_.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  if (!data_) throw Error::OutOfMemory();
}

Buffer ReadWholeFile(const std::string& name) {
  File f = File::Open(name, File::Mode::ReadExisting);
  if (!f.valid()) throw Error::FileOpen(name);
  const int64_t size = f.Size();
  if (size < 0) throw Error::ReadShort();
  if (static_cast<uint64_t>(size) > SIZE_MAX) throw Error::OutOfMemory();
  Buffer buf(static_cast<size_t>(size));
  if (!f.ReadExact(buf.data(), buf.size())) throw Error::ReadShort();
  return buf;
}

// --- Reading ahead of the walk: Windows reads ahead within a file by
// itself, and a second listing gains nothing worth its handles here, so the
// hint is not offered.

std::optional<ReadAhead> ReadAhead::OpenCurrent() { return std::nullopt; }

ReadAhead::ReadAhead(ReadAhead&& other) noexcept
    : dir_(other.dir_),
      pausedAt_(other.pausedAt_),
      cachedInARow_(other.cachedInARow_),
      toPassOver_(other.toPassOver_) {
  other.dir_ = nullptr;
}

ReadAhead& ReadAhead::operator=(ReadAhead&& other) noexcept {
  dir_ = other.dir_;
  pausedAt_ = other.pausedAt_;
  cachedInARow_ = other.cachedInARow_;
  toPassOver_ = other.toPassOver_;
  other.dir_ = nullptr;
  return *this;
}

ReadAhead::~ReadAhead() = default;

bool ReadAhead::Next(std::string&, bool&) { return false; }

void ReadAhead::Hint(const std::string&) {}

void ReadAhead::Pause() {}

// --- The copy from an open file into a pending file. CopyFileEx works on
// paths and would go around the pending file, so the bytes go through a
// buffer of a bounded size.
bool PendingFile::CopyFrom(File& source, int64_t n) {
  if (handle_ < 0 || !source.valid() || n < 0) return false;
  if (n > 0 && (fault::Fails(fault::Op::Read) || fault::Fails(fault::Op::Write))) return false;
  uint64_t left = static_cast<uint64_t>(n);
  if (left == 0) return true;
  constexpr size_t kPiece = size_t{1} << 20;
  const size_t size = left < kPiece ? static_cast<size_t>(left) : kPiece;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
  if (!buffer) return false;
  const HANDLE in = AsHandle(source.fd_);
  const HANDLE out = reinterpret_cast<HANDLE>(handle_);
  while (left > 0) {
    const DWORD want = static_cast<DWORD>(left < size ? left : size);
    DWORD got = 0;
    if (!::ReadFile(in, buffer.get(), want, &got, nullptr) || got == 0) return false;
    const uint8_t* p = buffer.get();
    DWORD rest = got;
    while (rest > 0) {
      DWORD put = 0;
      if (!::WriteFile(out, p, rest, &put, nullptr) || put == 0) return false;
      p += put;
      rest -= put;
    }
    left -= got;
  }
  return true;
}

}  // namespace qv::fs
