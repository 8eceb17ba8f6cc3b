// Faults of the real file system, made for real, of the kinds that every
// system has: files that change or vanish between their listing and their
// reading, a destination that is a file, and a folder that turns into a
// file while the walk is under way. A full disk and a file held by another
// process, which POSIX makes with its own calls, are in
// real_faults_posix_test.cpp.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "tests/reliability/real_faults.h"

namespace qv::test {
namespace {

constexpr long long kTime = kRealFaultTime;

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
  for (int i = 0; i < 20; ++i)
    WriteFile(t2 / ("src/f" + std::to_string(i) + ".jpg"), "x" + std::to_string(i));
  TracingWindow w;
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
    if (shown == Child(Src(), "one")) replaced = "two";
    else if (shown == Child(Src(), "two")) replaced = "one";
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
    if (c != Control::Label11 || done || window_.captions[Control::Label11] != Child(Src(), "inner"))
      return;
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
}  // namespace qv::test
