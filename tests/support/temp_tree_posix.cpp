// The temporary trees' steps over POSIX: folders emptied and removed by
// descriptors at any depth, and the calls that the portable part
// (temp_tree.cpp) stands on.

#include "tests/support/temp_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/temp_tree_system.h"

namespace qv::test {

void FailWithSystemError(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void MakeParents(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) FailWithSystemError("mkdir " + part);
  }
}

namespace {

[[noreturn]] void Fail(const std::string& what) { FailWithSystemError(what); }

// The names in the open folder `d`, without "." and "..".
std::vector<std::string> NamesIn(DIR* d) {
  std::vector<std::string> names;
  while (struct dirent* de = readdir(d)) {
    if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0)
      names.emplace_back(de->d_name);
  }
  return names;
}

// Empties the folder open as `fd`, at any depth, and closes it. Every step
// goes from the descriptor of the folder above, so no path ever grows long.
bool EmptyFolder(int fd) {
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return false;
  }
  const std::vector<std::string> names = NamesIn(d);
  bool ok = true;
  for (const std::string& n : names) {
    struct stat st;
    if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) ok = false;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (unlinkat(fd, n.c_str(), 0) != 0) ok = false;
      continue;
    }
    // A locked folder is unlocked so that it can be opened and emptied.
    fchmodat(fd, n.c_str(), 0700, 0);
    const int sub = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) EmptyFolder(sub);
    if (unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0) ok = false;
  }
  closedir(d);
  return ok;
}

}  // namespace

bool RemoveTree(const std::string& path, bool keepRoot) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  chmod(path.c_str(), 0700);
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const bool emptied = fd >= 0 && EmptyFolder(fd);
  if (keepRoot) return emptied;
  return rmdir(path.c_str()) == 0;
}

std::string MakeTempRoot(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) Fail("mkdtemp");
  // The folder is named as the system names it, so that it compares equal
  // with what the current-folder query reports.
  char* real = realpath(buf.data(), nullptr);
  if (!real) Fail("realpath");
  std::string root = real;
  std::free(real);
  return root;
}

void StepOutOfTree() { (void)chdir("/"); }

void MakeSymlink(const std::string& path, const std::string& target) {
  if (symlink(target.c_str(), path.c_str()) != 0) Fail("symlink " + path);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("create " + path);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) {
      close(fd);
      Fail("write " + path);
    }
    done += static_cast<size_t>(w);
  }
  close(fd);
}

void MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir " + path);
}

void SetFileTimes(const std::string& path, uint64_t atimeTicks, uint64_t mtimeTicks) {
  const struct timespec ts[2] = {TimespecFromTicks(atimeTicks), TimespecFromTicks(mtimeTicks)};
  if (utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) Fail("utimensat " + path);
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) Fail("stat " + path);
  return st;
}

void SetEnv(const char* name, const char* value) {
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

uint64_t LastWriteTicks(const std::string& path) { return TicksFromTimespec(StatOf(path).st_mtim); }

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
  // Only the owner of a file may ask not to move its last-access time.
  if (fd < 0 && errno == EPERM) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open " + path);
  std::string out;
  char buf[1 << 16];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  const bool failed = n < 0;
  close(fd);
  if (failed) Fail("read " + path);
  return out;
}

std::optional<std::vector<std::string>> ListFolder(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names = NamesIn(d);
  closedir(d);
  return names;
}

std::string CurrentDir() {
  char* p = getcwd(nullptr, 0);
  std::string s = p ? p : "";
  std::free(p);
  return s;
}

}  // namespace qv::test
