// The naming of many files that clean to the same name: the same names as
// the rule gives when it tries every number from 1, at a cost that grows
// with the number of files and not with its square; and names holding ':'
// where only '/' separates.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using test::ReadFile;
using test::RecordingWindow;
using test::SortedNames;
using test::TempTree;

// The rule as it reads: from the first candidate, every number from 1 on
// until a name is free.
std::string RuleName(const std::string& name, const std::set<std::string>& taken, bool* numbered) {
  const text::CodePage cp = text::SystemCodePage();
  const char sep = text::PathSeparator();
  const std::string extension = text::ExtractFileExt(name, cp, sep);
  std::string candidate = FirstTargetCandidate(name, cp, sep);
  unsigned long long number = 0;
  while (taken.count(candidate)) candidate = NextTargetCandidate(candidate, extension, ++number, cp);
  *numbered = number > 0;
  return candidate;
}

struct Drop {
  std::vector<std::string> names;         // the dropped files' names, in order
  std::vector<std::string> alreadyThere;  // in the destination at the start
};

// Drops the files in their order (each from a folder of its own, its
// content telling which it is) and checks every copy's name against the
// rule.
void ExpectTheRuleNames(const Drop& d, uint64_t* weighed = nullptr) {
  TempTree tree;
  const std::string dest = tree.MakeDir("dest");
  std::set<std::string> taken;
  for (const auto& n : d.alreadyThere) {
    tree.WriteFile("dest/" + n, "there");
    taken.insert(n);
  }
  std::vector<std::string> items;
  std::map<std::string, std::string> want;  // name in dest -> content
  int renamed = 0;
  for (size_t i = 0; i < d.names.size(); ++i) {
    const std::string rel = "src/" + std::to_string(i) + "/" + d.names[i];
    items.push_back(tree.WriteFile(rel, "file " + std::to_string(i)));
    bool numbered = false;
    const std::string target = RuleName(d.names[i], taken, &numbered);
    taken.insert(target);
    want[target] = "file " + std::to_string(i);
    renamed += numbered;
  }
  RecordingWindow w;
  w.texts[Control::Edit2] = dest;
  w.checks[Control::CheckBox1] = false;
  w.memo1 = {".gif", ".jpg", "", ".tar[1]", ".tar[2]"};
  CopyEngine engine(w);
  engine.DropRun(items);
  EXPECT_EQ(w.Count(Control::Label14), renamed);
  EXPECT_EQ(engine.Report().failedCopies, 0u);
  for (const auto& [name, content] : want) EXPECT_EQ(ReadFile(dest + "/" + name), content) << name;
  EXPECT_EQ(SortedNames(dest).size(), want.size() + d.alreadyThere.size());
  if (weighed) *weighed = engine.CandidatesWeighed();
}

TEST(SameNamedFiles, TakeTheNamesThatTheRuleGives) {
  struct Case {
    const char* scenario;
    Drop drop;
  } cases[] = {
      {"many of one name", {{"x[1].gif", "x[2].gif", "x.gif", "x[1].gif", "x[9].gif"}, {}}},
      {"gaps already in the destination",
       {{"x[1].gif", "x[1].gif", "x[1].gif", "x[1].gif"}, {"x[1].gif", "x[3].gif"}}},
      {"a name whose first candidate is another's numbered one",
       {{"x[1].gif", "x[1][2].gif", "x[4].gif", "x[1][7].gif", "x.gif"}, {}}},
      {"names without an extension", {{"README", "README", "README[3]", "README"}, {"README[1]"}}},
      {"two names interleaved",
       {{"a[1].jpg", "b[1].jpg", "a[2].jpg", "b[2].jpg", "a.jpg", "b.jpg"}, {"b[1].jpg"}}},
      {"an extension holding a bracket", {{"file.tar[1]", "file.tar[1]", "file.tar[2]"}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    ExpectTheRuleNames(c.drop);
  }
}

TEST(SameNamedFiles, EachFileWeighsAFewCandidatesHoweverManyCameBefore) {
  // With the numbers tried from 1 for each file, n files of one name weigh
  // n(n+1)/2 candidates; resuming where the last one stopped, about 2n.
  constexpr size_t kFiles = 600;
  Drop d;
  for (size_t i = 0; i < kFiles; ++i) d.names.push_back("x[" + std::to_string(i % 7 + 1) + "].gif");
  d.alreadyThere = {"x[5].gif", "x[100].gif"};
  uint64_t weighed = 0;
  ExpectTheRuleNames(d, &weighed);
  EXPECT_LE(weighed, 3 * kFiles);
}

// ':' is a byte of a name where '/' separates: the name is cleaned as a
// whole, and a dropped file whose name holds ':' is that file.
TEST(NamesHoldingAColon, AreCleanedAndDroppedWhole) {
  TempTree tree;
  const std::string dest = tree.MakeDir("dest");
  tree.WriteFile("src/a:b[1].gif", "walked");
  tree.WriteFile("drop/x:b.gif", "dropped");
  tree.WriteFile("drop/b.gif", "another file");
  RecordingWindow w;
  w.texts[Control::Edit1] = tree.Path("src");
  w.texts[Control::Edit2] = dest;
  w.checks[Control::CheckBox1] = false;
  CopyEngine engine(w);
  engine.StartCopyRun();
  EXPECT_EQ(SortedNames(dest), std::vector<std::string>{"a:b.gif"});
  EXPECT_EQ(ReadFile(dest + "/a:b.gif"), "walked");
  engine.DropRun({tree.Path("drop/x:b.gif")});
  EXPECT_EQ(SortedNames(dest), (std::vector<std::string>{"a:b.gif", "x:b.gif"}));
  EXPECT_EQ(ReadFile(dest + "/x:b.gif"), "dropped");
  EXPECT_EQ(w.Count(Control::Label10), 1);
}

}  // namespace
}  // namespace qv
