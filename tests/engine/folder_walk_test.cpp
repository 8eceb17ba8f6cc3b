// The folder walk on its own: the steps it yields over small real trees,
// the current folder at each of them, and where it leaves the process.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/folder_walk.h"
#include "platform/fs.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using test::CurrentDir;
using test::InFolder;
using test::TempTree;

// A step as the tests compare it: its kind, its folder and its file or
// reason, with the current folder at the moment it was yielded.
struct Seen {
  // The step as text, so whole step lists compare with plain string equality.
  std::string what;
  // The current folder read immediately after Next handed out this step.
  std::string cwd;
};

// Drains the walk into Seen records. Each step becomes "enter <folder>", "file <folder>/<name>" or
// "passed"/"failed <folder>: <reason>", with CurrentDir() read right after Next returns. When stop
// is given, *stop is set to 1 once stopAfter steps are recorded, so the walk sees it on the
// following Next.
std::vector<Seen> Walk(FolderWalk& walk, size_t stopAfter = SIZE_MAX, uint32_t* stop = nullptr) {
  std::vector<Seen> seen;
  WalkStep step;
  while (walk.Next(step)) {
    std::string what;
    switch (step.kind) {
      case WalkStep::Kind::Entered: what = "enter " + step.folder; break;
      case WalkStep::Kind::File: what = "file " + step.folder + "/" + step.entry.name; break;
      case WalkStep::Kind::PassedOver:
        what = std::string(step.failed ? "failed " : "passed ") + step.folder + ": " + step.reason;
        break;
    }
    seen.push_back({what, CurrentDir()});
    // Only the exact count triggers, so the flag is raised once; with the default SIZE_MAX it is
    // never reached.
    if (seen.size() == stopAfter && stop) *stop = 1;
  }
  return seen;
}

TEST(FolderWalk, YieldsEachFolderBeforeItsFilesFromInsideIt) {
  TempTree tree;
  tree.WriteFile("root/a.jpg", "a");
  tree.WriteFile("root/sub/b.gif", "b");
  tree.MakeDir("root/empty");
  // Taken before the walk exists, so the test can check that ending the walk returns the process
  // here.
  const std::string start = CurrentDir();
  std::vector<Seen> seen;
  {
    // Built inside a block so the walk is destroyed before the current folder is compared with
    // start.
    FolderWalk walk(tree / "root", FolderWalk::Options{});
    seen = Walk(walk);
  }
  EXPECT_EQ(CurrentDir(), start);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].what, "enter " + tree / "root");
  std::vector<std::string> rest;
  for (size_t i = 1; i < seen.size(); ++i) {
    rest.push_back(seen[i].what);
    // A file is yielded from inside its folder, a folder once entered.
    const std::string folder = seen[i].what.substr(seen[i].what.find(' ') + 1);
    // The folder part of a file step is "<dir>/<name>". The current folder plus the last component
    // must rebuild it, e.g. ".../root/sub" plus "b.gif" gives ".../root/sub/b.gif".
    if (seen[i].what.rfind("file ", 0) == 0)
      EXPECT_EQ(seen[i].cwd + "/" + folder.substr(folder.rfind('/') + 1), folder);
    else EXPECT_EQ(seen[i].cwd, folder);
  }
  // The file system fixes no listing order, so everything after the root's own entry is compared
  // sorted.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{
                      "enter " + tree / "root/empty",
                      "enter " + tree / "root/sub",
                      "file " + tree / "root/a.jpg",
                      "file " + tree / "root/sub/b.gif",
                  }));
}

