// Copies made by workers must change nothing that a run does: the same tree
// gives the same window events (every caption, counter, message and listed
// extension, in order), the same observer events (each decision, each
// copy's end, each folder passed over, in order), the same report and the
// same destination (names, bytes and times) with 2, 4 or 8 workers as with
// the run that makes every copy on its own thread: also where a copy's
// open, read, create or place fails, a file changes while it is read or
// between its fingerprint and its copy, another program holds files,
// same-named files' copies fail (their names stay free for the next of the
// name), the fingerprint of a file fails and ends the run, and the user
// stops the run midway. Every failure is armed for one file, so that it
// strikes the same copy whichever thread makes it, and the stop comes from
// a window event at a fixed file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "engine/run_observer.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using test::HeldOpen;
using test::ReadFile;
using test::RecordingWindow;
using test::SortedNames;
using test::StatOf;
using test::TempTree;

const uint64_t kAtime = test::MidnightTicks(2004, 5, 6) + 33333ULL;
const uint64_t kMtime = test::MidnightTicks(2010, 11, 12) + 44444ULL;
// Files above this length are read in pieces, so that the piece loops of
// the fingerprint and the copy run on the workers too.
constexpr uint64_t kWholeReadLimit = 6000;
constexpr size_t kPieceBytes = 1024;

std::string Bytes(size_t n, unsigned seed) { return test::PseudoRandomBytes(n, seed); }

// A tree of three folders of more files than the workers hold in flight:
// names unique to one file ("u<folder>-<i>"), names common to every folder
// (same[1].gif, whose copies number each other), contents that repeat
// (duplicates, and twins whose copies may still be under way), files read
// in pieces, a hard link, a subfolder, extensions off the list, and a
// destination that holds some names and contents already.
void BuildTree(const TempTree& tree) {
  tree.MakeDir("src");
  tree.MakeDir("dest");
  const char* const exts[] = {".gif", ".jpg", ".htm", ".GIF", ".jpg", ""};
  for (int d = 0; d < 3; ++d) {
    const std::string folder = "src/F" + std::to_string(d);
    tree.MakeDir(folder);
    for (int i = 0; i < 60; ++i) {
      const char* ext = exts[i % 6];
      const std::string stem = i % 7 == 0 ? "same[" + std::to_string(d + 1) + "]"
                                          : "u" + std::to_string(d) + "-" + std::to_string(i);
      // One content in five repeats another folder's; one file in eleven
      // is long enough to be read in pieces.
      const unsigned seed = i % 5 == 0 ? static_cast<unsigned>(i) : static_cast<unsigned>(d * 100 + i);
      const size_t length = i % 11 == 3 ? 9000 + static_cast<size_t>(i) : 40 + (i * 89) % 2500;
      tree.WriteFile(folder + "/" + stem + ext, Bytes(length, seed), kMtime + static_cast<uint64_t>(i),
                     kAtime);
      if (i == 25) {
        tree.MakeDir(folder + "/sub");
        tree.WriteFile(folder + "/sub/deep" + std::to_string(d) + ".jpg", Bytes(3000, 7), kMtime,
                       kAtime);
      }
    }
    // Two names of one file, which the run opens one after the other.
    ASSERT_EQ(link(tree.Path(folder + "/u" + std::to_string(d) + "-1.jpg").c_str(),
                   tree.Path(folder + "/hard" + std::to_string(d) + ".jpg").c_str()),
              0);
  }
  // The index pass's files: contents that repeat among them (left out of
  // the index), twins of one length whose bytes differ, files read in
  // pieces, and a subfolder.
  tree.MakeDir("dest/old");
  for (int i = 0; i < 40; ++i) {
    const size_t length =
        i % 9 == 4 ? 7000 + static_cast<size_t>(i % 2) : 300 + static_cast<size_t>(i % 6);
    const unsigned seed = i % 4 == 0 ? 500u : 600u + static_cast<unsigned>(i);
    tree.WriteFile((i % 3 == 0 ? "dest/old/d-" : "dest/d-") + std::to_string(i) + ".jpg",
                   Bytes(length, seed), kMtime, kAtime);
  }
  tree.WriteFile("dest/same.gif", Bytes(50, 0), kMtime, kAtime);
  tree.WriteFile("dest/u1-4.jpg", Bytes(40 + (4 * 89) % 2500, 104), kMtime, kAtime);
  tree.WriteFile("dest/kept.jpg", Bytes(40 + (10 * 89) % 2500, 10), kMtime, kAtime);
}

