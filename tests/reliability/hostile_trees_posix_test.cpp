// Hostile trees that POSIX builds with its own calls: folders nested
// thousands deep and paths far beyond the path limit (made by folder
// handles), link cycles, and special files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "tests/reliability/hostile_trees.h"

namespace qv::test {
namespace {

// Opens a chain of folders by handle, so that paths of any length can be
// built; returns the handle of the innermost.
int MakeChain(const std::string& root, const std::vector<std::string>& names) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& n : names) {
    mkdirat(fd, n.c_str(), 0755);
    const int next = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    if (fd < 0) break;
  }
  return fd;
}

void WriteAt(int dirfd, const std::string& name, const std::string& bytes) {
  const int f = openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(f, 0) << name;
  ASSERT_EQ(write(f, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  struct timespec ts[2] = {{kTime, 5}, {kTime, 500}};
  futimens(f, ts);
  close(f);
}

TEST_F(Hostile, FoldersNestedAThousandDeepAreWalkedAndTheWalkComesBack) {
  std::vector<std::string> chain(1000, "d");
  int fd = open(Src().c_str(), O_RDONLY | O_DIRECTORY);
  // A file every hundred levels, and one at the bottom.
  for (size_t level = 0; level < chain.size(); ++level) {
    mkdirat(fd, "d", 0755);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
    if (level % 100 == 99)
      WriteAt(fd, "at" + std::to_string(level) + ".jpg", "level " + std::to_string(level));
  }
  close(fd);
  Freeze();
  std::string deepest;
  window_.onPaint = [&](Control c) {
    if (c == Control::Label11 && window_.captions[Control::Label11].size() > deepest.size())
      deepest = window_.captions[Control::Label11];
  };
  const Outcome o = RunAndCheck();
  EXPECT_EQ(o.counters.at(Control::Label9), "10");
  EXPECT_EQ(ListNames(Dst()).size(), 10u);
  std::string want = Src();
  for (size_t i = 0; i < chain.size(); ++i) want += "/d";
  EXPECT_EQ(deepest, want);
}

TEST_F(Hostile, FoldersNestedThousandsDeepBeyondThePathLimitAreWalkedInGoodTime) {
  // Each level holds two open handles (its listing and the folder to return
  // to), so the depth stays within what this process may open.
  struct rlimit rl {};
  getrlimit(RLIMIT_NOFILE, &rl);
  const size_t depth = std::min<size_t>(5000, (static_cast<size_t>(rl.rlim_max) - 200) / 2);
  ASSERT_GT(depth, 2100u) << "too few open files allowed for a path beyond the limit";
  int fd = open(Src().c_str(), O_RDONLY | O_DIRECTORY);
  for (size_t level = 0; level < depth; ++level) {
    mkdirat(fd, "d", 0755);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
    if (level % 1000 == 999 || level + 1 == depth)
      WriteAt(fd, "at" + std::to_string(level) + ".jpg", "level " + std::to_string(level));
  }
  close(fd);
  Freeze();
  // Asking the system for a folder's path beyond its limit climbs the whole
  // tree; done at every level, a walk this deep would not end in hours.
  std::string deepest;
  window_.onPaint = [&](Control c) {
    if (c == Control::Label11 && window_.captions[Control::Label11].size() > deepest.size())
      deepest = window_.captions[Control::Label11];
  };
  const Outcome o = RunAndCheck();
  EXPECT_EQ(o.counters.at(Control::Label9), std::to_string(depth / 1000 + (depth % 1000 ? 1 : 0)));
  std::string want = Src();
  for (size_t i = 0; i < depth; ++i) want += "/d";
  EXPECT_EQ(deepest, want);
}

// 25 levels of 200-byte names: the deepest folder's path is over 5,000
// bytes, beyond what the system takes in one call.
class LongPaths : public Hostile {
 protected:
  void Build(const std::string& root, const std::string& tag) {
    std::vector<std::string> chain;
    for (int i = 0; i < 25; ++i) chain.push_back(std::string(199, 'a' + i % 26) + tag);
    for (size_t depth = 1; depth <= chain.size(); depth += 6) {
      const int fd = MakeChain(root, {chain.begin(), chain.begin() + static_cast<long>(depth)});
      ASSERT_GE(fd, 0);
      WriteAt(fd, "file" + std::to_string(depth) + ".jpg", tag + " at depth " + std::to_string(depth));
      // The same bytes once more, under another name: a duplicate whose
      // twin lies on a path longer than the system takes.
      WriteAt(fd, "twin" + std::to_string(depth) + ".jpg", tag + " at depth " + std::to_string(depth));
      close(fd);
    }
    deepestPath_ = root;
    for (const auto& c : chain) deepestPath_ += "/" + c;
  }
  std::string deepestPath_;
};

TEST_F(LongPaths, PathsBeyondTheLimitAreWalkedCopiedAndCompared) {
  Build(Src(), "s");
  ASSERT_GT(deepestPath_.size(), 4096u);
  Freeze();
  std::string deepest;
  window_.onPaint = [&](Control c) {
    if (c == Control::Label11 && window_.captions[Control::Label11].size() > deepest.size())
      deepest = window_.captions[Control::Label11];
  };
  const Outcome o = RunAndCheck();
  EXPECT_EQ(deepest, deepestPath_);
  EXPECT_EQ(o.counters.at(Control::Label9), "10");
  // Each pair is one file and its duplicate, found and compared although
  // the first one's path is too long for a single call.
  EXPECT_EQ(o.messages, std::vector<std::string>{});
  EXPECT_EQ(o.counters.at(Control::Label12), "5");
  EXPECT_EQ(o.counters.at(Control::Label10), "5");
  EXPECT_EQ(ListNames(Dst()).size(), 5u);
}

TEST_F(LongPaths, FolderPathThatCannotBeReadFallsBackToTheWalkedNames) {
  Build(Src(), "s");
  Freeze();
  // The folder query fails everywhere: the walk names each folder by the
  // path it walked, which must come out exactly as the system's own.
  fault::Disarm disarm;
  fault::Arm(fault::Op::QueryFolder, 1, ENAMETOOLONG, /*sticky=*/true);
  std::string deepest;
  window_.onPaint = [&](Control c) {
    if (c == Control::Label11 && window_.captions[Control::Label11].size() > deepest.size())
      deepest = window_.captions[Control::Label11];
  };
  const Outcome o = RunAndCheck();
  fault::Reset();
  EXPECT_EQ(deepest, deepestPath_);
  EXPECT_EQ(o.messages, std::vector<std::string>{});
  EXPECT_EQ(o.counters.at(Control::Label12), "5");
  EXPECT_EQ(ListNames(Dst()).size(), 5u);
}

TEST_F(Hostile, SymbolicLinkCyclesEndAndLinksToFilesAreTheirFiles) {
  MakeDir(Src() + "/a");
  MakeDir(Src() + "/a/b");
  WriteFile(Src() + "/a/b/real.jpg", "real bytes", kTime);
  WriteFile(tmp_ / "outside.gif", "outside bytes", kTime);
  ASSERT_EQ(symlink(".", (Src() + "/here").c_str()), 0);
  ASSERT_EQ(symlink("..", (Src() + "/a/b/up").c_str()), 0);
  ASSERT_EQ(symlink("../..", (Src() + "/a/b/top").c_str()), 0);
  ASSERT_EQ(symlink(Src().c_str(), (Src() + "/a/abs").c_str()), 0);
  ASSERT_EQ(symlink("self", (Src() + "/self").c_str()), 0);
  ASSERT_EQ(symlink("ping", (Src() + "/pong").c_str()), 0);
  ASSERT_EQ(symlink("pong", (Src() + "/ping").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (Src() + "/dangling.jpg").c_str()), 0);
  ASSERT_EQ(symlink("../outside.gif", (Src() + "/link.gif").c_str()), 0);
  Freeze();
  const Outcome o = RunAndCheck();
  // real.jpg once, and the link to a file as that file; nothing else.
  EXPECT_EQ(o.counters.at(Control::Label9), "2");
  EXPECT_EQ(ListNames(Dst()), (std::vector<std::string>{"link.gif", "real.jpg"}));
  EXPECT_EQ(ReadFile(Dst() + "/link.gif"), "outside bytes");
}

TEST_F(Hostile, SpecialFilesArePassedOverWithoutBlocking) {
  ASSERT_EQ(mkfifo((Src() + "/pipe.jpg").c_str(), 0644), 0);
  WriteFile(Src() + "/plain.jpg", "plain", kTime);
  Freeze();
  const Outcome o = RunAndCheck();
  EXPECT_EQ(o.counters.at(Control::Label9), "1");
  EXPECT_EQ(ListNames(Dst()), std::vector<std::string>{"plain.jpg"});
}

}  // namespace
}  // namespace qv::test
