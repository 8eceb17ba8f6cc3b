// Whole runs: the reset, the run button's run with its index pass and copy
// pass, the drop of folders and files, the stop button, and the end steps
// on every way out.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/text.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using Kind = test::RecordingWindow::Event::Kind;
using test::CurrentDir;
using test::HeldOpen;
using test::ReadFile;
using test::RecordingWindow;
using test::SortedNames;
using test::TempTree;

// Caption that Label11 must show after the run button's run ends; tests compare both the event log
// and the window's final caption against it.
const char kFinished[] = "コピーを終了しました。";

// Each test gets a fresh temporary tree with an existing src folder, a dest path that does not
// exist yet, a recording window whose Edit1 and Edit2 hold those two paths, and an engine bound to
// that window.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = tree.MakeDir("src");
    // Only a path is made here, so tests that do not create dest themselves show that a run
    // creates a missing destination.
    dest = tree.Path("dest");
    w.texts[Control::Edit1] = src;
    w.texts[Control::Edit2] = dest;
  }

  // The end steps of the run button's run, in their order, close the log.
  void ExpectEndSteps() {
    // ASSERT rather than EXPECT, because the lines below index the last four events and would read
    // out of range on a shorter log.
    ASSERT_GE(w.events.size(), 4u);
    const auto n = w.events.size();
    const auto& caption = w.events[n - 4];
    EXPECT_EQ(caption.kind, Kind::Caption);
    EXPECT_EQ(caption.control, Control::Label11);
    EXPECT_EQ(caption.text, kFinished);
    EXPECT_EQ(w.events[n - 3].kind, Kind::Enable);
    EXPECT_EQ(w.events[n - 3].control, Control::Button3);
    EXPECT_TRUE(w.events[n - 3].on);
    EXPECT_EQ(w.events[n - 2].kind, Kind::Enable);
    EXPECT_EQ(w.events[n - 2].control, Control::Button4);
    EXPECT_FALSE(w.events[n - 2].on);
    EXPECT_EQ(w.events[n - 1].kind, Kind::Paint);
    EXPECT_EQ(w.events[n - 1].control, Control::Form1);
    // The window's final state is checked as well as the event order, so a later event that undid
    // a step would also fail.
    EXPECT_EQ(w.captions[Control::Label11], kFinished);
    EXPECT_TRUE(w.enabled[Control::Button3]);
    EXPECT_FALSE(w.enabled[Control::Button4]);
  }

  // All six counter captions must read "0"; streaming ControlName names the control that failed.
  void ExpectCountersZero() {
    for (Control c : {Control::Label9, Control::Label10, Control::Label12, Control::Label13,
                      Control::Label14, Control::Label16})
      EXPECT_EQ(w.captions[c], "0") << ControlName(c);
  }

  // Counters and lists as an earlier run left them.
  void Dirty() {
    // Sets every counter to "7" and puts one entry in Memo2, so a test can tell a reset from state
    // that was left untouched.
    for (Control c : {Control::Label9, Control::Label10, Control::Label12, Control::Label13,
                      Control::Label14, Control::Label16})
      w.captions[c] = "7";
    w.memo2 = {".old"};
  }

  // Declaration order matters: w is built before engine, which takes it by reference, and engine
  // is destroyed first.
  TempTree tree;
  std::string src, dest;
  RecordingWindow w;
  CopyEngine engine{w};
};

TEST_F(RunTest, ResetRunClearsTheStateInItsOrderAndPaintsTheWindow) {
  Dirty();
  // Setting the stop flag to 1 lets the test see that ResetRun clears it back to 0.
  engine.StopRequested = 1;
  w.texts[Control::Edit3] = "12345";
  engine.ResetRun();
  ExpectCountersZero();
  EXPECT_TRUE(w.memo2.empty());
  EXPECT_EQ(engine.SizeThreshold, 12345);
  EXPECT_EQ(engine.StopRequested, 0u);
  EXPECT_TRUE(w.enabled[Control::Button4]);
  // Turns each event into a short string (control, plus "=text", " cleared", " on"/" off" or "
  // painted"), so the whole sequence, ending with the Form1 paint, is compared as one vector.
  std::vector<std::string> log;
  for (const auto& e : w.events) {
    std::string s = ControlName(e.control);
    if (e.kind == Kind::Caption) s += "=" + e.text;
    if (e.kind == Kind::Clear) s += " cleared";
    if (e.kind == Kind::Enable) s += e.on ? " on" : " off";
    if (e.kind == Kind::Paint) s += " painted";
    log.push_back(s);
  }
  EXPECT_EQ(log,
            (std::vector<std::string>{"Label9=0", "Label10=0", "Label12=0", "Label13=0", "Label14=0",
                                      "Label16=0", "Memo2 cleared", "Button4 on", "Form1 painted"}));
}

