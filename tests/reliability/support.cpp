#include "tests/reliability/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/error.h"
#include "platform/fault_injection.h"

namespace qv::testing {

namespace {

// Empties the folder open as `fd` and closes it.
bool EmptyFolder(int fd) {
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent* de = readdir(d)) {
    if (std::strcmp(de->d_name, ".") && std::strcmp(de->d_name, "..")) names.emplace_back(de->d_name);
  }
  bool ok = true;
  for (const std::string& n : names) {
    if (unlinkat(dirfd(d), n.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      ok = false;
      continue;
    }
    const int child = openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0 || !EmptyFolder(child) || unlinkat(dirfd(d), n.c_str(), AT_REMOVEDIR) != 0)
      ok = false;
  }
  closedir(d);
  return ok;
}

}  // namespace

bool RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  EmptyFolder(fd);
  return rmdir(path.c_str()) == 0;
}

TempDir::TempDir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  // The tests compare folder texts with what the system reports, so the
  // temporary folder is taken by its resolved name.
  char* real = realpath(buf.data(), nullptr);
  path_ = real ? real : buf.data();
  std::free(real);
}

TempDir::~TempDir() { RemoveTree(path_); }

void WriteFile(const std::string& path, const std::string& bytes, long long mtime) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) {
      close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    done += static_cast<size_t>(w);
  }
  if (mtime >= 0) {
    struct timespec ts[2];
    ts[0].tv_sec = static_cast<time_t>(mtime - 3600);
    ts[0].tv_nsec = 250000100;
    ts[1].tv_sec = static_cast<time_t>(mtime);
    ts[1].tv_nsec = 123456700;
    futimens(fd, ts);
  }
  close(fd);
}

void MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
}

std::string ReadFile(const std::string& path) {
  // Reading must not move the file's last-access time, which the checks of
  // the copies compare.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  std::string out;
  char buf[1 << 16];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (struct dirent* de = readdir(d)) {
    if (std::strcmp(de->d_name, ".") && std::strcmp(de->d_name, "..")) names.emplace_back(de->d_name);
  }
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

void RecordingWindow::SetCaption(Control label, const std::string& caption) {
  HeadlessWindow::SetCaption(label, caption);
  fault::Note(std::string("caption ") + ControlName(label) + " " + caption);
}

void RecordingWindow::PaintNow(Control what) {
  HeadlessWindow::PaintNow(what);
  if (onPaint) onPaint(what);
}

void RecordingWindow::ShowMessage(const std::string& text) {
  HeadlessWindow::ShowMessage(text);
  fault::Note("message " + text);
  if (onMessage) onMessage(text);
}

std::string Outcome::Counters() const {
  std::string s;
  for (const auto& [c, v] : counters) s += std::string(ControlName(c)) + "=" + v + " ";
  return s;
}

namespace {

template <typename Run>
Outcome Gather(RecordingWindow& window, Run run) {
  Outcome o;
  const std::string before = CurrentDir();
  try {
    run();
  } catch (const Error& e) {
    o.error = e.message();
  } catch (const std::exception& e) {
    o.error = std::string("unexpected: ") + e.what();
  }
  o.cwdRestored = CurrentDir() == before;
  o.messages = window.messages;
  for (Control c : {Control::Label9, Control::Label10, Control::Label12, Control::Label13,
                    Control::Label14, Control::Label16})
    o.counters[c] = window.captions[c];
  o.memo2 = window.memo2;
  o.label11 = window.captions[Control::Label11];
  o.button3 = window.enabled[Control::Button3];
  o.button4 = window.enabled[Control::Button4];
  return o;
}

}  // namespace

Outcome RunButton(CopyEngine& engine, RecordingWindow& window) {
  return Gather(window, [&] { engine.StartCopyRun(); });
}

Outcome RunDrop(CopyEngine& engine, RecordingWindow& window,
                const std::vector<std::string>& items) {
  return Gather(window, [&] { engine.DropRun(items); });
}

void SetFolders(RecordingWindow& window, const std::string& source, const std::string& dest) {
  window.texts[Control::Edit1] = source;
  window.texts[Control::Edit2] = dest;
  window.checks[Control::CheckBox1] = true;
}

}  // namespace qv::testing
