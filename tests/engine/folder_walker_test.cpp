// The folder walker on real trees: the order in which it meets files and
// folders, what it passes over, where it leaves the current folder, and how
// a stop ends it.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/copy_engine.h"
#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using test::CurrentDir;
using test::HeldOpen;
using test::InFolder;
using test::ReaddirOrder;
using test::RecordingWindow;
using test::TempTree;
using test::WalkTrace;

// Ends the process if a walk hangs, so that the test fails instead of
// blocking the suite.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds) { alarm(seconds); }
  ~Watchdog() { alarm(0); }
};

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// What the walk must do, worked out independently from the listings as the
// file system gives them: "enter <folder>" for each folder, "file <ext>"
// for each file (every file in these trees has an extension of its own).
struct Expected {
  std::vector<std::string> trace;
  // For each file: its extension, the folder it lies in, and the folder
  // most recently entered when it is met.
  struct FileSeen {
    std::string name;
    std::string extension;
    std::string folder;
    std::string lastEntered;
  };
  std::vector<FileSeen> files;
  std::string lastEntered;
};

void Simulate(const std::string& folder, Expected& out) {
  out.trace.push_back("enter " + folder);
  out.lastEntered = folder;
  for (const std::string& name : ReaddirOrder(folder)) {
    const std::string path = folder + "/" + name;
    struct stat lst;
    ASSERT_EQ(lstat(path.c_str(), &lst), 0);
    if (S_ISDIR(lst.st_mode)) {
      Simulate(path, out);
    } else if (S_ISREG(lst.st_mode)) {
      const std::string ext = text::ExtractFileExt(name);
      out.trace.push_back("file " + ext);
      out.files.push_back({name, ext, folder, out.lastEntered});
    }
  }
}

class WalkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No extension is listed, so that every file the walker hands on shows
    // as a new line of Memo2; the content check is off.
    w.memo1.clear();
    w.checks[Control::CheckBox1] = false;
    w.texts[Control::Edit2] = tree.MakeDir("dest-unused");
    root = tree.MakeDir("root");
  }

  std::vector<std::string> Memo2Sorted() const {
    std::vector<std::string> v = w.memo2;
    std::sort(v.begin(), v.end());
    return v;
  }

  TempTree tree;
  RecordingWindow w;
  CopyEngine engine{w};
  std::string root;
};

TEST_F(WalkerTest, FilesAndSubfoldersAreMetInterleavedInListingOrder) {
  tree.WriteFile("root/a.x01", "1");
  tree.WriteFile("root/b.x02", "2");
  tree.WriteFile("root/sub1/c.x03", "3");
  tree.WriteFile("root/sub1/deep/d.x04", "4");
  tree.WriteFile("root/sub1/deep/e.x05", "5");
  tree.WriteFile("root/sub1/f.x06", "6");
  tree.WriteFile("root/g.x07", "7");
  tree.WriteFile("root/sub2/h.x08", "8");
  tree.MakeDir("root/sub2/empty");
  tree.WriteFile("root/i.x09", "9");
  tree.WriteFile("root/j.x10", "10");
  tree.WriteFile("root/sub3/k.x11", "11");

  Expected expected;
  Simulate(root, expected);
  const std::string before = CurrentDir();
  engine.WalkFolder(root, kCopyPass);
  EXPECT_EQ(WalkTrace(w), expected.trace);
  EXPECT_EQ(CurrentDir(), before);
}

TEST_F(WalkerTest, EachFileIsHandedOnFromItsFolderWhileLabel11ShowsTheLastFolderEntered) {
  tree.WriteFile("root/a.x01", "1");
  tree.WriteFile("root/A/b.x02", "2");
  tree.WriteFile("root/A/A1/c.x03", "3");
  tree.WriteFile("root/A/A1/A11/d.x04", "4");
  tree.WriteFile("root/A/e.x05", "5");
  tree.WriteFile("root/f.x06", "6");
  tree.WriteFile("root/B/g.x07", "7");
  tree.WriteFile("root/h.x08", "8");

  Expected expected;
  Simulate(root, expected);
  struct Seen {
    std::string extension, cwd, label11;
  };
  std::vector<Seen> seen;
  w.onAppend = [&](const std::string& line) {
    seen.push_back({line, CurrentDir(), w.captions[Control::Label11]});
  };
  engine.WalkFolder(root, kCopyPass);
  ASSERT_EQ(seen.size(), expected.files.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].extension, expected.files[i].extension);
    EXPECT_EQ(seen[i].cwd, expected.files[i].folder) << seen[i].extension;
    EXPECT_EQ(seen[i].label11, expected.files[i].lastEntered) << seen[i].extension;
  }
  EXPECT_EQ(w.captions[Control::Label11], expected.lastEntered);
  // Label11 is painted at once for every folder entered.
  EXPECT_EQ(w.PaintsOf(Control::Label11), 5);
}