// The zone is nine hours ahead of UTC and the picked time is one second before midnight, so a
// cutoff that used either of them would differ from the fixed tick count expected.
TEST_F(RunTest, TheCutoffIsMidnightUtcOfThePickedDayWhateverTheClockAndZone) {
  const char* oldTz = std::getenv("TZ");
  // The old value is copied into a string because the pointer returned by getenv may not stay
  // valid once the variable is set again.
  const std::string saved = oldTz ? oldTz : "";
  test::SetEnv("TZ", "JST-9");
  // tzset makes the C library reread TZ; without it, local-time conversions could keep using the
  // previous zone.
  tzset();
  w.date = DateTime{2000, 1, 15, 23, 59, 59};
  engine.ResetRun();
  // The zone is restored before the expectation, so a failing check does not leak JST into later
  // tests; nullptr is passed when TZ was unset at the start.
  test::SetEnv("TZ", oldTz ? saved.c_str() : nullptr);
  tzset();
  EXPECT_EQ(engine.CutoffTime.ticks(), 125923680000000000ULL);
}

// A first reset succeeds with 12345. One indexed file and a stop press then leave an index count
// of 1, a stop flag of 1 and Button4 off, so the failed reset below can be seen to leave all of
// them alone.
TEST_F(RunTest, AFailedConversionLeavesTheRestOfTheStateAsItWas) {
  w.texts[Control::Edit3] = "12345";
  engine.ResetRun();
  const FileTime cutoff = engine.CutoffTime;
  tree.WriteFile("src/a.jpg", "a");
  test::ProcessAsWalker(engine, src, "a.jpg", kIndexPass);
  engine.Button4Click();
  Dirty();
  // The embedded space makes the integer conversion throw; the new date would change the cutoff if
  // that step were reached.
  w.texts[Control::Edit3] = "12 345";
  w.date = DateTime{2010, 5, 5, 0, 0, 0};
  try {
    engine.ResetRun();
    FAIL() << "no conversion error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "'12 345' は整数ではありません");
  }
  // The counters and Memo2 were reset before the conversion.
  ExpectCountersZero();
  EXPECT_TRUE(w.memo2.empty());
  // Threshold, cutoff, index, stop flag and Button4 all keep their earlier values, which shows
  // that ResetRun converts Edit3 before it touches any of them.
  EXPECT_EQ(engine.SizeThreshold, 12345);
  EXPECT_EQ(engine.CutoffTime, cutoff);
  EXPECT_EQ(engine.Index().IndexCount(), 1u);
  EXPECT_EQ(engine.StopRequested, 1u);
  EXPECT_FALSE(w.enabled[Control::Button4]);
}

TEST_F(RunTest, AnEmptySourceTextShowsTheMessageAndEndsTheRun) {
  Dirty();
  tree.MakeDir("dest");
  w.texts[Control::Edit1] = "";
  engine.StartCopyRun();
  EXPECT_EQ(w.messages, std::vector<std::string>{"コピー元ディレクトリが存在しません。"});
  ExpectCountersZero();
  EXPECT_TRUE(w.memo2.empty());
  // Label11 received only the finished caption, so no source folder was entered.
  EXPECT_EQ(w.CaptionsOf(Control::Label11), std::vector<std::string>{kFinished});
  ExpectEndSteps();
  // The message came before the end steps.
  EXPECT_EQ(w.events[w.events.size() - 5].kind, Kind::Message);
}

TEST_F(RunTest, AMissingSourceFolderShowsTheMessage) {
  w.texts[Control::Edit1] = tree.Path("no-such-folder");
  engine.StartCopyRun();
  EXPECT_EQ(w.messages, std::vector<std::string>{"コピー元ディレクトリが存在しません。"});
  // The source is checked before the destination step, so a bad source leaves the file system
  // unchanged.
  EXPECT_FALSE(test::Exists(dest)) << "the destination is not created for a missing source";
  ExpectEndSteps();
}

TEST_F(RunTest, ADestinationWhoseParentsAreMissingIsCreatedWithThemAndTheRunGoesOn) {
  tree.WriteFile("src/a.jpg", "a");
  // The nested path is joined with the system's own separator so the engine has to create each
  // missing level.
  const std::string sep(1, text::PathSeparator());
  w.texts[Control::Edit2] = tree.Path("missing") + sep + "deeper" + sep + "dest";
  engine.StartCopyRun();
  EXPECT_TRUE(w.messages.empty());
  EXPECT_EQ(ReadFile(tree.Path("missing") + sep + "deeper" + sep + "dest" + sep + "a.jpg"), "a");
  // Exactly one copy is counted, into the newly created chain.
  EXPECT_EQ(w.Count(Control::Label10), 1);
  ExpectEndSteps();
}

