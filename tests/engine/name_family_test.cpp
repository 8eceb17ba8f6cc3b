// The family of a target name: every name that the naming rule reaches from
// a file's first candidate, and every case form of it, has the family of
// that candidate; names of different stems have different families.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/name_family.h"
#include "engine/target_namer.h"
#include "platform/fs.h"

namespace qv {
namespace {

struct Case {
  const char* scenario;
  std::string name;
  text::CodePage cp;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"a cache's numbered name", "spacer[1].gif", text::CodePage::Utf8},
      {"a name without a number", "logo.png", text::CodePage::Utf8},
      {"a name without an extension", "index", text::CodePage::Utf8},
      {"a stem that holds a bracket", "a[b[2].jpg", text::CodePage::Utf8},
      {"a stem of several dots", "jquery.min[3].js", text::CodePage::Utf8},
      {"characters that FAT refuses", "what?is:this[1].htm", text::CodePage::Utf8},
      {"a name that ends in dots and spaces", "end. .", text::CodePage::Utf8},
      {"the pending files' prefix", ".quorvex-pending-x[1].gif", text::CodePage::Utf8},
      {"UTF-8 letters", "\xc3\xa9t\xc3\xa9[1].jpg", text::CodePage::Utf8},
      // Full-width A and a backslash-like second byte in Shift_JIS.
      {"Shift_JIS full-width letters", "\x82\x60\x82\x61[1].gif", text::CodePage::ShiftJis},
      {"a Shift_JIS second byte that reads as a backslash", "\x95\x5c[2].jpg", text::CodePage::ShiftJis},
  };
  return cases;
}

// Every name that the rule weighs for the file: the first candidate, the
// numbered ones after it, the refused form and its numbered ones.
std::vector<std::string> NamesOfTheRule(const Case& c) {
  const char sep = '/';
  const std::string extension = text::ExtractFileExt(c.name, c.cp, sep);
  const std::string first = AwayFromPendingNames(FirstTargetCandidate(c.name, c.cp, sep));
  std::vector<std::string> names = {first};
  for (const std::string& start : {first, RefusedNameReplaced(first, c.cp)}) {
    std::string candidate = start;
    names.push_back(start);
    for (unsigned long long n = 1; n <= 12; ++n) {
      candidate = NextTargetCandidate(candidate, extension, n, c.cp);
      names.push_back(candidate);
    }
  }
  return names;
}

std::string Upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

TEST(NameFamily, EveryNameThatTheRuleReachesHasTheFamilyOfTheFirstCandidate) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.scenario);
    const std::vector<std::string> names = NamesOfTheRule(c);
    const std::string family = NameFamily(names.front(), c.cp);
    for (const std::string& n : names) {
      EXPECT_EQ(NameFamily(n, c.cp), family) << n;
      // A file system that ignores ASCII case holds the upper-case form for
      // the same name.
      EXPECT_EQ(NameFamily(Upper(n), c.cp), family) << n;
    }
  }
}

TEST(NameFamily, NamesOfDifferentStemsHaveDifferentFamilies) {
  struct Pair {
    const char* a;
    const char* b;
  };
  const Pair pairs[] = {
      {"spacer.gif", "logo.gif"}, {"a1.jpg", "a2.jpg"}, {"img-1.png", "img-2.png"},
      {"abc.js", "abcd.js"},      {"index", "index2"},
  };
  for (const Pair& p : pairs) {
    EXPECT_NE(NameFamily(p.a, text::CodePage::Utf8), NameFamily(p.b, text::CodePage::Utf8))
        << p.a << " " << p.b;
  }
}

TEST(NameFamily, FullWidthLettersOfEitherCaseShareAFamily) {
  // Full-width A (82 60) and a (82 81): a file system that folds their case
  // holds them for one name, so their keys cannot differ.
  EXPECT_EQ(NameFamily("\x82\x60.gif", text::CodePage::ShiftJis),
            NameFamily("\x82\x81.gif", text::CodePage::ShiftJis));
  EXPECT_EQ(NameFamily("x\x82\x60y.gif", text::CodePage::ShiftJis),
            NameFamily("X\x82\x81Y.gif", text::CodePage::ShiftJis));
}

}  // namespace
}  // namespace qv
