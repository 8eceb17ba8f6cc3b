// The pending files of the file-system layer: written where no one sees
// them, put in place whole without replacing anything, and cleaned up after
// a run that could not clean up itself, never while another run writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "tests/support/temp_tree.h"

namespace qv {
namespace {

using test::ReadFile;
using test::SortedNames;
using test::TempTree;

constexpr const char* kPending = ".quorvex-pending-";

std::vector<std::string> PendingNames(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& n : SortedNames(folder))
    if (n.rfind(kPending, 0) == 0) out.push_back(n);
  return out;
}

// Each case runs twice: with unnamed pending files, and as on a file system
// without them, where a hidden name stands in.
class PendingFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir = tree.MakeDir("d");
    folder = fs::Folder::Open(dir);
    ASSERT_TRUE(folder);
    if (GetParam()) fault::Arm(fault::Op::CreateUnnamed, 1, EOPNOTSUPP, /*sticky=*/true);
  }
  void TearDown() override { fault::Reset(); }
  bool hidden() const { return GetParam(); }

  TempTree tree;
  std::string dir;
  std::optional<fs::Folder> folder;
};

TEST_P(PendingFileTest, IsSeenOnlyOnceItIsPlacedWhole) {
  fs::PendingFile p = fs::PendingFile::Create(*folder);
  ASSERT_TRUE(p.valid());
  ASSERT_TRUE(p.WriteExact("hello", 5));
  // Nothing under a final name while it is written.
  EXPECT_EQ(SortedNames(dir).size(), hidden() ? 1u : 0u);
  EXPECT_EQ(PendingNames(dir).size(), hidden() ? 1u : 0u);
  EXPECT_EQ(p.Place("a.gif"), fs::PendingFile::Placed::Done);
  EXPECT_EQ(SortedNames(dir), std::vector<std::string>{"a.gif"});
  EXPECT_EQ(ReadFile(dir + "/a.gif"), "hello");
}

TEST_P(PendingFileTest, NeverReplacesWhatStandsUnderTheName) {
  struct Case {
    const char* scenario;
    void (*make)(const std::string& path, const std::string& outside);
  } cases[] = {
      {"a file", [](const std::string& p, const std::string&) { test::WriteFile(p, "old"); }},
      {"a folder", [](const std::string& p, const std::string&) { mkdir(p.c_str(), 0755); }},
      {"a link to a file outside",
       [](const std::string& p, const std::string& o) { ASSERT_EQ(symlink(o.c_str(), p.c_str()), 0); }},
      {"a link that leads nowhere",
       [](const std::string& p, const std::string&) {
         ASSERT_EQ(symlink("/nowhere/at/all", p.c_str()), 0);
       }},
  };
  const std::string outside = tree.WriteFile("outside.gif", "outside");
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const std::string name = "t" + std::to_string(i++) + ".gif";
    c.make(dir + "/" + name, outside);
    fs::PendingFile p = fs::PendingFile::Create(*folder);
    ASSERT_TRUE(p.valid());
    ASSERT_TRUE(p.WriteExact("new", 3));
    EXPECT_EQ(p.Place(name), fs::PendingFile::Placed::NameTaken);
    // Still pending: it can go under another name.
    EXPECT_EQ(p.Place(name + ".free"), fs::PendingFile::Placed::Done);
    EXPECT_EQ(ReadFile(dir + "/" + name + ".free"), "new");
  }
  EXPECT_EQ(ReadFile(dir + "/t0.gif"), "old");
  EXPECT_EQ(ReadFile(outside), "outside");
  EXPECT_TRUE(PendingNames(dir).empty());
}

TEST_P(PendingFileTest, ADiscardedFileLeavesNothing) {
  {
    fs::PendingFile p = fs::PendingFile::Create(*folder);
    ASSERT_TRUE(p.valid());
    ASSERT_TRUE(p.WriteExact("partial", 7));
  }
  EXPECT_TRUE(SortedNames(dir).empty());
}