TEST_F(WalkerTest, TheIndexPassLeavesLabel11Alone) {
  tree.WriteFile("root/a.jpg", "1");
  tree.WriteFile("root/sub/b.txt", "2");
  engine.WalkFolder(root, kIndexPass);
  EXPECT_TRUE(w.CaptionsOf(Control::Label11).empty());
  EXPECT_EQ(w.captions[Control::Label11], "directries");
  EXPECT_EQ(w.Count(Control::Label13), 2);
  EXPECT_EQ(w.Count(Control::Label9), 0);
}

TEST_F(WalkerTest, HiddenAndReadOnlyFilesAndHiddenFoldersAreWalked) {
  tree.WriteFile("root/.h.x1", "1");
  tree.WriteFile("root/.hdir/f.x2", "2");
  const std::string ro = tree.WriteFile("root/ro.x3", "3");
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  engine.WalkFolder(root, kCopyPass);
  EXPECT_EQ(Memo2Sorted(), (std::vector<std::string>{".x1", ".x2", ".x3"}));
}

TEST_F(WalkerTest, StoredAttributeWordsDecideWhichFilesAreHandedOn) {
  struct Case {
    const char* name;
    const char* word;
    bool handedOn;
  };
  const Case cases[] = {
      {"normal.a80", "0x80", false},
      {"temporary.b100", "0x100", false},
      {"compressed.c800", "0x800", false},
      {"noindex.d2000", "0x2000", false},
      {"zero.e0", "0x0", true},
      {"archive.f20", "0x20", true},
      {"archro.g21", "0x21", true},
      {"normalro.h81", "0x81", true},
      {"system.i4", "0x4", true},
      {"plain.j", nullptr, true},
  };
  for (const Case& c : cases) {
    const std::string p = tree.WriteFile(std::string("root/") + c.name, c.name);
    if (c.word && setxattr(p.c_str(), "user.DOSATTRIB", c.word, std::strlen(c.word) + 1, 0) != 0)
      GTEST_SKIP() << "this file system keeps no user attributes: " << std::strerror(errno);
  }
  engine.WalkFolder(root, kCopyPass);
  std::vector<std::string> expected;
  for (const Case& c : cases)
    if (c.handedOn) expected.push_back(text::ExtractFileExt(c.name));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Memo2Sorted(), expected);
  // Files passed over are counted nowhere.
  EXPECT_EQ(w.Count(Control::Label9), static_cast<int>(expected.size()));
}

TEST_F(WalkerTest, AFolderWithAStoredNormalWordIsStillWalked) {
  const std::string sub = tree.MakeDir("root/sub");
  tree.WriteFile("root/sub/a.x1", "1");
  if (setxattr(sub.c_str(), "user.DOSATTRIB", "0x80", 5, 0) != 0)
    GTEST_SKIP() << "this file system keeps no user attributes: " << std::strerror(errno);
  engine.WalkFolder(root, kCopyPass);
  EXPECT_EQ(w.memo2, std::vector<std::string>{".x1"});
}

TEST_F(WalkerTest, DotAndDotDotAtTheTopWalkNothing) {
  tree.WriteFile("root/a.x1", "1");
  tree.WriteFile("root/sub/b.x2", "2");
  InFolder in(root + "/sub");
  for (const char* top : {".", ".."}) {
    engine.WalkFolder(top, kCopyPass);
    EXPECT_EQ(CurrentDir(), root + "/sub") << top;
  }
  EXPECT_TRUE(w.events.empty());
  EXPECT_EQ(w.captions[Control::Label11], "directries");
}

TEST_F(WalkerTest, ARelativeFolderIsTakenAgainstTheCurrentFolder) {
  tree.WriteFile("root/sub/b.x2", "2");
  InFolder in(root);
  engine.WalkFolder("sub", kCopyPass);
  EXPECT_EQ(w.CaptionsOf(Control::Label11), std::vector<std::string>{root + "/sub"});
  EXPECT_EQ(w.memo2, std::vector<std::string>{".x2"});
  EXPECT_EQ(CurrentDir(), root);
}

