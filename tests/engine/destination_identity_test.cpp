// A destination that lies inside the source tree under another path: the
// copy pass knows it by what it is, not by its path, and does not walk it,
// or it would copy its own copies.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using test::RecordingWindow;
using test::SortedNames;
using test::TempTree;

// A bind mount in a mount namespace of this process alone, where the
// system allows one.
class BindMount {
 public:
  BindMount(const std::string& from, const std::string& onto) : onto_(onto) {
    if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0) mounted_ = true;
    else reason_ = std::string("cannot bind-mount here: ") + std::strerror(errno);
  }
  ~BindMount() {
    if (mounted_) umount2(onto_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string onto_;
  bool mounted_ = false;
  std::string reason_;
};

struct Scene {
  TempTree tree;
  RecordingWindow w;
  CopyEngine engine{w};
  Scene() {
    tree.WriteFile("src/a.gif", "A");
    tree.WriteFile("src/deeper/b.gif", "B");
    w.checks[Control::CheckBox1] = false;
    w.texts[Control::Edit1] = tree.Path("src");
  }
  // Each source file is copied once; nothing of the destination is copied
  // again.
  void ExpectOneCopyEach(const std::string& dest) {
    EXPECT_EQ(SortedNames(dest), (std::vector<std::string>{"a.gif", "b.gif"}));
    EXPECT_EQ(w.Count(Control::Label9), 2);
    EXPECT_EQ(engine.Report().failedCopies, 0u);
  }
};

TEST(DestinationInsideTheSourceUnderAnotherPath, IsNotWalked) {
  {
    SCOPED_TRACE("the destination named through a link to the source");
    Scene s;
    s.tree.MakeDir("src/out");
    s.tree.Symlink("way", s.tree.Path("src"));
    s.w.texts[Control::Edit2] = s.tree.Path("way/out");
    s.engine.StartCopyRun();
    s.ExpectOneCopyEach(s.tree.Path("src/out"));
  }
  {
    SCOPED_TRACE("a bind mount of the destination inside the source");
    Scene s;
    const std::string dest = s.tree.MakeDir("dest");
    const std::string mountPoint = s.tree.MakeDir("src/mnt");
    BindMount bind(dest, mountPoint);
    // Last, since a refused mount ends the test here.
    if (!bind.mounted()) GTEST_SKIP() << bind.reason();
    s.w.texts[Control::Edit2] = dest;
    s.engine.StartCopyRun();
    s.ExpectOneCopyEach(dest);
  }
}

}  // namespace
}  // namespace qv