TEST(FolderWalk, TheExcludedFolderIsPassedOverUncountedAndNotListed) {
  TempTree tree;
  tree.WriteFile("root/dst/copy.jpg", "c");
  tree.WriteFile("root/a.jpg", "a");
  FolderWalk::Options options;
  // The destination is excluded by the identity IdentifyFolder returns rather than by path. The
  // assertion checks that an identity was obtained.
  options.excluded = fs::IdentifyFolder(tree / "root/dst");
  ASSERT_TRUE(options.excluded);
  FolderWalk walk(tree / "root", std::move(options));
  std::vector<std::string> what;
  for (const Seen& s : Walk(walk)) what.push_back(s.what);
  std::sort(what.begin(), what.end());
  EXPECT_EQ(what, (std::vector<std::string>{
                      "enter " + tree / "root",
                      "file " + tree / "root/a.jpg",
                      "passed " + tree / "root/dst: the destination folder",
                  }));
}

TEST(FolderWalk, ARootThatCannotBeEnteredIsOneFailedStepWithTheSystemsWords) {
  TempTree tree;
  const std::string start = CurrentDir();
  FolderWalk walk(tree / "missing", FolderWalk::Options{});
  const std::vector<Seen> seen = Walk(walk);
  ASSERT_EQ(seen.size(), 1u);
  // rfind at position 0 is a prefix test: the single step must begin with the failed prefix.
  EXPECT_EQ(seen[0].what.rfind("failed " + tree / "missing: cannot be entered: ", 0), 0u)
      << seen[0].what;
  // Something must follow "cannot be entered: ", so the system's own error words are appended.
  EXPECT_GT(seen[0].what.size(), ("failed " + tree / "missing: cannot be entered: ").size());
  EXPECT_EQ(CurrentDir(), start);
}

TEST(FolderWalk, AWalkLeftPartWayReturnsToTheFolderItBeganIn) {
  TempTree tree;
  tree.WriteFile("root/one/two/deep.jpg", "d");
  const std::string start = CurrentDir();
  {
    FolderWalk walk(tree / "root", FolderWalk::Options{});
    WalkStep step;
    // Steps until the first file, which lies two folders down, leaving the walk part way through.
    while (walk.Next(step) && step.kind != WalkStep::Kind::File) {
    }
    ASSERT_EQ(step.kind, WalkStep::Kind::File);
    // While the walk is alive, the process sits inside the file's folder.
    EXPECT_EQ(CurrentDir(), tree / "root/one/two");
  }
  EXPECT_EQ(CurrentDir(), start);
}

TEST(FolderWalk, AStopEntersNoFurtherFolderAndYieldsNoFurtherFile) {
  TempTree tree;
  for (const char* f : {"root/a.jpg", "root/b.jpg", "root/c.jpg", "root/sub/d.jpg"})
    tree.WriteFile(f, "x");
  uint32_t stop = 0;
  FolderWalk::Options options;
  options.stop = &stop;
  FolderWalk walk(tree / "root", std::move(options));
  // The stop is set once the root has been entered.
  const std::vector<Seen> seen = Walk(walk, 1, &stop);
  // Exactly one step: with the stop raised after the root is entered, no subfolder is entered and
  // none of the root's three files is yielded.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].what, "enter " + tree / "root");
}

struct AttributeCase {
  uint32_t attributes;
  bool taken;
};

// Zero and each of archive, read-only, hidden and system are taken. Normal alone and volume alone
// are not. Normal combined with hidden is taken.
const AttributeCase kAttributes[] = {
    {0, true},
    {fs::kAttrArchive, true},
    {fs::kAttrReadOnly, true},
    {fs::kAttrHidden, true},
    {fs::kAttrSystem, true},
    {fs::kAttrNormal, false},
    {fs::kAttrVolume, false},
    {fs::kAttrNormal | fs::kAttrHidden, true},
};

class WalkedAttributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(WalkedAttributes, AFileIsTakenByAnyOfItsFourAttributesOrByNone) {
  // Checks TakenByAttributes on the word alone, with no file on disk.
  EXPECT_EQ(TakenByAttributes(GetParam().attributes), GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(Words, WalkedAttributes, ::testing::ValuesIn(kAttributes));

}  // namespace
}  // namespace qv
