// A second descriptor on a file, over POSIX.

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/held_open.h"

namespace qv::test {

HeldOpen::HeldOpen(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

HeldOpen::~HeldOpen() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace qv::test
