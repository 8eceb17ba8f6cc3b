// The read-ahead's workers look files up and start their reads while the run
// decides on the present one. They must change nothing that a run does: the
// same tree gives the same window events (every caption, counter, message
// and listed extension, in order), the same report and the same destination
// (names, bytes and times) with any number of workers as with none, also
// where opens or reads fail, a file changes while it is read, another
// program holds a file, or the user stops the run midway.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy_engine.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using test::HeldOpen;
using test::InFolder;
using test::ReadFile;
using test::RecordingWindow;
using test::SortedNames;
using test::StatOf;
using test::TempTree;

std::string Bytes(size_t n, unsigned seed) { return test::PseudoRandomBytes(n, seed); }

const uint64_t kAtime = test::MidnightTicks(2003, 4, 5) + 11111ULL;
const uint64_t kMtime = test::MidnightTicks(2009, 10, 11) + 22222ULL;

// A cache-like tree: folders of more files than the read-ahead runs ahead,
// subfolders among them, names that repeat (numbered copies), contents that
// repeat (duplicates), a hard link, files without an extension and of
// extensions off the list, and a destination holding some of it already.
void BuildTree(const TempTree& tree) {
  tree.MakeDir("src");
  tree.MakeDir("dest");
  const char* const exts[] = {".gif", ".jpg", ".htm", ".GIF", ".js", ""};
  for (int d = 0; d < 3; ++d) {
    const std::string folder = "src/F" + std::to_string(d);
    tree.MakeDir(folder);
    for (int i = 0; i < 70; ++i) {
      const char* ext = exts[i % 6];
      // One name in four is common to every folder; one content in five
      // repeats another folder's.
      const std::string stem =
          i % 4 == 0 ? "spacer[" + std::to_string(d + 1) + "]" : "pic" + std::to_string(i) + "[1]";
      const unsigned seed = i % 5 == 0 ? static_cast<unsigned>(i) : static_cast<unsigned>(d * 100 + i);
      tree.WriteFile(folder + "/" + stem + ext, Bytes(50 + (i * 97) % 3000, seed), kMtime + i, kAtime);
      if (i == 20) {
        tree.MakeDir(folder + "/sub");
        tree.WriteFile(folder + "/sub/deep.jpg", Bytes(4000, d), kMtime, kAtime);
      }
    }
    ASSERT_EQ(
        link(tree.Path(folder + "/pic1[1].jpg").c_str(), tree.Path(folder + "/hard[1].jpg").c_str()), 0);
  }
  tree.WriteFile("dest/spacer.gif", Bytes(50, 0), kMtime, kAtime);
  tree.WriteFile("dest/pic1.jpg", Bytes(50 + 97, 1), kMtime, kAtime);
  tree.WriteFile("dest/other.jpg", Bytes(333, 999), kMtime, kAtime);
}

// What a run gave: the window's events in order, the report, and the
// destination's files with their bytes and times.
struct Outcome {
  std::vector<std::string> events;
  std::string report;
  std::vector<std::string> destination;
};

std::string Describe(const RecordingWindow::Event& e) {
  std::ostringstream o;
  o << static_cast<int>(e.kind) << ' ' << static_cast<int>(e.control) << ' ' << e.on << ' ' << e.text;
  return o.str();
}

Outcome Capture(const TempTree& tree, const RecordingWindow& window, const CopyEngine& engine) {
  Outcome out;
  // The temporary tree's root differs from run to run; it is named the same
  // in every run's events.
  for (const RecordingWindow::Event& e : window.events) {
    std::string text = Describe(e);
    for (size_t at; (at = text.find(tree.root())) != std::string::npos;)
      text.replace(at, tree.root().size(), "ROOT");
    out.events.push_back(std::move(text));
  }
  const RunReport& r = engine.Report();
  out.report = std::to_string(r.failedCopies) + " " + std::to_string(r.failedEntries) + " " +
               (r.stopped ? "stopped" : "ran");
  const std::string dest = tree.Path("dest");
  for (const std::string& name : SortedNames(dest)) {
    const struct stat st = StatOf(dest + "/" + name);
    out.destination.push_back(
        name + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
        std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_atim.tv_sec) + "." +
        std::to_string(st.st_atim.tv_nsec) + " " +
        std::to_string(std::hash<std::string>{}(ReadFile(dest + "/" + name))));
  }
  return out;
}

