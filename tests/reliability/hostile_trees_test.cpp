// Trees that a careless walker or namer would trip on, of the kinds that
// every system has: names with every byte the file system takes, names at
// the length limit, names that look like the walker's own markers, and a
// destination inside the source. The kinds that POSIX alone has are in
// hostile_trees_posix_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "tests/reliability/hostile_trees.h"

namespace qv::test {
namespace {

TEST_F(Hostile, NamesWithEveryByteAreCopiedUnderTheirCleanedNames) {
  std::map<std::string, std::string> expected;  // source name -> target name
  // Every byte the file system takes in a name (all but zero and '/'),
  // alone before the extension and inside a longer name.
  std::vector<std::string> names;
  for (int b = 1; b < 256; ++b) {
    if (b == '/') continue;
    const char c = static_cast<char>(b);
    names.push_back(std::string("n") + c + ".jpg");
    names.push_back(std::string(1, c) + "x.gif");
  }
  for (const char* n :
       {"line\nbreak.jpg", "\xff\xfe\xfd.jpg", "\xc3(.jpg", "\xe3\x83\xbc[1].jpg", "tab\there.jpg",
        "cr\r.jpg", " lead.jpg", "trail .jpg", "......", "[", "]", "[1]", "..jpg", "...jpg", "[.jpg",
        "].jpg", "a[.gif", "a].gif", "[[[1]]].jpg", "x.JPG", "x.jpg", "x.Jpg",
        // Cleaned to "." and "..": names of the destination
        // folder itself and of its parent, never to be
        // written; with the extension "." listed below.
        "[y.", ".[x.", "z."})
    names.push_back(n);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  int i = 0;
  for (const std::string& n : names)
    WriteFile(Src() + "/" + n, "bytes of " + std::to_string(i++), kTime);
  // Folders whose names are no walker marker although they look alike.
  for (const char* d : {"...", "....", " .", ". ", "\n"}) {
    MakeDir(Src() + "/" + d);
    WriteFile(Src() + "/" + d + "/inside.jpg", std::string("inside ") + d, kTime);
  }
  window_.memo1.push_back(".");
  Freeze();
  size_t copies = 0;
  const Outcome o = RunAndCheck(&copies);
  EXPECT_TRUE(o.messages.empty());
  const size_t files = names.size() + 5;
  EXPECT_EQ(o.counters.at(Control::Label9), std::to_string(files));
  // Every file with a listed extension was copied: nothing was lost to a
  // name, and no copy landed outside the destination folder.
  size_t listed = 0, unwritable = 0;
  for (const std::string& n : names) {
    const std::string ext = text::ExtractFileExt(n);
    if (text::SameTextAsciiCaseBlind(ext, ".jpg") || text::SameTextAsciiCaseBlind(ext, ".gif") ||
        ext == ".") {
      ++listed;
      const std::string target = FirstTargetCandidate(n, text::CodePage::Utf8, '/');
      unwritable += target == "." || target == "..";
    }
  }
  EXPECT_EQ(unwritable, 2u);
  listed += 5;  // inside.jpg of each look-alike folder
  EXPECT_EQ(o.counters.at(Control::Label10), std::to_string(listed));
  EXPECT_EQ(copies, listed - unwritable);
  EXPECT_EQ(ListNames(Dst()).size(), listed - unwritable);
  // The names that have no listed extension were met and listed once each.
  EXPECT_NE(std::find(o.memo2.begin(), o.memo2.end(), ""), o.memo2.end());
}

TEST_F(Hostile, NamesAtTheLengthLimitAreCopiedAndOverlongCandidatesAreNot) {
  const std::string longest = std::string(251, 'L') + ".jpg";       // 255 bytes, no decoration
  const std::string decorated = std::string(248, 'D') + "[1].jpg";  // 255 bytes, cleaned to 252
  WriteFile(Src() + "/" + longest, "the longest", kTime);
  WriteFile(Src() + "/" + decorated, "decorated", kTime + 1);
  MakeDir(Dst());
  // The longest name is taken already: its numbered candidate would be 258
  // bytes, more than a name may hold, so that copy cannot be made.
  WriteFile(Dst() + "/" + longest, "already here", kTime - 5);
  window_.checks[Control::CheckBox1] = false;
  Freeze();
  const Outcome o = RunAndCheck();
  EXPECT_EQ(o.counters.at(Control::Label10), "2");
  EXPECT_EQ(o.counters.at(Control::Label14), "1");
  EXPECT_EQ(ListNames(Dst()), (std::vector<std::string>{std::string(248, 'D') + ".jpg", longest}));
  EXPECT_EQ(ReadFile(Dst() + "/" + longest), "already here");
}

TEST_F(Hostile, DestinationInsideTheSourceIsNotWalkedByTheCopyPass) {
  MakeDir(Src() + "/x");
  for (int i = 0; i < 5; ++i)
    WriteFile(Src() + "/x/p" + std::to_string(i) + ".jpg", "p" + std::to_string(i), kTime);
  // Named through a detour, so that only the resolved names agree.
  window_.texts[Control::Edit2] = Src() + "/x/../dst";
  srcBefore_ = TreeSnapshot::Take(Src(), {"dst"});
  outsideBefore_ = TreeSnapshot::Take(tmp_.root(), {"src"});
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const Outcome o = RunButton(engine_, window_);
    EXPECT_FALSE(o.error);
    EXPECT_TRUE(o.cwdRestored);
    EXPECT_EQ(o.counters.at(Control::Label9), "5") << "the copies were met again";
    // The second run finds every file in the destination already.
    EXPECT_EQ(o.counters.at(Control::Label10), run == 0 ? "5" : "0");
    EXPECT_EQ(o.counters.at(Control::Label12), run == 0 ? "0" : "5");
    EXPECT_EQ(ListNames(Src() + "/dst").size(), 5u);
    EXPECT_EQ(Differences(srcBefore_, TreeSnapshot::Take(Src(), {"dst"})), std::vector<std::string>{});
    EXPECT_EQ(Differences(outsideBefore_, TreeSnapshot::Take(tmp_.root(), {"src"})),
              std::vector<std::string>{});
  }
  EXPECT_EQ(CheckCopies(Src() + "/x", Src() + "/dst", TreeSnapshot{}), std::vector<std::string>{});
}

TEST_F(Hostile, DestinationThatIsTheSourceCopiesNothingIntoItself) {
  for (int i = 0; i < 3; ++i)
    WriteFile(Src() + "/p" + std::to_string(i) + ".jpg", "p" + std::to_string(i), kTime);
  window_.texts[Control::Edit2] = Src();
  Freeze();
  const Outcome o = RunButton(engine_, window_);
  EXPECT_FALSE(o.error);
  EXPECT_TRUE(o.cwdRestored);
  EXPECT_EQ(o.counters.at(Control::Label13), "3");
  EXPECT_EQ(o.counters.at(Control::Label10), "0");
  EXPECT_EQ(Differences(srcBefore_, TreeSnapshot::Take(Src())), std::vector<std::string>{});
}

}  // namespace
}  // namespace qv::test
