// The name of each copy: the cache's bracketed number taken off, a
// bracketed number of our own when the name is taken.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "platform/text.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using test::RecordingWindow;
using test::TempTree;

struct NamingCase {
  std::string name;
  std::vector<std::string> taken;  // files already in the destination
  std::string result;
  int label14;
};

const NamingCase kNaming[] = {
    {"logo[1].gif", {}, "logo.gif", 0},
    {"logo[1].gif", {"logo.gif"}, "logo[1].gif", 1},
    {"logo[1].gif", {"logo.gif", "logo[1].gif"}, "logo[2].gif", 1},
    {"a.b.jpg", {}, "a.b.jpg", 0},
    {"a.b.jpg", {"a.b.jpg"}, "a.b[1].jpg", 1},
    {"a.b.jpg", {"a.b.jpg", "a.b[1].jpg"}, "a.b[2].jpg", 1},
    {"my.photo[2].jpg", {}, "my.photo.jpg", 0},
    {"a[1]b[2].jpg", {}, "a[1]b.jpg", 0},
    {"photo[3]", {}, "photo", 0},
    {"README", {"README"}, "README[1]", 1},
    {"README", {"README", "README[1]"}, "README[2]", 1},
    // A last '[' after the last '.': the extension .tar[1] is kept.
    {"file.tar[1]", {}, "file.tar.tar[1]", 0},
    // A name whose only '[' is its first byte keeps its extension only.
    {"[1].gif", {}, ".gif", 0},
    {"[1].gif", {".gif"}, "[1].gif", 1},
    // Many numbered names taken: the counter is still raised once.
    {"x.png", {"x.png", "x[1].png", "x[2].png", "x[3].png"}, "x[4].png", 1},
    // Names in a multibyte code: the brackets are real characters.
    {"写真[1].jpg", {}, "写真.jpg", 0},
    {"ロゴー[12]ー.png", {}, "ロゴー.png", 0},
    {"写真[1].jpg", {"写真.jpg"}, "写真[1].jpg", 1},
    // The file system decides which names are the same; this one tells
    // letter case apart.
    {"LOGO[1].GIF", {"logo.gif"}, "LOGO.GIF", 0},
};

class MakeTargetNameTable : public ::testing::TestWithParam<NamingCase> {};

TEST_P(MakeTargetNameTable, ChoosesTheNameAndCountsOnce) {
  const NamingCase& c = GetParam();
  TempTree tree;
  const std::string dest = tree.MakeDir("dest");
  for (const std::string& t : c.taken) tree.WriteFile("dest/" + t, "taken");
  RecordingWindow w;
  w.texts[Control::Edit2] = dest;
  CopyEngine engine(w);
  EXPECT_EQ(engine.MakeTargetName(c.name), c.result);
  EXPECT_EQ(w.Count(Control::Label14), c.label14);
  EXPECT_EQ(w.PaintsOf(Control::Label14), c.label14);
  // Naming only looks: the destination holds what it held.
  std::vector<std::string> expected = c.taken;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::SortedNames(dest), expected);
}

INSTANTIATE_TEST_SUITE_P(Examples, MakeTargetNameTable, ::testing::ValuesIn(kNaming));

TEST(MakeTargetName, AFolderOfTheCandidateNameDoesNotTakeIt) {
  TempTree tree;
  const std::string dest = tree.MakeDir("dest");
  tree.MakeDir("dest/logo.gif");
  RecordingWindow w;
  w.texts[Control::Edit2] = dest;
  CopyEngine engine(w);
  EXPECT_EQ(engine.MakeTargetName("logo[1].gif"), "logo.gif");
  EXPECT_EQ(w.Count(Control::Label14), 0);
}

TEST(MakeTargetName, TheDestinationIsReadAtEachUse) {
  TempTree tree;
  const std::string one = tree.MakeDir("one");
  const std::string two = tree.MakeDir("two");
  tree.WriteFile("one/logo.gif", "x");
  RecordingWindow w;
  CopyEngine engine(w);
  w.texts[Control::Edit2] = one;
  EXPECT_EQ(engine.MakeTargetName("logo[1].gif"), "logo[1].gif");
  w.texts[Control::Edit2] = two;
  EXPECT_EQ(engine.MakeTargetName("logo[1].gif"), "logo.gif");
  EXPECT_EQ(w.Count(Control::Label14), 1);
}