TEST_F(RunTest, ADestinationThatCannotBeCreatedShowsTheMessageNamesTheFolderAndNothingIsWalked) {
  tree.WriteFile("src/a.jpg", "a");
  tree.WriteFile("file", "in the way");
  const std::string sep(1, text::PathSeparator());
  // The first two cases fail because a plain file stands where a folder is needed, and the cause
  // is a fixed text. The third arms CreateFolder to fail with EACCES, so only the start of the
  // cause is known; the rest is the system's wording.
  struct Case {
    const char* scenario;
    std::string dest;
    std::string causeStart;  // the whole cause, or its start when armed
    bool armed;              // the creation of the first missing folder fails
  } cases[] = {
      {"a file in the parent's place", tree.Path("file") + sep + "sub" + sep + "dest",
       tree.Path("file") + ": not a folder", false},
      {"a file in the folder's place", tree.Path("file"), tree.Path("file") + ": not a folder", false},
      {"the system refuses the creation", tree.Path("new") + sep + "dest", tree.Path("new") + ": ",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    RecordingWindow win;
    win.texts[Control::Edit1] = src;
    win.texts[Control::Edit2] = c.dest;
    CopyEngine run(win);
    {
      // The inner block limits the Disarm object's lifetime to this one StartCopyRun call.
      fault::Disarm disarm;
      if (c.armed) fault::Arm(fault::Op::CreateFolder, 1, EACCES);
      run.StartCopyRun();
    }
    EXPECT_EQ(win.messages, std::vector<std::string>{"ディレクトリの作成に失敗しました。"});
    ASSERT_EQ(win.causes.size(), 1u);
    if (c.armed) {
      // The path, then the system's own words for the refusal.
      EXPECT_EQ(win.causes[0].rfind(c.causeStart, 0), 0u) << win.causes[0];
      EXPECT_GT(win.causes[0].size(), c.causeStart.size()) << win.causes[0];
    } else {
      EXPECT_EQ(win.causes[0], c.causeStart);
    }
    // No file was counted and the refused folder was not left behind, so the walk never started.
    EXPECT_EQ(win.Count(Control::Label9), 0);
    // The refused creation of the folder "new" left no partial folder behind.
    EXPECT_FALSE(test::Exists(tree.Path("new")));
  }
}

TEST_F(RunTest, AMissingSourceNamesThePathAndTheReasonBesideTheMessage) {
  tree.WriteFile("file", "not a folder");
  struct Case {
    const char* scenario;
    std::string source;
    std::string cause;  // empty: the path, then the system's words
  } cases[] = {
      {"nothing there", tree.Path("nothing"), ""},
      {"a file", tree.Path("file"), tree.Path("file") + ": not a folder"},
      {"an empty text", "", "(an empty path): no folder is named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    RecordingWindow win;
    win.texts[Control::Edit1] = c.source;
    win.texts[Control::Edit2] = dest;
    CopyEngine run(win);
    run.StartCopyRun();
    EXPECT_EQ(win.messages, std::vector<std::string>{"コピー元ディレクトリが存在しません。"});
    ASSERT_EQ(win.causes.size(), 1u);
    if (c.cause.empty()) {
      // The cause must start with the path and ": "; the check below requires text after those two
      // characters.
      EXPECT_EQ(win.causes[0].rfind(c.source + ": ", 0), 0u) << win.causes[0];
      EXPECT_GT(win.causes[0].size(), c.source.size() + 2) << win.causes[0];
    } else {
      EXPECT_EQ(win.causes[0], c.cause);
    }
  }
}

// With CheckBox1 on, the index pass opens the destination's files before the copy pass runs, so
// the first armed OpenRead failure hits dest/known.jpg. The message names only the file, while the
// cause carries the full path and the reason.
TEST_F(RunTest, AFileThatCannotBeOpenedEndsTheRunWithAnErrorThatNamesItsPathAndReason) {
  tree.WriteFile("dest/known.jpg", "known");
  tree.WriteFile("src/a.jpg", "a");
  w.checks[Control::CheckBox1] = true;
  fault::Disarm disarm;
  fault::Arm(fault::Op::OpenRead, 1, EACCES);
  try {
    engine.StartCopyRun();
    FAIL() << "the run did not end with an error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "ファイル known.jpg は開けません");
    const std::string path = dest + std::string(1, text::PathSeparator()) + "known.jpg";
    EXPECT_EQ(e.cause().rfind(path + ": ", 0), 0u) << e.cause();
    EXPECT_GT(e.cause().size(), path.size() + 2) << e.cause();
  }
}

// The index pass finds nothing in a destination that had to be created, so Label13 stays at 0
// while a.jpg is copied.
TEST_F(RunTest, AMissingDestinationIsCreatedAndTheRunGoesOn) {
  tree.WriteFile("src/a.jpg", "a");
  engine.StartCopyRun();
  EXPECT_TRUE(w.messages.empty());
  EXPECT_EQ(w.Count(Control::Label13), 0);
  EXPECT_EQ(w.Count(Control::Label10), 1);
  EXPECT_EQ(ReadFile(dest + "/a.jpg"), "a");
  EXPECT_EQ(w.CaptionsOf(Control::Label11), (std::vector<std::string>{src, kFinished}));
  ExpectEndSteps();
}

// Traced: three destination files are indexed (Label13 3) and six source files are entered (Label9
// 6). again.jpg and deeper[2].jpg match indexed content (Label12 2). fresh.jpg and logo[1].gif are
// copied (Label10 2). logo[1].gif loses its bracket to become logo.gif, clashes with the existing
// file, and is saved as logo[1].gif (Label14 1). The .htm and .txt files are skipped and their
// extensions are listed in Memo2.
TEST_F(RunTest, ARunCountsEveryOutcome) {
  tree.WriteFile("dest/known.jpg", "known");
  tree.WriteFile("dest/logo.gif", "older logo");
  tree.WriteFile("dest/sub/deeper.jpg", "deeper");
  tree.WriteFile("src/again.jpg", "known");
  tree.WriteFile("src/cache/x/fresh.jpg", "fresh");
  tree.WriteFile("src/cache/y/logo[1].gif", "newer logo");
  tree.WriteFile("src/cache/y/deeper[2].jpg", "deeper");
  tree.WriteFile("src/notes.txt", "notes");
  tree.WriteFile("src/cache/page.htm", "page");
  const std::string home = CurrentDir();
  bool button3EnabledDuringRun = false;
  // Every paint except the final whole-window paint must see Button3 disabled, so the run button
  // stays off while a run is in progress.
  w.onPaint = [&](int, Control what) {
    if (what != Control::Form1 && w.enabled[Control::Button3]) button3EnabledDuringRun = true;
  };
  engine.StartCopyRun();
  EXPECT_FALSE(button3EnabledDuringRun);
  EXPECT_EQ(w.Count(Control::Label13), 3);
  EXPECT_EQ(w.Count(Control::Label9), 6);
  EXPECT_EQ(w.Count(Control::Label12), 2);
  EXPECT_EQ(w.Count(Control::Label10), 2);
  EXPECT_EQ(w.Count(Control::Label14), 1);
  EXPECT_EQ(w.Count(Control::Label16), 0);
  std::vector<std::string> skipped = w.memo2;
  // Sorted so the check does not depend on the order in which files were walked.
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::string>{".htm", ".txt"}));
  EXPECT_EQ(ReadFile(dest + "/fresh.jpg"), "fresh");
  EXPECT_EQ(ReadFile(dest + "/logo[1].gif"), "newer logo");
  EXPECT_EQ(ReadFile(dest + "/logo.gif"), "older logo");
  EXPECT_EQ(SortedNames(dest),
            (std::vector<std::string>{"fresh.jpg", "known.jpg", "logo.gif", "logo[1].gif", "sub"}));
  EXPECT_TRUE(w.messages.empty());
  // The run must leave the working folder as it found it.
  EXPECT_EQ(CurrentDir(), home);
  ExpectEndSteps();
}