// The observer's events, written out.
class RecordingObserver : public RunObserver {
 public:
  void Decided(const ExaminedFile& file, Decision decision, const std::string& detail) override {
    events.push_back(std::string("decided ") + file.path + " " + DecisionName(decision) + " " + detail +
                     " " + std::to_string(file.storedSize));
  }
  void Copied(const std::string& name, const std::optional<CopyFailure>& timesNote) override {
    events.push_back("copied " + name +
                     (timesNote ? std::string(" times ") + CopyStepName(timesNote->step) : ""));
  }
  void CopyFailed(const CopyFailure& failure) override {
    events.push_back(std::string("failed ") + CopyStepName(failure.step) + " " + failure.systemText);
  }
  void FolderPassedOver(const std::string& folder, const std::string& reason) override {
    events.push_back("passed over " + folder + " " + reason);
  }
  std::vector<std::string> events;
};

struct Outcome {
  std::vector<std::string> window;
  std::vector<std::string> observer;
  std::string report;
  std::vector<std::string> destination;
};

std::string Rooted(std::string text, const TempTree& tree) {
  for (size_t at; (at = text.find(tree.root())) != std::string::npos;)
    text.replace(at, tree.root().size(), "ROOT");
  return text;
}

Outcome Capture(const TempTree& tree, const RecordingWindow& window, const RecordingObserver& observer,
                const CopyEngine& engine) {
  Outcome out;
  for (const RecordingWindow::Event& e : window.events) {
    std::ostringstream o;
    o << static_cast<int>(e.kind) << ' ' << static_cast<int>(e.control) << ' ' << e.on << ' ' << e.text;
    out.window.push_back(Rooted(o.str(), tree));
  }
  for (const std::string& e : observer.events) out.observer.push_back(Rooted(e, tree));
  const RunReport& r = engine.Report();
  out.report = std::to_string(r.failedCopies) + " failed, " + std::to_string(r.failedEntries) +
               " entries, " + std::to_string(r.failedFolders) + " folders, " +
               std::to_string(r.bytesCopied) + " bytes, " + (r.stopped ? "stopped" : "ran");
  const std::string dest = tree.Path("dest");
  for (const std::string& name : SortedNames(dest)) {
    const struct stat st = StatOf(dest + "/" + name);
    if (!S_ISREG(st.st_mode)) continue;
    out.destination.push_back(
        name + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
        std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_atim.tv_sec) + "." +
        std::to_string(st.st_atim.tv_nsec) + " " +
        std::to_string(std::hash<std::string>{}(ReadFile(dest + "/" + name))));
  }
  return out;
}

// The file that this thread opened for reading last, as the seam saw it:
// the actions of a scenario run on the thread that makes the call.
thread_local std::string lastOpened;

void FollowOpens() {
  fault::OnCall(fault::Op::OpenRead, [](std::string_view subject) {
    const size_t slash = subject.find_last_of('/');
    lastOpened.assign(slash == std::string_view::npos ? subject : subject.substr(slash + 1));
  });
}

struct Scenario {
  const char* label;
  // Arms faults, sets hooks on the window, holds files open; `check` tells
  // whether the content check is on. What it must keep alive goes into
  // `keep`.
  std::function<void(const TempTree&, RecordingWindow&, CopyEngine&, bool check,
                     std::vector<std::shared_ptr<void>>& keep)>
      prepare;
};

Outcome RunOnce(const Scenario& s, bool check, int workers) {
  TempTree tree("qv-workers");
  BuildTree(tree);
  RecordingWindow window;
  window.texts[Control::Edit1] = tree.Path("src");
  window.texts[Control::Edit2] = tree.Path("dest");
  window.checks[Control::CheckBox1] = check;
  window.memo1 = {".gif", ".jpg"};
  RecordingObserver observer;
  CopyEngine engine(window);
  engine.Workers = workers;
  engine.Observer = &observer;
  engine.WholeReadLimit = kWholeReadLimit;
  engine.PieceBytes = kPieceBytes;
  std::vector<std::shared_ptr<void>> keep;
  fault::Disarm disarm;
  fault::Reset();
  if (s.prepare) s.prepare(tree, window, engine, check, keep);
  // A file that cannot be fingerprinted ends the run with an error, which
  // is part of the outcome.
  std::string error;
  try {
    engine.StartCopyRun();
  } catch (const std::exception& e) {
    error = e.what();
  }
  fault::Reset();
  keep.clear();
  Outcome out = Capture(tree, window, observer, engine);
  out.report += ", error: " + Rooted(error, tree);
  return out;
}