TEST_F(WalkerTest, FoldersThatCannotBeEnteredArePassedOverSilently) {
  tree.WriteFile("root/a.x1", "1");
  tree.WriteFile("root/locked/b.x2", "2");
  tree.WriteFile("root/open/c.x3", "3");
  tree.WriteFile("root/z.x4", "4");
  const std::string locked = root + "/locked";
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  test::PermissionsEnforced enforced;
  {
    const std::string here = CurrentDir();
    if (chdir(locked.c_str()) == 0) {
      ASSERT_EQ(chdir(here.c_str()), 0);
      GTEST_SKIP() << "folder permissions are not enforced for this process";
    }
  }

  engine.WalkFolder(root, kCopyPass);
  EXPECT_EQ(Memo2Sorted(), (std::vector<std::string>{".x1", ".x3", ".x4"}));
  for (const std::string& c : w.CaptionsOf(Control::Label11)) EXPECT_NE(c, locked);
  EXPECT_TRUE(w.messages.empty());

  // At the top, too: nothing is shown, counted or changed.
  RecordingWindow w2;
  CopyEngine engine2(w2);
  const std::string before = CurrentDir();
  engine2.WalkFolder(locked, kCopyPass);
  engine2.WalkFolder(root + "/missing", kCopyPass);
  engine2.WalkFolder(root + "/a.x1", kCopyPass);
  EXPECT_TRUE(w2.events.empty());
  EXPECT_EQ(CurrentDir(), before);
}

// A folder that cannot be entered or listed is passed over as before (the
// rest of the walk, its order and what it shows are those of the tree
// without it), and counted in the run's report.
TEST_F(WalkerTest, FoldersThatCannotBeEnteredOrListedAreCounted) {
  struct Case {
    const char* scenario;
    // Makes the one subfolder "sub" fail; false when this process cannot
    // be made to meet the failure.
    bool (*arrange)(const std::string& root);
  } cases[] = {
      {"no access", [](const std::string& root) { return chmod((root + "/sub").c_str(), 0) == 0; }},
      {"gone meanwhile",
       [](const std::string& root) {
         // Removed after the listing named it, just before it is entered.
         fault::OnCall(fault::Op::ChangeFolder, [root](std::string_view subject) {
           if (subject == "sub") test::RemoveTree(root + "/sub");
         });
         return true;
       }},
      {"a read error entering it",
       [](const std::string&) {
         fault::Arm(fault::Op::ChangeFolder, 2, EIO);
         return true;
       }},
      {"no descriptor left for its listing",
       [](const std::string&) {
         fault::Arm(fault::Op::OpenListing, 2, EMFILE);
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempTree t;
    const std::string top = t.MakeDir("root");
    t.WriteFile("root/a.x1", "1");
    t.WriteFile("root/sub/b.x2", "2");
    t.WriteFile("root/sub/deeper/c.x3", "3");
    t.WriteFile("root/z.x4", "4");
    RecordingWindow w1;
    CopyEngine e1(w1);
    test::PermissionsEnforced enforced;
    fault::Disarm disarm;
    if (!c.arrange(top)) continue;
    if (std::string(c.scenario) == "no access") {
      const std::string here = CurrentDir();
      if (chdir((top + "/sub").c_str()) == 0) {
        ASSERT_EQ(chdir(here.c_str()), 0);
        continue;  // permissions are not enforced for this process
      }
    }
    const std::string before = CurrentDir();
    e1.WalkFolder(top, kCopyPass);
    fault::Reset();
    std::vector<std::string> seen = w1.memo2;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{".x1", ".x4"}));
    for (const std::string& caption : w1.CaptionsOf(Control::Label11))
      EXPECT_NE(caption, top + "/sub/deeper");
    EXPECT_EQ(e1.Report().failedFolders, 1u);
    EXPECT_TRUE(w1.messages.empty());
    EXPECT_EQ(CurrentDir(), before);
    chmod((top + "/sub").c_str(), 0755);
  }

  // A tree that lists whole reports none.
  tree.WriteFile("root/sub/b.x2", "2");
  engine.WalkFolder(root, kCopyPass);
  EXPECT_EQ(engine.Report().failedFolders, 0u);
}

// The descriptors run out part way down a deep chain (as under `ulimit -n`):
// the folders below are never listed, and the walk says so.
TEST_F(WalkerTest, ADeepTreeBeyondTheDescriptorLimitCountsTheFolderItCouldNotOpen) {
  std::string rel = "root";
  for (int level = 1; level <= 30; ++level) {
    rel += "/d";
    char ext[8];
    std::snprintf(ext, sizeof ext, ".x%02d", level);
    tree.WriteFile(rel + "/f" + ext, "x");
  }
  engine.ReadAheadWorkers = 0;
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  // Room for a few levels beyond what is open now.
  low.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 12);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  engine.WalkFolder(root, kCopyPass);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_GT(w.memo2.size(), 0u);
  EXPECT_LT(w.memo2.size(), 30u);
  EXPECT_EQ(engine.Report().failedFolders, 1u);
}

