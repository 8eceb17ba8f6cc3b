#pragma once
// What the portable part of the tree check (tree_check.cpp) asks of the
// system's calls (tree_check_posix.cpp, tree_check_win32.cpp): folders
// walked by the system's own handles, so that trees beyond the path limit
// are taken whole; entries described without following links; and files
// read with their last-access time left as it was, so that taking a
// snapshot does not change the times that copies are checked against.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/tree_check.h"

namespace qv::test {

// What a copy is checked by, of an open file.
struct FileFacts {
  bool regular = false;  // a plain file: no folder, link or device
  int64_t mtimeNs = 0;   // nanoseconds since 1970
  int64_t atimeNs = 0;
};

// A file of a tree, open for reading, whose last-access time stays as it
// was while it is read.
class CheckedFile {
 public:
  struct State;

  // A path of any length; `follow` decides whether a link as the file
  // itself is followed.
  static CheckedFile Open(const std::string& path, bool follow);

  explicit CheckedFile(std::unique_ptr<State> state);
  CheckedFile(CheckedFile&&) noexcept;
  CheckedFile& operator=(CheckedFile&&) noexcept;
  ~CheckedFile();

  bool ok() const;
  // False when the system cannot say.
  bool Facts(FileFacts* out) const;
  // The next bytes, up to `size`: their count, 0 at the end, -1 on failure.
  long long Read(char* buffer, size_t size);

 private:
  std::unique_ptr<State> state_;
};

// A folder of a tree, open by the system's own handle.
class CheckedFolder {
 public:
  struct State;

  static CheckedFolder Open(const std::string& path);

  explicit CheckedFolder(std::unique_ptr<State> state);
  CheckedFolder(CheckedFolder&&) noexcept;
  CheckedFolder& operator=(CheckedFolder&&) noexcept;
  ~CheckedFolder();

  bool ok() const;
  // Its entries' names, without "." and ".."; each name is one that the
  // calls below take.
  std::vector<std::string> Names();
  // One entry as it stands, a link not followed, its bytes not yet hashed;
  // nothing when it is gone.
  std::optional<NodeInfo> Describe(const std::string& name) const;
  // One of its folders or files, opened without following a link.
  CheckedFolder Folder(const std::string& name) const;
  CheckedFile File(const std::string& name) const;

 private:
  std::unique_ptr<State> state_;
};

// The root of a tree as it stands, a link not followed, its bytes not yet
// hashed; nothing when it is not there.
std::optional<NodeInfo> DescribeRoot(const std::string& root);

}  // namespace qv::test
