// Files too large to be held, with the content check on. A file that no
// registered file can be a twin of (none of its size and extension) is read
// once: its fingerprint is taken on the bytes as they are written to its
// pending file. Any other is compared first and copied after. Either way
// the run's outcome is that of the run that reads every large file twice:
// the same window events, report, index and destination, also where the
// copies fail, a file changes while it is read, or a read fails.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/copy_engine.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using test::ReadFile;
using test::RecordingWindow;
using test::SortedNames;
using test::StatOf;
using test::TempTree;

// Small knobs, so that "large" means a few kilobytes.
constexpr uint64_t kWholeReadLimit = 4096;
constexpr size_t kPieceBytes = 1000;

std::string Bytes(size_t n, unsigned seed) { return test::PseudoRandomBytes(n, seed); }

const uint64_t kMtime = test::MidnightTicks(2011, 3, 4) + 3333ULL;
const uint64_t kAtime = test::MidnightTicks(2012, 5, 6) + 4444ULL;

// unique.bin: no file of its size (read once). twin.bin and, in a later
// folder, twin-again.bin: the same bytes (the second is a duplicate of the
// first, found through the entry that the one read registered). same-size.bin
// and rival.bin: one size, other bytes (the second is compared first).
// other-ext.dat: rival's size, another extension (read once). in-dest.bin:
// the size of a destination file, other bytes (compared first). Small files
// beside them go the held way.
void BuildTree(const TempTree& tree) {
  tree.MakeDir("src/a");
  tree.MakeDir("src/b");
  tree.MakeDir("dest");
  tree.WriteFile("src/a/unique.bin", Bytes(10000, 1), kMtime, kAtime);
  tree.WriteFile("src/a/twin.bin", Bytes(12345, 2), kMtime + 1, kAtime);
  tree.WriteFile("src/b/twin-again.bin", Bytes(12345, 2), kMtime + 2, kAtime);
  tree.WriteFile("src/a/same-size.bin", Bytes(15000, 3), kMtime + 3, kAtime);
  tree.WriteFile("src/b/rival.bin", Bytes(15000, 4), kMtime + 4, kAtime);
  tree.WriteFile("src/b/other-ext.dat", Bytes(15000, 5), kMtime + 5, kAtime);
  tree.WriteFile("src/b/in-dest.bin", Bytes(9000, 6), kMtime + 6, kAtime);
  tree.WriteFile("src/a/small.bin", Bytes(300, 7), kMtime + 7, kAtime);
  tree.WriteFile("dest/kept.bin", Bytes(9000, 8), kMtime, kAtime);
}

struct Outcome {
  std::vector<std::string> events;
  std::string report;
  std::vector<std::string> destination;
  // How often each source was opened for reading, by its name.
  std::map<std::string, int> opens;
};

struct Scenario {
  const char* label;
  std::function<void(const TempTree&)> prepare;
  // The copies that the scenario makes fail, so that the runs compared
  // are runs that failed.
  int failedCopies = 0;
};

// The window of a run over the tree's src into its dest, with the content
// check on and the tree's two extensions listed.
RecordingWindow WindowOver(const TempTree& tree) {
  RecordingWindow window;
  window.texts[Control::Edit1] = tree.Path("src");
  window.texts[Control::Edit2] = tree.Path("dest");
  window.checks[Control::CheckBox1] = true;
  window.memo1 = {".bin", ".dat"};
  return window;
}

// The limits under which the tree's larger files are read in pieces.
void Limit(CopyEngine& engine) {
  engine.WholeReadLimit = kWholeReadLimit;
  engine.PieceBytes = kPieceBytes;
}

Outcome RunOnce(const Scenario& s, bool readOnce) {
  TempTree tree("qv-one-pass");
  BuildTree(tree);
  RecordingWindow window = WindowOver(tree);
  CopyEngine engine(window);
  Limit(engine);
  engine.ReadLargeFilesOnce = readOnce;
  fault::Disarm disarm;
  fault::Reset();
  Outcome out;
  fault::OnCall(fault::Op::OpenRead,
                [&out](std::string_view subject) { ++out.opens[std::string(subject)]; });
  if (s.prepare) s.prepare(tree);
  std::string error;
  try {
    engine.StartCopyRun();
  } catch (const std::exception& e) {
    error = e.what();
  }
  fault::Reset();
  for (const RecordingWindow::Event& e : window.events) {
    std::ostringstream o;
    o << static_cast<int>(e.kind) << ' ' << static_cast<int>(e.control) << ' ' << e.on << ' ' << e.text;
    std::string text = o.str();
    for (size_t at; (at = text.find(tree.root())) != std::string::npos;)
      text.replace(at, tree.root().size(), "ROOT");
    out.events.push_back(std::move(text));
  }
  const RunReport& r = engine.Report();
  out.report = std::to_string(r.failedCopies) + " " + (r.stopped ? "stopped" : "ran") + " " + error;
  const std::string dest = tree.Path("dest");
  for (const std::string& name : SortedNames(dest)) {
    const struct stat st = StatOf(dest + "/" + name);
    out.destination.push_back(name + " " + std::to_string(st.st_size) + " " +
                              std::to_string(st.st_mtim.tv_sec) + "." +
                              std::to_string(st.st_mtim.tv_nsec) + " " +
                              std::to_string(std::hash<std::string>{}(ReadFile(dest + "/" + name))));
  }
  return out;
}

