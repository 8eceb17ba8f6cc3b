// The selection of files in the copy pass: the extension list, the list of
// skipped extensions, the size filter and the date filter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "platform/text.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using test::RecordingWindow;
using test::SortedNames;
using test::TempTree;

// One row of the extension-list table: memo1 is put into the window's Memo1 as its lines,
// extension is handed to SelectFile, and taken is the expected answer.
struct ListCase {
  std::vector<std::string> memo1;
  std::string extension;
  bool taken;
};

// Taken together, the rows fold only ASCII letters, so ".JPG" takes ".Jpg" and ".jpg". Blanks, a
// longer or shorter extension, and full-width letters stop a match. An empty Memo1 takes nothing.
const ListCase kListCases[] = {
    {{".JPG"}, ".Jpg", true},
    {{".JPG"}, ".jpg", true},
    {{".GIF", ".JPG"}, ".jpg", true},
    // A line is compared whole, blanks included.
    {{".JPG "}, ".jpg", false},
    {{" .JPG"}, ".jpg", false},
    {{".JPEG"}, ".JPG", false},
    {{".JPG"}, ".JPEG", false},
    // A name without a dot is taken only through an empty line.
    {{".JPG"}, "", false},
    {{".JPG", ""}, "", true},
    {{"", ".JPG"}, "", true},
    // A name ending in a dot has the dot alone as its extension.
    {{"."}, ".", true},
    {{""}, ".", false},
    // Full-width letters match only themselves.
    {{".ＪＰＧ"}, ".jpg", false},
    {{".ＪＰＧ"}, ".ＪＰＧ", true},
    {{}, ".jpg", false},
};

class SelectFileLists : public ::testing::TestWithParam<ListCase> {};

// Each row gets a fresh window and engine after ResetRun. The size of 100000 passes the size
// filter. Tick 0 would fail the date filter, so the taken rows expect CheckBox3 to be unchecked in
// a new RecordingWindow.
TEST_P(SelectFileLists, TakesListedExtensionsAndNotesTheOthers) {
  const ListCase& c = GetParam();
  RecordingWindow w;
  w.memo1 = c.memo1;
  CopyEngine engine(w);
  engine.ResetRun();
  EXPECT_EQ(engine.SelectFile(c.extension, 100000, FileTime::FromTicks(0)), c.taken);
  // A taken extension leaves Memo2 untouched. A refused one is appended to Memo2 exactly as it was
  // passed, with its case kept.
  if (c.taken) EXPECT_TRUE(w.memo2.empty());
  else EXPECT_EQ(w.memo2, std::vector<std::string>{c.extension});
}

INSTANTIATE_TEST_SUITE_P(Lines, SelectFileLists, ::testing::ValuesIn(kListCases));

// Only the first spelling of each extension is noted. This holds across calls within one run.
TEST(SelectFile, EachSkippedExtensionIsNotedOnceInTheCaseAndOrderFirstMet) {
  RecordingWindow w;
  w.memo1 = {".JPG"};
  CopyEngine engine(w);
  engine.ResetRun();
  // Of these ten, ".JPE" and ".jpe" repeat ".Jpe" without regard to case. ".TXT" and ".Txt" repeat
  // ".txt", the second "" repeats the first, and ".jpg" is taken. The full-width ".Ｔｘｔ" is kept as
  // new because only ASCII letters fold.
  for (const char* ext : {".Jpe", ".JPE", ".txt", "", ".TXT", "", ".jpe", ".jpg", ".Txt", ".Ｔｘｔ"})
    engine.SelectFile(ext, 1, FileTime{});
  EXPECT_EQ(w.memo2, (std::vector<std::string>{".Jpe", ".txt", "", ".Ｔｘｔ"}));
}

// Selection caches neither list. Adding ".GIF" to Memo1 between calls changes the next answer, and
// the noted-once check looks at Memo2's current lines.
TEST(SelectFile, TheListsAreReadAnewForEveryFile) {
  RecordingWindow w;
  w.memo1 = {".JPG"};
  CopyEngine engine(w);
  engine.ResetRun();
  EXPECT_FALSE(engine.SelectFile(".gif", 1, FileTime{}));
  w.memo1.push_back(".GIF");
  EXPECT_TRUE(engine.SelectFile(".gif", 1, FileTime{}));
  // A line removed from Memo2 by hand lets the extension be noted again.
  w.memo2.clear();
  EXPECT_FALSE(engine.SelectFile(".png", 1, FileTime{}));
  // The second refusal finds ".png" already in Memo2 and adds nothing, which leaves exactly one
  // line.
  EXPECT_FALSE(engine.SelectFile(".png", 1, FileTime{}));
  EXPECT_EQ(w.memo2, std::vector<std::string>{".png"});
}

