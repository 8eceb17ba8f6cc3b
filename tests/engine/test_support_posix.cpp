// The engine tests' helpers that stand on POSIX calls: folder chains made
// one level at a time, the current folder, and the superuser's power over
// permissions.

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

// Appends strerror(errno), so it must be called straight after the failing call, before anything
// else can change errno.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::string MakeDeepChain(const std::string& base, int levels, const std::string& part,
                          const std::vector<std::pair<std::string, std::string>>& files) {
  // Each level is made and entered by its short relative name, so no call ever sees the whole
  // path; InFolder returns to the starting folder even on an early return.
  InFolder in(base);
  std::string path = base;
  for (int i = 0; i < levels; ++i) {
    // A failure at any level returns empty text and leaves the levels already made in place.
    if (mkdir(part.c_str(), 0755) != 0 || chdir(part.c_str()) != 0) return std::string();
    path += "/" + part;
  }
  for (const auto& [name, bytes] : files) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::string();
    // A short write counts as failure; the descriptor is closed either way.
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

PermissionsEnforced::PermissionsEnforced() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return;
  // saved_ holds both data structs, three words each, so the destructor can restore every set
  // exactly.
  std::memcpy(saved_, data, sizeof data);
  const uint32_t bypass = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  // Without either capability there is nothing to take, changed_ stays false and the destructor
  // restores nothing.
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

}  // namespace qv::test
