// The tree check over Win32 must see every kind of change it promises to
// see, or the Windows runs of the suites that lean on it prove nothing. The
// POSIX form is checked by tree_check_test.cpp; this is the same table over
// what a Windows tree has (attributes for modes, no symbolic links).

#include "platform/win32/windows_api.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/win32/wide_path.h"
#include "tests/reliability/support.h"
#include "tests/support/tree_check.h"

namespace qv::test {
namespace {

std::wstring Wide(const std::string& path) {
  std::wstring w;
  if (!win32::ToWide(path, &w)) throw std::runtime_error("not text in the code page: " + path);
  return win32::LongForm(w);
}

void MakeTree(const std::string& root) {
  MakeDir(root + "/a");
  MakeDir(root + "/a/b");
  WriteFile(root + "/top.jpg", "top bytes", 1500000000);
  WriteFile(root + "/a/mid.gif", "mid bytes", 1500000001);
  WriteFile(root + "/a/b/deep.bmp", "deep bytes", 1500000002);
}

void Truncate(const std::string& path, LONG size) {
  HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_NE(::SetFilePointer(h, size, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_TRUE(::SetEndOfFile(h));
  ::CloseHandle(h);
}

struct Change {
  const char* name;
  std::function<void(const std::string&)> apply;
  const char* seen;  // a word the report must hold
};

TEST(TreeCheckWin32, AnUntouchedTreeShowsNoDifference) {
  TempTree t{"qvrel"};
  MakeTree(t.root());
  const TreeSnapshot a = TreeSnapshot::Take(t.root());
  EXPECT_EQ(a.FileCount(), 3u);
  EXPECT_EQ(a.nodes().count("a/b/deep.bmp"), 1u) << "relative paths join with '/'";
  // Reading every file, as a run does, changes nothing that is checked.
  for (const char* f : {"/top.jpg", "/a/mid.gif", "/a/b/deep.bmp"}) ReadFile(t.root() + f);
  EXPECT_EQ(Differences(a, TreeSnapshot::Take(t.root())), std::vector<std::string>{});
}

TEST(TreeCheckWin32, EveryKindOfChangeIsReported) {
  const std::vector<Change> changes = {
      {"bytes rewritten, same size and time",
       [](const std::string& r) { WriteFile(r + "/a/mid.gif", "MID bytes", 1500000001); }, "bytes"},
      {"file truncated", [](const std::string& r) { Truncate(r + "/top.jpg", 2); }, "size"},
      {"last-write time moved",
       [](const std::string& r) { WriteFile(r + "/a/b/deep.bmp", "deep bytes", 1500000009); },
       "last-write"},
      {"attribute set",
       [](const std::string& r) {
         ASSERT_TRUE(::SetFileAttributesW(Wide(r + "/top.jpg").c_str(), FILE_ATTRIBUTE_HIDDEN));
       },
       "mode"},
      {"file removed", [](const std::string& r) { ASSERT_TRUE(RemoveTree(r + "/a/b/deep.bmp")); },
       "removed"},
      {"file added", [](const std::string& r) { WriteFile(r + "/a/new.jpg", "x"); }, "added"},
      {"folder replaced by a file",
       [](const std::string& r) {
         RemoveTree(r + "/a/b");
         WriteFile(r + "/a/b", "now a file");
       },
       "type"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    TempTree t{"qvrel"};
    MakeTree(t.root());
    const TreeSnapshot before = TreeSnapshot::Take(t.root());
    c.apply(t.root());
    const auto diff = Differences(before, TreeSnapshot::Take(t.root()));
    ASSERT_FALSE(diff.empty());
    bool named = false;
    for (const auto& d : diff) named = named || d.find(c.seen) != std::string::npos;
    EXPECT_TRUE(named) << diff.front();
  }
}

TEST(TreeCheckWin32, SkippedFoldersAreLeftOutWithAllTheyHold) {
  TempTree t{"qvrel"};
  MakeTree(t.root());
  const TreeSnapshot before = TreeSnapshot::Take(t.root(), {"a"});
  WriteFile(t.root() + "/a/b/more.jpg", "x");
  EXPECT_EQ(Differences(before, TreeSnapshot::Take(t.root(), {"a"})), std::vector<std::string>{});
  WriteFile(t.root() + "/ab.jpg", "x");  // a sibling whose name only begins alike
  EXPECT_EQ(Differences(before, TreeSnapshot::Take(t.root(), {"a"})).size(), 1u);
}

TEST(TreeCheckWin32, CopiesAreCheckedForBytesAndBothTimes) {
  TempTree t{"qvrel"};
  MakeDir(t / "src");
  MakeDir(t / "dst");
  WriteFile(t / "src/p.jpg", "picture", 1500000000);
  WriteFile(t / "dst/keep.txt", "was there");
  const TreeSnapshot before = TreeSnapshot::Take(t / "dst");

  // A faithful copy passes.
  WriteFile(t / "dst/p.jpg", "picture", 1500000000);
  size_t copies = 0;
  EXPECT_EQ(CheckCopies(t / "src", t / "dst", before, &copies), std::vector<std::string>{});
  EXPECT_EQ(copies, 1u);

  // Wrong bytes, a wrong time, a copy of nothing: each is a fault.
  WriteFile(t / "dst/p.jpg", "pictur", 1500000000);
  EXPECT_EQ(CheckCopies(t / "src", t / "dst", before).size(), 1u);
  WriteFile(t / "dst/p.jpg", "picture", 1500000001);
  EXPECT_EQ(CheckCopies(t / "src", t / "dst", before).size(), 2u);  // both times
  WriteFile(t / "dst/p.jpg", "picture", 1500000000);
  WriteFile(t / "dst/stray.jpg", "from nowhere");
  EXPECT_EQ(CheckCopies(t / "src", t / "dst", before).size(), 1u);
  // A named source is used when given.
  const auto none = CheckCopies(t / "src", t / "dst", before, nullptr,
                                [&](const std::string& rel) -> std::optional<std::string> {
                                  if (rel == "stray.jpg") return std::nullopt;
                                  return t / ("src/" + rel);
                                });
  EXPECT_EQ(none.size(), 1u);
}

// Beyond MAX_PATH (260 characters) the snapshot and the copy check take
// the \\?\ form; Wine cannot make a path of more than 4,096 bytes, so the
// tree stays below that.
TEST(TreeCheckWin32, TreesBeyondMaxPathAreTakenAndCompared) {
  TempTree t{"qvrel"};
  std::string rel;
  const std::string name(200, 'd');
  for (int i = 0; i < 8; ++i) {
    rel += (rel.empty() ? "" : "/") + name;
    MakeDir(t / rel);
  }
  WriteFile(t / (rel + "/leaf.jpg"), "x", 1500000000);
  WriteFile(t / "leaf.jpg", "x", 1500000000);
  const TreeSnapshot snap = TreeSnapshot::Take(t.root());
  EXPECT_EQ(snap.FileCount(), 2u);
  EXPECT_EQ(snap.nodes().count(rel + "/leaf.jpg"), 1u);
  EXPECT_GT((t / rel).size(), 1600u);
  EXPECT_EQ(CompareCopy(t / (rel + "/leaf.jpg"), t / "leaf.jpg"), std::vector<std::string>{});
}

}  // namespace
}  // namespace qv::test
