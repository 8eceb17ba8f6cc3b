#pragma once
// A second open of a file, as another program would hold it, for the suites
// that check what the engine and the platform layer do while a file is held.

#include <string>

namespace qv::test {

// Another descriptor open on a file, as another program would hold it.
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& path);
  ~HeldOpen();
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace qv::test
