// The tree check over POSIX: snapshots by folder handles (openat), so that
// trees deeper than the path limit and names with any byte are taken as
// they stand, and reads that leave the last-access time alone.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/tree_check.h"
#include "tests/support/tree_check_system.h"

namespace qv::test {

namespace {

int64_t Ns(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Opens for reading without changing the file's last-access time where the
// system allows it, so that taking a snapshot does not itself change the
// times that the copies are checked against.
int OpenNoAtime(int dirfd, const char* name, int extra) {
  int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOATIME | extra);
  if (fd < 0 && errno == EPERM)
    fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | extra);
  return fd;
}

uint64_t HashFd(int fd) {
  uint64_t h = 1469598103934665603ULL;
  static thread_local std::vector<unsigned char> buf(1 << 16);
  for (;;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      h ^= buf[static_cast<size_t>(i)];
      h *= 1099511628211ULL;
    }
  }
  return h;
}

void Describe(int dirfd, const char* name, const struct stat& st, NodeInfo& n) {
  n.mode = st.st_mode;
  n.size = static_cast<uint64_t>(st.st_size);
  n.mtimeNs = Ns(st.st_mtim);
  n.ctimeNs = Ns(st.st_ctim);
  if (S_ISREG(st.st_mode)) {
    n.type = NodeInfo::Type::File;
    const int fd = OpenNoAtime(dirfd, name, O_NONBLOCK);
    n.hash = fd >= 0 ? HashFd(fd) : 0;
    if (fd >= 0) close(fd);
  } else if (S_ISDIR(st.st_mode)) {
    n.type = NodeInfo::Type::Folder;
  } else if (S_ISLNK(st.st_mode)) {
    n.type = NodeInfo::Type::Link;
    std::vector<char> target(static_cast<size_t>(st.st_size) + 2);
    const ssize_t len = readlinkat(dirfd, name, target.data(), target.size());
    if (len >= 0) n.linkTarget.assign(target.data(), static_cast<size_t>(len));
  } else {
    n.type = NodeInfo::Type::Other;
  }
}

// Walks one folder, given as an open handle; consumes the handle.
void Walk(int fd, const std::string& rel, const std::vector<std::string>& skip,
          std::map<std::string, NodeInfo>& out) {
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* de = readdir(d)) {
    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
    names.emplace_back(de->d_name);
  }
  for (const std::string& name : names) {
    const std::string childRel = rel.empty() ? name : rel + "/" + name;
    if (Skipped(childRel, skip)) continue;
    struct stat st;
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    NodeInfo n;
    Describe(dirfd(d), name.c_str(), st, n);
    out[childRel] = n;
    if (n.type == NodeInfo::Type::Folder) {
      const int child = openat(dirfd(d), name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) Walk(child, childRel, skip, out);
    }
  }
  closedir(d);
}

// Opens a path of any length: when the system refuses it whole, folder by
// folder. `follow` decides whether a link as the last part is followed.
int OpenAnyLength(const std::string& path, bool follow) {
  const int extra = O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
  auto last = [&](int dirfd, const char* name) {
    int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOATIME | extra);
    if (fd < 0 && errno == EPERM) fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | extra);
    return fd;
  };
  const int fd = last(AT_FDCWD, path.c_str());
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  const size_t slash = path.find_last_of('/');
  int dir = open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  size_t pos = path[0] == '/' ? 1 : 0;
  while (dir >= 0 && pos < slash) {
    size_t next = path.find('/', pos);
    if (next > slash) next = slash;
    if (next > pos) {
      const int sub = openat(dir, path.substr(pos, next - pos).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      close(dir);
      dir = sub;
    }
    pos = next + 1;
  }
  if (dir < 0) return -1;
  const int f = last(dir, path.c_str() + slash + 1);
  close(dir);
  return f;
}

bool ReadFd(int fd, std::string& out) {
  if (fd < 0) return false;
  out.clear();
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace

TreeSnapshot TreeSnapshot::Take(const std::string& root, const std::vector<std::string>& skip) {
  TreeSnapshot snap;
  struct stat st;
  if (lstat(root.c_str(), &st) != 0) return snap;
  NodeInfo n;
  Describe(AT_FDCWD, root.c_str(), st, n);
  snap.nodes_[""] = n;
  if (n.type == NodeInfo::Type::Folder) {
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) Walk(fd, "", skip, snap.nodes_);
  }
  return snap;
}

std::vector<std::string> CompareCopy(const std::string& sourcePath, const std::string& copyPath) {
  std::vector<std::string> out;
  struct stat s, c;
  const int sfd = OpenAnyLength(sourcePath, /*follow=*/true);
  if (sfd < 0 || fstat(sfd, &s) != 0) {
    if (sfd >= 0) close(sfd);
    return {"source missing: " + ShowPath(sourcePath)};
  }
  const int cfd = OpenAnyLength(copyPath, /*follow=*/false);
  if (cfd < 0 || fstat(cfd, &c) != 0) {
    close(sfd);
    if (cfd >= 0) close(cfd);
    return {"copy missing or not a plain file: " + ShowPath(copyPath)};
  }
  if (!S_ISREG(c.st_mode)) out.push_back("copy is not a regular file: " + ShowPath(copyPath));
  std::string a, b;
  const bool readSource = ReadFd(sfd, a);
  const bool readCopy = ReadFd(cfd, b);
  if (!readSource) out.push_back("source unreadable: " + ShowPath(sourcePath));
  else if (!readCopy) out.push_back("copy unreadable: " + ShowPath(copyPath));
  else if (a != b)
    out.push_back("bytes differ (" + std::to_string(a.size()) + " vs " +
                  std::to_string(b.size()) + "): " + ShowPath(copyPath));
  // File times count in 100-nanosecond units; finer parts cannot travel.
  if (Ns(s.st_mtim) / 100 != Ns(c.st_mtim) / 100)
    out.push_back("last-write time differs: " + ShowPath(copyPath));
  if (Ns(s.st_atim) / 100 != Ns(c.st_atim) / 100)
    out.push_back("last-access time differs: " + ShowPath(copyPath));
  return out;
}

}  // namespace qv::test