// What a scenario does to a run: arms faults, sets hooks on the window,
// holds files open. It is given the fresh tree and the window before the
// run and keeps what it needs alive until Finish.
struct Scenario {
  const char* label;
  std::function<void(const TempTree&, RecordingWindow&, CopyEngine&,
                     std::vector<std::shared_ptr<void>>&)>
      prepare;
};

// How the read-ahead runs: its workers, and whether hints of files found
// cached are sampled (on, as in use: the samples are taken on the run's
// thread; off: every hint goes to the workers).
struct Workers {
  int count;
  bool sampling;
};

// Puts the sampling back on however a test ends.
struct SamplingOnAtExit {
  ~SamplingOnAtExit() { fs::SetReadAheadSampling(true); }
};

Outcome RunOnce(const Scenario& s, bool contentCheck, Workers workers, uint64_t* lookups) {
  SamplingOnAtExit restore;
  fs::SetReadAheadSampling(workers.sampling);
  TempTree tree("qv-pool");
  BuildTree(tree);
  RecordingWindow window;
  window.texts[Control::Edit1] = tree.Path("src");
  window.texts[Control::Edit2] = tree.Path("dest");
  window.checks[Control::CheckBox1] = contentCheck;
  window.memo1 = {".gif", ".jpg"};
  CopyEngine engine(window);
  engine.ReadAheadWorkers = workers.count;
  std::vector<std::shared_ptr<void>> keep;
  fault::Disarm disarm;
  fault::Reset();
  if (s.prepare) s.prepare(tree, window, engine, keep);
  const uint64_t before = fs::ReadAheadWorkerLookups();
  // A file that cannot be fingerprinted ends the run with an error, as the
  // window shows it; the error is part of the outcome.
  std::string error;
  try {
    engine.StartCopyRun();
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (lookups) *lookups = fs::ReadAheadWorkerLookups() - before;
  fault::Reset();
  keep.clear();
  Outcome out = Capture(tree, window, engine);
  out.report += " error: " + error;
  return out;
}

const Scenario kScenarios[] = {
    {"a whole run", nullptr},
    {"the 7th open for reading fails",
     [](const TempTree&, RecordingWindow&, CopyEngine&, std::vector<std::shared_ptr<void>>&) {
       fault::Arm(fault::Op::OpenRead, 7, EACCES);
     }},
    {"the 30th read fails",
     [](const TempTree&, RecordingWindow&, CopyEngine&, std::vector<std::shared_ptr<void>>&) {
       fault::Arm(fault::Op::Read, 30, EIO);
     }},
    {"every create of a pending file after the 40th fails",
     [](const TempTree&, RecordingWindow&, CopyEngine&, std::vector<std::shared_ptr<void>>&) {
       fault::Arm(fault::Op::OpenWrite, 40, ENOSPC, /*sticky=*/true);
     }},
    {"a file changes while it is read",
     [](const TempTree& tree, RecordingWindow&, CopyEngine&, std::vector<std::shared_ptr<void>>&) {
       // The file's own read is the moment. Its change time moves then, as
       // where no lease keeps other programs out; a writer would wait for
       // the run's lease.
       auto opened = std::make_shared<std::string>();
       fault::OnCall(fault::Op::OpenRead,
                     [opened](std::string_view subject) { *opened = std::string(subject); });
       const std::string folder = tree.Path("src/F1");
       fault::OnCall(fault::Op::Read, [opened, folder](std::string_view) {
         if (*opened == "pic7[1].jpg" && test::CurrentDir() == folder)
           chmod((folder + "/pic7[1].jpg").c_str(), 0600);
       });
     }},
    {"a file is rewritten between its fingerprint and its copy",
     [](const TempTree& tree, RecordingWindow& window, CopyEngine&,
        std::vector<std::shared_ptr<void>>&) {
       // The copy counter is shown after the fingerprint and before the
       // copy.
       auto opened = std::make_shared<std::string>();
       fault::OnCall(fault::Op::OpenRead,
                     [opened](std::string_view subject) { *opened = std::string(subject); });
       const std::string folder = tree.Path("src/F2");
       window.onPaint = [opened, folder](int, Control what) {
         if (what == Control::Label10 && *opened == "pic13[1].jpg" && test::CurrentDir() == folder)
           std::ofstream(folder + "/pic13[1].jpg", std::ios::app) << "changed";
       };
     }},
    {"another program holds two files open",
     [](const TempTree& tree, RecordingWindow&, CopyEngine&, std::vector<std::shared_ptr<void>>& keep) {
       keep.push_back(std::make_shared<HeldOpen>(tree.Path("src/F0/pic9[1].jpg")));
       keep.push_back(std::make_shared<HeldOpen>(tree.Path("src/F2/spacer[3].gif")));
     }},
    {"the user stops the run midway",
     [](const TempTree&, RecordingWindow& window, CopyEngine& engine,
        std::vector<std::shared_ptr<void>>&) {
       window.onPaint = [&engine](int n, Control) {
         if (n == 150) engine.Button4Click();
       };
     }},
};

TEST(ReadAheadWorkers, AnyNumberOfWorkersGivesTheOutcomeOfTheRunWithout) {
  // Whether a worker gets its turn before a folder's listing ends and takes
  // its hints back is the scheduler's choice in any one run; over all of
  // them the workers must have looked files up, or the comparison compared
  // nothing.
  uint64_t allLookups = 0;
  for (const Scenario& s : kScenarios) {
    for (const bool check : {false, true}) {
      SCOPED_TRACE(std::string(s.label) + (check ? ", content check" : ", no content check"));
      const Outcome alone = RunOnce(s, check, Workers{0, true}, nullptr);
      ASSERT_FALSE(alone.destination.empty());
      for (const Workers workers :
           {Workers{1, false}, Workers{2, false}, Workers{4, false}, Workers{1, true}}) {
        SCOPED_TRACE(std::to_string(workers.count) + " workers" +
                     (workers.sampling ? ", cached files sampled" : ""));
        uint64_t lookups = 0;
        const Outcome pooled = RunOnce(s, check, workers, &lookups);
        allLookups += lookups;
        EXPECT_EQ(pooled.report, alone.report);
        EXPECT_EQ(pooled.destination, alone.destination);
        ASSERT_EQ(pooled.events.size(), alone.events.size());
        for (size_t i = 0; i < alone.events.size(); ++i)
          ASSERT_EQ(pooled.events[i], alone.events[i]) << "event " << i;
      }
    }
  }
  EXPECT_GT(allLookups, 0u) << "the workers did nothing";
}

// The scenarios themselves do what they say, so that the comparison above
// compares runs that failed, changed and stopped.
TEST(ReadAheadWorkers, TheScenariosFailChangeAndStopAsTheySay) {
  const Outcome whole = RunOnce(kScenarios[0], true, Workers{1, false}, nullptr);
  EXPECT_EQ(whole.report, "0 0 ran error: ");
  for (size_t i = 1; i < std::size(kScenarios); ++i) {
    SCOPED_TRACE(kScenarios[i].label);
    const Outcome o = RunOnce(kScenarios[i], true, Workers{1, false}, nullptr);
    const bool stopped = std::string(kScenarios[i].label).find("stops") != std::string::npos;
    if (stopped) {
      EXPECT_EQ(o.report, "0 0 stopped error: ");
      EXPECT_LT(o.destination.size(), whole.destination.size());
    } else {
      // A failed copy, or the error that ends a run whose file could not
      // be fingerprinted.
      EXPECT_NE(o.report, whole.report);
    }
  }
}

// --- The gate between the workers and the opens that deny sharing.

std::atomic<int> sigioSeen{0};

class Gate : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction sa {};
    sa.sa_handler = [](int) { sigioSeen.fetch_add(1); };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGIO, &sa, &saved_);
    sigioSeen = 0;
    // The files here are always cached; every hint goes to the workers.
    fs::SetReadAheadSampling(false);
  }
  void TearDown() override {
    sigaction(SIGIO, &saved_, nullptr);
    fs::SetReadAheadSampling(true);
  }
  struct sigaction saved_ {};
};