// One size row: threshold is Edit3's text, filterOn is CheckBox2's state, size is the file's
// length in bytes, and taken is the expected answer.
struct SizeCase {
  std::string threshold;
  bool filterOn;
  int64_t size;
  bool taken;
};

// A size below the threshold is refused and a size equal to it is taken. With CheckBox2 off every
// size passes, and thresholds of 0 or -1 take an empty file. The "$" rows expect the same boundary
// at 18000 as the decimal rows.
const SizeCase kSizeCases[] = {
    {"18000", true, 17999, false},
    {"18000", true, 18000, true},
    {"18000", true, 18001, true},
    {"18000", true, 0, false},
    {"18000", false, 17999, true},
    {"18000", false, 0, true},
    {"0", true, 0, true},
    {"-1", true, 0, true},
    {"2147483647", true, 2147483646, false},
    {"2147483647", true, 2147483647, true},
    // Sizes are measured in 64 bits: a file of 4 GiB + 1 byte is large.
    {"2147483647", true, (int64_t{1} << 32) + 1, true},
    {"$4650", true, 18000, true},
    {"$4650", true, 17999, false},
};

class SelectFileSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SelectFileSizes, LeavesOutFilesBelowTheThreshold) {
  const SizeCase& c = GetParam();
  RecordingWindow w;
  w.memo1 = {".JPG"};
  w.texts[Control::Edit3] = c.threshold;
  w.checks[Control::CheckBox2] = c.filterOn;
  CopyEngine engine(w);
  engine.ResetRun();
  EXPECT_EQ(engine.SelectFile(".jpg", c.size, FileTime{}), c.taken);
  // A size refusal is not an extension refusal: Memo2 stays empty even when the file is left out.
  EXPECT_TRUE(w.memo2.empty());
}

INSTANTIATE_TEST_SUITE_P(Thresholds, SelectFileSizes, ::testing::ValuesIn(kSizeCases));

TEST(SelectFile, TheDateFilterTakesTheCutoffItselfAndLeavesOutOneTickEarlier) {
  RecordingWindow w;
  w.memo1 = {".JPG"};
  // The cutoff is midnight of w.date's day, so the 18:30 is ignored. A file stamped exactly at
  // that midnight is taken and one stamped a tick earlier is not.
  w.date = DateTime{2000, 1, 15, 18, 30, 0};
  w.checks[Control::CheckBox3] = true;
  CopyEngine engine(w);
  engine.ResetRun();
  const uint64_t cutoff = test::MidnightTicks(2000, 1, 15);
  EXPECT_TRUE(engine.SelectFile(".jpg", 1, FileTime::FromTicks(cutoff)));
  EXPECT_FALSE(engine.SelectFile(".jpg", 1, FileTime::FromTicks(cutoff - 1)));
  EXPECT_TRUE(engine.SelectFile(".jpg", 1, FileTime::FromTicks(cutoff + 1)));
  EXPECT_FALSE(engine.SelectFile(".jpg", 1, FileTime::FromTicks(0)));
  // The top bit of a time makes it late, not early.
  EXPECT_TRUE(engine.SelectFile(".jpg", 1, FileTime{0, 0x80000000u}));
  // The checkbox is read on each call, so unchecking it lets even tick 0 through at once.
  w.checks[Control::CheckBox3] = false;
  EXPECT_TRUE(engine.SelectFile(".jpg", 1, FileTime::FromTicks(0)));
}

// Real files handed to the decision as the walker would hand them.
class SelectionOnFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    src = tree.MakeDir("src");
    dest = tree.MakeDir("dest");
    // Edit2 names the folder that taken files are copied into.
    w.texts[Control::Edit2] = dest;
    w.checks[Control::CheckBox1] = false;
  }
  // Hands one file of src to the engine in the copy pass, in the way test::ProcessAsWalker models
  // the walker.
  void Process(const std::string& name) { test::ProcessAsWalker(engine, src, name, kCopyPass); }

  TempTree tree;
  std::string src, dest;
  RecordingWindow w;
  // Declared after w, so w is built before the engine is given it and is destroyed after the
  // engine.
  CopyEngine engine{w};
};

