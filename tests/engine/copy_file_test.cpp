// The copy of one file: its bytes and times carried, and every way in
// which a copy fails quietly without leaving a broken file behind.

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "engine/copy_engine.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using test::Exists;
using test::HeldOpen;
using test::InFolder;
using test::ReadFile;
using test::RecordingWindow;
using test::SortedNames;
using test::StatOf;
using test::TempTree;

std::string PatternBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A source folder and a destination folder, with the engine set to copy
// into the destination.
class CopyFileAsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = tree.MakeDir("src");
    dest = tree.MakeDir("dest");
    window.texts[Control::Edit2] = dest;
  }

  void Copy(const std::string& name, const std::string& target) {
    InFolder in(src);
    engine.CopyFileAs(name, target);
  }

  TempTree tree;
  std::string src, dest;
  RecordingWindow window;
  CopyEngine engine{window};
};

// Times with a fine fraction of a second, the access time older than the
// write time so that an access while copying would show.
const uint64_t kAtime = test::MidnightTicks(2001, 2, 3) + 1234567ULL;
const uint64_t kMtime = test::MidnightTicks(2005, 6, 7) + 7654321ULL;

TEST_F(CopyFileAsTest, CarriesTheBytesAndTheAccessAndWriteTimes) {
  const std::string bytes = PatternBytes(100000);
  tree.WriteFile("src/pic.jpg", bytes, kMtime, kAtime);
  Copy("pic.jpg", "copy.jpg");
  const struct stat copy = StatOf(dest + "/copy.jpg");
  const struct stat source = StatOf(src + "/pic.jpg");
  EXPECT_TRUE(SameTime(copy.st_mtim, test::TimespecFromTicks(kMtime)));
  EXPECT_TRUE(SameTime(copy.st_atim, test::TimespecFromTicks(kAtime)));
  // Reading the source for the copy did not touch its access time.
  EXPECT_TRUE(SameTime(source.st_atim, test::TimespecFromTicks(kAtime)));
  EXPECT_EQ(ReadFile(dest + "/copy.jpg"), bytes);
  EXPECT_TRUE(window.messages.empty());
}

TEST_F(CopyFileAsTest, AnEmptySourceGivesAnEmptyCopyWithItsTimes) {
  tree.WriteFile("src/empty.gif", "", kMtime, kAtime);
  Copy("empty.gif", "empty.gif");
  const struct stat copy = StatOf(dest + "/empty.gif");
  EXPECT_TRUE(S_ISREG(copy.st_mode));
  EXPECT_EQ(copy.st_size, 0);
  EXPECT_TRUE(SameTime(copy.st_mtim, test::TimespecFromTicks(kMtime)));
  EXPECT_TRUE(SameTime(copy.st_atim, test::TimespecFromTicks(kAtime)));
}

TEST_F(CopyFileAsTest, AReadOnlySourceGivesACopyWithNormalAttributes) {
  const std::string p = tree.WriteFile("src/ro.jpg", "data");
  ASSERT_EQ(chmod(p.c_str(), 0444), 0);
  Copy("ro.jpg", "ro.jpg");
  const struct stat copy = StatOf(dest + "/ro.jpg");
  EXPECT_NE(copy.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(ReadFile(dest + "/ro.jpg"), "data");
}

TEST_F(CopyFileAsTest, ASourceHeldOpenElsewhereIsNotCopiedAndNothingIsShown) {
  tree.WriteFile("src/busy.jpg", "busy");
  HeldOpen other(src + "/busy.jpg");
  ASSERT_TRUE(other.ok());
  Copy("busy.jpg", "busy.jpg");
  EXPECT_TRUE(SortedNames(dest).empty());
  EXPECT_TRUE(window.messages.empty());
}

TEST_F(CopyFileAsTest, AMissingSourceIsNotCopiedAndNothingIsShown) {
  Copy("gone.jpg", "gone.jpg");
  EXPECT_TRUE(SortedNames(dest).empty());
  EXPECT_TRUE(window.messages.empty());
}

TEST_F(CopyFileAsTest, AFolderOfTheTargetNameStopsTheCopy) {
  tree.WriteFile("src/logo.gif", "gif");
  tree.MakeDir("dest/logo.gif");
  Copy("logo.gif", "logo.gif");
  EXPECT_TRUE(S_ISDIR(StatOf(dest + "/logo.gif").st_mode));
  EXPECT_TRUE(SortedNames(dest + "/logo.gif").empty());
  EXPECT_TRUE(window.messages.empty());
}

TEST_F(CopyFileAsTest, AMissingDestinationFolderStopsTheCopy) {
  tree.WriteFile("src/a.jpg", "a");
  window.texts[Control::Edit2] = tree.Path("nowhere");
  Copy("a.jpg", "a.jpg");
  EXPECT_FALSE(Exists(tree.Path("nowhere")));
}

TEST_F(CopyFileAsTest, ALinkInTheDestinationIsNotWrittenThrough) {
  // A link standing under the target name must not carry the copy out of
  // the destination folder.
  tree.WriteFile("src/a.jpg", "new");
  const std::string outside = tree.WriteFile("outside.jpg", "keep");
  tree.Symlink("dest/a.jpg", outside);
  Copy("a.jpg", "a.jpg");
  EXPECT_EQ(ReadFile(outside), "keep");
}

// Restores the file-size limit and the signal it raises.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = saved_;
    rl.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &rl) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_ {};
  sighandler_t oldHandler_;
  bool ok_ = false;
};

