// Trees that a careless walker or namer would trip on: names with every byte
// the file system takes, names at the length limit, names that look like
// the walker's own markers, folders nested a thousand deep and paths far
// beyond the system's path limit, link cycles, and a destination inside the
// source.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "platform/fault_injection.h"
#include "tests/reliability/support.h"
#include "tests/reliability/tree_check.h"

namespace qv::testing {
namespace {

constexpr long long kTime = 1700000000;

// Maps each copy to the source file with the same bytes; every source in
// these tests holds bytes of its own.
SourceOf ByContent(const std::string& sourceRoot, const std::string& destRoot) {
  auto bySum = std::make_shared<std::map<uint64_t, std::string>>();
  auto links = std::make_shared<std::vector<std::string>>();
  const TreeSnapshot src = TreeSnapshot::Take(sourceRoot);
  for (const auto& [rel, n] : src.nodes()) {
    if (n.type == NodeInfo::Type::File) (*bySum)[n.hash] = sourceRoot + "/" + rel;
    if (n.type == NodeInfo::Type::Link) links->push_back(sourceRoot + "/" + rel);
  }
  return [bySum, links, destRoot](const std::string& rel) -> std::optional<std::string> {
    const TreeSnapshot one = TreeSnapshot::Take(destRoot + "/" + rel);
    const auto it = bySum->find(one.nodes().at("").hash);
    if (it != bySum->end()) return it->second;
    // A link to a file is copied as the file it leads to.
    const std::string bytes = ReadFile(destRoot + "/" + rel);
    for (const std::string& l : *links) {
      struct stat st;
      if (stat(l.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ReadFile(l) == bytes) return l;
    }
    return std::nullopt;
  };
}

// Opens a chain of folders by handle, so that paths of any length can be
// built; returns the handle of the innermost.
int MakeChain(const std::string& root, const std::vector<std::string>& names) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& n : names) {
    mkdirat(fd, n.c_str(), 0755);
    const int next = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    if (fd < 0) break;
  }
  return fd;
}

void WriteAt(int dirfd, const std::string& name, const std::string& bytes) {
  const int f = openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(f, 0) << name;
  ASSERT_EQ(write(f, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  struct timespec ts[2] = {{kTime, 5}, {kTime, 500}};
  futimens(f, ts);
  close(f);
}

class Hostile : public ::testing::Test {
 protected:
  std::string Src() const { return tmp_ / "src"; }
  std::string Dst() const { return tmp_ / "dst"; }
  void SetUp() override {
    MakeDir(Src());
    SetFolders(window_, Src(), Dst());
  }
  void Freeze() {
    srcBefore_ = TreeSnapshot::Take(Src());
    outsideBefore_ = TreeSnapshot::Take(tmp_.root(), {"src", "dst"});
  }
  // Runs and checks the promises: source unchanged, nothing outside the
  // destination written, every copy faithful to the source of its bytes.
  Outcome RunAndCheck(size_t* copies = nullptr) {
    const TreeSnapshot dstBefore = TreeSnapshot::Take(Dst());
    Outcome o = RunButton(engine_, window_);
    EXPECT_FALSE(o.error) << *o.error;
    EXPECT_TRUE(o.cwdRestored);
    EXPECT_EQ(o.label11, "コピーを終了しました。");
    EXPECT_EQ(Differences(srcBefore_, TreeSnapshot::Take(Src())), std::vector<std::string>{});
    EXPECT_EQ(Differences(outsideBefore_, TreeSnapshot::Take(tmp_.root(), {"src", "dst"})),
              std::vector<std::string>{});
    EXPECT_EQ(CheckCopies(Src(), Dst(), dstBefore, copies, ByContent(Src(), Dst())),
              std::vector<std::string>{});
    return o;
  }

  TempTree tmp_{"qvhostile"};
  RecordingWindow window_;
  CopyEngine engine_{window_};
  TreeSnapshot srcBefore_, outsideBefore_;
};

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
  for (const char* n : {"line\nbreak.jpg", "\xff\xfe\xfd.jpg", "\xc3(.jpg", "\xe3\x83\xbc[1].jpg",
                        "tab\there.jpg", "cr\r.jpg", " lead.jpg", "trail .jpg", "......",
                        "[", "]", "[1]", "..jpg", "...jpg", "[.jpg", "].jpg", "a[.gif", "a].gif",
                        "[[[1]]].jpg", "x.JPG", "x.jpg", "x.Jpg",
                        // Cleaned to "." and "..": names of the destination
                        // folder itself and of its parent, never to be
                        // written; with the extension "." listed below.
                        "[y.", ".[x.", "z."})
    names.push_back(n);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  int i = 0;
  for (const std::string& n : names) WriteFile(Src() + "/" + n, "bytes of " + std::to_string(i++), kTime);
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
  const std::string longest = std::string(251, 'L') + ".jpg";     // 255 bytes, no decoration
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

TEST_F(Hostile, FoldersNestedAThousandDeepAreWalkedAndTheWalkComesBack) {
  std::vector<std::string> chain(1000, "d");
  int fd = open(Src().c_str(), O_RDONLY | O_DIRECTORY);
  // A file every hundred levels, and one at the bottom.
  for (size_t level = 0; level < chain.size(); ++level) {
    mkdirat(fd, "d", 0755);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
    if (level % 100 == 99) WriteAt(fd, "at" + std::to_string(level) + ".jpg", "level " + std::to_string(level));
  }
  close(fd);
  Freeze();
  std::string deepest;
  window_.onPaint = [&](Control c) {
    if (c == Control::Label11 && window_.captions[Control::Label11].size() > deepest.size())
      deepest = window_.captions[Control::Label11];
  };
  const Outcome o = RunAndCheck();
  EXPECT_EQ(o.counters.at(Control::Label9), "10");
  EXPECT_EQ(ListNames(Dst()).size(), 10u);
  std::string want = Src();
  for (size_t i = 0; i < chain.size(); ++i) want += "/d";
  EXPECT_EQ(deepest, want);
}

TEST_F(Hostile, FoldersNestedThousandsDeepBeyondThePathLimitAreWalkedInGoodTime) {
  // Each level holds two open handles (its listing and the folder to return
  // to), so the depth stays within what this process may open.
  struct rlimit rl {};
  getrlimit(RLIMIT_NOFILE, &rl);
  const size_t depth = std::min<size_t>(5000, (static_cast<size_t>(rl.rlim_max) - 200) / 2);
  ASSERT_GT(depth, 2100u) << "too few open files allowed for a path beyond the limit";
  int fd = open(Src().c_str(), O_RDONLY | O_DIRECTORY);
  for (size_t level = 0; level < depth; ++level) {
    mkdirat(fd, "d", 0755);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
    if (level % 1000 == 999 || level + 1 == depth)
      WriteAt(fd, "at" + std::to_string(level) + ".jpg", "level " + std::to_string(level));
  }
  close(fd);
  Freeze();
  // Asking the system for a folder's path beyond its limit climbs the whole
  // tree; done at every level, a walk this deep would not end in hours.
  std::string deepest;
  window_.onPaint = [&](Control c) {
    if (c == Control::Label11 && window_.captions[Control::Label11].size() > deepest.size())
      deepest = window_.captions[Control::Label11];
  };
  const Outcome o = RunAndCheck();
  EXPECT_EQ(o.counters.at(Control::Label9), std::to_string(depth / 1000 + (depth % 1000 ? 1 : 0)));
  std::string want = Src();
  for (size_t i = 0; i < depth; ++i) want += "/d";
  EXPECT_EQ(deepest, want);
}

// 25 levels of 200-byte names: the deepest folder's path is over 5,000
// bytes, beyond what the system takes in one call.
class LongPaths : public Hostile {
 protected:
  void Build(const std::string& root, const std::string& tag) {
    std::vector<std::string> chain;
    for (int i = 0; i < 25; ++i) chain.push_back(std::string(199, 'a' + i % 26) + tag);
    for (size_t depth = 1; depth <= chain.size(); depth += 6) {
      const int fd = MakeChain(root, {chain.begin(), chain.begin() + static_cast<long>(depth)});
      ASSERT_GE(fd, 0);
      WriteAt(fd, "file" + std::to_string(depth) + ".jpg", tag + " at depth " + std::to_string(depth));
      // The same bytes once more, under another name: a duplicate whose
      // twin lies on a path longer than the system takes.
      WriteAt(fd, "twin" + std::to_string(depth) + ".jpg", tag + " at depth " + std::to_string(depth));
      close(fd);
    }
    deepestPath_ = root;
    for (const auto& c : chain) deepestPath_ += "/" + c;
  }
  std::string deepestPath_;
};

TEST_F(LongPaths, PathsBeyondTheLimitAreWalkedCopiedAndCompared) {
  Build(Src(), "s");
  ASSERT_GT(deepestPath_.size(), 4096u);
  Freeze();
  std::string deepest;
  window_.onPaint = [&](Control c) {
    if (c == Control::Label11 && window_.captions[Control::Label11].size() > deepest.size())
      deepest = window_.captions[Control::Label11];
  };
  const Outcome o = RunAndCheck();
  EXPECT_EQ(deepest, deepestPath_);
  EXPECT_EQ(o.counters.at(Control::Label9), "10");
  // Each pair is one file and its duplicate, found and compared although
  // the first one's path is too long for a single call.
  EXPECT_EQ(o.messages, std::vector<std::string>{});
  EXPECT_EQ(o.counters.at(Control::Label12), "5");
  EXPECT_EQ(o.counters.at(Control::Label10), "5");
  EXPECT_EQ(ListNames(Dst()).size(), 5u);
}

TEST_F(LongPaths, FolderPathThatCannotBeReadFallsBackToTheWalkedNames) {
  Build(Src(), "s");
  Freeze();
  // The folder query fails everywhere: the walk names each folder by the
  // path it walked, which must come out exactly as the system's own.
  fault::Disarm disarm;
  fault::Arm(fault::Op::QueryFolder, 1, ENAMETOOLONG, /*sticky=*/true);
  std::string deepest;
  window_.onPaint = [&](Control c) {
    if (c == Control::Label11 && window_.captions[Control::Label11].size() > deepest.size())
      deepest = window_.captions[Control::Label11];
  };
  const Outcome o = RunAndCheck();
  fault::Reset();
  EXPECT_EQ(deepest, deepestPath_);
  EXPECT_EQ(o.messages, std::vector<std::string>{});
  EXPECT_EQ(o.counters.at(Control::Label12), "5");
  EXPECT_EQ(ListNames(Dst()).size(), 5u);
}

TEST_F(Hostile, SymbolicLinkCyclesEndAndLinksToFilesAreTheirFiles) {
  MakeDir(Src() + "/a");
  MakeDir(Src() + "/a/b");
  WriteFile(Src() + "/a/b/real.jpg", "real bytes", kTime);
  WriteFile(tmp_ / "outside.gif", "outside bytes", kTime);
  ASSERT_EQ(symlink(".", (Src() + "/here").c_str()), 0);
  ASSERT_EQ(symlink("..", (Src() + "/a/b/up").c_str()), 0);
  ASSERT_EQ(symlink("../..", (Src() + "/a/b/top").c_str()), 0);
  ASSERT_EQ(symlink(Src().c_str(), (Src() + "/a/abs").c_str()), 0);
  ASSERT_EQ(symlink("self", (Src() + "/self").c_str()), 0);
  ASSERT_EQ(symlink("ping", (Src() + "/pong").c_str()), 0);
  ASSERT_EQ(symlink("pong", (Src() + "/ping").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (Src() + "/dangling.jpg").c_str()), 0);
  ASSERT_EQ(symlink("../outside.gif", (Src() + "/link.gif").c_str()), 0);
  Freeze();
  const Outcome o = RunAndCheck();
  // real.jpg once, and the link to a file as that file; nothing else.
  EXPECT_EQ(o.counters.at(Control::Label9), "2");
  EXPECT_EQ(ListNames(Dst()), (std::vector<std::string>{"link.gif", "real.jpg"}));
  EXPECT_EQ(ReadFile(Dst() + "/link.gif"), "outside bytes");
}

TEST_F(Hostile, DestinationInsideTheSourceIsNotWalkedByTheCopyPass) {
  MakeDir(Src() + "/x");
  for (int i = 0; i < 5; ++i) WriteFile(Src() + "/x/p" + std::to_string(i) + ".jpg", "p" + std::to_string(i), kTime);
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
  for (int i = 0; i < 3; ++i) WriteFile(Src() + "/p" + std::to_string(i) + ".jpg", "p" + std::to_string(i), kTime);
  window_.texts[Control::Edit2] = Src();
  Freeze();
  const Outcome o = RunButton(engine_, window_);
  EXPECT_FALSE(o.error);
  EXPECT_TRUE(o.cwdRestored);
  EXPECT_EQ(o.counters.at(Control::Label13), "3");
  EXPECT_EQ(o.counters.at(Control::Label10), "0");
  EXPECT_EQ(Differences(srcBefore_, TreeSnapshot::Take(Src())), std::vector<std::string>{});
}

TEST_F(Hostile, SpecialFilesArePassedOverWithoutBlocking) {
  ASSERT_EQ(mkfifo((Src() + "/pipe.jpg").c_str(), 0644), 0);
  WriteFile(Src() + "/plain.jpg", "plain", kTime);
  Freeze();
  const Outcome o = RunAndCheck();
  EXPECT_EQ(o.counters.at(Control::Label9), "1");
  EXPECT_EQ(ListNames(Dst()), std::vector<std::string>{"plain.jpg"});
}

}  // namespace
}  // namespace qv::testing