// Memo1 is left as RecordingWindow holds it. Label10 counts the copy, and dest gets the file under
// its own name with its case kept.
TEST_F(SelectionOnFiles, PhotoWithMixedCaseMatchesTheUpperCaseLine) {
  tree.WriteFile("src/photo.Jpg", "p");
  engine.ResetRun();
  Process("photo.Jpg");
  EXPECT_EQ(w.Count(Control::Label10), 1);
  EXPECT_EQ(SortedNames(dest), std::vector<std::string>{"photo.Jpg"});
}

TEST_F(SelectionOnFiles, ALineWithATrailingBlankMatchesNothing) {
  tree.WriteFile("src/photo.jpg", "p");
  w.memo1 = text::SplitLines(".JPG \n.GIF\n");
  engine.ResetRun();
  Process("photo.jpg");
  // Label9 counts the file as met while Label10 stays at 0, and the refused extension is noted as
  // the file spelled it.
  EXPECT_EQ(w.Count(Control::Label9), 1);
  EXPECT_EQ(w.Count(Control::Label10), 0);
  EXPECT_EQ(w.memo2, std::vector<std::string>{".jpg"});
  EXPECT_TRUE(SortedNames(dest).empty());
}

// Both names have the empty extension, so the refusal is noted once for the two files.
TEST_F(SelectionOnFiles, ANameWithoutADotNeedsAnEmptyLineEndedByABreak) {
  tree.WriteFile("src/README", "r");
  tree.WriteFile("src/LICENSE", "l");
  // The list's text ends in a break: no empty last line.
  w.memo1 = text::SplitLines(".JPG\n");
  engine.ResetRun();
  Process("README");
  Process("LICENSE");
  EXPECT_EQ(w.memo2, std::vector<std::string>{""});
  EXPECT_EQ(w.Count(Control::Label10), 0);

  // An empty line that ends in a break is a line of the list.
  w.memo1 = text::SplitLines(".JPG\n\n");
  // ResetRun between the runs empties Memo2, which still held the empty extension; the check below
  // expects it empty.
  engine.ResetRun();
  Process("README");
  EXPECT_TRUE(w.memo2.empty());
  EXPECT_EQ(w.Count(Control::Label10), 1);
  EXPECT_EQ(SortedNames(dest), std::vector<std::string>{"README"});
}

// Edit3 is not set, so the threshold is the one RecordingWindow starts with, and these
// expectations put it at 18000. The 17999-byte file is met on Label9 but never copied.
TEST_F(SelectionOnFiles, TheSizeFilterTakesExactlyTheThreshold) {
  tree.WriteFile("src/small.jpg", std::string(17999, 's'));
  tree.WriteFile("src/exact.jpg", std::string(18000, 'e'));
  w.checks[Control::CheckBox2] = true;
  engine.ResetRun();
  Process("small.jpg");
  Process("exact.jpg");
  EXPECT_EQ(w.Count(Control::Label9), 2);
  EXPECT_EQ(w.Count(Control::Label10), 1);
  EXPECT_EQ(SortedNames(dest), std::vector<std::string>{"exact.jpg"});
}

TEST_F(SelectionOnFiles, TheDateFilterComparesWithMidnightUtcToTheHundredNanoseconds) {
  const uint64_t midnight = test::MidnightTicks(2000, 1, 15);
  tree.WriteFile("src/at.jpg", "a", midnight);
  tree.WriteFile("src/early.jpg", "e", midnight - 1);
  // The file system kept the fine times that were set.
  ASSERT_EQ(test::LastWriteTicks(src + "/early.jpg"), midnight - 1);
  // The 23:59:59 is ignored like any time of day, so only a write time at or after midnight
  // passes.
  w.date = DateTime{2000, 1, 15, 23, 59, 59};
  w.checks[Control::CheckBox3] = true;
  engine.ResetRun();
  Process("at.jpg");
  Process("early.jpg");
  EXPECT_EQ(w.Count(Control::Label9), 2);
  EXPECT_EQ(w.Count(Control::Label10), 1);
  EXPECT_EQ(SortedNames(dest), std::vector<std::string>{"at.jpg"});
}