TEST_F(CopyFileAsTest, AWriteThatFallsShortLeavesNoFileBehind) {
  const std::string bytes = PatternBytes(64 * 1024);
  tree.WriteFile("src/big.jpg", bytes);
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    Copy("big.jpg", "big.jpg");
  }
  EXPECT_FALSE(Exists(dest + "/big.jpg"));
  EXPECT_TRUE(window.messages.empty());
  // The next copy works again.
  Copy("big.jpg", "big.jpg");
  EXPECT_EQ(ReadFile(dest + "/big.jpg"), bytes);
}

// A tmpfs of a few pages, mounted in a mount namespace of this process
// alone where the system allows it.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const std::string& where) : where_(where) {
    if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") == 0) {
      mounted_ = true;
    } else {
      reason_ = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
    }
  }
  ~SmallTmpfs() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string where_;
  bool mounted_ = false;
  std::string reason_;
};

TEST(CopyRunOnAFullDisk, TheCopyStopsLeavesNoTruncatedFileAndTheRunGoesOn) {
  TempTree tree;
  const std::string src = tree.MakeDir("src");
  const std::string dest = tree.MakeDir("dest");
  SmallTmpfs disk(dest);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  {
    // The run may meet the files in either order; both must come out right.
    const std::string big = PatternBytes(256 * 1024);
    tree.WriteFile("src/big.jpg", big);
    tree.WriteFile("src/small.gif", "small");
    RecordingWindow w;
    w.texts[Control::Edit1] = src;
    w.texts[Control::Edit2] = dest;
    w.checks[Control::CheckBox1] = false;
    CopyEngine engine(w);
    engine.StartCopyRun();
    EXPECT_EQ(w.Count(Control::Label9), 2);
    EXPECT_EQ(w.Count(Control::Label10), 2);
    EXPECT_TRUE(w.messages.empty());
    EXPECT_EQ(SortedNames(dest), std::vector<std::string>{"small.gif"});
    EXPECT_EQ(ReadFile(dest + "/small.gif"), "small");
  }
}

// The naming and the copy together, through the decision on one file.
class CopyThroughProcessFile : public CopyFileAsTest {
 protected:
  void SetUp() override {
    CopyFileAsTest::SetUp();
    window.checks[Control::CheckBox1] = false;
    window.memo1 = {".jpg"};
  }
};

TEST_F(CopyThroughProcessFile, AHeldOpenSourceIsCountedButNotCopied) {
  tree.WriteFile("src/busy.jpg", "busy");
  HeldOpen other(src + "/busy.jpg");
  ASSERT_TRUE(other.ok());
  test::ProcessAsWalker(engine, src, "busy.jpg", kCopyPass);
  EXPECT_EQ(window.Count(Control::Label9), 1);
  EXPECT_EQ(window.Count(Control::Label10), 1);
  EXPECT_TRUE(SortedNames(dest).empty());
  EXPECT_TRUE(window.messages.empty());
}

TEST_F(CopyThroughProcessFile, ACandidateLongerThanANameMayBeIsNotCopied) {
  // The source name has the longest length a name may have; the numbered
  // candidate that its taken name forces is three bytes longer.
  const std::string name = std::string(251, 'a') + ".jpg";
  ASSERT_EQ(name.size(), 255u);
  tree.WriteFile("src/" + name, "new");
  tree.WriteFile("dest/" + name, "old");
  test::ProcessAsWalker(engine, src, name, kCopyPass);
  EXPECT_EQ(window.Count(Control::Label10), 1);
  EXPECT_EQ(window.Count(Control::Label14), 1);
  // Nothing was written: no new file, no shortened name, the old file kept.
  EXPECT_EQ(SortedNames(dest), std::vector<std::string>{name});
  EXPECT_EQ(ReadFile(dest + "/" + name), "old");
  EXPECT_TRUE(window.messages.empty());
}

TEST_F(CopyThroughProcessFile, ANumberedCopyIsWrittenUnderItsNumberedName) {
  tree.WriteFile("src/logo[1].jpg", "second");
  tree.WriteFile("dest/logo.jpg", "first");
  test::ProcessAsWalker(engine, src, "logo[1].jpg", kCopyPass);
  EXPECT_EQ(window.Count(Control::Label10), 1);
  EXPECT_EQ(window.Count(Control::Label14), 1);
  EXPECT_EQ(ReadFile(dest + "/logo.jpg"), "first");
  EXPECT_EQ(ReadFile(dest + "/logo[1].jpg"), "second");
}

}  // namespace
}  // namespace qv
