// The tree check must see every kind of change it promises to see, or the
// tests that lean on it prove nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/reliability/support.h"
#include "tests/support/tree_check.h"

namespace qv::test {
namespace {

// The tree has three regular files at three depths, each with a different whole-second time, and a
// relative link that points at a/mid.gif.
void MakeTree(const std::string& root) {
  MakeDir(root + "/a");
  MakeDir(root + "/a/b");
  WriteFile(root + "/top.jpg", "top bytes", 1500000000);
  WriteFile(root + "/a/mid.gif", "mid bytes", 1500000001);
  WriteFile(root + "/a/b/deep.bmp", "deep bytes", 1500000002);
  ASSERT_EQ(symlink("a/mid.gif", (root + "/link").c_str()), 0);
}

struct Change {
  const char* name;
  std::function<void(const std::string&)> apply;
  const char* seen;  // a word the report must hold
};

TEST(TreeCheck, AnUntouchedTreeShowsNoDifference) {
  TempTree t{"qvrel"};
  MakeTree(t.root());
  const TreeSnapshot a = TreeSnapshot::Take(t.root());
  // Three is expected: only the regular files count, not the two folders or the link.
  EXPECT_EQ(a.FileCount(), 3u);
  // Reading every file, as a run does, changes nothing that is checked.
  for (const char* f : {"/top.jpg", "/a/mid.gif", "/a/b/deep.bmp"}) ReadFile(t.root() + f);
  EXPECT_EQ(Differences(a, TreeSnapshot::Take(t.root())), std::vector<std::string>{});
}

TEST(TreeCheck, EveryKindOfChangeIsReported) {
  const std::vector<Change> changes = {
      {"bytes rewritten, same size and time",
       [](const std::string& r) { WriteFile(r + "/a/mid.gif", "MID bytes", 1500000001); }, "bytes"},
      {"file truncated",
       [](const std::string& r) { ASSERT_EQ(truncate((r + "/top.jpg").c_str(), 2), 0); }, "size"},
      {"last-write time moved",
       [](const std::string& r) { WriteFile(r + "/a/b/deep.bmp", "deep bytes", 1500000009); },
       "last-write"},
      {"mode changed", [](const std::string& r) { ASSERT_EQ(chmod((r + "/top.jpg").c_str(), 0600), 0); },
       "mode"},
      {"file removed", [](const std::string& r) { ASSERT_EQ(unlink((r + "/a/b/deep.bmp").c_str()), 0); },
       "removed"},
      {"file added", [](const std::string& r) { WriteFile(r + "/a/new.jpg", "x"); }, "added"},
      {"folder replaced by a file",
       [](const std::string& r) {
         // The folder is removed and a file is written at the same path, so the entry stays but
         // its kind changes, and the report must say "type".
         RemoveTree(r + "/a/b");
         WriteFile(r + "/a/b", "now a file");
       },
       "type"},
      {"link retargeted",
       [](const std::string& r) {
         // symlink fails on a path that already exists, so the old link is removed first; the new
         // target, top.jpg, also resolves to a real file.
         ASSERT_EQ(unlink((r + "/link").c_str()), 0);
         ASSERT_EQ(symlink("top.jpg", (r + "/link").c_str()), 0);
       },
       "link target"},
  };
  for (const Change& c : changes) {
    // Each change gets a fresh tree, so one change's result never carries into the next.
    SCOPED_TRACE(c.name);
    TempTree t{"qvrel"};
    MakeTree(t.root());
    const TreeSnapshot before = TreeSnapshot::Take(t.root());
    c.apply(t.root());
    const auto diff = Differences(before, TreeSnapshot::Take(t.root()));
    // ASSERT ends the whole test at the first change that shows no difference at all.
    ASSERT_FALSE(diff.empty());
    bool named = false;
    // One report line holding the word is enough; on failure the first line is printed.
    for (const auto& d : diff) named = named || d.find(c.seen) != std::string::npos;
    EXPECT_TRUE(named) << diff.front();
  }
}

TEST(TreeCheck, SkippedFoldersAreLeftOutWithAllTheyHold) {
  TempTree t{"qvrel"};
  MakeTree(t.root());
  // Skipping "a" leaves out a and everything beneath it, so the file added at a/b/more.jpg is not
  // seen.
  const TreeSnapshot before = TreeSnapshot::Take(t.root(), {"a"});
  WriteFile(t.root() + "/a/b/more.jpg", "x");
  EXPECT_EQ(Differences(before, TreeSnapshot::Take(t.root(), {"a"})), std::vector<std::string>{});
  WriteFile(t.root() + "/ab.jpg", "x");  // a sibling whose name only begins alike
  // Exactly one difference, the added ab.jpg, shows that a skip matches whole names and not
  // prefixes.
  EXPECT_EQ(Differences(before, TreeSnapshot::Take(t.root(), {"a"})).size(), 1u);
}

TEST(TreeCheck, CopiesAreCheckedForBytesAndBothTimes) {
  TempTree t{"qvrel"};
  MakeDir(t / "src");
  MakeDir(t / "dst");
  WriteFile(t / "src/p.jpg", "picture", 1500000000);
  WriteFile(t / "dst/keep.txt", "was there");
  const TreeSnapshot before = TreeSnapshot::Take(t / "dst");

  // A faithful copy passes.
  WriteFile(t / "dst/p.jpg", "picture", 1500000000);
  size_t copies = 0;
  // keep.txt was already in `before`, so only p.jpg counts as a copy and `copies` is 1.
  EXPECT_EQ(CheckCopies(t / "src", t / "dst", before, &copies), std::vector<std::string>{});
  EXPECT_EQ(copies, 1u);

  // Wrong bytes, a wrong time, a copy of nothing: each is a fault.
  WriteFile(t / "dst/p.jpg", "pictur", 1500000000);
  EXPECT_EQ(CheckCopies(t / "src", t / "dst", before).size(), 1u);
  // With an mtime, WriteFile sets both last-write and last-access (an hour earlier), so moving one
  // second gives two reports.
  WriteFile(t / "dst/p.jpg", "picture", 1500000001);
  EXPECT_EQ(CheckCopies(t / "src", t / "dst", before).size(), 2u);  // both times
  WriteFile(t / "dst/p.jpg", "picture", 1500000000);
  WriteFile(t / "dst/stray.jpg", "from nowhere");
  // stray.jpg is new since `before` and has no file in src, so it is the one report.
  EXPECT_EQ(CheckCopies(t / "src", t / "dst", before).size(), 1u);
  // A named source is used when given.
  const auto none = CheckCopies(t / "src", t / "dst", before, nullptr,
                                [&](const std::string& rel) -> std::optional<std::string> {
                                  // A nullopt means stray.jpg has no source and is still reported,
                                  // while p.jpg maps to src/p.jpg and passes, so one report
                                  // remains.
                                  if (rel == "stray.jpg") return std::nullopt;
                                  return t / ("src/" + rel);
                                });
  EXPECT_EQ(none.size(), 1u);
}

TEST(TreeCheck, TreesDeeperThanThePathLimitAreTaken) {
  TempTree t{"qvrel"};
  std::string rel;
  const std::string name(200, 'd');
  // 30 levels of 200-byte names: about 6,000 bytes of path, built by
  // handle, since the whole path is too long for one call.
  for (int i = 0; i < 30; ++i) rel += (rel.empty() ? "" : "/") + name;
  // Each level is made and opened relative to its parent's descriptor; the parent's descriptor is
  // closed once the child's is open.
  int fd = open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  const int f = openat(fd, "leaf.jpg", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(f, 0);
  ASSERT_EQ(write(f, "x", 1), 1);
  close(f);
  close(fd);
  const TreeSnapshot snap = TreeSnapshot::Take(t.root());
  EXPECT_EQ(snap.FileCount(), 1u);
  // Node keys are relative paths joined with '/', here the 6,029-byte folder path plus
  // "/leaf.jpg".
  EXPECT_EQ(snap.nodes().count(rel + "/leaf.jpg"), 1u);
  // 30 names of 200 bytes plus 29 separators make 6,029 bytes, above 4,096.
  EXPECT_GT(rel.size(), 4096u);
}

}  // namespace
}  // namespace qv::test