const Scenario kScenarios[] = {
    {"a whole run", nullptr},
    {"the copy's open of one file fails",
     [](const TempTree&, RecordingWindow&, CopyEngine&, bool check, auto&) {
       // With the content check the first open is the fingerprint's.
       fault::ArmFor(fault::Op::OpenRead, "u1-13.jpg", check ? 2 : 1, EACCES);
     }},
    {"the open for a fingerprint fails and ends the run",
     [](const TempTree&, RecordingWindow&, CopyEngine&, bool, auto&) {
       fault::ArmFor(fault::Op::OpenRead, "u2-12.gif", 1, EACCES);
     }},
    {"a read of a file read in pieces fails (with the content check: without it the system "
     "copies the file)",
     [](const TempTree&, RecordingWindow&, CopyEngine& engine, bool, auto&) {
       // u1-3.GIF is read in 9 pieces; the copy's reads follow the
       // fingerprint's. A file that can have no twin is otherwise copied by
       // the fingerprint's own read, which leaves the copy no read to fail.
       engine.ReadLargeFilesOnce = false;
       fault::ArmFor(fault::Op::Read, "u1-3.GIF", 12, EIO);
     }},
    {"a read of a small file fails", [](const TempTree&, RecordingWindow&, CopyEngine&, bool,
                                        auto&) { fault::ArmFor(fault::Op::Read, "u0-13.jpg", 1, EIO); }},
    {"the pending file of one copy cannot be created",
     [](const TempTree&, RecordingWindow&, CopyEngine&, bool, auto&) {
       fault::ArmFor(fault::Op::OpenWrite, "u2-19.jpg", 1, ENOSPC);
     }},
    {"one copy cannot be put in place",
     [](const TempTree&, RecordingWindow&, CopyEngine&, bool, auto&) {
       fault::ArmFor(fault::Op::Place, "u0-22.jpg", 1, EIO);
     }},
    {"the copies of same-named files fail, and their names stay free",
     [](const TempTree&, RecordingWindow&, CopyEngine&, bool, auto&) {
       // same[1].gif's copy cannot be created, same[2].gif's not placed:
       // the name they were given goes to the file of the name after them.
       fault::ArmFor(fault::Op::OpenWrite, "same[1].gif", 1, ENOSPC);
       fault::ArmFor(fault::Op::Place, "same[2].gif", 1, EIO);
     }},
    {"the read of a destination file for the index fails and ends the run (with the content "
     "check: without it there is no index pass)",
     [](const TempTree&, RecordingWindow&, CopyEngine&, bool, auto&) {
       fault::ArmFor(fault::Op::Read, "d-13.jpg", 1, EIO);
     }},
    {"the user stops the run in the index pass (with the content check: without it there is "
     "no index pass)",
     [](const TempTree&, RecordingWindow& window, CopyEngine& engine, bool, auto&) {
       auto indexed = std::make_shared<int>(0);
       window.onPaint = [&engine, indexed](int, Control what) {
         if (what == Control::Label13 && ++*indexed == 12) engine.Button4Click();
       };
     }},
    {"a file changes while it is read",
     [](const TempTree& tree, RecordingWindow&, CopyEngine&, bool, auto&) {
       // Each of its reads is a moment, on whichever thread it is made (the
       // fingerprint's, then the copy's that reads it again): its change
       // time moves then.
       FollowOpens();
       const std::string path = tree.Path("src/F1/u1-16.jpg");
       fault::OnCall(fault::Op::Read, [path](std::string_view) {
         if (lastOpened == "u1-16.jpg") chmod(path.c_str(), 0600);
       });
     }},
    {"a file is rewritten between its fingerprint and its copy",
     [](const TempTree& tree, RecordingWindow& window, CopyEngine&, bool, auto&) {
       // The copy counter is shown on the run's thread after the
       // fingerprint and before the copy is handed over.
       FollowOpens();
       const std::string path = tree.Path("src/F2/u2-24.gif");
       window.onPaint = [path](int, Control what) {
         if (what == Control::Label10 && lastOpened == "u2-24.gif")
           std::ofstream(path, std::ios::app) << "changed";
       };
     }},
    {"another program holds two files open",
     [](const TempTree& tree, RecordingWindow&, CopyEngine&, bool, auto& keep) {
       keep.push_back(std::make_shared<HeldOpen>(tree.Path("src/F0/u0-9.GIF")));
       keep.push_back(std::make_shared<HeldOpen>(tree.Path("src/F2/same[3].gif")));
     }},
    {"the user stops the run midway",
     [](const TempTree&, RecordingWindow& window, CopyEngine& engine, bool, auto&) {
       window.onPaint = [&engine](int n, Control) {
         if (n == 120) engine.Button4Click();
       };
     }},
};