// Hints of a file handed to the workers just before each open of it never
// make the open fail, as a descriptor of theirs met by the lease would.
TEST_F(Gate, AnOpenNeverMeetsAWorkersDescriptor) {
  TempTree tree;
  const std::string dir = tree.MakeDir("d");
  for (int i = 0; i < 8; ++i) tree.WriteFile("d/f" + std::to_string(i) + ".jpg", Bytes(70000, i));
  InFolder in(dir);
  for (const int workers : {1, 3}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    auto ahead = fs::ReadAhead::OpenCurrent(workers);
    ASSERT_TRUE(ahead);
    const uint64_t before = fs::ReadAheadWorkerLookups();
    int refused = 0;
    // At least 400 rounds, and more until a worker has had its turn during
    // them (on a loaded machine the scheduler may keep it waiting for all
    // of the first 400, and the hints it did not begin are taken back).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int round = 0; round < 400 || (fs::ReadAheadWorkerLookups() == before &&
                                        std::chrono::steady_clock::now() < giveUp);
         ++round) {
      const std::string name = "f" + std::to_string(round % 8) + ".jpg";
      for (int k = 0; k < 4; ++k) ahead->Hint(name);
      fs::File f = fs::File::Open(name, fs::File::Mode::ReadExisting);
      if (!f.valid()) ++refused;
    }
    ahead->Drain();
    EXPECT_EQ(refused, 0);
    EXPECT_GT(fs::ReadAheadWorkerLookups(), before);
  }
}

