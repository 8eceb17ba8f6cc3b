#pragma once
// The readers' view of a real folder, for the tests: each read opens the
// file, reads at an offset and closes it, as the engine's own source does.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/cache/browser_cache.h"

namespace qv::test {

class DiskFolder : public cache::FolderSource {
 public:
  explicit DiskFolder(std::string folder) : folder_(std::move(folder)) {}

  std::optional<uint64_t> FileSize(const std::string& name) override {
    struct stat st;
    if (::stat((folder_ + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }

  bool ReadAt(const std::string& name, uint64_t offset, size_t length, std::string& out) override {
    ++reads;
    const int fd = ::open((folder_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.resize(length);
    size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return done == length;
  }

  // How many reads the readers asked for.
  int reads = 0;

 private:
  std::string folder_;
};

}  // namespace qv::test
