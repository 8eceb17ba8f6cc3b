#include "tests/engine/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <algorithm>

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

// Empties the folder open as `dirfd`, at any depth.
void EmptyFolder(int dirfd) {
  DIR* d = fdopendir(dirfd);
  if (!d) {
    close(dirfd);
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* de = readdir(d)) {
    const std::string n = de->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  for (const std::string& n : names) {
    struct stat st;
    if (fstatat(dirfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      fchmodat(dirfd, n.c_str(), 0700, 0);
      const int sub = openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) EmptyFolder(sub);
      unlinkat(dirfd, n.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(dirfd, n.c_str(), 0);
    }
  }
  closedir(d);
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

void RemoveTree(const std::string& path, bool keepRoot) {
  chmod(path.c_str(), 0700);
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) EmptyFolder(fd);
  if (!keepRoot) rmdir(path.c_str());
}

TempTree::TempTree() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qv-engine-XXXXXX";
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

TempTree::TempTree(const std::string& existingRoot) : root_(existingRoot), keepRoot_(true) {}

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
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("create " + p);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) {
      close(fd);
      Fail("write " + p);
    }
    done += static_cast<size_t>(w);
  }
  close(fd);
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

void SetFileTimes(const std::string& path, uint64_t atimeTicks, uint64_t mtimeTicks) {
  const struct timespec ts[2] = {TimespecFromTicks(atimeTicks), TimespecFromTicks(mtimeTicks)};
  if (utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) Fail("utimensat " + path);
}

struct stat StatOf(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) Fail("stat " + path);
  return st;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("open " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ReaddirOrder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) Fail("opendir " + folder);
  while (struct dirent* de = readdir(d)) {
    const std::string n = de->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

std::vector<std::string> SortedNames(const std::string& folder) {
  std::vector<std::string> names = ReaddirOrder(folder);
  std::sort(names.begin(), names.end());
  return names;
}

std::string CurrentDir() {
  char* p = getcwd(nullptr, 0);
  if (!p) return std::string();
  std::string s(p);
  std::free(p);
  return s;
}

std::string MakeDeepChain(const std::string& base, int levels, const std::string& part,
                          const std::vector<std::pair<std::string, std::string>>& files) {
  InFolder in(base);
  std::string path = base;
  for (int i = 0; i < levels; ++i) {
    if (mkdir(part.c_str(), 0755) != 0 || chdir(part.c_str()) != 0) return std::string();
    path += "/" + part;
  }
  for (const auto& [name, bytes] : files) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::string();
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!ok) return std::string();
  }
  return path;
}

InFolder::InFolder(const std::string& folder) : previous_(CurrentDir()) {
  if (chdir(folder.c_str()) != 0) Fail("chdir " + folder);
}

InFolder::~InFolder() { (void)chdir(previous_.c_str()); }

HeldOpen::HeldOpen(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

HeldOpen::~HeldOpen() {
  if (fd_ >= 0) close(fd_);
}

PermissionsEnforced::PermissionsEnforced() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return;
  std::memcpy(saved_, data, sizeof data);
  const uint32_t bypass = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  if ((data[0].effective & bypass) == 0) return;
  data[0].effective &= ~bypass;
  if (syscall(SYS_capset, &header, data) == 0) changed_ = true;
}

PermissionsEnforced::~PermissionsEnforced() {
  if (!changed_) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  std::memcpy(data, saved_, sizeof data);
  syscall(SYS_capset, &header, data);
}

RecordingWindow::RecordingWindow() = default;

void RecordingWindow::SetCaption(Control label, const std::string& caption) {
  HeadlessWindow::SetCaption(label, caption);
  events.push_back({Event::Kind::Caption, label, caption});
}

void RecordingWindow::SetEnabled(Control button, bool on) {
  HeadlessWindow::SetEnabled(button, on);
  events.push_back({Event::Kind::Enable, button, std::string(), on});
}

void RecordingWindow::PaintNow(Control what) {
  events.push_back({Event::Kind::Paint, what, std::string()});
  ++paintCount_;
  if (onPaint) onPaint(paintCount_, what);
}

void RecordingWindow::ShowMessage(const std::string& text) {
  HeadlessWindow::ShowMessage(text);
  events.push_back({Event::Kind::Message, Control::Form1, text});
}

void RecordingWindow::AppendLine(Control memo, const std::string& line) {
  HeadlessWindow::AppendLine(memo, line);
  events.push_back({Event::Kind::Append, memo, line});
  if (onAppend) onAppend(line);
}

void RecordingWindow::ClearLines(Control memo) {
  HeadlessWindow::ClearLines(memo);
  events.push_back({Event::Kind::Clear, memo, std::string()});
}

int RecordingWindow::Count(Control label) {
  const std::string c = Caption(label);
  size_t used = 0;
  const int v = std::stoi(c, &used);
  if (used != c.size()) throw std::runtime_error("counter caption is not a number: " + c);
  return v;
}

std::vector<std::string> RecordingWindow::CaptionsOf(Control label) const {
  std::vector<std::string> out;
  for (const Event& e : events)
    if (e.kind == Event::Kind::Caption && e.control == label) out.push_back(e.text);
  return out;
}

int RecordingWindow::PaintsOf(Control what) const {
  int n = 0;
  for (const Event& e : events)
    if (e.kind == Event::Kind::Paint && e.control == what) ++n;
  return n;
}

void ProcessAsWalker(CopyEngine& engine, const std::string& folder, const std::string& name,
                     int pass) {
  InFolder in(folder);
  const struct stat st = StatOf(name);
  engine.ProcessFile(name, folder, pass, static_cast<int64_t>(st.st_size),
                     FileTime::FromTicks(TicksFromTimespec(st.st_mtim)));
}

std::vector<std::string> WalkTrace(const RecordingWindow& window) {
  std::vector<std::string> trace;
  for (const auto& e : window.events) {
    if (e.kind == RecordingWindow::Event::Kind::Caption && e.control == Control::Label11)
      trace.push_back("enter " + e.text);
    else if (e.kind == RecordingWindow::Event::Kind::Append && e.control == Control::Memo2)
      trace.push_back("file " + e.text);
  }
  return trace;
}

}  // namespace qv::test