// While the run holds a file, no worker opens it, not even under another
// name (a hard link): its open would start to break the run's lease, which
// the kernel tells the holder with SIGIO. Nor does the sample that the
// caller takes itself where files are found cached.
TEST_F(Gate, NoWorkerOpensAFileThatAnOpenHolds) {
  TempTree tree;
  const std::string dir = tree.MakeDir("d");
  tree.WriteFile("d/a.jpg", Bytes(5000, 1));
  ASSERT_EQ(link((dir + "/a.jpg").c_str(), (dir + "/b.jpg").c_str()), 0);
  for (int i = 0; i < 40; ++i) tree.WriteFile("d/c" + std::to_string(i) + ".jpg", "cached");
  InFolder in(dir);
  {
    // Files found cached first, so that with sampling the hints below are
    // the caller's samples; the workers are given the time to find them.
    auto ahead = fs::ReadAhead::OpenCurrent(2);
    ASSERT_TRUE(ahead);
    const uint64_t before = fs::ReadAheadWorkerLookups();
    for (int i = 0; i < 40; ++i) ahead->Hint("c" + std::to_string(i) + ".jpg");
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::ReadAheadWorkerLookups() - before < 40 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ahead->Drain();
  }
  for (const bool sampling : {false, true}) {
    SCOPED_TRACE(sampling ? "cached files sampled" : "every hint to the workers");
    fs::SetReadAheadSampling(sampling);
    fs::File f = fs::File::Open("a.jpg", fs::File::Mode::ReadExisting);
    ASSERT_TRUE(f.valid());
    auto ahead = fs::ReadAhead::OpenCurrent(2);
    ASSERT_TRUE(ahead);
    for (int i = 0; i < 200; ++i) {
      ahead->Hint("a.jpg");
      ahead->Hint("b.jpg");
    }
    ahead->Drain();
    EXPECT_EQ(sigioSeen.load(), 0);
  }
  // Once the file is let go, the open that denies sharing is had again.
  fs::File again = fs::File::Open("a.jpg", fs::File::Mode::ReadExisting);
  EXPECT_TRUE(again.valid());
}

// Another program's descriptor still makes the open fail with workers at
// work, exactly as without them.
TEST_F(Gate, AnotherProgramsDescriptorStillRefusesTheOpen) {
  TempTree tree;
  const std::string dir = tree.MakeDir("d");
  tree.WriteFile("d/a.jpg", Bytes(5000, 1));
  InFolder in(dir);
  auto ahead = fs::ReadAhead::OpenCurrent(2);
  ASSERT_TRUE(ahead);
  HeldOpen other(dir + "/a.jpg");
  ASSERT_TRUE(other.ok());
  for (int i = 0; i < 50; ++i) {
    ahead->Hint("a.jpg");
    fs::File f = fs::File::Open("a.jpg", fs::File::Mode::ReadExisting);
    EXPECT_FALSE(f.valid());
  }
  ahead->Drain();
}

// A listing's end takes back its waiting hints and waits for those begun,
// across pauses too: no worker is left in the folder after it.
TEST_F(Gate, NoWorkerIsLeftInAFolderAfterItsListing) {
  TempTree tree;
  const std::string dir = tree.MakeDir("d");
  for (int i = 0; i < 100; ++i) tree.WriteFile("d/f" + std::to_string(i) + ".jpg", "x");
  InFolder in(dir);
  for (int round = 0; round < 20; ++round) {
    {
      auto ahead = fs::ReadAhead::OpenCurrent(1);
      ASSERT_TRUE(ahead);
      std::string name;
      bool regular = false;
      int n = 0;
      while (ahead->Next(name, regular)) {
        if (regular) ahead->Hint(name);
        if (++n == 40) ahead->Pause();
      }
    }
    // With the listing gone, this descriptor is the only one: a worker's
    // would refuse the lease.
    for (int i = 0; i < 100; i += 9) {
      const std::string name = "f" + std::to_string(i) + ".jpg";
      const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(fcntl(fd, F_SETLEASE, F_WRLCK), 0) << name;
      close(fd);
    }
  }
}

}  // namespace
}  // namespace qv