TEST(CopyWorkers, AnyNumberOfWorkersGivesTheOutcomeOfTheRunOnOneThread) {
  for (const Scenario& s : kScenarios) {
    for (const bool check : {false, true}) {
      SCOPED_TRACE(std::string(s.label) + (check ? ", content check" : ", no content check"));
      const Outcome alone = RunOnce(s, check, 1);
      ASSERT_FALSE(alone.window.empty());
      for (const int workers : {2, 4, 8}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const Outcome pooled = RunOnce(s, check, workers);
        EXPECT_EQ(pooled.report, alone.report);
        EXPECT_EQ(pooled.destination, alone.destination);
        ASSERT_EQ(pooled.window.size(), alone.window.size());
        for (size_t i = 0; i < alone.window.size(); ++i)
          ASSERT_EQ(pooled.window[i], alone.window[i]) << "window event " << i;
        ASSERT_EQ(pooled.observer.size(), alone.observer.size());
        for (size_t i = 0; i < alone.observer.size(); ++i)
          ASSERT_EQ(pooled.observer[i], alone.observer[i]) << "observer event " << i;
      }
    }
  }
}

// The scenarios do what they say, so that the comparison above compares
// runs that failed, changed and stopped.
TEST(CopyWorkers, TheScenariosFailChangeAndStopAsTheySay) {
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check ? "content check" : "no content check");
    const Outcome whole = RunOnce(kScenarios[0], check, 1);
    EXPECT_NE(whole.report.find("0 failed"), std::string::npos) << whole.report;
    EXPECT_EQ(whole.report.substr(whole.report.size() - 7), "error: ") << whole.report;
    for (size_t i = 1; i < std::size(kScenarios); ++i) {
      SCOPED_TRACE(kScenarios[i].label);
      const std::string label = kScenarios[i].label;
      const Outcome o = RunOnce(kScenarios[i], check, 1);
      if (label.find("without it") != std::string::npos && !check) {
        continue;
      } else if (label.find("stops") != std::string::npos) {
        EXPECT_NE(o.report.find("stopped"), std::string::npos) << o.report;
        EXPECT_LT(o.destination.size(), whole.destination.size());
      } else if (label.find("ends the run") != std::string::npos) {
        if (check) {
          EXPECT_NE(o.report.substr(o.report.size() - 7), "error: ") << o.report;
        }
      } else if (label.find("holds") != std::string::npos && check) {
        // A file that cannot be opened for its fingerprint ends the run.
        EXPECT_NE(o.report.substr(o.report.size() - 7), "error: ") << o.report;
      } else if (label.find("rewritten") != std::string::npos) {
        // Only a fingerprint leaves time for a change before the copy.
        if (check) {
          EXPECT_NE(o.report, whole.report);
        }
      } else {
        // A failed copy, or the error that ends a run whose file could not
        // be fingerprinted.
        EXPECT_NE(o.report, whole.report);
      }
    }
  }
}

// The names that the failed copies of same-named files were given go to
// the next file of the name, with every worker count: each of the three
// same[n].gif is given same[1].gif (same.gif stands in the destination),
// the first two fail, and the third is placed under it.
TEST(CopyWorkers, ANameThatAFailedCopyLeftFreeGoesToTheNextFileOfTheName) {
  for (const int workers : {1, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const Outcome o = RunOnce(kScenarios[7], false, workers);
    std::vector<std::string> targets;
    for (const std::string& e : o.observer) {
      const size_t at = e.find(".gif copy ");
      if (e.rfind("decided ROOT/src/F", 0) == 0 && e.find("/same[") != std::string::npos &&
          at != std::string::npos) {
        const std::string rest = e.substr(at + 10);
        targets.push_back(rest.substr(0, rest.find(' ')));
      }
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"same[1].gif", "same[1].gif", "same[1].gif"}));
    std::vector<std::string> sameGifs;
    for (const std::string& d : o.destination)
      if (d.rfind("same", 0) == 0 && d.find(".gif ") != std::string::npos)
        sameGifs.push_back(d.substr(0, d.find(' ')));
    EXPECT_EQ(sameGifs, (std::vector<std::string>{"same.gif", "same[1].gif"}));
    EXPECT_NE(o.report.find("2 failed"), std::string::npos) << o.report;
  }
}

}  // namespace
}  // namespace qv
