// The file-system layer over POSIX (Linux).

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"

namespace qv::fs {

namespace {

// Reads and writes are split into pieces no larger than this, which every
// system call accepts whatever the file's size.
constexpr size_t kMaxTransfer = size_t{1} << 30;

FileTime FromTimespec(const struct timespec& ts) {
  return FileTimeFromUnix(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec));
}

struct timespec ToTimespec(const FileTime& ft) {
  int64_t s;
  uint32_t ns;
  FileTimeToUnix(ft, &s, &ns);
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = static_cast<long>(ns);
  return ts;
}

// The attribute word that Samba and Wine keep for Windows programs, as the
// text "0x..." in the extended attribute user.DOSATTRIB. `path` is resolved
// against the current folder (listings are always of the current folder).
bool ReadDosAttrib(const char* path, bool followLink, uint32_t* out) {
  char buf[64];
  const ssize_t n = followLink ? getxattr(path, "user.DOSATTRIB", buf, sizeof buf - 1)
                               : lgetxattr(path, "user.DOSATTRIB", buf, sizeof buf - 1);
  if (n < 3) return false;
  buf[n] = '\0';
  if (buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(buf + 2, &end, 16);
  if (errno != 0 || end == buf + 2 || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Fills the entry from an lstat result of `path` (resolved against `dirfd`);
// follows a link to see what it leads to. `name` is the last component.
void FillEntry(int dirfd, const char* path, const std::string& name,
               const struct stat& lst, DirEntry& e) {
  struct stat st = lst;
  const bool isLink = S_ISLNK(lst.st_mode);
  if (isLink && fstatat(dirfd, path, &st, 0) != 0) {
    e.kind = DirEntry::Kind::Other;
  } else if (S_ISDIR(st.st_mode)) {
    // A link to a folder is never walked: a cycle of links would never end.
    e.kind = isLink ? DirEntry::Kind::Other : DirEntry::Kind::Folder;
  } else if (S_ISREG(st.st_mode)) {
    e.kind = DirEntry::Kind::File;
  } else {
    e.kind = DirEntry::Kind::Other;
  }
  e.size = static_cast<int64_t>(st.st_size);
  e.lastWrite = FromTimespec(st.st_mtim);

  uint32_t attr = 0;
  if (e.kind == DirEntry::Kind::Folder) attr |= kAttrDirectory;
  else attr |= kAttrArchive;
  if (!(st.st_mode & S_IWUSR)) attr |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') attr |= kAttrHidden;
  uint32_t dos;
  if (e.kind != DirEntry::Kind::Other && ReadDosAttrib(path, isLink, &dos)) {
    // The stored word stands as it is, except that the folder bit always
    // tells the truth: a file must never be walked or a folder opened.
    attr = (dos & ~uint32_t{kAttrDirectory}) |
           (e.kind == DirEntry::Kind::Folder ? uint32_t{kAttrDirectory} : 0u);
  }
  e.attributes = attr;
}

// Turns away a second opener. The kernel refuses a write lease while the
// file is open anywhere else; where a file system has no leases, an
// exclusive advisory lock keeps out the openers that lock too.
bool TakeExclusive(int fd) {
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return true;
  if (errno == EAGAIN || errno == EBUSY) return false;
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool IsRegular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Opens a path that is longer than the system takes at once, through its
// folders one at a time. The walker records folders of any depth, so the
// path of a twin in the index can be such a path.
int OpenLongPath(const std::string& path, int flags) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const bool absolute = path[0] == '/';
  int dir = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  size_t pos = absolute ? 1 : 0;
  while (dir >= 0 && pos < slash) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos || next > slash) next = slash;
    if (next > pos) {
      const std::string part = path.substr(pos, next - pos);
      const int sub = openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      close(dir);
      dir = sub;
    }
    pos = next + 1;
  }
  if (dir < 0) return -1;
  const int fd = openat(dir, path.c_str() + slash + 1, flags);
  const int saved = errno;
  close(dir);
  errno = saved;
  return fd;
}

int OpenReadNoShare(const std::string& path) {
  // O_NONBLOCK makes an open of a file that another process holds under a
  // lease fail at once instead of waiting for the lease to break; reads of
  // regular files do not notice it. O_NOATIME keeps the source's access
  // time, where the system allows it.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  auto openOnce = [&path](int f) {
    const int fd = open(path.c_str(), f);
    return fd < 0 && errno == ENAMETOOLONG ? OpenLongPath(path, f) : fd;
  };
  int fd = openOnce(flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = openOnce(flags);
  return fd;
}

}  // namespace

std::optional<std::string> GetCurrentDirectory() {
  if (fault::Fails(fault::Op::QueryFolder)) return std::nullopt;
  char* p = getcwd(nullptr, 0);
  if (!p) return std::nullopt;
  std::string s(p);
  std::free(p);
  return s;
}

bool SetCurrentDirectory(const std::string& path) {
  if (path.empty() || fault::Fails(fault::Op::ChangeFolder, path)) return false;
  if (chdir(path.c_str()) == 0) return true;
  if (errno != ENAMETOOLONG) return false;
  // A path longer than the system takes at once is entered one folder at a
  // time; on failure the starting folder is made current again.
  auto saved = SavedFolder::Capture();
  if (!saved) return false;
  size_t pos = 0;
  if (path[0] == '/') {
    if (chdir("/") != 0) return false;
    pos = 1;
  }
  while (pos < path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    if (next > pos) {
      const std::string part = path.substr(pos, next - pos);
      if (chdir(part.c_str()) != 0) {
        saved->Restore();
        return false;
      }
    }
    pos = next + 1;
  }
  return true;
}

size_t CurrentDirectoryQueryLimit() { return PATH_MAX; }

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string ResolveAgainst(std::string_view base, std::string_view path) {
  if (IsAbsolutePath(path) || base.empty()) return std::string(path);
  std::string s(base);
  if (s.back() != '/') s += '/';
  s += path;
  return s;
}

std::optional<FileId> IdentifyFolder(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<SavedFolder> SavedFolder::Capture() {
  const int fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return SavedFolder(fd);
}

SavedFolder::SavedFolder(SavedFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

SavedFolder& SavedFolder::operator=(SavedFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

SavedFolder::~SavedFolder() {
  if (fd_ >= 0) close(fd_);
}

bool SavedFolder::Restore() const { return fd_ >= 0 && fchdir(fd_) == 0; }

uint32_t GetFileAttributes(const std::string& path) {
  auto e = Describe(path);
  return e ? e->attributes : kInvalidAttributes;
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  if (fault::Fails(fault::Op::QueryAttributes, path)) return false;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st;
  if (fault::Fails(fault::Op::QueryAttributes, path)) return false;
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& path) {
  if (fault::Fails(fault::Op::CreateFolder, path)) return false;
  return !path.empty() && mkdir(path.c_str(), 0777) == 0;
}

std::optional<DirListing> DirListing::OpenCurrent() {
  if (fault::Fails(fault::Op::OpenListing)) return std::nullopt;
  DIR* d = opendir(".");
  if (!d) return std::nullopt;
  return DirListing(d);
}

DirListing::DirListing(DirListing&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }

DirListing& DirListing::operator=(DirListing&& other) noexcept {
  if (this != &other) {
    if (dir_) closedir(static_cast<DIR*>(dir_));
    dir_ = other.dir_;
    other.dir_ = nullptr;
  }
  return *this;
}

DirListing::~DirListing() {
  if (dir_) closedir(static_cast<DIR*>(dir_));
}

bool DirListing::Next(DirEntry& entry) {
  DIR* d = static_cast<DIR*>(dir_);
  for (;;) {
    errno = 0;
    struct dirent* de = readdir(d);
    if (!de) return false;
    entry.name.assign(de->d_name);
    struct stat lst;
    if (fault::Fails(fault::Op::QueryAttributes, entry.name) ||
        fstatat(dirfd(d), de->d_name, &lst, AT_SYMLINK_NOFOLLOW) != 0) {
      // The entry went away between the listing and the query.
      entry.kind = DirEntry::Kind::Other;
      entry.attributes = kAttrNormal;
      entry.size = 0;
      entry.lastWrite = FileTime{};
      return true;
    }
    FillEntry(dirfd(d), de->d_name, entry.name, lst, entry);
    return true;
  }
}

std::optional<DirEntry> Describe(const std::string& path) {
  struct stat lst;
  if (path.empty() || fault::Fails(fault::Op::QueryAttributes, path) ||
      lstat(path.c_str(), &lst) != 0)
    return std::nullopt;
  DirEntry e;
  const size_t slash = path.find_last_of('/');
  e.name = slash == std::string::npos ? path : path.substr(slash + 1);
  FillEntry(AT_FDCWD, path.c_str(), e.name, lst, e);
  return e;
}

File File::Open(const std::string& path, Mode mode, bool* created) {
  if (created) *created = false;
  if (path.empty()) return File();
  if (fault::Fails(mode == Mode::ReadExisting ? fault::Op::OpenRead : fault::Op::OpenWrite,
                   path))
    return File();
  if (mode == Mode::ReadExisting) {
    const int fd = OpenReadNoShare(path);
    if (fd < 0) return File();
    // The file is made ours first and measured after, so that the length
    // read here is the one that the reads will find.
    struct stat st;
    if (!TakeExclusive(fd) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return File();
    }
    return File(fd, static_cast<int64_t>(st.st_size));
  }
  const int base = O_RDWR | O_CLOEXEC | O_NONBLOCK;
  int fd = open(path.c_str(), base | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    if (created) *created = true;
    TakeExclusive(fd);
    return File(fd);
  }
  if (errno != EEXIST) return File();
  // An existing file is emptied and reused, but never through a link: the
  // copy must not land outside the destination folder.
  fd = open(path.c_str(), base | O_NOFOLLOW);
  if (fd < 0) return File();
  if (!IsRegular(fd) || !TakeExclusive(fd) || ftruncate(fd, 0) != 0) {
    close(fd);
    return File();
  }
  return File(fd);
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
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool File::ReadExact(void* buffer, size_t n) {
  if (n > 0 && fault::Fails(fault::Op::Read)) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    const ssize_t r = read(fd_, p, n < kMaxTransfer ? n : kMaxTransfer);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool File::WriteExact(const void* buffer, size_t n) {
  if (n > 0 && fault::Fails(fault::Op::Write)) return false;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (n > 0) {
    const ssize_t w = write(fd_, p, n < kMaxTransfer ? n : kMaxTransfer);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool File::GetTimes(FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) const {
  struct statx sx;
  if (fd_ < 0 || fault::Fails(fault::Op::GetTimes) ||
      statx(fd_, "", AT_EMPTY_PATH, STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx) != 0)
    return false;
  auto conv = [](const struct statx_timestamp& t) {
    return FileTimeFromUnix(t.tv_sec, t.tv_nsec);
  };
  *lastAccess = conv(sx.stx_atime);
  *lastWrite = conv(sx.stx_mtime);
  *creation = (sx.stx_mask & STATX_BTIME) ? conv(sx.stx_btime) : *lastWrite;
  return true;
}

bool File::SetTimes(const FileTime&, const FileTime& lastAccess, const FileTime& lastWrite) {
  const struct timespec ts[2] = {ToTimespec(lastAccess), ToTimespec(lastWrite)};
  return fd_ >= 0 && !fault::Fails(fault::Op::SetTimes) && futimens(fd_, ts) == 0;
}

bool File::Close() {
  openSize_ = -1;
  if (fd_ < 0) return true;
  const int r = close(fd_);
  fd_ = -1;
  return r == 0;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

Buffer::Buffer(size_t size) : size_(size) {
  data_.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  if (!data_) throw Error::OutOfMemory();
}

Buffer ReadWholeFile(const std::string& name) {
  File f = File::Open(name, File::Mode::ReadExisting);
  if (!f.valid()) throw Error::FileOpen(name);
  const int64_t size = f.Size();
  if (size < 0) throw Error::ReadShort();
  Buffer buf(static_cast<size_t>(size));
  if (!f.ReadExact(buf.data(), buf.size())) throw Error::ReadShort();
  return buf;
}

}  // namespace qv::fs
