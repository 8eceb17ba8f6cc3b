// The names that a run knows to be taken in its destination: the search for
// a free target name must choose exactly the names that asking the file
// system for every candidate would choose.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "engine/taken_names.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using test::RecordingWindow;
using test::TempTree;

TEST(TakenNames, KnowsWhatWasAddedWhileARunLasts) {
  TakenNames t;
  t.Start();
  t.Bind("/dest");
  for (int i = 0; i < 5000; ++i) t.Add("spacer[" + std::to_string(i) + "].gif");
  t.Add("");
  t.Add("spacer[7].gif");
  EXPECT_EQ(t.size(), 5001u);
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(t.Contains("spacer[" + std::to_string(i) + "].gif")) << i;
  EXPECT_TRUE(t.Contains(""));
  EXPECT_FALSE(t.Contains("spacer[5000].gif"));
  EXPECT_FALSE(t.Contains("SPACER[1].GIF"));
}

TEST(TakenNames, ForgetsOnAnotherFolderAndAtTheEndOfTheRun) {
  TakenNames t;
  t.Start();
  t.Bind("/one");
  t.Add("logo.gif");
  t.Bind("/one");
  EXPECT_TRUE(t.Contains("logo.gif"));
  t.Bind("/two");
  EXPECT_FALSE(t.Contains("logo.gif"));
  t.Add("logo.gif");
  t.Clear();
  EXPECT_FALSE(t.Contains("logo.gif"));
  // Outside a run nothing is kept.
  t.Bind("/two");
  t.Add("logo.gif");
  EXPECT_FALSE(t.Contains("logo.gif"));
}

// Forty folders, each with a spacer[1].gif of its own content, into a
// destination that holds spacer.gif and spacer[2].gif already: the files
// take the free names in walk order, as one existence test per candidate
// would give them.
TEST(TakenNamesInARun, ManyFilesOfOneNameTakeTheFreeNamesInWalkOrder) {
  TempTree tree;
  const std::string src = tree.MakeDir("src");
  const std::string dest = tree.MakeDir("dest");
  tree.WriteFile("dest/spacer.gif", "old0");
  tree.WriteFile("dest/spacer[2].gif", "old2");
  for (int i = 0; i < 40; ++i)
    tree.WriteFile("src/F" + std::to_string(i) + "/spacer[1].gif", "content " + std::to_string(i));

  RecordingWindow w;
  w.texts[Control::Edit1] = src;
  w.texts[Control::Edit2] = dest;
  w.checks[Control::CheckBox1] = false;
  CopyEngine engine(w);
  engine.StartCopyRun();

  std::vector<std::string> freeNames;
  for (int n = 1; freeNames.size() < 40; ++n)
    if (n != 2) freeNames.push_back("spacer[" + std::to_string(n) + "].gif");
  size_t k = 0;
  for (const std::string& folder : test::ReaddirOrder(src)) {
    ASSERT_LT(k, freeNames.size());
    EXPECT_EQ(test::ReadFile(dest + "/" + freeNames[k]), "content " + folder.substr(1)) << folder;
    ++k;
  }
  EXPECT_EQ(k, 40u);
  EXPECT_EQ(test::ReadFile(dest + "/spacer.gif"), "old0");
  EXPECT_EQ(test::ReadFile(dest + "/spacer[2].gif"), "old2");
  EXPECT_EQ(test::SortedNames(dest).size(), 42u);
  EXPECT_EQ(w.Count(Control::Label10), 40);
  EXPECT_EQ(w.Count(Control::Label14), 40);
}

// A folder standing at a candidate name leaves the name free for the test
// but the copy cannot be made; the next file of that name meets the same
// folder again and fails the same way.
TEST(TakenNamesInARun, AFailedCreationLeavesTheNameToTheNextTest) {
  TempTree tree;
  const std::string src = tree.MakeDir("src");
  const std::string dest = tree.MakeDir("dest");
  tree.MakeDir("dest/spacer[1].gif");
  for (const char* f : {"a", "b", "c"})
    tree.WriteFile(std::string("src/") + f + "/spacer[1].gif", std::string("from ") + f);

  RecordingWindow w;
  w.texts[Control::Edit1] = src;
  w.texts[Control::Edit2] = dest;
  w.checks[Control::CheckBox1] = false;
  CopyEngine engine(w);
  engine.StartCopyRun();

  const std::vector<std::string> order = test::ReaddirOrder(src);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(test::ReadFile(dest + "/spacer.gif"), "from " + order[0]);
  EXPECT_EQ(test::SortedNames(dest), (std::vector<std::string>{"spacer.gif", "spacer[1].gif"}));
  EXPECT_EQ(test::SortedNames(dest + "/spacer[1].gif"), std::vector<std::string>{});
  EXPECT_EQ(w.Count(Control::Label10), 3);
  EXPECT_EQ(w.Count(Control::Label14), 2);
}

// Between runs, and outside any run, every candidate is asked of the file
// system: a copy removed after a run frees its name for the next.
TEST(TakenNamesInARun, ANameRemovedAfterARunIsFreeAgain) {
  TempTree tree;
  const std::string src = tree.MakeDir("src");
  const std::string dest = tree.MakeDir("dest");
  tree.WriteFile("src/logo[1].gif", "x");

  RecordingWindow w;
  w.texts[Control::Edit1] = src;
  w.texts[Control::Edit2] = dest;
  w.checks[Control::CheckBox1] = false;
  CopyEngine engine(w);
  engine.StartCopyRun();
  ASSERT_TRUE(test::Exists(dest + "/logo.gif"));
  EXPECT_EQ(engine.MakeTargetName("logo[1].gif"), "logo[1].gif");
  ASSERT_EQ(std::remove((dest + "/logo.gif").c_str()), 0);
  EXPECT_EQ(engine.MakeTargetName("logo[1].gif"), "logo.gif");
  engine.StartCopyRun();
  EXPECT_EQ(test::SortedNames(dest), std::vector<std::string>{"logo.gif"});
  EXPECT_EQ(w.Count(Control::Label14), 0);
}

}  // namespace
}  // namespace qv