// Each file meets a different filter: notes.txt fails the extension list, small.jpg the size, and
// old.jpg the date, one tick before midnight of w.date.
TEST_F(SelectionOnFiles, FilesLeftOutRaiseOnlyLabel9AndNeverEnterTheIndex) {
  const uint64_t midnight = test::MidnightTicks(2000, 1, 15);
  tree.WriteFile("src/notes.txt", std::string(20000, 'n'), midnight);
  tree.WriteFile("src/small.jpg", std::string(100, 's'), midnight);
  tree.WriteFile("src/old.jpg", std::string(20000, 'o'), midnight - 1);
  w.checks[Control::CheckBox1] = true;
  w.checks[Control::CheckBox2] = true;
  w.checks[Control::CheckBox3] = true;
  w.date = DateTime{2000, 1, 15, 0, 0, 0};
  engine.ResetRun();
  // Events from before the processing are skipped, so only the paints raised by these three files
  // are counted.
  const size_t before = w.events.size();
  for (const char* name : {"notes.txt", "small.jpg", "old.jpg"}) Process(name);
  EXPECT_EQ(w.Count(Control::Label9), 3);
  for (Control c :
       {Control::Label10, Control::Label12, Control::Label13, Control::Label14, Control::Label16})
    EXPECT_EQ(w.Count(c), 0) << ControlName(c);
  EXPECT_EQ(engine.Index().IndexCount(), 0u);
  EXPECT_TRUE(SortedNames(dest).empty());
  // The only paints were those of Label9, one for each file.
  int paints = 0;
  for (size_t i = before; i < w.events.size(); ++i) {
    if (w.events[i].kind != RecordingWindow::Event::Kind::Paint) continue;
    EXPECT_EQ(w.events[i].control, Control::Label9);
    ++paints;
  }
  EXPECT_EQ(paints, 3);
}

// With events cleared after ResetRun, only this file's paints remain: Label9 first, then Label10.
// With CheckBox1 on, the file also enters the index.
TEST_F(SelectionOnFiles, TheCountersOfATakenFileArePaintedInTheOrderRaised) {
  tree.WriteFile("src/a.jpg", "a");
  w.checks[Control::CheckBox1] = true;
  engine.ResetRun();
  w.events.clear();
  Process("a.jpg");
  std::vector<Control> paints;
  for (const auto& e : w.events)
    if (e.kind == RecordingWindow::Event::Kind::Paint) paints.push_back(e.control);
  EXPECT_EQ(paints, (std::vector<Control>{Control::Label9, Control::Label10}));
  EXPECT_EQ(w.Count(Control::Label9), 1);
  EXPECT_EQ(w.Count(Control::Label10), 1);
  EXPECT_EQ(engine.Index().IndexCount(), 1u);
}

// With CheckBox2 on and the starting threshold, the one-byte a.jpg is refused, while b.jpg passes
// once the box is cleared. The state is read per file, not fixed at ResetRun.
TEST_F(SelectionOnFiles, TheCheckBoxesAreReadForEveryFile) {
  tree.WriteFile("src/a.jpg", "a");
  tree.WriteFile("src/b.jpg", "b");
  engine.ResetRun();
  w.checks[Control::CheckBox2] = true;
  Process("a.jpg");
  w.checks[Control::CheckBox2] = false;
  Process("b.jpg");
  EXPECT_EQ(SortedNames(dest), std::vector<std::string>{"b.jpg"});
}

// In kIndexPass every filter is on, yet an old file and a name without a dot both enter the index.
// Label13 counts them, while Label9, Memo2 and dest stay untouched, so the copy-pass selection
// does not apply.
TEST_F(SelectionOnFiles, TheIndexPassTakesEveryExtensionSizeAndAge) {
  tree.WriteFile("src/notes.txt", "n", 0 + test::MidnightTicks(1980, 1, 1));
  tree.WriteFile("src/README", "r");
  w.checks[Control::CheckBox1] = true;
  w.checks[Control::CheckBox2] = true;
  w.checks[Control::CheckBox3] = true;
  w.date = DateTime{2030, 1, 1, 0, 0, 0};
  engine.ResetRun();
  test::ProcessAsWalker(engine, src, "notes.txt", kIndexPass);
  test::ProcessAsWalker(engine, src, "README", kIndexPass);
  EXPECT_EQ(w.Count(Control::Label13), 2);
  EXPECT_EQ(w.Count(Control::Label9), 0);
  EXPECT_EQ(engine.Index().IndexCount(), 2u);
  EXPECT_TRUE(w.memo2.empty());
  EXPECT_TRUE(SortedNames(dest).empty());
}

}  // namespace
}  // namespace qv
