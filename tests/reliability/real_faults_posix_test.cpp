// Faults of the real file system that POSIX makes with its own calls: a
// full disk (a small tmpfs mounted for the test) and a file that another
// process (a forked child) holds open.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "tests/reliability/real_faults.h"

namespace qv::test {
namespace {

constexpr long long kTime = kRealFaultTime;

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
      // The child holds the one file it opens, and nothing else: a
      // descriptor of the parent's that the fork copied (a read-ahead
      // worker's on a source file, say) would hold that file too, and the
      // run would find it held by another program.
      const unsigned keep[2] = {static_cast<unsigned>(std::min(ready[1], go[0])),
                                static_cast<unsigned>(std::max(ready[1], go[0]))};
      if (keep[0] > 3) close_range(3, keep[0] - 1, 0);
      if (keep[1] > keep[0] + 1) close_range(keep[0] + 1, keep[1] - 1, 0);
      close_range(keep[1] + 1, ~0U, 0);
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

}  // namespace
}  // namespace qv::test