// Without the index pass the same content is not recognised, so known.jpg is copied and, with its
// name taken, saved as known[1].jpg (Label14 1).
TEST_F(RunTest, WithoutTheContentCheckThereIsNoIndexPass) {
  tree.WriteFile("dest/known.jpg", "known");
  tree.WriteFile("src/known.jpg", "known");
  w.checks[Control::CheckBox1] = false;
  engine.StartCopyRun();
  EXPECT_EQ(w.Count(Control::Label13), 0);
  EXPECT_EQ(w.Count(Control::Label12), 0);
  EXPECT_EQ(w.Count(Control::Label16), 0);
  EXPECT_EQ(w.Count(Control::Label10), 1);
  EXPECT_EQ(w.Count(Control::Label14), 1);
  EXPECT_EQ(ReadFile(dest + "/known[1].jpg"), "known");
}

TEST_F(RunTest, ASizeThresholdThatIsNoNumberEndsTheRunWithTheConversionError) {
  tree.WriteFile("src/a.jpg", "a");
  Dirty();
  w.texts[Control::Edit3] = "18k";
  const std::string home = CurrentDir();
  try {
    engine.StartCopyRun();
    FAIL() << "the error did not reach the window";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Convert);
    EXPECT_EQ(e.message(), "'18k' は整数ではありません");
    // ErrorBoxText appends the period to the conversion message.
    EXPECT_EQ(ErrorBoxText(e.message()), "'18k' は整数ではありません.");
  }
  ExpectCountersZero();
  EXPECT_TRUE(w.memo2.empty());
  // The destination is not created, because the conversion fails before that step, yet the end
  // steps still run.
  EXPECT_FALSE(test::Exists(dest));
  EXPECT_EQ(CurrentDir(), home);
  ExpectEndSteps();
}