TEST_F(WalkerTest, TheCurrentFolderIsRestoredAfterAWalkAndAStop) {
  tree.WriteFile("root/a/b/c/d.x1", "1");
  tree.WriteFile("root/a/e.x2", "2");
  tree.WriteFile("root/f.x3", "3");
  const std::string before = CurrentDir();
  const int descriptors = OpenDescriptors();
  engine.WalkFolder(root, kCopyPass);
  EXPECT_EQ(CurrentDir(), before);

  w.onAppend = [&](const std::string&) { engine.Button4Click(); };
  engine.StopRequested = 0;
  w.memo2.clear();
  engine.WalkFolder(root, kCopyPass);
  EXPECT_EQ(CurrentDir(), before);
  EXPECT_EQ(w.memo2.size(), 1u);
  // Every level closed its listing and its handle on the saved folder.
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(WalkerTest, AnErrorPassingThroughEndsTheWalkAndRestoresTheCurrentFolder) {
  // The content check reads every file of the index pass; one that another
  // descriptor holds open cannot be read, and the failure ends the walk.
  tree.WriteFile("root/a/b/held.jpg", "held");
  tree.WriteFile("root/a/b/other.jpg", "other");
  tree.WriteFile("root/a/c.jpg", "c");
  w.checks[Control::CheckBox1] = true;
  HeldOpen other(root + "/a/b/held.jpg");
  ASSERT_TRUE(other.ok());
  Expected expected;
  Simulate(root, expected);
  size_t metBefore = 0;
  while (metBefore < expected.files.size() && expected.files[metBefore].name != "held.jpg") ++metBefore;
  const std::string before = CurrentDir();
  const int descriptors = OpenDescriptors();
  try {
    engine.WalkFolder(root, kIndexPass);
    FAIL() << "the failure did not reach the caller";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "ファイル held.jpg は開けません");
  }
  EXPECT_EQ(CurrentDir(), before);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // Exactly the files met before the failing one were registered and
  // counted; nothing after it was looked at.
  EXPECT_EQ(engine.Index().IndexCount(), metBefore);
  EXPECT_EQ(w.Count(Control::Label13), static_cast<int>(metBefore));
}

TEST_F(WalkerTest, AStopDeepInTheTreeEndsEveryLevel) {
  tree.WriteFile("root/a.x01", "1");
  tree.WriteFile("root/p/b.x02", "2");
  tree.WriteFile("root/p/q/c.x03", "3");
  tree.WriteFile("root/p/q/r/d.x04", "4");
  tree.WriteFile("root/p/q/r/e.x05", "5");
  tree.WriteFile("root/p/q/f.x06", "6");
  tree.WriteFile("root/p/g.x07", "7");
  tree.WriteFile("root/p/s/h.x08", "8");
  tree.WriteFile("root/i.x09", "9");
  tree.WriteFile("root/t/j.x10", "10");
  const std::string deep = root + "/p/q/r";
  w.onPaint = [&](int, Control what) {
    if (what == Control::Label11 && w.captions[Control::Label11] == deep) engine.Button4Click();
  };
  Expected expected;
  Simulate(root, expected);
  const std::string before = CurrentDir();
  engine.WalkFolder(root, kCopyPass);

  // The walk went as the listings say up to the deep folder, and nothing
  // more was handed on or entered after it.
  const std::vector<std::string> trace = WalkTrace(w);
  ASSERT_FALSE(trace.empty());
  ASSERT_LE(trace.size(), expected.trace.size());
  EXPECT_EQ(trace.back(), "enter " + deep);
  const std::vector<std::string> prefix(expected.trace.begin(),
                                        expected.trace.begin() + static_cast<long>(trace.size()));
  EXPECT_EQ(trace, prefix);
  EXPECT_EQ(w.Count(Control::Label9), static_cast<int>(w.memo2.size()));
  EXPECT_EQ(CurrentDir(), before);
  EXPECT_EQ(engine.StopRequested, 1u);
  EXPECT_FALSE(w.enabled[Control::Button4]);
}

