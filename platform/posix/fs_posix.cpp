// The file-system layer over POSIX (Linux).

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/posix/listing.h"
#include "platform/posix/open_gate.h"

namespace qv::fs {

using posix::Gate;
using posix::TheGate;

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
void FillEntry(int dirfd, const char* path, const std::string& name, const struct stat& lst,
               DirEntry& e) {
  struct stat st = lst;
  const bool isLink = S_ISLNK(lst.st_mode);
  // A link whose target cannot be stated is neither a file nor a folder.
  const bool stated = !isLink || fstatat(dirfd, path, &st, 0) == 0;
  if (stated && S_ISDIR(st.st_mode)) {
    // A link to a folder is never walked: a cycle of links would never end.
    e.kind = isLink ? DirEntry::Kind::Other : DirEntry::Kind::Folder;
  } else if (stated && S_ISREG(st.st_mode)) {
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
// How a file is held: 0 not at all, else by a lease or by a lock.
enum : int { kHeldByLease = 1, kHeldByLock = 2 };

int TakeExclusive(int fd) {
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return kHeldByLease;
  if (errno == EAGAIN || errno == EBUSY) return 0;
  return flock(fd, LOCK_EX | LOCK_NB) == 0 ? kHeldByLock : 0;
}

// The files that File::Open holds, for the handler of SIGTSTP (a stop from
// the terminal, Ctrl-Z): a signal handler may take no lock, so they are
// kept in a fixed table of atomics. A run holds two at a time at most (a
// file and its twin); a file that finds no free place is held as before,
// without the stop giving it up.
struct HeldSlot {
  std::atomic<int> fd{-1};
  std::atomic<int> how{0};
};
constexpr int kHeldSlots = 16;
HeldSlot heldSlots[kHeldSlots];

void RememberHeld(int fd, int how) {
  for (HeldSlot& slot : heldSlots) {
    int free = -1;
    if (slot.fd.compare_exchange_strong(free, fd)) {
      slot.how.store(how);
      return;
    }
  }
}

void ForgetHeld(int fd) {
  for (HeldSlot& slot : heldSlots) {
    int mine = fd;
    if (slot.fd.load() == fd) {
      slot.how.store(0);
      slot.fd.compare_exchange_strong(mine, -1);
    }
  }
}

// SIGTSTP: the lease (or lock) of every held file is given up before the
// process stops, so that no other program's open waits on a stopped
// process; after SIGCONT it is taken again where it can be. The files stay
// open: a descriptor closed here could be given to another open of the
// process before the run reads from it again, and the run would read that
// file instead. Whatever another program did to a file meanwhile, the
// check of its version after the read (File::Unchanged) sees it, as it
// does for a file that could not be held at all.
void OnStopSignal(int) {
  const int saved = errno;
  for (HeldSlot& slot : heldSlots) {
    const int fd = slot.fd.load();
    if (fd < 0) continue;
    const int how = slot.how.load();
    if (how == kHeldByLease) (void)fcntl(fd, F_SETLEASE, F_UNLCK);
    else if (how == kHeldByLock) (void)flock(fd, LOCK_UN);
  }
  // The stop itself, as the default action makes it: with the default
  // action back, the signal raised again waits, blocked, until the mask
  // lets it through. A process that the system does not stop (an orphaned
  // process group) goes straight on.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, nullptr);
  raise(SIGTSTP);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
  // Continued.
  pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
  struct sigaction again {};
  again.sa_handler = OnStopSignal;
  sigemptyset(&again.sa_mask);
  again.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &again, nullptr);
  for (HeldSlot& slot : heldSlots) {
    const int fd = slot.fd.load();
    if (fd < 0) continue;
    const int how = slot.how.load();
    // Refused (someone opened the file meanwhile), the file is no longer
    // held; the version check after the read decides.
    if ((how == kHeldByLease && fcntl(fd, F_SETLEASE, F_WRLCK) != 0) ||
        (how == kHeldByLock && flock(fd, LOCK_EX | LOCK_NB) != 0))
      slot.how.store(0);
  }
  errno = saved;
}

int64_t Nanoseconds(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool WriteAll(int fd, const void* buffer, size_t n) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (n > 0) {
    const ssize_t w = write(fd, p, n < kMaxTransfer ? n : kMaxTransfer);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that takes nothing reports no error of its own.
      if (w == 0) errno = 0;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool SetFdTimes(int fd, const FileTime& lastAccess, const FileTime& lastWrite) {
  const struct timespec ts[2] = {ToTimespec(lastAccess), ToTimespec(lastWrite)};
  return futimens(fd, ts) == 0;
}

// Whether the name still leads to the very file open as fd.
bool NameIsFile(int dirfd, const std::string& name, int fd) {
  struct stat a, b;
  return fstatat(dirfd, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

// The extended attribute that marks a pending file with a hidden name while
// it is written; its value is that name. Create gives it and Place takes it
// away, so that no copy carries it, and a file that carries it under
// another name (copied by someone, say) is not taken for a leftover.
constexpr const char* kPendingMark = "user.quorvex.pending";

// True for a name of the form that PendingFile::Create makes: the prefix,
// a decimal number, '-', a decimal number, '-', a hexadecimal number, and
// nothing else.
bool IsPendingName(const char* name) {
  const size_t prefixLength = std::strlen(PendingFile::kPendingPrefix);
  if (std::strncmp(name, PendingFile::kPendingPrefix, prefixLength) != 0) return false;
  const char* p = name + prefixLength;
  auto digits = [&p](bool hex) {
    const char* start = p;
    while ((*p >= '0' && *p <= '9') || (hex && *p >= 'a' && *p <= 'f')) ++p;
    return p > start;
  };
  if (!digits(false) || *p++ != '-') return false;
  if (!digits(false) || *p++ != '-') return false;
  return digits(true) && *p == '\0';
}

// Whether the name still leads to the file that `st` describes.
bool NameIsThat(int dirfd, const std::string& name, const struct stat& st) {
  struct stat now;
  return fstatat(dirfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
         now.st_ino == st.st_ino;
}

// The ways of placing a file that a folder's file system was found to
// refuse (Folder::refused_).
enum : unsigned {
  kRefusesNoReplaceRename = 1,
  kRefusesLinks = 2,
};

// Blocks of this size that hold only zeros are left as holes.
constexpr size_t kHoleBlock = 4096;

bool AllZero(const uint8_t* p, size_t n) {
  // Word by word where the piece allows; most blocks of real data end the
  // test at their first bytes.
  size_t i = 0;
  for (; i < n && (reinterpret_cast<uintptr_t>(p + i) % sizeof(uint64_t)) != 0; ++i)
    if (p[i]) return false;
  for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if (w) return false;
  }
  for (; i < n; ++i)
    if (p[i]) return false;
  return true;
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

bool CloseNativeHandle(NativeHandle handle) noexcept { return close(handle) == 0; }

std::string SystemErrorText(int code) { return code == 0 ? std::string() : std::strerror(code); }

void ListingCloser::operator()(ListingState* state) const noexcept {
  closedir(state->dir);
  delete state;
}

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
  return SavedFolder(OwnedHandle(fd));
}

bool SavedFolder::Restore() const { return handle_.valid() && fchdir(handle_.get()) == 0; }

uint32_t GetFileAttributes(const std::string& path) {
  auto e = Describe(path);
  return e ? e->attributes : kInvalidAttributes;
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  if (fault::Fails(fault::Op::QueryAttributes, path)) return false;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HiddenFromChooser(const std::string&) { return false; }

bool CreateDir(const std::string& path) {
  if (fault::Fails(fault::Op::CreateFolder, path)) return false;
  return !path.empty() && mkdir(path.c_str(), 0777) == 0;
}

std::optional<DirListing> DirListing::OpenCurrent() {
  if (fault::Fails(fault::Op::OpenListing)) return std::nullopt;
  DIR* d = opendir(".");
  if (!d) return std::nullopt;
  OwnedListing state = OwnListing(d);
  if (!state) return std::nullopt;
  return DirListing(std::move(state));
}

bool DirListing::Next(DirEntry& entry) {
  DIR* d = state_->dir;
  for (;;) {
    errno = 0;
    struct dirent* de = readdir(d);
    if (!de) {
      // The end of a listing leaves errno as it was; a read error sets it.
      if (errno != 0) failed_ = true;
      return false;
    }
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
  if (path.empty() || fault::Fails(fault::Op::QueryAttributes, path) || lstat(path.c_str(), &lst) != 0)
    return std::nullopt;
  DirEntry e;
  const size_t slash = path.find_last_of('/');
  e.name = slash == std::string::npos ? path : path.substr(slash + 1);
  FillEntry(AT_FDCWD, path.c_str(), e.name, lst, e);
  return e;
}

std::optional<int64_t> FileLength(const std::string& path) {
  struct stat st;
  if (path.empty() || fault::Fails(fault::Op::QueryAttributes, path) || lstat(path.c_str(), &st) != 0)
    return std::nullopt;
  // A link stands for what it leads to, as in a listing.
  if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

namespace {

// Fewer 512-byte blocks than the length needs: the file may have holes.
// A file with all its bytes stored has none (the blocks of the file
// system's own records only add to the count).
bool MaybeSparse(const struct stat& st) { return st.st_blocks < (st.st_size + 511) / 512; }

}  // namespace

File File::Open(const std::string& path, Mode mode) {
  if (path.empty()) return Refused(Step::Open, EINVAL);
  if (fault::Fails(fault::Op::OpenRead, path)) return Refused(Step::Open, errno);
  if (mode == Mode::ReadShared) {
    // No lease: the program that holds the file keeps it, and writes on.
    const int fd = OpenReadNoShare(path);
    struct stat st;
    if (fd < 0) return Refused(Step::Open, errno);
    int error = 0;
    if (fstat(fd, &st) != 0) error = errno;
    else if (!S_ISREG(st.st_mode)) error = EINVAL;
    if (error != 0) {
      close(fd);
      return Refused(Step::Open, error);
    }
    File f(OwnedHandle(fd), static_cast<int64_t>(st.st_size));
    f.openWriteNs_ = Nanoseconds(st.st_mtim);
    f.openChangeNs_ = Nanoseconds(st.st_ctim);
    f.openMaybeSparse_ = MaybeSparse(st);
    return f;
  }
  if (mode != Mode::ReadExisting) return Refused(Step::Open, EINVAL);
  // No worker of the read-ahead opens the file from here on while it is
  // ours, and none of theirs makes the lease fail (see Gate).
  Gate& gate = TheGate();
  std::unique_lock<std::mutex> hold(gate.lock);
  // Workers open only under the lock, so the descriptors of theirs that the
  // lease can meet are among those counted now. They are counted before the
  // attempt, not after its refusal: a worker lets its descriptor go without
  // the lock, and one gone between the two would make a refusal that it
  // caused look like another program's.
  const bool workersHeldSome = gate.workerDescriptors.load() > 0;
  // A file that another thread of the run holds under another name (a hard
  // link, copied by a worker) is waited for until that thread has closed
  // it, as the run on one thread would have closed it first. Its lease
  // makes the open itself fail at once; a descriptor without a lease makes
  // the lease of this one fail.
  auto heldElsewhere = [&gate](const struct stat& s) { return gate.HeldElsewhere(s.st_dev, s.st_ino); };
  auto openWaitingForOwn = [&]() {
    int f = OpenReadNoShare(path);
    while (f < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int refused = errno;
      struct stat s;
      if (stat(path.c_str(), &s) != 0 || !heldElsewhere(s)) {
        errno = refused;
        break;
      }
      gate.closed.wait(hold, [&] { return !heldElsewhere(s); });
      f = OpenReadNoShare(path);
    }
    return f;
  };
  int fd = openWaitingForOwn();
  if (fd < 0) return Refused(Step::Open, errno);
  // The file is made ours first and measured after, so that the length
  // read here is the one that the reads will find.
  int exclusive = TakeExclusive(fd);
  if (!exclusive && workersHeldSome) {
    close(fd);
    gate.openWaiting.store(true);
    gate.released.wait(hold, [&gate] { return gate.workerDescriptors.load() == 0; });
    gate.openWaiting.store(false);
    fd = openWaitingForOwn();
    if (fd < 0) return Refused(Step::Open, errno);
    exclusive = TakeExclusive(fd);
  }
  for (struct stat own; !exclusive && fstat(fd, &own) == 0 && heldElsewhere(own);) {
    close(fd);
    gate.closed.wait(hold, [&] { return !heldElsewhere(own); });
    fd = openWaitingForOwn();
    if (fd < 0) return Refused(Step::Open, errno);
    exclusive = TakeExclusive(fd);
  }
  struct stat st;
  // Refused by another holder (the lease's EAGAIN, the lock's EWOULDBLOCK),
  // or not a plain file at all.
  int error = 0;
  if (!exclusive) error = errno != 0 ? errno : EAGAIN;
  else if (fstat(fd, &st) != 0) error = errno;
  else if (!S_ISREG(st.st_mode)) error = EINVAL;
  if (error != 0) {
    close(fd);
    return Refused(Step::Open, error);
  }
  try {
    gate.held.push_back(Gate::Held{fd, st.st_dev, st.st_ino, std::this_thread::get_id()});
  } catch (...) {
    close(fd);
    return Refused(Step::Open, ENOMEM);
  }
  RememberHeld(fd, exclusive);
  hold.unlock();
  File f(OwnedHandle(fd), static_cast<int64_t>(st.st_size));
  f.openWriteNs_ = Nanoseconds(st.st_mtim);
  f.openChangeNs_ = Nanoseconds(st.st_ctim);
  f.openMaybeSparse_ = MaybeSparse(st);
  return f;
}

bool File::Unchanged() const {
  struct stat st;
  if (!handle_.valid() || openSize_ < 0) return false;
  if (fstat(handle_.get(), &st) != 0) return Failed(Step::ChangedWhileRead, errno);
  if (static_cast<int64_t>(st.st_size) != openSize_ || Nanoseconds(st.st_mtim) != openWriteNs_ ||
      Nanoseconds(st.st_ctim) != openChangeNs_)
    return Failed(Step::ChangedWhileRead, 0);
  // A file that states no length at all may still have content: the files
  // of /proc and of some other kernel file systems are made as they are
  // read. Only an empty file is asked, so that no other file pays a read.
  if (openSize_ == 0) {
    char probe;
    ssize_t r;
    do {
      r = pread(handle_.get(), &probe, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r != 0) return Failed(Step::ChangedWhileRead, r < 0 ? errno : 0);
  }
  return true;
}

FileVersion File::OpenVersion() const {
  if (!handle_.valid() || openSize_ < 0) return FileVersion{};
  return FileVersion{openSize_, openWriteNs_, openChangeNs_};
}

int64_t File::Size() const {
  if (handle_.valid() && openSize_ >= 0) return openSize_;
  struct stat st;
  if (!handle_.valid() || fstat(handle_.get(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool File::ReadExact(void* buffer, size_t n) {
  if (n > 0 && fault::Fails(fault::Op::Read)) return Failed(Step::Read, errno);
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    const ssize_t r = read(handle_.get(), p, n < kMaxTransfer ? n : kMaxTransfer);
    if (r < 0 && errno == EINTR) continue;
    // An end before n bytes is a read cut short, which the system reports
    // as no error.
    if (r <= 0) return Failed(Step::Read, r < 0 ? errno : 0);
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool File::ReadAt(uint64_t offset, void* buffer, size_t n) {
  if (!handle_.valid()) return false;
  if (n > 0 && fault::Fails(fault::Op::Read)) return Failed(Step::Read, errno);
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    const ssize_t r =
        pread(handle_.get(), p, n < kMaxTransfer ? n : kMaxTransfer, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    // An end before n bytes is a read cut short, which the system reports
    // as no error.
    if (r <= 0) return Failed(Step::Read, r < 0 ? errno : 0);
    p += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

bool File::GetTimes(FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) const {
  if (!handle_.valid()) return false;
  struct statx sx;
  if (!fault::Fails(fault::Op::GetTimes) &&
      statx(handle_.get(), "", AT_EMPTY_PATH, STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx) == 0) {
    auto conv = [](const struct statx_timestamp& t) { return FileTimeFromUnix(t.tv_sec, t.tv_nsec); };
    *lastAccess = conv(sx.stx_atime);
    *lastWrite = conv(sx.stx_mtime);
    *creation = (sx.stx_mask & STATX_BTIME) ? conv(sx.stx_btime) : *lastWrite;
    return true;
  }
  // A sandbox may refuse the detailed query; the plain one has the two
  // times that this system can set.
  struct stat st;
  if (fstat(handle_.get(), &st) != 0) return Failed(Step::Times, errno);
  *lastAccess = FromTimespec(st.st_atim);
  *lastWrite = FromTimespec(st.st_mtim);
  *creation = *lastWrite;
  return true;
}

bool File::Close() {
  openSize_ = -1;
  if (!handle_.valid()) return true;
  Gate& gate = TheGate();
  std::lock_guard<std::mutex> hold(gate.lock);
  const int fd = handle_.get();
  std::erase_if(gate.held, [fd](const Gate::Held& h) { return h.fd == fd; });
  ForgetHeld(fd);
  gate.closed.notify_all();
  return handle_.Close();
}

// --- Folders held open, and pending files in them.

std::optional<Folder> Folder::Open(const std::string& path) {
  if (path.empty() || fault::Fails(fault::Op::OpenFolder, path)) return std::nullopt;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be entered but not listed can still be written into.
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENAMETOOLONG) fd = OpenLongPath(path + "/.", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return Folder(OwnedHandle(fd), path);
}

std::optional<FileId> Folder::Identity() const {
  struct stat st;
  if (!handle_.valid() || fstat(handle_.get(), &st) != 0) return std::nullopt;
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool Folder::FileExists(const std::string& name) const {
  if (!handle_.valid() || name.empty() || name.find('/') != std::string::npos) return false;
  // The subject is made only while the seam watches: the search for a free
  // name asks this for every candidate.
  if (fault::Watching() && fault::Fails(fault::Op::QueryAttributes, path_ + "/" + name)) return false;
  struct stat st;
  return fstatat(handle_.get(), name.c_str(), &st, 0) == 0 && !S_ISDIR(st.st_mode);
}

int Folder::RemoveAbandonedPending() const {
  if (!handle_.valid()) return 0;
  const int dirfd = handle_.get();
  const int listfd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listfd < 0) return 0;
  DIR* d = fdopendir(listfd);
  if (!d) {
    close(listfd);
    return 0;
  }
  int removed = 0;
  while (struct dirent* de = readdir(d)) {
    // Only a name that Create makes: no copy is ever stored under the
    // prefix, and a name of the user's own (".quorvex-pending-notes.jpg")
    // is no such name.
    if (!IsPendingName(de->d_name)) continue;
    const std::string name = de->d_name;
    const int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // A run that is writing the file holds its lock; one that was killed
    // holds nothing any more. The file must carry the mark that Create
    // gave it, under this very name: a file that someone made or copied
    // under such a name has none. The name is removed only while it still
    // leads to the file whose lock this holds.
    char mark[96];
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      const ssize_t n = fgetxattr(fd, kPendingMark, mark, sizeof mark);
      if (n >= 0 && std::string_view(mark, static_cast<size_t>(n)) == name &&
          NameIsFile(dirfd, name, fd) && unlinkat(dirfd, name.c_str(), 0) == 0)
        ++removed;
    }
    close(fd);
  }
  closedir(d);
  return removed;
}

PendingFile PendingFile::Create(const Folder& folder) {
  if (!folder.handle_.valid()) return Refused(Step::Create, EBADF);
  if (fault::Fails(fault::Op::OpenWrite, folder.path())) return Refused(Step::Create, errno);
  const int dirfd = folder.handle_.get();
  // A file without a name is the safest: nothing of it can ever be seen
  // under any name until it is linked in.
  // Linking it in takes either a privilege or /proc; without /proc, a
  // process without the privilege could write the file but never place it.
  static const bool canLink = access("/proc/self/fd", X_OK) == 0;
  if (!fault::Fails(fault::Op::CreateUnnamed, folder.path()) && canLink) {
    const int fd = openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) return PendingFile(OwnedHandle(fd), &folder, std::string());
  }
  // Where the file system has no such files, a hidden name of our own,
  // locked while it is written.
  static unsigned long long sequence = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[96];
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::snprintf(name, sizeof name, "%s%ld-%llu-%lx", kPendingPrefix, static_cast<long>(getpid()),
                  ++sequence, static_cast<unsigned long>(now.tv_nsec));
    const int fd = openat(dirfd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Refused(Step::Create, errno);
    }
    // Between the creation and the lock another run's clean-up may have
    // taken the file for abandoned; then it is gone, or about to be.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && NameIsFile(dirfd, name, fd)) {
      // The mark by which a later run knows the file for a leftover of this
      // program's. Where the file system keeps no extended attributes, the
      // file goes without: a leftover of it is then left in place, never
      // taken for one that may be someone else's.
      (void)fsetxattr(fd, kPendingMark, name, std::strlen(name), 0);
      return PendingFile(OwnedHandle(fd), &folder, name);
    }
    close(fd);
  }
  // Every name tried was taken, or went to another run's clean-up.
  return Refused(Step::Create, EEXIST);
}

bool PendingFile::WriteExact(const void* buffer, size_t n) {
  if (!handle_.valid()) return false;
  if (n > 0 && fault::Fails(fault::Op::Write)) return Failed(Step::Write, errno);
  const int fd = handle_.get();
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (n > 0) {
    // A run of whole blocks of zeros, at block boundaries of the file, is
    // passed over: the file system leaves a hole there where it can, and
    // gives zeros where it cannot.
    size_t zeros = 0;
    while (written_ % kHoleBlock == 0 && zeros + kHoleBlock <= n && AllZero(p + zeros, kHoleBlock))
      zeros += kHoleBlock;
    if (zeros > 0) {
      if (lseek(fd, static_cast<off_t>(zeros), SEEK_CUR) < 0) return Failed(Step::Write, errno);
      written_ += zeros;
      shortOfEnd_ = true;
      p += zeros;
      n -= zeros;
      continue;
    }
    // The data up to the next block of zeros, in one write.
    size_t data = std::min<size_t>(n, kHoleBlock - written_ % kHoleBlock);
    while (data + kHoleBlock <= n && !AllZero(p + data, kHoleBlock)) data += kHoleBlock;
    if (data + kHoleBlock > n) data = n;
    if (!WriteAll(fd, p, data)) return Failed(Step::Write, errno);
    written_ += data;
    shortOfEnd_ = false;
    p += data;
    n -= data;
  }
  return true;
}

bool PendingFile::Settle() {
  if (!shortOfEnd_) return true;
  if (ftruncate(handle_.get(), static_cast<off_t>(written_)) != 0) return false;
  shortOfEnd_ = false;
  return true;
}

namespace {

// Copies `left` bytes from where the positions of both files stand: inside
// the system while it copies between them (`kernel` turns false, for this
// and every later piece, once it refuses), else through a buffer. On
// failure, `failure` tells which side failed: the source's read or the
// copy's write (the copy inside the system counts as the write).
bool CopyRange(int in, int out, uint64_t left, bool& kernel, Failure& failure) {
  auto failed = [&failure](Step step, int code) {
    failure = Failure{step, code};
    return false;
  };
  while (kernel && left > 0) {
    const ssize_t c =
        copy_file_range(in, nullptr, out, nullptr, left < kMaxTransfer ? left : kMaxTransfer, 0);
    if (c > 0) {
      left -= static_cast<uint64_t>(c);
      continue;
    }
    if (c < 0 && errno == EINTR) continue;
    // The source ended early.
    if (c == 0) return failed(Step::Read, 0);
    // The system cannot copy between these two files (another file
    // system, an old kernel, a sandbox): the rest goes through a buffer,
    // from where the positions of both files stand.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM ||
        errno == EBADF) {
      kernel = false;
      break;
    }
    return failed(Step::Write, errno);
  }
  if (left == 0) return true;
  constexpr size_t kPiece = size_t{1} << 20;
  const size_t size = left < kPiece ? static_cast<size_t>(left) : kPiece;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
  if (!buffer) return failed(Step::Write, ENOMEM);
  while (left > 0) {
    const size_t want = left < size ? static_cast<size_t>(left) : size;
    const ssize_t r = read(in, buffer.get(), want);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return failed(Step::Read, r < 0 ? errno : 0);
    if (!WriteAll(out, buffer.get(), static_cast<size_t>(r))) return failed(Step::Write, errno);
    left -= static_cast<uint64_t>(r);
  }
  return true;
}

}  // namespace

bool PendingFile::CopyFrom(File& source, int64_t n) {
  if (!handle_.valid() || !source.valid() || n < 0) return false;
  // A failure of the source's side is the source's, of the copy's side
  // this file's.
  Failure failure;
  auto failed = [&](Step step, int code) {
    if (step == Step::Read) return source.Failed(step, code);
    return Failed(step, code);
  };
  auto rangeFailed = [&] { return failed(failure.step, failure.code); };
  if (n > 0 && fault::Fails(fault::Op::Read)) return failed(Step::Read, errno);
  if (n > 0 && fault::Fails(fault::Op::Write)) return failed(Step::Write, errno);
  const int in = source.handle_.get();
  const int out = handle_.get();
  if (n == 0) return true;
  bool kernel = !fault::Fails(fault::Op::KernelCopy);
  // A file without holes is copied from where its position stands, with
  // no look for its extents: the copy's end tells a source that ended
  // early, as the length check below does.
  if (!source.openMaybeSparse_) {
    if (!CopyRange(in, out, static_cast<uint64_t>(n), kernel, failure)) return rangeFailed();
    written_ += static_cast<uint64_t>(n);
    shortOfEnd_ = false;
    return true;
  }
  const off_t start = lseek(in, 0, SEEK_CUR);
  struct stat st;
  // A source shorter than the bytes asked for ended early; the holes
  // below are only the holes of what is there.
  if (start < 0) {
    if (!CopyRange(in, out, static_cast<uint64_t>(n), kernel, failure)) return rangeFailed();
    written_ += static_cast<uint64_t>(n);
    shortOfEnd_ = false;
    return true;
  }
  if (fstat(in, &st) != 0) return failed(Step::Read, errno);
  if (st.st_size < start + n) return failed(Step::Read, 0);
  const off_t end = start + n;
  // The source's data, extent by extent (SEEK_DATA, SEEK_HOLE); the holes
  // between them stay holes of the copy. Where the system cannot tell, the
  // whole range is one extent of data.
  for (off_t at = start; at < end;) {
    off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0) data = errno == ENXIO ? end : at;
    if (data > end) data = end;
    if (data > at) {
      if (lseek(out, data - at, SEEK_CUR) < 0) return failed(Step::Write, errno);
      written_ += static_cast<uint64_t>(data - at);
      shortOfEnd_ = true;
      at = data;
      continue;
    }
    off_t hole = lseek(in, at, SEEK_HOLE);
    if (hole < 0 || hole > end) hole = end;
    if (hole <= at) hole = end;
    if (lseek(in, at, SEEK_SET) != at) return failed(Step::Read, errno);
    if (!CopyRange(in, out, static_cast<uint64_t>(hole - at), kernel, failure)) return rangeFailed();
    written_ += static_cast<uint64_t>(hole - at);
    shortOfEnd_ = false;
    at = hole;
  }
  if (lseek(in, end, SEEK_SET) != end) return failed(Step::Read, errno);
  return true;
}

bool PendingFile::SetTimes(const FileTime&, const FileTime& lastAccess, const FileTime& lastWrite) {
  // The length comes first: making a hole at the end part of the file
  // would move its last-write time again.
  if (!handle_.valid()) return false;
  if (fault::Fails(fault::Op::SetTimes) || !Settle() ||
      !SetFdTimes(handle_.get(), lastAccess, lastWrite))
    return Failed(Step::Times, errno);
  return true;
}

bool PendingFile::SetExtendedAttribute(const std::string& name, std::string_view value) {
  return handle_.valid() && fsetxattr(handle_.get(), name.c_str(), value.data(), value.size(), 0) == 0;
}

PendingFile::Placed PendingFile::Place(const std::string& name) {
  if (!handle_.valid() || !folder_ || name.empty() || name.find('/') != std::string::npos)
    return Failed(Placed::Failed, EINVAL);
  const int fd = handle_.get();
  const int dirfd = folder_->handle_.get();
  if (fault::Watching() && fault::Fails(fault::Op::Place, folder_->path() + "/" + name))
    return Failed(errno == EEXIST ? Placed::NameTaken : Placed::Failed, errno);
  if (!Settle()) return Failed(Placed::Failed, errno);
  auto placed = [&] {
    // The copy carries no mark of a pending file (a run killed between the
    // rename and this leaves one whose value is no longer the file's name,
    // which is as good as none).
    if (!hiddenName_.empty()) (void)fremovexattr(fd, kPendingMark);
    hiddenName_.clear();
    handle_.Close();
    return Placed::Done;
  };
  auto failed = [this](int error) {
    return Failed(error == EEXIST ? Placed::NameTaken : Placed::Failed, error);
  };
  if (hiddenName_.empty()) {
    // Linking never replaces. The descriptor itself is linked where the
    // system lets this process do so, else its name under /proc.
    int r = linkat(fd, "", dirfd, name.c_str(), AT_EMPTY_PATH);
    if (r != 0 && (errno == ENOENT || errno == EPERM || errno == EACCES)) {
      char proc[64];
      std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
      r = linkat(AT_FDCWD, proc, dirfd, name.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (r == 0) return placed();
    return errno == EINVAL ? Failed(Placed::NameRefused, errno) : failed(errno);
  }
  // The copy workers place files into one folder at once: what the folder
  // was found to refuse is read and learnt under a lock.
  static std::mutex refusedLock;
  unsigned refused;
  {
    std::lock_guard<std::mutex> hold(refusedLock);
    refused = folder_->refused_;
  }
  // The rename that never replaces. EINVAL is what a file system without
  // it answers, and also what one answers for a name that it refuses;
  // which of the two it was is told by the next step, which takes no
  // flags.
  int renameError = 0;
  if (!(refused & kRefusesNoReplaceRename)) {
    if (renameat2(dirfd, hiddenName_.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) == 0)
      return placed();
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return failed(errno);
    renameError = errno;
  }
  // A second link, which never replaces either, then the hidden name goes.
  int linkError = 0;
  if (!(refused & kRefusesLinks)) {
    if (linkat(dirfd, hiddenName_.c_str(), dirfd, name.c_str(), 0) == 0) {
      if (renameError) {
        std::lock_guard<std::mutex> hold(refusedLock);
        folder_->refused_ |= kRefusesNoReplaceRename;
      }
      unlinkat(dirfd, hiddenName_.c_str(), 0);
      return placed();
    }
    if (errno == EINVAL) return Failed(Placed::NameRefused, errno);
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
      return failed(errno);
    linkError = errno;
  }
  // The last way (FAT and exFAT through FUSE have neither): the name is
  // reserved by a file created under it only if nothing stands there, and
  // the pending file is renamed over that reservation. A name that the file
  // system refuses fails here, as the create's EINVAL (EPERM through FUSE
  // FAT): the caller changes only a name that holds a character that such
  // file systems refuse, so a refusal for another cause stays a failure.
  const int reservation =
      openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (reservation < 0) {
    if (errno == EINVAL || errno == EPERM) return Failed(Placed::NameRefused, errno);
    return failed(errno);
  }
  std::unique_lock<std::mutex> learnt(refusedLock);
  if (renameError) folder_->refused_ |= kRefusesNoReplaceRename;
  if (linkError) folder_->refused_ |= kRefusesLinks;
  if (folder_->placementNote_.empty() && (renameError || linkError)) {
    std::string note = folder_->path() + ": the file system refuses";
    if (renameError)
      note += std::string(" the rename that never replaces (") + std::strerror(renameError) + ")";
    if (renameError && linkError) note += " and";
    if (linkError) note += std::string(" a second link (") + std::strerror(linkError) + ")";
    note += "; each copy is put in place by a rename over an empty file first made under its name";
    try {
      folder_->placementNote_ = std::move(note);
    } catch (...) {
      // The note is a courtesy; the copy goes on without it.
    }
  }
  learnt.unlock();
  struct stat reserved;
  const bool known = fstat(reservation, &reserved) == 0;
  close(reservation);
  // The reservation must still be the file made here: one that another
  // program removed and replaced with its own is that program's, and stays.
  if (!known || !NameIsThat(dirfd, name, reserved)) return Failed(Placed::NameTaken, EEXIST);
  if (renameat(dirfd, hiddenName_.c_str(), dirfd, name.c_str()) != 0) {
    const int error = errno;
    if (NameIsThat(dirfd, name, reserved)) unlinkat(dirfd, name.c_str(), 0);
    return Failed(Placed::Failed, error);
  }
  return placed();
}

void PendingFile::Discard() {
  if (!handle_.valid()) return;
  if (!hiddenName_.empty() && folder_) unlinkat(folder_->handle_.get(), hiddenName_.c_str(), 0);
  hiddenName_.clear();
  handle_.Close();
}

void HandleStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &sa, nullptr);
}

}  // namespace qv::fs