TEST_F(RunTest, AFileTheIndexPassCannotOpenEndsTheRunWithTheOpenError) {
  tree.WriteFile("dest/held.jpg", "held");
  tree.WriteFile("src/a.jpg", "a");
  // HeldOpen keeps dest/held.jpg open so that the index pass fails to open it, as the expected
  // message shows.
  HeldOpen other(dest + "/held.jpg");
  ASSERT_TRUE(other.ok());
  const std::string home = CurrentDir();
  try {
    engine.StartCopyRun();
    FAIL() << "the error did not reach the window";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "ファイル held.jpg は開けません");
  }
  // The copy pass never ran.
  EXPECT_EQ(w.Count(Control::Label9), 0);
  // Only the finished caption appears, so no source folder was entered.
  EXPECT_EQ(w.CaptionsOf(Control::Label11), std::vector<std::string>{kFinished});
  EXPECT_EQ(CurrentDir(), home);
  ExpectEndSteps();
}

TEST_F(RunTest, AFileTheCopyPassCannotFingerprintEndsTheRunKeepingTheCounts) {
  tree.WriteFile("src/held.jpg", "held");
  HeldOpen other(src + "/held.jpg");
  ASSERT_TRUE(other.ok());
  const std::string home = CurrentDir();
  EXPECT_THROW(engine.StartCopyRun(), Error);
  // The held file was counted before its fingerprint failed, and that count survives the error.
  EXPECT_EQ(w.Count(Control::Label9), 1);
  EXPECT_EQ(CurrentDir(), home);
  ExpectEndSteps();
}

TEST_F(RunTest, AStopDuringTheIndexPassLetsTheCopyPassEnterTheSourceOnly) {
  tree.WriteFile("dest/d1.jpg", "1");
  tree.WriteFile("dest/d2.jpg", "2");
  tree.WriteFile("dest/d3.jpg", "3");
  tree.WriteFile("src/a.jpg", "a");
  tree.WriteFile("src/sub/b.jpg", "b");
  w.onPaint = [&](int, Control what) {
    // The Count guard fires the stop only on the first Label13 paint. The index pass stops there,
    // and the copy pass enters src (its caption appears) but counts no file.
    if (what == Control::Label13 && w.Count(Control::Label13) == 1) engine.Button4Click();
  };
  engine.StartCopyRun();
  EXPECT_EQ(w.Count(Control::Label13), 1);
  EXPECT_EQ(w.Count(Control::Label9), 0);
  EXPECT_EQ(w.CaptionsOf(Control::Label11), (std::vector<std::string>{src, kFinished}));
  EXPECT_EQ(SortedNames(dest), (std::vector<std::string>{"d1.jpg", "d2.jpg", "d3.jpg"}));
  EXPECT_TRUE(w.messages.empty());
  ExpectEndSteps();
}

TEST_F(RunTest, AStopDuringTheCopyPassEndsTheRunThroughItsEndSteps) {
  for (int i = 0; i < 6; ++i) tree.WriteFile("src/f" + std::to_string(i) + ".jpg", std::to_string(i));
  w.onPaint = [&](int, Control what) {
    // Stopping on the second copy's paint leaves two counted files and two copies. The stop flag
    // is still 1 after the end steps.
    if (what == Control::Label10 && w.Count(Control::Label10) == 2) engine.Button4Click();
  };
  engine.StartCopyRun();
  EXPECT_EQ(w.Count(Control::Label9), 2);
  EXPECT_EQ(SortedNames(dest).size(), 2u);
  EXPECT_EQ(engine.StopRequested, 1u);
  ExpectEndSteps();
}

TEST_F(RunTest, ASecondRunStartsFromNothing) {
  tree.WriteFile("src/a.jpg", "same");
  tree.WriteFile("src/notes.txt", "n");
  engine.StartCopyRun();
  EXPECT_EQ(w.Count(Control::Label10), 1);
  EXPECT_EQ(w.memo2, std::vector<std::string>{".txt"});

  const std::string src2 = tree.MakeDir("src2");
  tree.WriteFile("src2/b.jpg", "same");
  w.texts[Control::Edit1] = src2;
  w.texts[Control::Edit2] = tree.Path("dest2");
  engine.StartCopyRun();
  // b.jpg repeats a.jpg of the first run, which the new index knows nothing of.
  EXPECT_EQ(w.Count(Control::Label9), 1);
  EXPECT_EQ(w.Count(Control::Label10), 1);
  EXPECT_EQ(w.Count(Control::Label12), 0);
  EXPECT_TRUE(w.memo2.empty());
  EXPECT_EQ(engine.Index().IndexCount(), 1u);
  EXPECT_EQ(ReadFile(tree.Path("dest2/b.jpg")), "same");
}