TEST_F(WalkerTest, LinksToFoldersAreNotFollowedAndALinkCycleEnds) {
  tree.WriteFile("root/real/r.x1", "1");
  tree.Symlink("root/loop", root);
  tree.Symlink("root/real/up", "..");
  tree.Symlink("root/linkdir", "real");
  tree.Symlink("root/lf.x2", "real/r.x1");
  tree.Symlink("root/dangling.x3", "nowhere");
  Watchdog dog(20);
  engine.WalkFolder(root, kCopyPass);
  const std::vector<std::string> captions = w.CaptionsOf(Control::Label11);
  EXPECT_EQ(captions, (std::vector<std::string>{root, root + "/real"}))
      << "only the real folders are entered";
  EXPECT_EQ(Memo2Sorted(), (std::vector<std::string>{".x1", ".x2"}));
  EXPECT_EQ(w.Count(Control::Label9), 2);
}

TEST_F(WalkerTest, ALinkToAFileIsCopiedAsThatFile) {
  tree.WriteFile("root/real/r.jpg", "the bytes");
  tree.Symlink("root/lf.gif", "real/r.jpg");
  const std::string dest = tree.MakeDir("dest");
  w.texts[Control::Edit2] = dest;
  w.memo1 = {".gif"};
  engine.WalkFolder(root, kCopyPass);
  EXPECT_EQ(test::SortedNames(dest), std::vector<std::string>{"lf.gif"});
  EXPECT_EQ(test::ReadFile(dest + "/lf.gif"), "the bytes");
  struct stat st;
  ASSERT_EQ(lstat((dest + "/lf.gif").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the copy is a file, not a link";
}

TEST_F(WalkerTest, PipesAndSocketsArePassedOverWithoutHanging) {
  tree.WriteFile("root/a.jpg", "a");
  const std::string fifo = root + "/pipe.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = root + "/sock.jpg";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // The content check and the copy would both open the pipe.
  const std::string dest = tree.MakeDir("dest");
  w.texts[Control::Edit2] = dest;
  w.memo1 = {".jpg"};
  w.checks[Control::CheckBox1] = true;
  {
    Watchdog dog(20);
    engine.WalkFolder(root, kCopyPass);
  }
  close(sock);
  EXPECT_EQ(w.Count(Control::Label9), 1);
  EXPECT_EQ(w.Count(Control::Label10), 1);
  EXPECT_EQ(test::SortedNames(dest), std::vector<std::string>{"a.jpg"});
}

TEST_F(WalkerTest, FoldersLongerThan255BytesAreWalkedAndRecorded) {
  const std::string part(120, 'd');
  const std::string rel = "root/" + part + "/" + part + "/" + part;
  tree.WriteFile(rel + "/deep.jpg", "deep");
  const std::string deep = tree.Path(rel);
  ASSERT_GT(deep.size(), 360u);
  const std::string dest = tree.MakeDir("dest");
  w.texts[Control::Edit2] = dest;
  w.memo1 = {".jpg"};
  w.checks[Control::CheckBox1] = true;
  engine.WalkFolder(root, kCopyPass);
  EXPECT_EQ(w.captions[Control::Label11], deep);
  EXPECT_EQ(test::ReadFile(dest + "/deep.jpg"), "deep");
  // The index holds the whole folder text: a twin is found through it.
  std::string twin;
  InFolder in(deep);
  EXPECT_TRUE(FindOrAddInIndex(engine.Index(), "deep.jpg", "elsewhere", twin));
  EXPECT_EQ(twin, deep + "/deep.jpg");
}

TEST_F(WalkerTest, FoldersDeeperThanThePathLimitAreWalkedRecordedAndCompared) {
  const std::string dest = tree.MakeDir("dest");
  w.texts[Control::Edit2] = dest;
  w.memo1 = {".jpg"};
  w.checks[Control::CheckBox1] = true;
  const std::string deep =
      test::MakeDeepChain(root, 40, std::string(120, 'p'), {{"a.jpg", "same"}, {"b.jpg", "same"}});
  ASSERT_FALSE(deep.empty());
  ASSERT_GT(deep.size(), 4096u);
  const std::string before = CurrentDir();
  engine.WalkFolder(root, kCopyPass);
  EXPECT_EQ(CurrentDir(), before);
  EXPECT_EQ(w.captions[Control::Label11], deep);
  // The second file is found to repeat the first, through the first's full
  // path as the index recorded it.
  EXPECT_EQ(w.Count(Control::Label9), 2);
  EXPECT_EQ(w.Count(Control::Label10), 1);
  EXPECT_EQ(w.Count(Control::Label12), 1);
  EXPECT_TRUE(w.messages.empty());
  EXPECT_EQ(test::SortedNames(dest).size(), 1u);
}

}  // namespace
}  // namespace qv