// Makes a real leftover: a child process writes a pending file under a
// hidden name and is killed before it places it. Returns the name.
std::string LeftoverOfAKilledRun(const fs::Folder& folder, const std::string& dir) {
  const std::vector<std::string> before = PendingNames(dir);
  int ready[2];
  if (pipe(ready) != 0) return "";
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    fault::Arm(fault::Op::CreateUnnamed, 1, EOPNOTSUPP, /*sticky=*/true);
    fs::PendingFile p = fs::PendingFile::Create(folder);
    const char x = p.valid() && p.WriteExact("half", 4) ? 'w' : 'f';
    (void)!write(ready[1], &x, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char x = 0;
  const bool wrote = read(ready[0], &x, 1) == 1 && x == 'w';
  close(ready[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (!wrote) return "";
  for (const auto& n : PendingNames(dir))
    if (std::find(before.begin(), before.end(), n) == before.end()) return n;
  return "";
}

TEST_P(PendingFileTest, CleanUpRemovesOnlyWhatAKilledRunLeft) {
  const std::string leftover = LeftoverOfAKilledRun(*folder, dir);
  ASSERT_FALSE(leftover.empty());
  {
    char mark[128];
    if (getxattr((dir + "/" + leftover).c_str(), "user.quorvex.pending", mark, sizeof mark) < 0)
      GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
  }
  // One of another run still writing: held under its lock.
  fs::PendingFile live = fs::PendingFile::Create(*folder);
  ASSERT_TRUE(live.valid());
  ASSERT_TRUE(live.WriteExact("live", 4));
  // Files that are no leftover of this program's: the user's own, names of
  // the very form without the mark, the leftover copied elsewhere with its
  // mark, the mark under a name of another form, a folder, a name that
  // only looks alike.
  const std::string p = kPending;
  const std::vector<std::pair<std::string, std::string>> others = {
      {p + "notes.jpg", "the user's notes"},   {p + "99-1-abc", "made by hand"},
      {p + "12-7-ff", "a copy of a leftover"}, {p + "1-1-1.png", "the mark under another form"},
      {"quorvex-pending-1", "not hidden"},
  };
  for (const auto& [name, bytes] : others) test::WriteFile(dir + "/" + name, bytes);
  ASSERT_EQ(setxattr((dir + "/" + p + "12-7-ff").c_str(), "user.quorvex.pending", leftover.data(),
                     leftover.size(), 0),
            0);
  const std::string other = p + "1-1-1.png";
  ASSERT_EQ(setxattr((dir + "/" + other).c_str(), "user.quorvex.pending", other.data(), other.size(), 0),
            0);
  mkdir((dir + "/" + p + "3-3-3").c_str(), 0755);

  auto again = fs::Folder::Open(dir);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->RemoveAbandonedPending(), 1);
  std::vector<std::string> want = {p + "3-3-3"};
  for (const auto& [name, bytes] : others) {
    want.push_back(name);
    EXPECT_EQ(ReadFile(dir + "/" + name), bytes) << name;
  }
  EXPECT_EQ(live.Place("live.gif"), fs::PendingFile::Placed::Done);
  EXPECT_EQ(ReadFile(dir + "/live.gif"), "live");
  want.push_back("live.gif");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(SortedNames(dir), want);
  // A placed copy carries no mark.
  char mark[128];
  EXPECT_LT(getxattr((dir + "/live.gif").c_str(), "user.quorvex.pending", mark, sizeof mark), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PendingFileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "HiddenName" : "Unnamed";
                         });

// The folder handle stays with the folder it opened.
TEST(FolderHandle, FollowsTheFolderAndNotItsPath) {
  TempTree tree;
  const std::string dir = tree.MakeDir("d");
  auto folder = fs::Folder::Open(dir);
  ASSERT_TRUE(folder);
  const auto id = folder->Identity();
  ASSERT_TRUE(id);
  EXPECT_EQ(id, fs::IdentifyFolder(dir));
  ASSERT_EQ(rename(dir.c_str(), tree.Path("moved").c_str()), 0);
  ASSERT_EQ(symlink(tree.MakeDir("elsewhere").c_str(), dir.c_str()), 0);
  test::WriteFile(tree.Path("moved/here.gif"), "x");
  test::WriteFile(tree.Path("elsewhere/there.gif"), "y");
  EXPECT_TRUE(folder->FileExists("here.gif"));
  EXPECT_FALSE(folder->FileExists("there.gif"));
  EXPECT_EQ(folder->Identity(), id);
  fs::PendingFile p = fs::PendingFile::Create(*folder);
  ASSERT_TRUE(p.WriteExact("z", 1));
  ASSERT_EQ(p.Place("new.gif"), fs::PendingFile::Placed::Done);
  EXPECT_EQ(ReadFile(tree.Path("moved/new.gif")), "z");
  EXPECT_EQ(SortedNames(tree.Path("elsewhere")), std::vector<std::string>{"there.gif"});
}

// A source rewritten while it is open is told from one left alone.
TEST(OpenFile, TellsWhetherTheFileChangedSinceItsOpen) {
  TempTree tree;
  const std::string p = tree.WriteFile("a.gif", "bytes");
  fs::File f = fs::File::Open(p, fs::File::Mode::ReadExisting);
  ASSERT_TRUE(f.valid());
  char buf[5];
  ASSERT_TRUE(f.ReadExact(buf, 5));
  EXPECT_TRUE(f.Unchanged());
  const struct timespec ts[2] = {{UTIME_OMIT, UTIME_OMIT}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
  EXPECT_FALSE(f.Unchanged());
}

// A copy from file to file takes the bytes from where the source's position
// stands, whether the source is stored whole or has holes to keep, and a
// source shorter than the bytes asked for fails on the source's side.
TEST(CopyIntoPendingFile, TakesTheBytesFromThePositionAndTellsASourceThatEndsEarly) {
  struct Case {
    const char* what;
    bool hole;         // 64 KiB of hole between the two halves of the data
    size_t readFirst;  // bytes read from the source before the copy
    int64_t ask;       // bytes the copy is asked for; -1: the rest
    bool copied;
  };
  const std::vector<Case> cases = {
      {"stored whole, from its start", false, 0, -1, true},
      {"stored whole, from a position inside", false, 1000, -1, true},
      {"stored whole, asked past its end", false, 0, 1, false},
      {"with a hole, from its start", true, 0, -1, true},
      {"with a hole, from a position inside", true, 1000, -1, true},
      {"with a hole, asked past its end", true, 0, 1, false},
  };
  std::string data(20000, '\0');
  uint32_t x = 3;
  for (char& ch : data) {
    x = x * 1664525u + 1013904223u;
    ch = static_cast<char>(x >> 24);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    const std::string path = tree.Path("source.bin");
    std::string content = data;
    {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, data.data(), 10000), 10000);
      if (c.hole) {
        ASSERT_GE(lseek(fd, 64 * 1024, SEEK_CUR), 0);
        content = data.substr(0, 10000) + std::string(64 * 1024, '\0') + data.substr(10000);
      }
      ASSERT_EQ(write(fd, data.data() + 10000, 10000), 10000);
      close(fd);
    }
    fs::File f = fs::File::Open(path, fs::File::Mode::ReadExisting);
    ASSERT_TRUE(f.valid());
    std::string head(c.readFirst, '\0');
    ASSERT_TRUE(f.ReadExact(head.data(), head.size()));
    const std::string dir = tree.MakeDir("d");
    auto folder = fs::Folder::Open(dir);
    ASSERT_TRUE(folder);
    fs::PendingFile p = fs::PendingFile::Create(*folder);
    ASSERT_TRUE(p.valid());
    const int64_t rest = static_cast<int64_t>(content.size() - c.readFirst);
    const int64_t n = c.ask < 0 ? rest : rest + c.ask;
    EXPECT_EQ(p.CopyFrom(f, n), c.copied);
    if (!c.copied) {
      EXPECT_EQ(f.LastFailure().step, fs::Step::Read);
      EXPECT_EQ(p.LastFailure().step, fs::Step::None);
      continue;
    }
    ASSERT_EQ(p.Place("copy.bin"), fs::PendingFile::Placed::Done);
    EXPECT_EQ(ReadFile(dir + "/copy.bin"), content.substr(c.readFirst));
    // The source's position has moved past what was copied.
    char after;
    EXPECT_FALSE(f.ReadExact(&after, 1));
  }
}

}  // namespace
}  // namespace qv