// The change time of a file moves while it is read: the n-th read of the
// run's after the file's open, whichever file is open then.
Scenario ChangedWhileRead(const char* label, const char* name) {
  return {label,
          [name](const TempTree& tree) {
            auto opened = std::make_shared<std::string>();
            auto mode = std::make_shared<mode_t>(0600);
            fault::OnCall(fault::Op::OpenRead,
                          [opened](std::string_view subject) { *opened = std::string(subject); });
            const std::string path = tree.Path(std::string("src/a/") + name);
            fault::OnCall(fault::Op::Read, [opened, mode, path, name](std::string_view) {
              if (*opened != name) return;
              // Each change differs from the last, so that a later open
              // that found the changed file finds it change again.
              *mode = *mode == 0600 ? 0640 : 0600;
              chmod(path.c_str(), *mode);
            });
          },
          1};
}

const std::vector<Scenario> kScenarios = {
    {"every copy succeeds", nullptr},
    {"the destination is full",
     [](const TempTree&) { fault::Arm(fault::Op::Write, 1, ENOSPC, /*sticky=*/true); }, 7},
    {"no pending file can be made",
     [](const TempTree&) { fault::Arm(fault::Op::OpenWrite, 1, EACCES, /*sticky=*/true); }, 7},
    ChangedWhileRead("a file with no possible twin changes while it is read", "unique.bin"),
    ChangedWhileRead("a file that is compared first changes while it is read", "same-size.bin"),
};

TEST(LargeFileOnePass, GivesTheOutcomeOfTheRunThatReadsTwice) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.label);
    const Outcome twice = RunOnce(s, false);
    const Outcome once = RunOnce(s, true);
    EXPECT_EQ(once.report.substr(0, once.report.find(' ')), std::to_string(s.failedCopies));
    EXPECT_EQ(once.report, twice.report);
    EXPECT_EQ(once.destination, twice.destination);
    ASSERT_EQ(once.events.size(), twice.events.size());
    for (size_t i = 0; i < twice.events.size(); ++i)
      ASSERT_EQ(once.events[i], twice.events[i]) << "event " << i;
  }
}

std::vector<std::string> NamesOf(const Outcome& o) {
  std::vector<std::string> names;
  for (const std::string& line : o.destination) names.push_back(line.substr(0, line.find(' ')));
  return names;
}

bool Holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(LargeFileOnePass, AFileWithNoPossibleTwinIsOpenedOnceAndTheOthersAreComparedFirst) {
  const Outcome twice = RunOnce(kScenarios[0], false);
  const Outcome once = RunOnce(kScenarios[0], true);
  const std::vector<std::string> names = NamesOf(once);
  // Alone of their size and extension: read once, the fingerprint's read
  // writing the copy.
  for (const char* name : {"unique.bin", "other-ext.dat"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Holds(names, name));
    EXPECT_EQ(once.opens.at(name), 1);
    EXPECT_EQ(twice.opens.at(name), 2);
  }
  // Of two files of one size and extension, the one met first is read
  // once; the one met after it is read for its fingerprint and compared
  // with it (read again), as ever. Of the two with the same bytes the
  // second is found a duplicate, through the entry that the one read
  // registered, and left out; of the two with other bytes both are copied.
  for (const auto& [a, b, same] :
       {std::tuple<std::string, std::string, bool>{"twin.bin", "twin-again.bin", true},
        {"same-size.bin", "rival.bin", false}}) {
    SCOPED_TRACE(a + " and " + b);
    const bool aFirst = same ? Holds(names, a) : once.opens.at(a) == 1;
    const std::string& first = aFirst ? a : b;
    const std::string& second = aFirst ? b : a;
    EXPECT_EQ(once.opens.at(first), 1);
    EXPECT_EQ(twice.opens.at(first), 2) << "read for its fingerprint, read again for its copy";
    EXPECT_EQ(once.opens.at(second), twice.opens.at(second));
    EXPECT_GE(once.opens.at(second), 2);
    EXPECT_TRUE(Holds(names, first));
    EXPECT_EQ(Holds(names, second), !same);
  }
  // The size of a destination file: compared first in either run.
  EXPECT_EQ(once.opens.at("in-dest.bin"), twice.opens.at("in-dest.bin"));
  EXPECT_EQ(NamesOf(twice), names);
}

TEST(LargeFileOnePass, TheCopiesHoldTheSourcesBytesAndTimes) {
  TempTree tree("qv-one-pass");
  BuildTree(tree);
  RecordingWindow window = WindowOver(tree);
  CopyEngine engine(window);
  Limit(engine);
  engine.StartCopyRun();
  EXPECT_EQ(window.Count(kDuplicateCounter), 1) << "one of the twins is the other's duplicate";
  EXPECT_EQ(engine.Report().failedCopies, 0u);
  size_t copies = 0;
  for (const std::string& name : SortedNames(tree.Path("dest"))) {
    if (name == "kept.bin") continue;
    SCOPED_TRACE(name);
    const std::string source = tree.Path(
        (name == "unique.bin" || name == "twin.bin" || name == "same-size.bin" || name == "small.bin"
             ? "src/a/"
             : "src/b/") +
        name);
    EXPECT_EQ(ReadFile(tree.Path("dest/" + name)), ReadFile(source));
    EXPECT_EQ(StatOf(tree.Path("dest/" + name)).st_mtim.tv_sec, StatOf(source).st_mtim.tv_sec);
    EXPECT_EQ(StatOf(tree.Path("dest/" + name)).st_mtim.tv_nsec, StatOf(source).st_mtim.tv_nsec);
    ++copies;
  }
  EXPECT_EQ(copies, 7u);
}

}  // namespace
}  // namespace qv
