#include "tests/support/temp_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/time.h"

namespace qv::test {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void MakeParents(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir " + part);
  }
}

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

struct timespec TimespecFromTicks(uint64_t ticks) {
  int64_t s;
  uint32_t ns;
  FileTimeToUnix(FileTime::FromTicks(ticks), &s, &ns);
  struct timespec ts{};
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = static_cast<long>(ns);
  return ts;
}

uint64_t TicksFromTimespec(const struct timespec& ts) {
  return FileTimeFromUnix(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec)).ticks();
}

uint64_t MidnightTicks(int year, int month, int day) {
  struct tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  const time_t unix = timegm(&t);
  return static_cast<uint64_t>(unix) * 10000000ULL + kTicksFrom1601To1970;
}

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

TempTree::TempTree(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) Fail("mkdtemp");
  // The folder is named as the system names it, so that it compares equal
  // with what the current-folder query reports.
  char* real = realpath(buf.data(), nullptr);
  if (!real) Fail("realpath");
  root_ = real;
  std::free(real);
}

TempTree::TempTree(AdoptRoot, const std::string& existingRoot)
    : root_(existingRoot), keepRoot_(true) {}

TempTree::~TempTree() {
  // A test that failed inside the tree must not keep it from going.
  if (CurrentDir().rfind(root_, 0) == 0) (void)chdir("/");
  RemoveTree(root_, keepRoot_);
}

std::string TempTree::Path(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

std::string TempTree::MakeDir(const std::string& relative) const {
  const std::string p = Path(relative);
  MakeParents(p + "/");
  return p;
}

std::string TempTree::WriteFile(const std::string& relative, const std::string& bytes) const {
  const std::string p = Path(relative);
  MakeParents(p);
  test::WriteFile(p, bytes);
  return p;
}

std::string TempTree::WriteFile(const std::string& relative, const std::string& bytes,
                                uint64_t mtimeTicks, std::optional<uint64_t> atimeTicks) const {
  const std::string p = WriteFile(relative, bytes);
  SetFileTimes(p, atimeTicks.value_or(mtimeTicks), mtimeTicks);
  return p;
}

std::string TempTree::Symlink(const std::string& relative, const std::string& target) const {
  const std::string p = Path(relative);
  MakeParents(p);
  if (symlink(target.c_str(), p.c_str()) != 0) Fail("symlink " + p);
  return p;
}

void WriteFile(const std::string& path, const std::string& bytes, long long mtime) {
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
  if (mtime >= 0) {
    struct timespec ts[2];
    ts[0].tv_sec = static_cast<time_t>(mtime - 3600);
    ts[0].tv_nsec = 250000100;
    ts[1].tv_sec = static_cast<time_t>(mtime);
    ts[1].tv_nsec = 123456700;
    if (futimens(fd, ts) != 0) {
      close(fd);
      Fail("futimens " + path);
    }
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
  struct stat st{};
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

std::vector<std::string> ReaddirOrder(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) Fail("opendir " + folder);
  std::vector<std::string> names = NamesIn(d);
  closedir(d);
  return names;
}

std::vector<std::string> SortedNames(const std::string& folder) {
  std::vector<std::string> names = ReaddirOrder(folder);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ListNames(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return {};
  std::vector<std::string> names = NamesIn(d);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string CurrentDir() {
  char* p = getcwd(nullptr, 0);
  std::string s = p ? p : "";
  std::free(p);
  return s;
}

}  // namespace qv::test
