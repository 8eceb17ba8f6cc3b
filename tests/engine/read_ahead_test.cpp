// Reading ahead of the walk and copying inside the system: neither may change
// anything that a run does. The read-ahead lists a folder in the walk's own
// order and leaves no descriptor, lock or time behind; the copy from file to
// file gives the same bytes and times as a read and a write, and falls back
// to a buffer where the system refuses it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/copy_engine.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using test::InFolder;
using test::ReadFile;
using test::RecordingWindow;
using test::SortedNames;
using test::StatOf;
using test::TempTree;

std::string PatternBytes(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return s;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

const uint64_t kAtime = test::MidnightTicks(2001, 2, 3) + 1234567ULL;
const uint64_t kMtime = test::MidnightTicks(2005, 6, 7) + 7654321ULL;

// --- The read-ahead listing.

TEST(ReadAhead, ListsTheFolderInTheWalksOrderAndMarksOnlyPlainFiles) {
  TempTree tree;
  const std::string dir = tree.MakeDir("d");
  for (int i = 0; i < 40; ++i) tree.WriteFile("d/f" + std::to_string(i) + ".gif", "x");
  tree.MakeDir("d/sub");
  tree.Symlink("d/link.gif", "f1.gif");
  ASSERT_EQ(mkfifo((dir + "/pipe.gif").c_str(), 0666), 0);

  InFolder in(dir);
  std::vector<std::pair<std::string, fs::DirEntry::Kind>> walk;
  {
    auto listing = fs::DirListing::OpenCurrent();
    ASSERT_TRUE(listing);
    fs::DirEntry e;
    while (listing->Next(e)) walk.emplace_back(e.name, e.kind);
  }
  auto ahead = fs::ReadAhead::OpenCurrent(0);
  ASSERT_TRUE(ahead);
  std::vector<std::string> names;
  std::string name;
  bool regular = false;
  while (ahead->Next(name, regular)) {
    names.push_back(name);
    // Hinting every entry, whatever it is, must return at once (the FIFO
    // has no writer) and change nothing.
    ahead->Hint(name);
    const bool plain = name.rfind("f", 0) == 0;
    EXPECT_EQ(regular, plain) << name;
  }
  ASSERT_EQ(names.size(), walk.size());
  for (size_t i = 0; i < walk.size(); ++i) EXPECT_EQ(names[i], walk[i].first) << i;
}

TEST(ReadAhead, GoesOnWhereItStoodAfterAPause) {
  TempTree tree;
  const std::string dir = tree.MakeDir("d");
  for (int i = 0; i < 300; ++i) tree.WriteFile("d/name-" + std::to_string(i) + ".jpg", "x");
  InFolder in(dir);
  const std::vector<std::string> order = test::ReaddirOrder(dir);
  for (size_t pauseAt : {size_t{0}, size_t{1}, size_t{57}, order.size()}) {
    auto ahead = fs::ReadAhead::OpenCurrent(0);
    ASSERT_TRUE(ahead);
    std::vector<std::string> names;
    std::string name;
    bool regular = false;
    while (names.size() < pauseAt && ahead->Next(name, regular)) names.push_back(name);
    ahead->Pause();
    {
      // The walk goes into another folder meanwhile and comes back.
      InFolder elsewhere(tree.root());
    }
    while (ahead->Next(name, regular)) names.push_back(name);
    std::erase_if(names, [](const std::string& n) { return n == "." || n == ".."; });
    EXPECT_EQ(names, order) << "paused after " << pauseAt;
  }
}

TEST(ReadAhead, AHintLeavesTheFileFreeForTheOpenThatDeniesSharingAndKeepsItsTimes) {
  TempTree tree;
  const std::string dir = tree.MakeDir("d");
  tree.WriteFile("d/a.jpg", PatternBytes(300000), kMtime, kAtime);
  const struct stat before = StatOf(dir + "/a.jpg");
  InFolder in(dir);
  auto ahead = fs::ReadAhead::OpenCurrent(0);
  ASSERT_TRUE(ahead);
  ahead->Hint("a.jpg");
  ahead->Hint("a.jpg");
  fs::File f = fs::File::Open("a.jpg", fs::File::Mode::ReadExisting);
  ASSERT_TRUE(f.valid()) << "a hint kept the file open";
  f.Close();
  const struct stat after = StatOf(dir + "/a.jpg");
  EXPECT_TRUE(SameTime(before.st_atim, after.st_atim));
  EXPECT_TRUE(SameTime(before.st_mtim, after.st_mtim));
  EXPECT_TRUE(SameTime(before.st_ctim, after.st_ctim));
}

// A whole run over folders of many files, with subfolders among them and
// names that are hard links of one another, so that the read-ahead is at
// work past every subfolder and on files that the run opens next: every
// copy is made, as the fault seam's trace shows nothing the read-ahead did.
TEST(ReadAhead, ARunOpensEveryFileAndTheTraceHoldsNoHint) {
  for (const bool contentCheck : {false, true}) {
    SCOPED_TRACE(contentCheck ? "content check" : "no content check");
    TempTree tree;
    const std::string src = tree.MakeDir("src");
    const std::string dest = tree.Path("dest");
    int files = 0;
    for (int d = 0; d < 3; ++d) {
      const std::string sub = "src/s" + std::to_string(d);
      tree.MakeDir(sub);
      for (int i = 0; i < 50; ++i) {
        tree.WriteFile(sub + "/p" + std::to_string(i) + ".gif", PatternBytes(100 + i * 37, d * 50 + i),
                       kMtime, kAtime);
        ++files;
        if (i == 10) tree.MakeDir(sub + "/inner");
      }
      tree.WriteFile(sub + "/inner/deep.jpg", PatternBytes(5000, d), kMtime, kAtime);
      ++files;
      ASSERT_EQ(link((tree.root() + "/" + sub + "/p3.gif").c_str(),
                     (tree.root() + "/" + sub + "/hard.gif").c_str()),
                0);
      ++files;
    }
    RecordingWindow w;
    w.texts[Control::Edit1] = src;
    w.texts[Control::Edit2] = dest;
    w.checks[Control::CheckBox1] = contentCheck;
    CopyEngine engine(w);
    fault::Disarm disarm;
    fault::StartTrace();
    engine.StartCopyRun();
    const std::vector<fault::Event> trace = fault::Trace();
    EXPECT_EQ(w.Count(Control::Label9), files);
    EXPECT_EQ(engine.Report().failedCopies, 0u);
    const int expected = contentCheck ? files - 3 : files;  // the hard links are twins
    EXPECT_EQ(static_cast<int>(SortedNames(dest).size()), expected);
    // Each file was opened for reading by the run alone, never by a hint:
    // once for its copy; with the check, once for its fingerprint, whose
    // bytes its comparison and its copy use, the twin once for each pair
    // compared, and once more to see that a file to be copied is still the
    // version read, the copy of a twin left out.
    int opens = 0;
    for (const fault::Event& e : trace)
      if (e.op == fault::Op::OpenRead) ++opens;
    EXPECT_EQ(opens, contentCheck ? files + 3 + (files - 3) : files);
  }
}

// --- The copy from file to file.

struct CopyCase {
  const char* label;
  size_t size;
  size_t skipped;  // bytes read from the source before the copy
  bool kernelRefused;
};

class CopyFromTest : public ::testing::TestWithParam<CopyCase> {
 protected:
  void TearDown() override { fault::Reset(); }
};

TEST_P(CopyFromTest, GivesTheRestOfTheSourceByteForByte) {
  const CopyCase& c = GetParam();
  TempTree tree;
  const std::string dir = tree.MakeDir("d");
  const std::string bytes = PatternBytes(c.size);
  tree.WriteFile("d/src.bin", bytes);
  auto folder = fs::Folder::Open(dir);
  ASSERT_TRUE(folder);
  fs::File source = fs::File::Open(dir + "/src.bin", fs::File::Mode::ReadExisting);
  ASSERT_TRUE(source.valid());
  std::string head(c.skipped, '\0');
  if (c.skipped) {
    ASSERT_TRUE(source.ReadExact(head.data(), head.size()));
  }
  fs::PendingFile p = fs::PendingFile::Create(*folder);
  ASSERT_TRUE(p.valid());
  fault::Disarm disarm;
  fault::StartTrace();
  if (c.kernelRefused) fault::Arm(fault::Op::KernelCopy, 1, EXDEV, /*sticky=*/true);
  ASSERT_TRUE(p.CopyFrom(source, static_cast<int64_t>(c.size - c.skipped)));
  EXPECT_EQ(p.Place("copy.bin"), fs::PendingFile::Placed::Done);
  EXPECT_EQ(ReadFile(dir + "/copy.bin"), bytes.substr(c.skipped));
  EXPECT_TRUE(source.Unchanged());
}

INSTANTIATE_TEST_SUITE_P(Sizes, CopyFromTest,
                         ::testing::Values(CopyCase{"Empty", 0, 0, false},
                                           CopyCase{"OneByte", 1, 0, false},
                                           CopyCase{"Small", 4099, 0, false},
                                           CopyCase{"SmallThroughABuffer", 4099, 0, true},
                                           CopyCase{"SeveralBufferPieces", (3u << 20) + 5, 0, true},
                                           CopyCase{"Large", (3u << 20) + 5, 0, false},
                                           CopyCase{"FromTheMiddle", 100000, 33333, false},
                                           CopyCase{"FromTheMiddleThroughABuffer", 100000, 33333, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(CopyFrom, FailsOnAShortSourceAndWhereAReadOrAWriteWouldFail) {
  struct Case {
    const char* label;
    int64_t extra;  // bytes asked beyond the source's length
    std::optional<fault::Op> failing;
    bool kernelRefused;
  };
  const Case cases[] = {
      {"short source", 10, std::nullopt, false},
      {"short source through a buffer", 10, std::nullopt, true},
      {"read fails", 0, fault::Op::Read, false},
      {"write fails", 0, fault::Op::Write, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree tree;
    const std::string dir = tree.MakeDir("d");
    tree.WriteFile("d/src.bin", PatternBytes(5000));
    auto folder = fs::Folder::Open(dir);
    ASSERT_TRUE(folder);
    fs::File source = fs::File::Open(dir + "/src.bin", fs::File::Mode::ReadExisting);
    ASSERT_TRUE(source.valid());
    fs::PendingFile p = fs::PendingFile::Create(*folder);
    ASSERT_TRUE(p.valid());
    fault::Disarm disarm;
    if (c.kernelRefused) fault::Arm(fault::Op::KernelCopy, 1, EXDEV, /*sticky=*/true);
    if (c.failing) fault::Arm(*c.failing, 1, EIO);
    EXPECT_FALSE(p.CopyFrom(source, 5000 + c.extra));
  }
}

// The copy of one file without the content check, made inside the system or
// through a buffer: the same bytes and times, the source's access time kept.
TEST(CopyFileAsWithoutTheCheck, CarriesBytesAndTimesWhicheverWayTheSystemCopies) {
  for (const bool refused : {false, true}) {
    for (const size_t size : {size_t{0}, size_t{70000}, (size_t{2} << 20) + 17}) {
      SCOPED_TRACE(std::string(refused ? "through a buffer, " : "in the system, ") +
                   std::to_string(size) + " bytes");
      TempTree tree;
      const std::string src = tree.MakeDir("src");
      const std::string dest = tree.MakeDir("dest");
      const std::string bytes = PatternBytes(size);
      tree.WriteFile("src/pic.jpg", bytes, kMtime, kAtime);
      RecordingWindow window;
      window.texts[Control::Edit2] = dest;
      window.checks[Control::CheckBox1] = false;
      CopyEngine engine(window);
      fault::Disarm disarm;
      if (refused) fault::Arm(fault::Op::KernelCopy, 1, EOPNOTSUPP, /*sticky=*/true);
      {
        InFolder in(src);
        engine.CopyFileAs("pic.jpg", "copy.jpg");
      }
      EXPECT_EQ(engine.Report().failedCopies, 0u);
      EXPECT_EQ(ReadFile(dest + "/copy.jpg"), bytes);
      const struct stat copy = StatOf(dest + "/copy.jpg");
      const struct stat source = StatOf(src + "/pic.jpg");
      EXPECT_TRUE(SameTime(copy.st_mtim, test::TimespecFromTicks(kMtime)));
      EXPECT_TRUE(SameTime(copy.st_atim, test::TimespecFromTicks(kAtime)));
      EXPECT_TRUE(SameTime(source.st_atim, test::TimespecFromTicks(kAtime)));
      EXPECT_EQ(SortedNames(dest), std::vector<std::string>{"copy.jpg"});
    }
  }
}

}  // namespace
}  // namespace qv
