// Copies that never overwrite, never leave a partial file and never report a
// failure as a success: files that appear in the destination while a run
// chooses a name, a destination moved or swapped during a run, runs killed
// while they write, sources changed while they are read, times that cannot
// be kept, and a relative destination without a starting folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "platform/fault_injection.h"
#include "platform/process.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using fault::Op;
using test::InFolder;
using test::ReadFile;
using test::RecordingWindow;
using test::SortedNames;
using test::StatOf;
using test::TempTree;

constexpr const char* kPending = ".quorvex-pending-";

// A run of the run button over src into dest, with the content check off.
struct RunScene {
  TempTree tree;
  std::string src = tree.MakeDir("src");
  std::string dest = tree.MakeDir("dest");
  RecordingWindow window;
  CopyEngine engine{window};
  RunScene() {
    window.texts[Control::Edit1] = src;
    window.texts[Control::Edit2] = dest;
    window.checks[Control::CheckBox1] = false;
  }
  void Run() {
    fault::Disarm disarm;
    engine.StartCopyRun();
  }
};

// Writes a file with raw calls, as another program would; the seam's
// actions must not go through the layer under test.
void WriteRaw(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Between the test of a name and the placing of the copy, another program
// puts something under the name that was found free.
TEST(FileAppearingBeforeThePlacing, IsNeverTouchedAndTheCopyTakesTheNextNumber) {
  struct Case {
    const char* scenario;
    std::vector<std::string> before;  // files in the destination at the start
    std::string appears;              // what appears at the first placing
    bool appearsAsFolder;
    std::vector<std::string> after;  // the destination at the end
    int renamed;
    uint64_t failed;
  } cases[] = {
      {"a file under the clean name", {}, "logo.gif", false, {"logo.gif", "logo[1].gif"}, 1, 0},
      {"a file under the numbered name",
       {"logo.gif"},
       "logo[1].gif",
       false,
       {"logo.gif", "logo[1].gif", "logo[2].gif"},
       1,
       0},
      // A folder is no taken name under the rule, which would choose the
      // same name again: the copy is given up, as a failed creation is.
      {"a folder under the clean name", {}, "logo.gif", true, {"logo.gif"}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    RunScene s;
    s.tree.WriteFile("src/logo[3].gif", "the copy");
    for (const auto& b : c.before) s.tree.WriteFile("dest/" + b, "before: " + b);
    bool acted = false;
    fault::OnCall(Op::Place, [&](std::string_view subject) {
      if (acted) return;
      acted = true;
      EXPECT_EQ(std::string(subject), s.dest + "/" + c.appears);
      if (c.appearsAsFolder) mkdir(std::string(subject).c_str(), 0755);
      else WriteRaw(std::string(subject), "another program's file");
    });
    s.Run();
    EXPECT_TRUE(acted);
    EXPECT_EQ(SortedNames(s.dest), c.after);
    if (!c.appearsAsFolder) {
      EXPECT_EQ(ReadFile(s.dest + "/" + c.appears), "another program's file");
      EXPECT_EQ(ReadFile(s.dest + "/" + c.after.back()), "the copy");
    } else {
      EXPECT_TRUE(S_ISDIR(StatOf(s.dest + "/logo.gif").st_mode));
    }
    for (const auto& b : c.before) EXPECT_EQ(ReadFile(s.dest + "/" + b), "before: " + b);
    EXPECT_EQ(s.window.Count(Control::Label10), 1);
    EXPECT_EQ(s.window.Count(Control::Label14), c.renamed);
    EXPECT_EQ(s.engine.Report().failedCopies, c.failed);
  }
}

// The destination's path is made to lead elsewhere while the run is under
// way; the copies still land in the folder that the run began with.
TEST(DestinationChangedDuringTheRun, CopiesLandInTheFolderTheRunOpened) {
  enum class Change { MovedAway, SwappedForALink, SwappedForAFolder };
  struct Case {
    const char* scenario;
    Change change;
  } cases[] = {
      {"moved away", Change::MovedAway},
      {"swapped for a link to a folder outside", Change::SwappedForALink},
      {"swapped for another folder", Change::SwappedForAFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    RunScene s;
    s.tree.WriteFile("src/a.gif", "A");
    const std::string outside = s.tree.MakeDir("outside");
    s.tree.WriteFile("outside/a.gif", "keep");
    const std::string moved = s.tree.Path("moved");
    bool acted = false;
    // The change comes when the source is opened for its copy: after the
    // run has tested and opened its destination.
    fault::OnCall(Op::OpenRead, [&](std::string_view) {
      if (acted) return;
      acted = true;
      ASSERT_EQ(rename(s.dest.c_str(), moved.c_str()), 0);
      if (c.change == Change::SwappedForALink) {
        ASSERT_EQ(symlink(outside.c_str(), s.dest.c_str()), 0);
      }
      if (c.change == Change::SwappedForAFolder) {
        ASSERT_EQ(mkdir(s.dest.c_str(), 0755), 0);
      }
    });
    s.Run();
    EXPECT_TRUE(acted);
    EXPECT_EQ(SortedNames(moved), std::vector<std::string>{"a.gif"});
    EXPECT_EQ(ReadFile(moved + "/a.gif"), "A");
    EXPECT_EQ(SortedNames(outside), std::vector<std::string>{"a.gif"});
    EXPECT_EQ(ReadFile(outside + "/a.gif"), "keep");
    if (c.change == Change::SwappedForAFolder) {
      EXPECT_TRUE(SortedNames(s.dest).empty());
    }
    EXPECT_EQ(s.engine.Report().failedCopies, 0u);
  }
}

// A run in a child process, stopped by a signal while it writes a copy. The
// seam holds the child at the write, so that the moment is certain.
TEST(RunKilledWhileItWrites, LeavesNothingUnderTheFinalNameAndTheNextRunCleansUp) {
  struct Case {
    const char* scenario;
    int signal;
    bool hiddenName;  // the file system has no unnamed files
  } cases[] = {
      {"SIGKILL, unnamed pending file", SIGKILL, false},
      {"SIGTERM, unnamed pending file", SIGTERM, false},
      {"SIGKILL, hidden pending name", SIGKILL, true},
      {"SIGTERM, hidden pending name", SIGTERM, true},
  };
  const std::string bytes(1 << 20, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    RunScene s;
    s.tree.WriteFile("src/big[1].jpg", bytes);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      if (c.hiddenName) fault::Arm(Op::CreateUnnamed, 1, EOPNOTSUPP, /*sticky=*/true);
      fault::OnCall(Op::Write, [&](std::string_view) {
        const char x = 'w';
        (void)!write(ready[1], &x, 1);
        for (;;) pause();
      });
      s.engine.StartCopyRun();
      _exit(3);
    }
    close(ready[1]);
    char x = 0;
    ASSERT_EQ(read(ready[0], &x, 1), 1) << "the child never reached its write";
    close(ready[0]);
    kill(child, c.signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> left = SortedNames(s.dest);
    for (const auto& n : left) EXPECT_EQ(n.rfind(kPending, 0), 0u) << "left under a final name: " << n;
    EXPECT_EQ(left.size(), c.hiddenName ? 1u : 0u);

    // The next run into the folder removes what the killed one left and
    // copies the file whole under its clean name.
    s.Run();
    EXPECT_EQ(SortedNames(s.dest), std::vector<std::string>{"big.jpg"});
    EXPECT_EQ(ReadFile(s.dest + "/big.jpg"), bytes);
    EXPECT_EQ(s.window.Count(Control::Label14), 0);
  }
}

// The pending files' prefix is the program's own: a file of the user's in
// the destination that begins with it is never taken for a leftover, and a
// source whose name begins with it is stored under the changed name, which
// the next run leaves alone too.
TEST(NamesUnderThePendingPrefix, AreNeitherRemovedNorGivenToACopy) {
  for (const bool hiddenName : {false, true}) {
    SCOPED_TRACE(hiddenName ? "hidden pending names" : "unnamed pending files");
    RunScene s;
    s.window.checks[Control::CheckBox1] = true;
    const std::string p = kPending;
    s.tree.WriteFile("dest/" + p + "notes.jpg", "the user's notes");
    s.tree.WriteFile("dest/" + p + "4-4-4", "made by hand");
    s.tree.WriteFile("src/" + p + "photo.jpg", "photo");
    s.tree.WriteFile("src/" + p + "photo[2].jpg", "another photo");
    s.tree.WriteFile("src/.QUORVEX-PENDING-caps.jpg", "caps");
    const std::vector<std::string> want = {p + "4-4-4", p + "notes.jpg", "_QUORVEX-PENDING-caps.jpg",
                                           "_quorvex-pending-photo.jpg",
                                           "_quorvex-pending-photo[1].jpg"};
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      fault::Disarm disarm;
      if (hiddenName) fault::Arm(Op::CreateUnnamed, 1, EOPNOTSUPP, /*sticky=*/true);
      s.engine.StartCopyRun();
      EXPECT_EQ(SortedNames(s.dest), want);
      EXPECT_EQ(ReadFile(s.dest + "/" + p + "notes.jpg"), "the user's notes");
      EXPECT_EQ(ReadFile(s.dest + "/" + p + "4-4-4"), "made by hand");
      // Which of the two takes the number follows the listing's order.
      std::vector<std::string> photos = {ReadFile(s.dest + "/_quorvex-pending-photo.jpg"),
                                         ReadFile(s.dest + "/_quorvex-pending-photo[1].jpg")};
      std::sort(photos.begin(), photos.end());
      EXPECT_EQ(photos, (std::vector<std::string>{"another photo", "photo"}));
      EXPECT_EQ(s.engine.Report().failedCopies, 0u);
    }
  }
}

// A file that states a length of 0 but gives bytes when read (the files
// of /proc are made as they are read): its length says nothing of what it
// holds, so no read of it is known to be whole, and it is counted failed
// instead of being copied empty.
TEST(FileStatingNoLengthButHoldingBytes, IsCountedFailedAndNotCopiedEmpty) {
  struct stat st;
  if (stat("/proc/self/status", &st) != 0 || st.st_size != 0)
    GTEST_SKIP() << "no /proc whose files state a length of 0";
  for (const bool contentCheck : {false, true}) {
    SCOPED_TRACE(contentCheck ? "content check" : "no content check");
    RunScene s;
    s.window.checks[Control::CheckBox1] = contentCheck;
    s.window.memo1 = {".txt"};
    ASSERT_EQ(symlink("/proc/self/status", (s.src + "/status.txt").c_str()), 0);
    s.tree.WriteFile("src/other.txt", "other");
    s.Run();
    EXPECT_TRUE(s.window.messages.empty());
    EXPECT_EQ(s.window.Count(Control::Label10), 2);
    EXPECT_EQ(s.engine.Report().failedCopies, 1u);
    EXPECT_EQ(SortedNames(s.dest), std::vector<std::string>{"other.txt"});
  }
}

// A run in a child process is stopped from the terminal (SIGTSTP) while it
// holds a source: another program's open of the file must not wait on the
// stopped run. Continued, the run copies the file when no one changed it
// meanwhile, and counts the copy failed when someone did.
TEST(StopFromTheTerminalWhileAFileIsHeld, GivesTheFileUpUntilTheRunGoesOn) {
  struct Case {
    const char* scenario;
    bool writes;  // the other program writes to the file while the run is stopped
  } cases[] = {
      {"another program only reads the file meanwhile", false},
      {"another program writes the file meanwhile", true},
  };
  const std::string bytes(1 << 20, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    RunScene s;
    s.tree.WriteFile("src/held.jpg", bytes);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      // A process group of its own, whose parent is in another group of
      // the session: the system stops it on SIGTSTP.
      setpgid(0, 0);
      SetUpProcess();
      bool once = false;
      // The source is open and held when the copy begins to read it.
      fault::OnCall(Op::Read, [&](std::string_view) {
        if (once) return;
        once = true;
        const char x = 'h';
        (void)!write(ready[1], &x, 1);
        raise(SIGTSTP);
      });
      s.engine.StartCopyRun();
      _exit(static_cast<int>(s.engine.Report().failedCopies));
    }
    close(ready[1]);
    char x = 0;
    ASSERT_EQ(read(ready[0], &x, 1), 1) << "the child never held the file";
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    // Another program's open that must not wait: it fails at once while a
    // lease is held.
    const std::string path = s.src + "/held.jpg";
    const int other = open(path.c_str(), (c.writes ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
    EXPECT_GE(other, 0) << "the stopped run still holds the file: " << std::strerror(errno);
    if (other >= 0) {
      if (c.writes) {
        EXPECT_EQ(pwrite(other, "changed", 7, 100), 7);
      }
      close(other);
    }
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (c.writes) {
      EXPECT_EQ(WEXITSTATUS(status), 1) << "a copy of the changed file was not counted failed";
      EXPECT_EQ(SortedNames(s.dest), std::vector<std::string>{});
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(SortedNames(s.dest), std::vector<std::string>{"held.jpg"});
      EXPECT_EQ(ReadFile(s.dest + "/held.jpg"), bytes);
    }
  }
}

// A writer changes the source between its open and the end of its read,
// in a way that a lease or lock does not keep out.
TEST(SourceChangedWhileItIsRead, IsNotCopiedAndCountsAsAFailedCopy) {
  struct Case {
    const char* scenario;
    void (*change)(const std::string& path);
  } cases[] = {
      {"its last-write time moved",
       [](const std::string& p) {
         const struct timespec ts[2] = {{UTIME_OMIT, UTIME_OMIT}, {1234567890, 5}};
         ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
       }},
      {"its change time moved", [](const std::string& p) { ASSERT_EQ(chmod(p.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    RunScene s;
    const std::string path = s.tree.WriteFile("src/a.gif", "first version");
    s.tree.WriteFile("src/b.gif", "untouched");
    // The change is made at the read of a.gif itself.
    bool changed = false;
    fault::OnCall(Op::OpenRead, [&](std::string_view subject) {
      if (subject == "a.gif") {
        fault::OnCall(Op::Read, [&, p = path](std::string_view) {
          if (changed) return;
          changed = true;
          c.change(p);
        });
      }
    });
    s.Run();
    EXPECT_TRUE(changed);
    EXPECT_EQ(SortedNames(s.dest), std::vector<std::string>{"b.gif"});
    EXPECT_EQ(s.window.Count(Control::Label10), 2);
    EXPECT_EQ(s.engine.Report().failedCopies, 1u);
    EXPECT_TRUE(s.window.messages.empty());
  }
}

// Times are best effort: a copy whose times cannot be read in detail or
// cannot be set is kept, and it is no failed copy.
TEST(TimesThatCannotBeKept, LeaveTheCopyInPlace) {
  const uint64_t mtime = test::MidnightTicks(2004, 5, 6) + 1234500;
  struct Case {
    const char* scenario;
    Op refused;
    bool keepsTime;  // the copy still carries the source's last-write time
  } cases[] = {
      {"the detailed time query is refused", Op::GetTimes, true},
      {"setting the times is refused", Op::SetTimes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    RunScene s;
    s.tree.WriteFile("src/a.gif", "bytes", mtime);
    {
      fault::Disarm disarm;
      fault::Arm(c.refused, 1, EPERM, /*sticky=*/true);
      s.engine.StartCopyRun();
    }
    ASSERT_EQ(SortedNames(s.dest), std::vector<std::string>{"a.gif"});
    EXPECT_EQ(ReadFile(s.dest + "/a.gif"), "bytes");
    const uint64_t got = test::TicksFromTimespec(StatOf(s.dest + "/a.gif").st_mtim);
    EXPECT_EQ(got == mtime, c.keepsTime);
    EXPECT_EQ(s.engine.Report().failedCopies, 0u);
  }
}

// The folder that the run began in cannot be named: a relative destination
// names nothing, and nothing may be written, above all not into the folder
// being walked.
TEST(RelativeDestinationWithoutAStartingFolder, ShowsTheCreationFailureAndWritesNothing) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "drop" : "run button");
    TempTree tree;
    tree.WriteFile("src/a.gif", "A");
    tree.MakeDir("src/out");  // a folder of the destination's name in the source
    RecordingWindow w;
    w.texts[Control::Edit1] = tree.Path("src");
    w.texts[Control::Edit2] = "out";
    w.checks[Control::CheckBox1] = false;
    CopyEngine engine(w);
    {
      InFolder in(tree.root());
      fault::Disarm disarm;
      fault::Arm(Op::QueryFolder, 1, ENOENT);
      if (drop) engine.DropRun({tree.Path("src")});
      else engine.StartCopyRun();
    }
    EXPECT_EQ(w.messages, std::vector<std::string>{"ディレクトリの作成に失敗しました。"});
    EXPECT_TRUE(SortedNames(tree.Path("src/out")).empty());
    EXPECT_EQ(SortedNames(tree.root()), std::vector<std::string>{"src"});
    EXPECT_EQ(w.Count(Control::Label9), 0);
  }
}

}  // namespace
}  // namespace qv