TEST(MakeTargetName, ALinkToAFileTakesTheName) {
  TempTree tree;
  const std::string dest = tree.MakeDir("dest");
  const std::string target = tree.WriteFile("elsewhere.gif", "x");
  tree.Symlink("dest/logo.gif", target);
  RecordingWindow w;
  w.texts[Control::Edit2] = dest;
  CopyEngine engine(w);
  EXPECT_EQ(engine.MakeTargetName("logo[1].gif"), "logo[1].gif");
}

// The two steps of the rule under Shift_JIS. The long-vowel mark is
// 0x81 0x5B: its second byte has the code of '['. "ロゴー" is
// 0x83 0x8D 0x83 0x53 0x81 0x5B; the katakana "so" is 0x83 0x5C.
struct SjisCase {
  std::string name;
  std::string first;
};

const SjisCase kSjisFirst[] = {
    {"\x83\x8D\x83\x53\x81\x5B.gif", "\x83\x8D\x83\x53\x81\x5B.gif"},
    {"\x83\x8D\x83\x53\x81\x5B[1].gif", "\x83\x8D\x83\x53\x81\x5B.gif"},
    {"x[1]\x81\x5B.gif", "x.gif"},
    {"\x81\x5B", "\x81\x5B"},
    {"\x83\x5C[2].jpg", "\x83\x5C.jpg"},
    {"logo[1].gif", "logo.gif"},
};

class ShiftJisFirstCandidate : public ::testing::TestWithParam<SjisCase> {};

TEST_P(ShiftJisFirstCandidate, NeverCutsInsideADoubleByteCharacter) {
  EXPECT_EQ(FirstTargetCandidate(GetParam().name, text::CodePage::ShiftJis, '\\'), GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(Names, ShiftJisFirstCandidate, ::testing::ValuesIn(kSjisFirst));

TEST(ShiftJisNextCandidate, KeepsTheLongVowelMarkWhole) {
  const std::string logo = "\x83\x8D\x83\x53\x81\x5B";
  EXPECT_EQ(NextTargetCandidate(logo + ".gif", ".gif", 1, text::CodePage::ShiftJis), logo + "[1].gif");
  EXPECT_EQ(NextTargetCandidate(logo + "[1].gif", ".gif", 2, text::CodePage::ShiftJis),
            logo + "[2].gif");
  EXPECT_EQ(NextTargetCandidate(logo, "", 1, text::CodePage::ShiftJis), logo + "[1]");
  // Read byte by byte, the same name would be cut inside the mark.
  EXPECT_EQ(NextTargetCandidate(logo + ".gif", ".gif", 1, text::CodePage::Utf8),
            "\x83\x8D\x83\x53\x81[1].gif");
}

// The two changes a target name may take: away from the pending files'
// prefix, and the form of a name that the destination refused.
TEST(TargetNameChanges, FollowTheirRules) {
  const struct {
    std::string name, away;
  } away[] = {
      {".quorvex-pending-photo.jpg", "_quorvex-pending-photo.jpg"},
      {".QUORVEX-Pending-x", "_QUORVEX-Pending-x"},
      {".quorvex-pending-", "_quorvex-pending-"},
      {".quorvex-pendin.jpg", ".quorvex-pendin.jpg"},
      {"a.quorvex-pending-x", "a.quorvex-pending-x"},
      {"", ""},
  };
  for (const auto& c : away) EXPECT_EQ(AwayFromPendingNames(c.name), c.away) << c.name;

  const struct {
    std::string name;
    text::CodePage cp;
    std::string replaced;
  } refused[] = {
      {"what?.gif", text::CodePage::Utf8, "what_.gif"},
      {"a:b\"c*d<e>f|g\\h.png", text::CodePage::Utf8, "a_b_c_d_e_f_g_h.png"},
      {"tab\there.gif", text::CodePage::Utf8, "tab_here.gif"},
      {"dots.", text::CodePage::Utf8, "dots_"},
      {"space.gif . ", text::CodePage::Utf8, "space.gif___"},
      {"inner. dots.gif", text::CodePage::Utf8, "inner. dots.gif"},
      {"caf\xC3\xA9.gif", text::CodePage::Utf8, "caf\xC3\xA9.gif"},
      // The second byte of ソ is the code of '\\': no character of its own.
      {"\x83\x5C?.gif", text::CodePage::ShiftJis, "\x83\x5C_.gif"},
      {"\x83\x7C|.gif", text::CodePage::ShiftJis, "\x83\x7C_.gif"},
  };
  for (const auto& c : refused) EXPECT_EQ(RefusedNameReplaced(c.name, c.cp), c.replaced) << c.name;
}

}  // namespace
}  // namespace qv