TEST_F(RunTest, ADestinationInsideTheSourceIsNotWalkedByTheCopyPass) {
  tree.WriteFile("src/a.jpg", "a");
  tree.WriteFile("src/sub/b.jpg", "b");
  w.texts[Control::Edit2] = src + "/out";
  engine.StartCopyRun();
  // out is created inside src, but only a.jpg and sub/b.jpg are counted, and no Label11 caption
  // names out.
  EXPECT_EQ(w.Count(Control::Label9), 2);
  EXPECT_EQ(w.Count(Control::Label10), 2);
  EXPECT_EQ(SortedNames(src + "/out"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  for (const std::string& c : w.CaptionsOf(Control::Label11)) EXPECT_NE(c, src + "/out");

  // Again: the index pass reads the copies, the copy pass still passes the
  // folder over, and both sources are found to be there already.
  engine.StartCopyRun();
  EXPECT_EQ(w.Count(Control::Label13), 2);
  EXPECT_EQ(w.Count(Control::Label9), 2);
  EXPECT_EQ(w.Count(Control::Label12), 2);
  EXPECT_EQ(w.Count(Control::Label10), 0);
  EXPECT_EQ(SortedNames(src + "/out"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(RunTest, ADropOfTwoFoldersIsOneRun) {
  tree.WriteFile("dest/z.jpg", "Z");
  tree.WriteFile("A/one.jpg", "same");
  tree.WriteFile("A/z.jpg", "Z");
  tree.WriteFile("B/two.jpg", "same");
  tree.WriteFile("B/three.jpg", "three");
  tree.WriteFile("B/notes.txt", "n");
  Dirty();
  // Edit1 is emptied to show that a drop takes its sources from the list, not from this text.
  w.texts[Control::Edit1] = "";  // not read by a drop
  engine.DropRun({tree.Path("A"), tree.Path("B")});
  // No index pass: z.jpg of A is copied although the destination has it.
  EXPECT_EQ(w.Count(Control::Label13), 0);
  EXPECT_EQ(w.Count(Control::Label9), 5);
  EXPECT_EQ(w.Count(Control::Label10), 3);
  EXPECT_EQ(w.Count(Control::Label12), 1);
  EXPECT_EQ(w.Count(Control::Label14), 1);
  EXPECT_EQ(w.memo2, std::vector<std::string>{".txt"});
  EXPECT_EQ(SortedNames(dest), (std::vector<std::string>{"one.jpg", "three.jpg", "z.jpg", "z[1].jpg"}));
  EXPECT_EQ(w.CaptionsOf(Control::Label11), (std::vector<std::string>{tree.Path("A"), tree.Path("B")}));
  EXPECT_EQ(w.captions[Control::Label11], tree.Path("B"));
  EXPECT_TRUE(w.enabled[Control::Button3]);
  EXPECT_TRUE(w.enabled[Control::Button4]);
  EXPECT_EQ(w.PaintsOf(Control::Form1), 1) << "only the reset paints the whole window";
  EXPECT_TRUE(w.messages.empty());
}

TEST_F(RunTest, ADropOfASingleFolderEndsShowingTheLastFolderEntered) {
  tree.WriteFile("A/a.jpg", "a");
  tree.WriteFile("A/inner/b.jpg", "b");
  Dirty();
  engine.DropRun({tree.Path("A")});
  EXPECT_EQ(w.Count(Control::Label9), 2);
  // Label11 shows A and then A's inner folder, and keeps the last one entered, since a drop adds
  // no finished caption.
  EXPECT_EQ(w.captions[Control::Label11], w.CaptionsOf(Control::Label11).back());
  EXPECT_EQ(w.CaptionsOf(Control::Label11).size(), 2u);
  EXPECT_TRUE(w.enabled[Control::Button3]);
  EXPECT_TRUE(w.enabled[Control::Button4]);
  // Pressing stop afterwards only disables the button.
  engine.Button4Click();
  EXPECT_FALSE(w.enabled[Control::Button4]);
}

TEST_F(RunTest, ADroppedFileIsTakenIntoTheRun) {
  tree.MakeDir("dest");
  const std::string file = tree.WriteFile("loose/photo[1].jpg", "photo");
  tree.WriteFile("loose/other.jpg", "other");
  tree.WriteFile("A/same.jpg", "photo");
  // A single dropped file, a folder and a path that does not exist. photo[1].jpg is saved as
  // photo.jpg and A/same.jpg repeats its content; the missing path adds no count (Label9 2).
  engine.DropRun({file, tree.Path("A"), tree.Path("loose/missing.jpg")});
  EXPECT_EQ(w.Count(Control::Label9), 2);
  EXPECT_EQ(w.Count(Control::Label10), 1);
  EXPECT_EQ(w.Count(Control::Label12), 1);
  EXPECT_EQ(SortedNames(dest), std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(ReadFile(dest + "/photo.jpg"), "photo");
  // Only the dropped file was taken, not its neighbours.
  EXPECT_EQ(engine.Index().IndexCount(), 1u);
}

TEST_F(RunTest, ADroppedFileThatIsNotSelectedIsOnlyCounted) {
  tree.MakeDir("dest");
  const std::string file = tree.WriteFile("loose/readme.txt", "text");
  engine.DropRun({file});
  // The .txt file is entered and its extension listed, but nothing is copied.
  EXPECT_EQ(w.Count(Control::Label9), 1);
  EXPECT_EQ(w.Count(Control::Label10), 0);
  EXPECT_EQ(w.memo2, std::vector<std::string>{".txt"});
  EXPECT_TRUE(SortedNames(dest).empty());
}

TEST_F(RunTest, AnErrorInADropStillEnablesTheRunButton) {
  tree.MakeDir("dest");
  tree.WriteFile("A/held.jpg", "h");
  tree.WriteFile("B/b.jpg", "b");
  HeldOpen other(tree.Path("A/held.jpg"));
  ASSERT_TRUE(other.ok());
  const std::string home = CurrentDir();
  // The held file in A throws during the drop, after one file was counted, so B is never walked.
  // The run button is enabled again anyway.
  EXPECT_THROW(engine.DropRun({tree.Path("A"), tree.Path("B")}), Error);
  EXPECT_TRUE(w.enabled[Control::Button3]);
  EXPECT_EQ(w.Count(Control::Label9), 1);
  EXPECT_EQ(CurrentDir(), home);
  EXPECT_TRUE(SortedNames(dest).empty());
}

TEST_F(RunTest, ADroppedFolderDeeperThanThePathLimitIsWalked) {
  tree.MakeDir("dest");
  // Forty nested folders, each named with 120 characters, hold one file; the two checks below make
  // sure the chain was built and that its path really is longer than 4096 characters.
  const std::string deep =
      test::MakeDeepChain(tree.root(), 40, std::string(120, 'q'), {{"deep.jpg", "deep"}});
  ASSERT_FALSE(deep.empty());
  ASSERT_GT(deep.size(), 4096u);
  const std::string home = CurrentDir();
  engine.DropRun({deep});
  // The caption shows the full deep path, the file is copied, and the working folder is restored
  // after walking it.
  EXPECT_EQ(w.captions[Control::Label11], deep);
  EXPECT_EQ(w.Count(Control::Label10), 1);
  EXPECT_EQ(ReadFile(dest + "/deep.jpg"), "deep");
  EXPECT_EQ(CurrentDir(), home);
}

TEST_F(RunTest, ADropWithASizeThresholdThatIsNoNumberStillEnablesTheRunButton) {
  tree.WriteFile("A/a.jpg", "a");
  w.texts[Control::Edit3] = "";
  try {
    engine.DropRun({tree.Path("A")});
    FAIL() << "the error did not reach the window";
  } catch (const Error& e) {
    // An empty Edit3 fails the integer conversion before any file is entered.
    EXPECT_EQ(e.message(), "'' は整数ではありません");
  }
  EXPECT_TRUE(w.enabled[Control::Button3]);
  EXPECT_EQ(w.Count(Control::Label9), 0);
}

// A drop tests and creates its destination as the run button's run does: a
// folder that cannot be made is told, and nothing is walked or counted.
TEST(DropDestination, IsCreatedWhenMissingOrTheCreationFailureIsShown) {
  // Two cases expect the missing destination (and its missing parent) to be created; the third has
  // a plain file where the parent should be, so creation fails.
  struct Case {
    const char* scenario;
    const char* dest;
    bool made;
  } cases[] = {
      {"missing, in an existing parent", "dest", true},
      {"its parent missing too", "missing/dest", true},
      {"a file in its parent's place", "in-the-way/dest", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempTree tree;
    tree.WriteFile("A/a.jpg", "a");
    tree.WriteFile("in-the-way", "a file");
    // A dropped file's path is split at the system's separator.
    const std::string file = tree.WriteFile(std::string("loose") + text::PathSeparator() + "b.gif", "b");
    RecordingWindow w;
    w.texts[Control::Edit2] = tree.Path(c.dest);
    CopyEngine engine(w);
    engine.DropRun({tree.Path("A"), file});
    EXPECT_TRUE(w.enabled[Control::Button3]);
    if (c.made) {
      EXPECT_TRUE(w.messages.empty());
      // Both the folder's a.jpg and the loose b.gif are copied, with no failed copies reported.
      EXPECT_EQ(w.Count(Control::Label10), 2);
      EXPECT_EQ(SortedNames(tree.Path(c.dest)), (std::vector<std::string>{"a.jpg", "b.gif"}));
      EXPECT_EQ(engine.Report().failedCopies, 0u);
    } else {
      EXPECT_EQ(w.messages, std::vector<std::string>{"ディレクトリの作成に失敗しました。"});
      // The blocking file keeps its content, and no folder caption or count appears.
      EXPECT_EQ(ReadFile(tree.Path("in-the-way")), "a file");
      EXPECT_EQ(w.Count(Control::Label9), 0);
      EXPECT_TRUE(w.CaptionsOf(Control::Label11).empty()) << "nothing was walked";
    }
  }
}

TEST(FailureMessage, NamesTheThreeCountsInOneFixedText) {
  // The message always prints all three counts, even zeros, in a fixed order: failed copies,
  // unreadable cache entries, unopened folders.
  RunReport r;
  r.failedCopies = 5;
  r.failedEntries = 12;
  r.failedFolders = 3;
  EXPECT_EQ(FailureMessage(r),
            "コピーできなかったものがあります。\n"
            "コピーに失敗したファイル：5件\n"
            "読めなかったキャッシュの項目：12件\n"
            "開けなかったフォルダ：3件");
  EXPECT_EQ(FailureMessage(RunReport{}),
            "コピーできなかったものがあります。\n"
            "コピーに失敗したファイル：0件\n"
            "読めなかったキャッシュの項目：0件\n"
            "開けなかったフォルダ：0件");
}

// With the failure message on, as the windows have it, a run that had
// failed copies ends with one message that counts them, as its last end
// step, once every counter is final; a run without failures, or with the
// message off (the command line), shows none.
TEST(FailureMessage, EndsARunWithFailedCopiesOnceTheCountersAreFinal) {
  // Every combination of run button or drop, message on or off, and held files or none; the
  // message case with no failure checks that nothing is shown.
  struct Case {
    const char* scenario;
    bool drop;
    bool on;
    bool busy;
  } cases[] = {
      {"run button, two copies failed", false, true, true},
      {"drop, two copies failed", true, true, true},
      {"run button, no failure", false, true, false},
      {"drop, no failure", true, true, false},
      {"run button, the message off", false, false, true},
      {"drop, the message off", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempTree tree;
    tree.WriteFile("src/a.jpg", "a");
    tree.WriteFile("src/sub/b.jpg", "b");
    tree.WriteFile("src/busy1.jpg", "held by another program");
    tree.WriteFile("src/sub/busy2.gif", "held as well");
    // optional lets the two files be held only in busy cases; each hold is released when its
    // iteration ends.
    std::optional<HeldOpen> held1, held2;
    if (c.busy) {
      // Another program holds the files open: their copies are begun and fail.
      held1.emplace(tree.Path("src/busy1.jpg"));
      held2.emplace(tree.Path("src/sub/busy2.gif"));
      ASSERT_TRUE(held1->ok() && held2->ok());
    }
    RecordingWindow w;
    w.texts[Control::Edit1] = tree.Path("src");
    w.texts[Control::Edit2] = tree.Path("dest");
    // CheckBox1 off gives the run button no index pass, matching the drop, so both see the same
    // counts.
    w.checks[Control::CheckBox1] = false;
    CopyEngine engine(w);
    engine.ShowFailureMessage = c.on;
    if (c.drop) engine.DropRun({tree.Path("src")});
    else engine.StartCopyRun();
    // Four copies are counted even when two fail, because the held files' copies are begun; the
    // failed ones are missing from dest.
    EXPECT_EQ(w.Count(Control::Label10), 4);
    EXPECT_EQ(SortedNames(tree.Path("dest")),
              c.busy ? (std::vector<std::string>{"a.jpg", "b.jpg"})
                     : (std::vector<std::string>{"a.jpg", "b.jpg", "busy1.jpg", "busy2.gif"}));
    EXPECT_EQ(engine.Report().failedCopies, c.busy ? 2u : 0u);
    // Without a failure, or with the message off, no message is shown and the ordering checks are
    // skipped.
    if (!c.on || !c.busy) {
      EXPECT_TRUE(w.messages.empty());
      continue;
    }
    // Only failedCopies is set, so the expected text carries 2 and zeros for the other two counts.
    RunReport want;
    want.failedCopies = 2;
    EXPECT_EQ(w.messages, std::vector<std::string>{FailureMessage(want)});
    ASSERT_GE(w.events.size(), 2u);
    const auto& last = w.events.back();
    EXPECT_EQ(last.kind, Kind::Message);
    const auto& before = w.events[w.events.size() - 2];
    // The message comes after the last end step: a drop's re-enabling of Button3, or the run
    // button's final Form1 paint with the finished caption in place.
    if (c.drop) {
      // The drop's end step: the run button is enabled again.
      EXPECT_EQ(before.kind, Kind::Enable);
      EXPECT_EQ(before.control, Control::Button3);
      EXPECT_TRUE(before.on);
    } else {
      // After the end steps of the run button's run, the last a paint of
      // the whole window.
      EXPECT_EQ(before.kind, Kind::Paint);
      EXPECT_EQ(before.control, Control::Form1);
      EXPECT_EQ(w.captions[Control::Label11], kFinished);
    }
  }
}

}  // namespace
}  // namespace qv
