// The length of a file by its path: what a listing's description calls a
// file has its length, anything else and a failed query have none.

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "tests/support/temp_tree.h"

namespace qv {
namespace {

using test::TempTree;

// Each case builds its path and expects FileLength to follow a link to a file, but to give nothing
// for folders, links to folders, dangling links, missing paths and the empty path.
TEST(FileLength, IsTheLengthOfWhatADescriptionCallsAFile) {
  struct Case {
    const char* what;
    std::function<std::string(const TempTree&)> make;  // the path asked
    std::optional<int64_t> length;
  };
  const std::vector<Case> cases = {
      {"a file", [](const TempTree& t) { return t.WriteFile("a.bin", std::string(1234, 'x')); }, 1234},
      {"an empty file", [](const TempTree& t) { return t.WriteFile("e.bin", ""); }, 0},
      {"a link to a file",
       [](const TempTree& t) {
         const std::string target = t.WriteFile("b.bin", std::string(77, 'y'));
         // EXPECT rather than ASSERT, because gtest's ASSERT needs a function that returns void; a
         // failed link is still reported and the case goes on.
         EXPECT_EQ(symlink(target.c_str(), t.Path("l.bin").c_str()), 0);
         return t.Path("l.bin");
       },
       77},
      {"a folder", [](const TempTree& t) { return t.MakeDir("f"); }, std::nullopt},
      {"a link to a folder",
       [](const TempTree& t) {
         EXPECT_EQ(symlink(t.MakeDir("g").c_str(), t.Path("lg").c_str()), 0);
         return t.Path("lg");
       },
       std::nullopt},
      {"a link that leads nowhere",
       [](const TempTree& t) {
         EXPECT_EQ(symlink(t.Path("gone").c_str(), t.Path("lx").c_str()), 0);
         return t.Path("lx");
       },
       std::nullopt},
      {"nothing", [](const TempTree& t) { return t.Path("missing.bin"); }, std::nullopt},
      {"no path", [](const TempTree&) { return std::string(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tree for each case, so names such as a.bin and l.bin never meet a file left by another
    // case.
    TempTree tree;
    const std::string path = c.make(tree);
    EXPECT_EQ(fs::FileLength(path), c.length);
    // As the description of the same path tells it.
    const auto entry = fs::Describe(path);
    // FileLength must agree with Describe: it gives a length exactly when the entry is a File, and
    // that length equals the entry's size.
    const bool file = entry && entry->kind == fs::DirEntry::Kind::File;
    EXPECT_EQ(file, c.length.has_value());
    if (file) {
      EXPECT_EQ(entry->size, *c.length);
    }
  }
}

TEST(FileLength, AFailedQueryHasNoLength) {
  TempTree tree;
  const std::string path = tree.WriteFile("a.bin", "bytes");
  // The seam makes the attribute query fail with EIO, and FileLength turns that failure into
  // nullopt, not an error.
  fault::Arm(fault::Op::QueryAttributes, 1, EIO);
  EXPECT_EQ(fs::FileLength(path), std::nullopt);
  // Reset comes before the second call, and the same path then gives its 5 bytes, which shows the
  // nullopt came from the armed failure; the reset also keeps the seam from reaching later tests.
  fault::Reset();
  EXPECT_EQ(fs::FileLength(path), std::optional<int64_t>(5));
}

}  // namespace
}  // namespace qv
