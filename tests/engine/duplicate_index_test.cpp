// The duplicate index and the byte comparison, alone and through the
// decision on each file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "engine/duplicate_index.h"
#include "engine/fingerprint.h"
#include "platform/error.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using test::HeldOpen;
using test::InFolder;
using test::ProcessAsWalker;
using test::RecordingWindow;
using test::SortedNames;
using test::TempTree;

// The cast is needed because the fingerprint reads unsigned bytes; this helper only serves to
// check the crafted contents below.
uint32_t PrintOf(const std::string& s) {
  return FingerprintReference(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Two contents of equal size whose fingerprints agree in the low 16 bits:
// 7 * 0 + 7 == 7 * 1 + 0, so these agree in all 32 bits.
const std::string kSameBucketA("\x00\x07", 2);
const std::string kSameBucketB("\x01\x00", 2);
// Two contents whose fingerprints differ by exactly 65,536: the weights of
// six bytes are 7^5 .. 7^0, and 3*16807 + 6*2401 + 2*343 + 0*49 + 3*7 + 2
// is 65,536.
const std::string kUpperA(6, '\0');
const std::string kUpperB("\x03\x06\x02\x00\x03\x02", 6);

// The tests on bucket collisions and twins of other content depend on these constants; if the
// fingerprint changed, they would quietly test something else, so this test fails first.
TEST(CollidingContents, AreBuiltAsClaimed) {
  EXPECT_EQ(PrintOf(kSameBucketA) & 0xFFFF, PrintOf(kSameBucketB) & 0xFFFF);
  EXPECT_NE(kSameBucketA, kSameBucketB);
  EXPECT_EQ(PrintOf(kUpperB) - PrintOf(kUpperA), 65536u);
}

// Lookup enters folder d so FindOrAddInIndex opens the bare name relative to it, while dir is the
// folder recorded with a registered file and returned in a later twin path.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = tree.MakeDir("d"); }
  bool Lookup(const std::string& name, std::string& twin) {
    InFolder in(dir);
    return FindOrAddInIndex(index, name, dir, twin);
  }

  TempTree tree;
  std::string dir;
  DuplicateIndex index;
};

TEST_F(IndexTest, TheFirstFileIsRegisteredAndTheSecondFindsItAsTwin) {
  tree.WriteFile("d/a.jpg", "same");
  tree.WriteFile("d/b.JPG", "same");
  std::string twin = "untouched";
  // A miss registers a.jpg and leaves twinPath as it was, which the "untouched" value proves.
  EXPECT_FALSE(Lookup("a.jpg", twin));
  EXPECT_EQ(twin, "untouched");
  EXPECT_EQ(index.IndexCount(), 1u);
  // The upper-case extension still matches; the twin is not added, so the count stays 1.
  EXPECT_TRUE(Lookup("b.JPG", twin));
  EXPECT_EQ(twin, dir + "/a.jpg");
  EXPECT_EQ(index.IndexCount(), 1u);
}

TEST_F(IndexTest, EmptyFilesWithTheSameExtensionAreTwinsAndCompareEqual) {
  tree.WriteFile("d/a.gif", "");
  tree.WriteFile("d/b.gif", "");
  std::string twin;
  EXPECT_FALSE(Lookup("a.gif", twin));
  EXPECT_TRUE(Lookup("b.gif", twin));
  RecordingWindow w;
  InFolder in(dir);
  // Both sizes are zero, so SameContents answers equal by the zero-size branch without comparing
  // any bytes.
  EXPECT_TRUE(SameContents("b.gif", twin, w));
  EXPECT_TRUE(w.messages.empty());
}

struct ExtPair {
  std::string first, second;
  bool twins;
};

// Names without a dot count as having one and the same extension; "a." and "b" differ, "tif" and
// "tiff" differ, and full-width letters are not folded, so those stay apart.
const ExtPair kExtPairs[] = {
    {"a.jpg", "b.JPG", true},  {"a.Jpg", "b.jPg", true},    {"a.jpg", "b.jpeg", false},
    {"a.jpg", "b.gif", false}, {"README", "LICENSE", true}, {"a.", "b.", true},
    {"a.", "b", false},        {"a.tif", "b.tiff", false},  {"a.ＪＰＧ", "b.ｊｐｇ", false},
};

class IndexExtensions : public ::testing::TestWithParam<ExtPair> {};

TEST_P(IndexExtensions, TwinsNeedTheSameExtensionWithoutRegardToAsciiCase) {
  TempTree tree;
  const std::string dir = tree.MakeDir("d");
  tree.WriteFile("d/" + GetParam().first, "content");
  tree.WriteFile("d/" + GetParam().second, "content");
  DuplicateIndex index;
  InFolder in(dir);
  std::string twin;
  EXPECT_FALSE(FindOrAddInIndex(index, GetParam().first, dir, twin));
  EXPECT_EQ(FindOrAddInIndex(index, GetParam().second, dir, twin), GetParam().twins);
  // A second file that is not a twin is registered as well, giving two entries.
  EXPECT_EQ(index.IndexCount(), GetParam().twins ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Pairs, IndexExtensions, ::testing::ValuesIn(kExtPairs));

// The two contents are six bytes each and their prints differ only at bit 16, so they share a
// bucket and a size: the index calls them twins, and only the byte comparison tells them apart,
// without showing a message.
TEST_F(IndexTest, FingerprintsDifferingOnlyAboveTheBucketMakeTwinsThatCompareDifferent) {
  tree.WriteFile("d/a.bin", kUpperA);
  tree.WriteFile("d/b.bin", kUpperB);
  std::string twin;
  EXPECT_FALSE(Lookup("a.bin", twin));
  EXPECT_TRUE(Lookup("b.bin", twin));
  EXPECT_EQ(twin, dir + "/a.bin");
  RecordingWindow w;
  InFolder in(dir);
  EXPECT_FALSE(SameContents("b.bin", twin, w));
  EXPECT_TRUE(w.messages.empty());
}

TEST_F(IndexTest, DifferentSizesInOneBucketAreNotTwins) {
  // Prints given directly: one bucket, the sizes decide, and the upper 16
  // bits of the fingerprint take no part.
  std::string twin;
  // Trace: a.jpg (size 10) is registered; b.jpg shares the low 16 bits 0x5678 but has size 11, so
  // it is registered too; c.jpg differs in the upper 16 bits yet has 0x5678 and size 11, so it
  // finds b.jpg.
  EXPECT_FALSE(index.FindOrAdd(ContentPrint{0x12345678u, 10}, "a.jpg", "/f", twin));
  EXPECT_FALSE(index.FindOrAdd(ContentPrint{0x12345678u, 11}, "b.jpg", "/f", twin));
  EXPECT_TRUE(index.FindOrAdd(ContentPrint{0xABCD5678u, 11}, "c.jpg", "/g", twin));
  EXPECT_EQ(twin, "/f/b.jpg");
  EXPECT_EQ(index.IndexCount(), 2u);
}

TEST_F(IndexTest, AFolderAtTheRootGivesTwoSeparatorsInARow) {
  std::string twin;
  // The folder "/" is joined with another separator as it stands, with no normalisation.
  EXPECT_FALSE(index.FindOrAdd(ContentPrint{1u, 1}, "a.jpg", "/", twin));
  EXPECT_TRUE(index.FindOrAdd(ContentPrint{1u, 1}, "b.jpg", "/x", twin));
  EXPECT_EQ(twin, "//a.jpg");
  // Such a path still names the file.
  const std::string doubled = "/" + tree.WriteFile("d/r.jpg", "r");
  EXPECT_EQ(test::ReadFile(doubled), "r");
}

TEST_F(IndexTest, AFileThatCannotBeReadLeavesTheIndexUnchanged) {
  tree.WriteFile("d/a.jpg", "same");
  tree.WriteFile("d/b.jpg", "same");
  std::string twin = "untouched";
  {
    // While the file is held, the look-up throws before anything is registered, and twinPath keeps
    // its old value.
    HeldOpen other(dir + "/a.jpg");
    ASSERT_TRUE(other.ok());
    try {
      Lookup("a.jpg", twin);
      FAIL() << "a file held open was read";
    } catch (const Error& e) {
      // The message carries the name as it was passed, not the folder's full path.
      EXPECT_EQ(e.message(), "ファイル a.jpg は開けません");
    }
  }
  EXPECT_EQ(index.IndexCount(), 0u);
  EXPECT_EQ(twin, "untouched");
  // The chain is empty: the file with the same content is registered.
  EXPECT_FALSE(Lookup("b.jpg", twin));
  EXPECT_EQ(index.IndexCount(), 1u);
}

TEST_F(IndexTest, AResetForgetsEveryEntryOfTheEarlierRun) {
  tree.WriteFile("d/a.jpg", "same");
  tree.WriteFile("d/b.jpg", "same");
  std::string twin;
  EXPECT_FALSE(Lookup("a.jpg", twin));
  // After the reset b.jpg is the first of its content, so a.jpg now finds b.jpg instead.
  index.Reset();
  EXPECT_EQ(index.IndexCount(), 0u);
  EXPECT_FALSE(Lookup("b.jpg", twin));
  EXPECT_TRUE(Lookup("a.jpg", twin));
  EXPECT_EQ(twin, dir + "/b.jpg");
}

TEST_F(IndexTest, TheIndexGrowsBeyondHalfAMillionEntries) {
  std::string twin;
  const uint32_t n = 500001;
  for (uint32_t i = 0; i < n; ++i) {
    // Distinct sizes keep every entry apart; the prints spread over all
    // buckets, as real contents do.
    ASSERT_FALSE(index.FindOrAdd(ContentPrint{i * 2654435761u, i}, "f" + std::to_string(i) + ".jpg",
                                 "/folder" + std::to_string(i / 1000), twin));
  }
  EXPECT_EQ(index.IndexCount(), n);
  EXPECT_TRUE(index.FindOrAdd(ContentPrint{0u, 0}, "x.jpg", "/y", twin));
  EXPECT_EQ(twin, "/folder0/f0.jpg");
  EXPECT_TRUE(index.FindOrAdd(ContentPrint{500000u * 2654435761u, 500000}, "x.jpg", "/y", twin));
  EXPECT_EQ(twin, "/folder500/f500000.jpg");
  index.Reset();
  // After the reset the same print finds nothing and is registered anew as the one entry.
  EXPECT_FALSE(index.FindOrAdd(ContentPrint{0u, 0}, "x.jpg", "/y", twin));
  EXPECT_EQ(index.IndexCount(), 1u);
}

struct CompareCase {
  std::string first, second;
  bool same;
};

// Rows cover two empty files, a last byte that differs, one content a prefix of the other (sizes
// differ), an embedded NUL kept by the length constructors, and a 5000-byte match.
const CompareCase kCompare[] = {
    {"", "", true},
    {"abc", "abc", true},
    {"abc", "abd", false},
    {"abc", "abcd", false},
    {"", "a", false},
    {std::string("\xFF\x00x", 3), std::string("\xFF\x01x", 3), false},
    {std::string(5000, 'q'), std::string(5000, 'q'), true},
};

class SameContentsTable : public ::testing::TestWithParam<CompareCase> {};

TEST_P(SameContentsTable, ComparesTheWholeBytes) {
  TempTree tree;
  tree.WriteFile("one", GetParam().first);
  tree.WriteFile("two", GetParam().second);
  RecordingWindow w;
  InFolder in(tree.root());
  // The first file is named relative to the current folder and the second by its absolute path;
  // both forms are read.
  EXPECT_EQ(SameContents("one", tree.Path("two"), w), GetParam().same);
  EXPECT_TRUE(w.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Contents, SameContentsTable, ::testing::ValuesIn(kCompare));

TEST(SameContents, AFileThatCannotBeReadShowsTheMessageAndAnswersDifferent) {
  TempTree tree;
  tree.WriteFile("one", "x");
  tree.WriteFile("two", "x");
  RecordingWindow w;
  InFolder in(tree.root());
  // A missing second file, a missing first file and a held file each show the message once and
  // give false.
  EXPECT_FALSE(SameContents("one", "missing", w));
  EXPECT_FALSE(SameContents("missing", "one", w));
  {
    HeldOpen other(tree.Path("two"));
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(SameContents("one", "two", w));
  }
  EXPECT_EQ(w.messages, std::vector<std::string>(3, "ファイル比較で失敗"));
  // Both files were closed again: they compare equal now.
  EXPECT_TRUE(SameContents("one", "two", w));
  EXPECT_EQ(w.messages.size(), 3u);
}

// The duplicate check through the decision on each file.
class DuplicateCheck : public ::testing::Test {
 protected:
  // CheckBox1 turns the duplicate check on; ResetRun gives each test an empty index.
  void SetUp() override {
    src = tree.MakeDir("src");
    dest = tree.MakeDir("dest");
    w.texts[Control::Edit2] = dest;
    w.checks[Control::CheckBox1] = true;
    w.memo1 = {".JPG", ".GIF", ".TXT"};
    engine.ResetRun();
  }
  // Copy runs a source file through the copy pass, from src or a given subfolder; Index runs a
  // destination file through the index pass.
  void Copy(const std::string& name, const std::string& folder = std::string()) {
    ProcessAsWalker(engine, folder.empty() ? src : folder, name, kCopyPass);
  }
  void Index(const std::string& name) { ProcessAsWalker(engine, dest, name, kIndexPass); }

  TempTree tree;
  std::string src, dest;
  RecordingWindow w;
  CopyEngine engine{w};
};

TEST_F(DuplicateCheck, OfTwoIdenticalSourceFilesOnlyTheFirstIsCopied) {
  tree.WriteFile("src/a.jpg", "same");
  tree.WriteFile("src/b.jpg", "same");
  Copy("a.jpg");
  Copy("b.jpg");
  // Label9 rises for each file met, Label10 for each copy begun and Label12 for each file left out
  // as a duplicate.
  EXPECT_EQ(w.Count(Control::Label9), 2);
  EXPECT_EQ(w.Count(Control::Label10), 1);
  EXPECT_EQ(w.Count(Control::Label12), 1);
  EXPECT_EQ(w.Count(Control::Label16), 0);
  EXPECT_EQ(SortedNames(dest), std::vector<std::string>{"a.jpg"});
}

TEST_F(DuplicateCheck, AFileWhoseContentLiesInTheDestinationIsLeftOut) {
  tree.WriteFile("dest/old.jpg", "same");
  tree.WriteFile("src/new.jpg", "same");
  // The index pass registers old.jpg, counting it under Label13, so new.jpg of the same content
  // finds it and is not copied.
  Index("old.jpg");
  EXPECT_EQ(w.Count(Control::Label13), 1);
  Copy("new.jpg");
  EXPECT_EQ(w.Count(Control::Label12), 1);
  EXPECT_EQ(w.Count(Control::Label10), 0);
  EXPECT_EQ(SortedNames(dest), std::vector<std::string>{"old.jpg"});
}

TEST_F(DuplicateCheck, ATwinWithOtherContentIsCountedAndTheFileCopiedButNotRegistered) {
  tree.WriteFile("src/a.jpg", kSameBucketA);
  tree.WriteFile("src/b.jpg", kSameBucketB);
  Copy("a.jpg");
  Copy("b.jpg");
  // Same bucket and size but other bytes: Label16 counts the differing twin, b.jpg is copied, and
  // it is not registered, so one entry remains.
  EXPECT_EQ(w.Count(Control::Label16), 1);
  EXPECT_EQ(w.Count(Control::Label10), 2);
  EXPECT_EQ(w.Count(Control::Label12), 0);
  EXPECT_EQ(engine.Index().IndexCount(), 1u);
  EXPECT_EQ(test::ReadFile(dest + "/b.jpg"), kSameBucketB);
}

TEST_F(DuplicateCheck, AThirdFileIsComparedWithTheOlderEntryOnly) {
  tree.WriteFile("src/a.jpg", kSameBucketA);
  tree.WriteFile("src/b.jpg", kSameBucketB);
  tree.WriteFile("src/c.jpg", kSameBucketB);
  Copy("a.jpg");
  Copy("b.jpg");
  Copy("c.jpg");
  // c has b's content, but b was never registered: c meets a, differs, and
  // is copied as well.
  EXPECT_EQ(w.Count(Control::Label16), 2);
  EXPECT_EQ(w.Count(Control::Label12), 0);
  EXPECT_EQ(w.Count(Control::Label10), 3);
  EXPECT_EQ(SortedNames(dest), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

TEST_F(DuplicateCheck, TheSameContentUnderTwoExtensionsIsCopiedTwice) {
  tree.WriteFile("src/a.jpg", "same");
  tree.WriteFile("src/a.gif", "same");
  Copy("a.jpg");
  Copy("a.gif");
  EXPECT_EQ(w.Count(Control::Label10), 2);
  EXPECT_EQ(w.Count(Control::Label12), 0);
  EXPECT_EQ(w.Count(Control::Label16), 0);
  EXPECT_EQ(engine.Index().IndexCount(), 2u);
}

TEST_F(DuplicateCheck, TheIndexPassCountsEveryFileButSameContentTwins) {
  tree.WriteFile("dest/d1.jpg", "same");
  tree.WriteFile("dest/d2.jpg", "same");
  tree.WriteFile("dest/d3.txt", "text");
  tree.WriteFile("dest/d4.jpg", kSameBucketA);
  tree.WriteFile("dest/d5.jpg", kSameBucketB);
  for (const char* n : {"d1.jpg", "d2.jpg", "d3.txt", "d4.jpg", "d5.jpg"}) Index(n);
  // d2 matched d1 and raised nothing; d5 had a twin of other content.
  EXPECT_EQ(w.Count(Control::Label13), 4);
  EXPECT_EQ(w.Count(Control::Label16), 1);
  EXPECT_EQ(w.Count(Control::Label9), 0);
  EXPECT_EQ(w.Count(Control::Label12), 0);
  EXPECT_EQ(engine.Index().IndexCount(), 3u);
}

TEST_F(DuplicateCheck, AFileWhoseCopyFailedStaysInTheIndex) {
  tree.WriteFile("src/one/a.jpg", "same");
  tree.WriteFile("src/two/b.jpg", "same");
  // a.jpg is registered before its copy fails, so Label10 still counts the attempt and b.jpg is
  // left out, though its content reaches dest nowhere.
  tree.MakeDir("dest/a.jpg");  // the copy of a.jpg cannot be created
  Copy("a.jpg", src + "/one");
  EXPECT_EQ(w.Count(Control::Label10), 1);
  Copy("b.jpg", src + "/two");
  EXPECT_EQ(w.Count(Control::Label12), 1);
  EXPECT_EQ(w.Count(Control::Label10), 1);
  EXPECT_EQ(SortedNames(dest), std::vector<std::string>{"a.jpg"});
}

TEST_F(DuplicateCheck, ATwinDeletedBeforeTheComparisonShowsTheMessageAndTheFileIsCopied) {
  tree.WriteFile("src/one/a.jpg", "same");
  tree.WriteFile("src/two/b.jpg", "same");
  Copy("a.jpg", src + "/one");
  ASSERT_EQ(unlink((src + "/one/a.jpg").c_str()), 0);
  Copy("b.jpg", src + "/two");
  // The failed comparison counts as a differing twin, so b.jpg is copied although its content was
  // the same.
  EXPECT_EQ(w.messages, std::vector<std::string>{"ファイル比較で失敗"});
  EXPECT_EQ(w.Count(Control::Label16), 1);
  EXPECT_EQ(w.Count(Control::Label10), 2);
  EXPECT_EQ(w.Count(Control::Label12), 0);
}

TEST_F(DuplicateCheck, AFileThatCannotBeFingerprintedFailsAfterLabel9) {
  tree.WriteFile("src/held.jpg", "h");
  HeldOpen other(src + "/held.jpg");
  ASSERT_TRUE(other.ok());
  // The fingerprint's Error leaves the walker step after Label9 is counted, so nothing is copied
  // or registered.
  EXPECT_THROW(Copy("held.jpg"), Error);
  EXPECT_EQ(w.Count(Control::Label9), 1);
  EXPECT_EQ(w.Count(Control::Label10), 0);
  EXPECT_EQ(engine.Index().IndexCount(), 0u);
}

TEST_F(DuplicateCheck, WithTheCheckOffIdenticalFilesAreAllCopied) {
  w.checks[Control::CheckBox1] = false;
  tree.WriteFile("src/a.jpg", "same");
  tree.WriteFile("src/b.jpg", "same");
  Copy("a.jpg");
  Copy("b.jpg");
  EXPECT_EQ(w.Count(Control::Label10), 2);
  // With the check off the index is never touched.
  EXPECT_EQ(engine.Index().IndexCount(), 0u);
}

}  // namespace
}  // namespace qv
