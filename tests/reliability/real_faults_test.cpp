// Faults of the real file system, made for real: a full disk, a file that
// another process holds open, files that change or vanish between their
// listing and their reading, a destination that is a file, and a folder
// that turns into a file while the walk is under way.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "tests/reliability/support.h"
#include "tests/reliability/tree_check.h"

namespace qv::testing {
namespace {

constexpr long long kTime = 1650000000;

// A run over src into dst under one temporary folder, with the promises
// checked after it; `changed` names what the test itself changed in the
// source during the run, which the unchanged-source check then leaves out.
class RealFault : public ::testing::Test {
 protected:
  std::string Src() const { return tmp_ / "src"; }
  std::string Dst() const { return tmp_ / "dst"; }

  void SetUp() override {
    MakeDir(Src());
    MakeDir(Dst());
    SetFolders(window_, Src(), Dst());
  }

  // Snapshots for the promises; call once the trees are built.
  void Freeze() {
    srcBefore_ = TreeSnapshot::Take(Src());
    dstBefore_ = TreeSnapshot::Take(Dst());
  }

  Outcome RunAndCheck(const std::vector<std::string>& changed = {}) {
    Outcome o = RunButton(engine_, window_);
    EXPECT_TRUE(o.cwdRestored);
    EXPECT_EQ(o.label11, "コピーを終了しました。");
    EXPECT_TRUE(o.button3);
    EXPECT_FALSE(o.button4);
    EXPECT_EQ(Differences(srcBefore_.Without(changed), TreeSnapshot::Take(Src(), changed)),
              std::vector<std::string>{});
    EXPECT_EQ(CheckCopies(Src(), Dst(), dstBefore_), std::vector<std::string>{});
    return o;
  }

