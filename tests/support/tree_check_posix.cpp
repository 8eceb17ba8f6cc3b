// The tree check's system calls over POSIX: folders walked by their handles
// (openat), so that trees deeper than the path limit and names with any
// byte are taken as they stand, and reads that leave the last-access time
// alone.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/tree_check_system.h"

namespace qv::test {

namespace {

// Joins seconds and nanoseconds into one count: tv_sec 2 and tv_nsec 5 give 2000000005.
int64_t Ns(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Opens for reading without changing the file's last-access time where the
// system allows it (only a file's owner may ask).
int OpenNoAtime(int dirfd, const char* name, int extra) {
  int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOATIME | extra);
  // Only EPERM brings the retry without O_NOATIME; any other failure is returned as it is.
  if (fd < 0 && errno == EPERM) fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | extra);
  return fd;
}

// Opens a path of any length: when the system refuses it whole, folder by
// folder. `follow` decides whether a link as the last part is followed.
int OpenAnyLength(const std::string& path, bool follow) {
  // O_NONBLOCK keeps the open of a FIFO or device from waiting. O_NOFOLLOW covers only the last
  // part, since the folder steps below follow links.
  const int extra = O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
  const int fd = OpenNoAtime(AT_FDCWD, path.c_str(), extra);
  // Only ENAMETOOLONG leads to the walk; any other result of the whole-path open is returned as it
  // is.
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  const size_t slash = path.find_last_of('/');
  // The walk starts at "/" for an absolute path and at the current folder otherwise, using O_PATH
  // descriptors that only name folders.
  int dir = open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  size_t pos = path[0] == '/' ? 1 : 0;
  while (dir >= 0 && pos < slash) {
    size_t next = path.find('/', pos);
    if (next > slash) next = slash;
    // Empty parts from doubled slashes are passed over. Each step closes the folder before it, so
    // at most two descriptors are open. For "/a/b/c", the walk opens "a", then "b", then the file
    // "c" within it.
    if (next > pos) {
      const int sub =
          openat(dir, path.substr(pos, next - pos).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      close(dir);
      dir = sub;
    }
    pos = next + 1;
  }
  // A failed step ends the walk with -1, keeping openat's errno.
  if (dir < 0) return -1;
  const int f = OpenNoAtime(dir, path.c_str() + slash + 1, extra);
  close(dir);
  return f;
}

std::optional<NodeInfo> Describe(int dirfd, const char* name) {
  struct stat st;
  // The entry is described as it stands: a link is described itself, not what it leads to. A
  // failure, such as an entry that is gone, gives nothing.
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  NodeInfo n;
  // `mode` holds the full st_mode, type bits included. `hash` stays 0 here; callers fill it for
  // files.
  n.mode = st.st_mode;
  n.size = static_cast<uint64_t>(st.st_size);
  n.mtimeNs = Ns(st.st_mtim);
  n.ctimeNs = Ns(st.st_ctim);
  if (S_ISREG(st.st_mode)) {
    n.type = NodeInfo::Type::File;
  } else if (S_ISDIR(st.st_mode)) {
    n.type = NodeInfo::Type::Folder;
  } else if (S_ISLNK(st.st_mode)) {
    n.type = NodeInfo::Type::Link;
    // readlinkat writes no terminator and returns the length, so only that many bytes are taken.
    // The buffer has room beyond the size lstat reported.
    std::vector<char> target(static_cast<size_t>(st.st_size) + 2);
    const ssize_t len = readlinkat(dirfd, name, target.data(), target.size());
    if (len >= 0) n.linkTarget.assign(target.data(), static_cast<size_t>(len));
  } else {
    n.type = NodeInfo::Type::Other;
  }
  return n;
}

}  // namespace

struct CheckedFile::State {
  explicit State(int f) : fd(f) {}
  // The descriptor is closed once, here; copying is deleted so that no second owner can close it
  // again.
  ~State() {
    if (fd >= 0) close(fd);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  int fd;
};

CheckedFile CheckedFile::Open(const std::string& path, bool follow) {
  // A failed open stores -1, which ok() reports; no error is raised.
  return CheckedFile(std::make_unique<State>(OpenAnyLength(path, follow)));
}

CheckedFile::CheckedFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
CheckedFile::CheckedFile(CheckedFile&&) noexcept = default;
CheckedFile& CheckedFile::operator=(CheckedFile&&) noexcept = default;
CheckedFile::~CheckedFile() = default;

bool CheckedFile::ok() const { return state_ && state_->fd >= 0; }

bool CheckedFile::Facts(FileFacts* out) const {
  struct stat st;
  // fstat describes what was opened, so with `follow` the facts are those of the file a link leads
  // to.
  if (fstat(state_->fd, &st) != 0) return false;
  out->regular = S_ISREG(st.st_mode);
  out->mtimeNs = Ns(st.st_mtim);
  out->atimeNs = Ns(st.st_atim);
  return true;
}

long long CheckedFile::Read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = read(state_->fd, buffer, size);
    // A read cut short by a signal is repeated. Otherwise the call returns the count, 0 at the
    // end, or -1 on failure.
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

struct CheckedFolder::State {
  // On success the stream owns the descriptor, and closedir closes it. When fdopendir fails, the
  // descriptor is closed here instead.
  explicit State(int fd) : dir(fd >= 0 ? fdopendir(fd) : nullptr) {
    if (fd >= 0 && !dir) close(fd);
  }
  ~State() {
    if (dir) closedir(dir);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  DIR* dir;
};

CheckedFolder CheckedFolder::Open(const std::string& path) {
  // The path is opened in one call, following a link. Take calls this only for a root that was
  // described as a folder.
  return CheckedFolder(std::make_unique<State>(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

CheckedFolder::CheckedFolder(std::unique_ptr<State> state) : state_(std::move(state)) {}
CheckedFolder::CheckedFolder(CheckedFolder&&) noexcept = default;
CheckedFolder& CheckedFolder::operator=(CheckedFolder&&) noexcept = default;
CheckedFolder::~CheckedFolder() = default;

bool CheckedFolder::ok() const { return state_ && state_->dir; }

std::vector<std::string> CheckedFolder::Names() {
  std::vector<std::string> names;
  // This reads to the end of the stream, which is not rewound, so a second call on the same folder
  // returns nothing.
  while (struct dirent* de = readdir(state_->dir)) {
    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
    names.emplace_back(de->d_name);
  }
  return names;
}

std::optional<NodeInfo> CheckedFolder::Describe(const std::string& name) const {
  return qv::test::Describe(dirfd(state_->dir), name.c_str());
}

CheckedFolder CheckedFolder::Folder(const std::string& name) const {
  return CheckedFolder(std::make_unique<State>(
      openat(dirfd(state_->dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

CheckedFile CheckedFolder::File(const std::string& name) const {
  return CheckedFile(std::make_unique<CheckedFile::State>(
      OpenNoAtime(dirfd(state_->dir), name.c_str(), O_NOFOLLOW | O_NONBLOCK)));
}

std::optional<NodeInfo> DescribeRoot(const std::string& root) {
  // A relative root is taken from the current folder; a link as the root is described, not
  // followed.
  return Describe(AT_FDCWD, root.c_str());
}

}  // namespace qv::test
