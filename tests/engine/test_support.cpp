#include "tests/engine/test_support.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qv::test {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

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