  TempTree tmp_{"qvreal"};
  RecordingWindow window_;
  CopyEngine engine_{window_};
  TreeSnapshot srcBefore_, dstBefore_;
};

// A small tmpfs mounted for the test, unmounted after it.
class SmallDisk {
 public:
  SmallDisk(const std::string& at, const char* size) : at_(at) {
    MakeDir(at);
    mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string why_;
};

TEST_F(RealFault, FullDiskLeavesOnlyWholeCopiesAndTheRunGoesOn) {
  RemoveTree(Dst());
  SmallDisk disk(Dst(), "96k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
  // Far more than fits: the copies that come after the disk has filled
  // fail, whatever order the listing gives.
  for (int i = 0; i < 12; ++i)
    WriteFile(Src() + "/pic" + std::to_string(i) + ".jpg",
              std::string(20000 + i * 1000, static_cast<char>('a' + i)), kTime + i);
  window_.checks[Control::CheckBox1] = false;
  Freeze();
  const Outcome o = RunAndCheck();
  EXPECT_FALSE(o.error);
  EXPECT_TRUE(o.messages.empty());
  EXPECT_EQ(o.counters.at(Control::Label10), "12") << "every copy begun is counted";
  const auto names = ListNames(Dst());
  EXPECT_LT(names.size(), 12u) << "the disk was expected to fill";
  EXPECT_GT(names.size(), 0u);
  // What is left of the disk is exactly what the whole copies do not use:
  // nothing of a failed copy stays behind.
  struct statvfs vfs;
  ASSERT_EQ(statvfs(Dst().c_str(), &vfs), 0);
  uint64_t used = 0;
  for (const auto& n : names) {
    struct stat st;
    ASSERT_EQ(stat((Dst() + "/" + n).c_str(), &st), 0);
    used += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  EXPECT_EQ((vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize, used);
}

TEST_F(RealFault, FullDiskWithTheContentCheckOnStillEndsNormally) {
  RemoveTree(Dst());
  SmallDisk disk(Dst(), "64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
  for (int i = 0; i < 6; ++i)
    WriteFile(Src() + "/clip" + std::to_string(i) + ".avi", std::string(30000, static_cast<char>(i)),
              kTime + i);
  // The same bytes again: a duplicate of a file whose copy may have failed
  // stays a duplicate, since the index registered it.
  WriteFile(Src() + "/again.avi", std::string(30000, '\0'), kTime);
  Freeze();
  const Outcome o = RunAndCheck();
  EXPECT_FALSE(o.error);
  EXPECT_TRUE(o.messages.empty());
  EXPECT_EQ(o.counters.at(Control::Label12), "1");
}

// A child process that holds a file open until it is told to go.
class Holder {
 public:
  explicit Holder(const std::string& path) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only the parent's end of each pipe may stay open, or the child's
      // wait below would never see the parent close its end.
      close(ready[0]);
      close(go[1]);
      const int fd = open(path.c_str(), O_RDONLY);
      char c = fd >= 0 ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(go[0], &c, 1);
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char c = 0;
    held_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~Holder() {
    if (go_ >= 0) close(go_);  // the child's read returns, and it ends
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool held_ = false;
};

TEST_F(RealFault, FileHeldOpenByAnotherProcessIsNotCopiedWithTheContentCheckOff) {
  WriteFile(Src() + "/busy.jpg", "held elsewhere", kTime);
  WriteFile(Src() + "/free.jpg", "nobody holds me", kTime + 1);
  window_.checks[Control::CheckBox1] = false;
  Freeze();
  Holder holder(Src() + "/busy.jpg");
  ASSERT_TRUE(holder.held());
  const Outcome o = RunAndCheck();
  EXPECT_FALSE(o.error);
  EXPECT_TRUE(o.messages.empty());
  EXPECT_EQ(o.counters.at(Control::Label10), "2");
  EXPECT_EQ(ListNames(Dst()), std::vector<std::string>{"free.jpg"});
}

TEST_F(RealFault, FileHeldOpenByAnotherProcessEndsTheRunWithTheContentCheckOn) {
  WriteFile(Src() + "/busy.jpg", "held elsewhere", kTime);
  Freeze();
  Holder holder(Src() + "/busy.jpg");
  ASSERT_TRUE(holder.held());
  const Outcome o = RunAndCheck();
  ASSERT_TRUE(o.error);
  EXPECT_EQ(*o.error, "ファイル busy.jpg は開けません");
  EXPECT_EQ(o.counters.at(Control::Label9), "1");
  EXPECT_EQ(o.counters.at(Control::Label10), "0");
  EXPECT_TRUE(ListNames(Dst()).empty());
}

TEST_F(RealFault, TwinHeldOpenByAnotherProcessCannotBeCompared) {
  WriteFile(Dst() + "/old.jpg", "same bytes", kTime);
  WriteFile(Src() + "/new.jpg", "same bytes", kTime + 5);
  Freeze();
  // The twin is held only once the index pass has read it: from the first
  // file of the copy pass on.
  std::unique_ptr<Holder> holder;
  window_.onPaint = [&](Control c) {
    if (c == Control::Label9 && !holder) holder = std::make_unique<Holder>(Dst() + "/old.jpg");
  };
  const Outcome o = RunAndCheck();
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.messages, std::vector<std::string>{"ファイル比較で失敗"});
  EXPECT_EQ(o.counters.at(Control::Label16), "1");
  EXPECT_EQ(o.counters.at(Control::Label10), "1");
  EXPECT_EQ(ListNames(Dst()), (std::vector<std::string>{"new.jpg", "old.jpg"}));
}

TEST_F(RealFault, FileDeletedBeforeItsFingerprintEndsTheRun) {
  WriteFile(Src() + "/gone.jpg", "soon gone", kTime);
  Freeze();
  window_.onPaint = [&](Control c) {
    if (c == Control::Label9) unlink((Src() + "/gone.jpg").c_str());
  };
  const Outcome o = RunAndCheck({"gone.jpg"});
  ASSERT_TRUE(o.error);
  EXPECT_EQ(*o.error, "ファイル gone.jpg は開けません");
  EXPECT_TRUE(ListNames(Dst()).empty());
}

TEST_F(RealFault, FileDeletedBeforeItsCopyIsGivenUpSilently) {
  WriteFile(Src() + "/gone.jpg", "soon gone", kTime);
  Freeze();
  window_.onPaint = [&](Control c) {
    // Once the copy of the file has been decided on (Label10), it goes.
    if (c == Control::Label10) unlink((Src() + "/gone.jpg").c_str());
  };
  const Outcome o = RunAndCheck({"gone.jpg"});
  EXPECT_FALSE(o.error);
  EXPECT_TRUE(o.messages.empty());
  EXPECT_EQ(o.counters.at(Control::Label10), "1");
  EXPECT_TRUE(ListNames(Dst()).empty());
}

TEST_F(RealFault, FilesDeletedAfterTheListingBeganArePassedOver) {
  for (int i = 0; i < 20; ++i)
    WriteFile(Src() + "/f" + std::to_string(i) + ".jpg", "file " + std::to_string(i), kTime + i);
  Freeze();
  // At the first file, every file of the folder goes: the listing has begun
  // and may still return their names.
  bool done = false;
  window_.onPaint = [&](Control c) {
    if (c != Control::Label9 || done) return;
    done = true;
    for (int i = 0; i < 20; ++i) unlink((Src() + "/f" + std::to_string(i) + ".jpg").c_str());
  };
  std::vector<std::string> all;
  for (int i = 0; i < 20; ++i) all.push_back("f" + std::to_string(i) + ".jpg");
  const Outcome o = RunAndCheck(all);
  // The first file's fingerprint fails (its deletion came first), and that
  // ends the run; nothing else is examined.
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.counters.at(Control::Label9), "1");
  EXPECT_TRUE(ListNames(Dst()).empty());

  // With the content check off the run goes on: the rest were deleted after
  // their listing began, and are passed over without being counted.
  TempTree t2{"qvrel"};
  MakeDir(t2 / "src");
  MakeDir(t2 / "dst");
  for (int i = 0; i < 20; ++i) WriteFile(t2 / ("src/f" + std::to_string(i) + ".jpg"), "x" + std::to_string(i));
  RecordingWindow w;
  SetFolders(w, t2 / "src", t2 / "dst");
  w.checks[Control::CheckBox1] = false;
  CopyEngine e(w);
  bool first = true;
  w.onPaint = [&](Control c) {
    if (c != Control::Label9 || !first) return;
    first = false;
    for (int i = 0; i < 20; ++i) unlink((t2 / ("src/f" + std::to_string(i) + ".jpg")).c_str());
  };
  const Outcome o2 = RunButton(e, w);
  EXPECT_FALSE(o2.error);
  EXPECT_TRUE(o2.cwdRestored);
  EXPECT_EQ(o2.counters.at(Control::Label9), "1");
  EXPECT_EQ(o2.counters.at(Control::Label10), "1");
  EXPECT_TRUE(ListNames(t2 / "dst").empty());
}

TEST_F(RealFault, FileTruncatedBetweenListingAndReadingIsCopiedAsItNowIs) {
  WriteFile(Src() + "/shrinks.jpg", std::string(50000, 's'), kTime);
  window_.checks[Control::CheckBox2] = true;  // the size filter sees the listed size
  window_.texts[Control::Edit3] = "40000";
  Freeze();
  window_.onPaint = [&](Control c) {
    if (c == Control::Label9) {
      ASSERT_EQ(truncate((Src() + "/shrinks.jpg").c_str(), 1000), 0);
    }
  };
  const Outcome o = RunAndCheck({"shrinks.jpg"});
  EXPECT_FALSE(o.error);
  ASSERT_EQ(ListNames(Dst()), std::vector<std::string>{"shrinks.jpg"});
  // The copy holds the bytes the file had when it was read, with its times.
  EXPECT_EQ(ReadFile(Dst() + "/shrinks.jpg"), std::string(1000, 's'));
  EXPECT_EQ(CompareCopy(Src() + "/shrinks.jpg", Dst() + "/shrinks.jpg"), std::vector<std::string>{});
}

TEST_F(RealFault, TwinDeletedBeforeTheComparisonShowsTheMessageAndCopies) {
  WriteFile(Dst() + "/old.jpg", "same bytes", kTime);
  WriteFile(Src() + "/new.jpg", "same bytes", kTime + 5);
  Freeze();
  window_.onPaint = [&](Control c) {
    if (c == Control::Label9) unlink((Dst() + "/old.jpg").c_str());
  };
  Outcome o = RunButton(engine_, window_);
  EXPECT_TRUE(o.cwdRestored);
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.messages, std::vector<std::string>{"ファイル比較で失敗"});
  EXPECT_EQ(o.counters.at(Control::Label16), "1");
  EXPECT_EQ(o.counters.at(Control::Label12), "0");
  EXPECT_EQ(ListNames(Dst()), std::vector<std::string>{"new.jpg"});
  EXPECT_EQ(CompareCopy(Src() + "/new.jpg", Dst() + "/new.jpg"), std::vector<std::string>{});
  EXPECT_EQ(Differences(srcBefore_, TreeSnapshot::Take(Src())), std::vector<std::string>{});
}

TEST_F(RealFault, DestinationThatIsAFileIsNotTouched) {
  WriteFile(Src() + "/a.jpg", "picture", kTime);
  RemoveTree(Dst());
  WriteFile(Dst(), "I am a file, not a folder", kTime);
  Freeze();
  const Outcome o = RunAndCheck();
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.messages, std::vector<std::string>{"ディレクトリの作成に失敗しました。"});
  EXPECT_EQ(o.counters.at(Control::Label9), "0");
  EXPECT_EQ(Differences(dstBefore_, TreeSnapshot::Take(Dst())), std::vector<std::string>{});
}

TEST_F(RealFault, DestinationReplacedByAFileMidRunFailsEachCopySilently) {
  WriteFile(Src() + "/a.jpg", "one", kTime);
  WriteFile(Src() + "/b.jpg", "two", kTime + 1);
  Freeze();
  bool done = false;
  window_.onPaint = [&](Control c) {
    if (c != Control::Label9 || done) return;
    done = true;
    RemoveTree(Dst());
    WriteFile(Dst(), "now a file");
  };
  const Outcome o = RunButton(engine_, window_);
  EXPECT_TRUE(o.cwdRestored);
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.counters.at(Control::Label10), "2");
  EXPECT_EQ(ReadFile(Dst()), "now a file");
  EXPECT_EQ(Differences(srcBefore_, TreeSnapshot::Take(Src())), std::vector<std::string>{});
}

TEST_F(RealFault, SourceFolderReplacedByAFileBeforeItIsEnteredIsPassedOver) {
  MakeDir(Src() + "/one");
  MakeDir(Src() + "/two");
  WriteFile(Src() + "/one/a.jpg", "in one", kTime);
  WriteFile(Src() + "/two/b.jpg", "in two", kTime + 1);
  Freeze();
  // When the walk enters the first of the two folders, the other one
  // becomes a file of the same name.
  std::string replaced;
  window_.onPaint = [&](Control c) {
    if (c != Control::Label11 || !replaced.empty()) return;
    const std::string shown = window_.captions[Control::Label11];
    if (shown == Src() + "/one") replaced = "two";
    else if (shown == Src() + "/two") replaced = "one";
    else return;
    RemoveTree(Src() + "/" + replaced);
    WriteFile(Src() + "/" + replaced, "a file now");
  };
  const Outcome o = RunAndCheck({"one", "two"});
  ASSERT_FALSE(replaced.empty());
  EXPECT_FALSE(o.error);
  // The file that took the folder's place has no extension: it is listed
  // as met and not copied.
  EXPECT_EQ(o.memo2, std::vector<std::string>{""});
  EXPECT_EQ(ListNames(Dst()).size(), 1u);
}

TEST_F(RealFault, FolderRemovedWhileTheWalkIsInsideIt) {
  MakeDir(Src() + "/inner");
  for (int i = 0; i < 10; ++i)
    WriteFile(Src() + "/inner/f" + std::to_string(i) + ".jpg", "f" + std::to_string(i), kTime + i);
  WriteFile(Src() + "/outer.jpg", "outer", kTime);
  Freeze();
  bool done = false;
  window_.onPaint = [&](Control c) {
    if (c != Control::Label11 || done || window_.captions[Control::Label11] != Src() + "/inner") return;
    done = true;
    // The folder the walk stands in goes, and a file takes its name.
    RemoveTree(Src() + "/inner");
    WriteFile(Src() + "/inner", "replaced");
  };
  const Outcome o = RunAndCheck({"inner"});
  ASSERT_TRUE(done);
  EXPECT_FALSE(o.error);
  EXPECT_TRUE(o.messages.empty());
  // The walk came back out and went on with the rest of the source.
  const auto names = ListNames(Dst());
  EXPECT_NE(std::find(names.begin(), names.end(), "outer.jpg"), names.end());
}

}  // namespace
}  // namespace qv::testing
