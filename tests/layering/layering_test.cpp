// The layering rules over this source tree, and over a small tree of
// fixture files that keep and break each rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/layering/layering_rules.h"

namespace qv::test {
namespace {

namespace sfs = std::filesystem;

// QV_SOURCE_ROOT must name the folder that holds this tree's engine/ and platform/ and the
// tests/layering/fixtures folder, for both tree walks to work.
const sfs::path kSourceRoot = QV_SOURCE_ROOT;
const sfs::path kFixtures = kSourceRoot / "tests/layering/fixtures";

// Throws when the file cannot be opened, so a missing fixture fails the test with its path instead
// of being judged as empty text.
std::string Slurp(const sfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + p.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One "file:line: rule" line per fault, so a failed expectation lists every fault found.
std::string DescribeAll(const std::vector<LayeringFault>& faults) {
  std::string all;
  for (const LayeringFault& f : faults) all += Describe(f) + "\n";
  return all;
}

TEST(Layering, EngineAndPlatformOfThisTreeKeepTheirLayers) {
  const std::vector<LayeringFault> faults = CheckLayering(kSourceRoot);
  EXPECT_TRUE(faults.empty()) << DescribeAll(faults);
}

// Each fixture file with the lines that break a rule and a word of the rule
// that each breaks.
TEST(Layering, FixtureFilesAreJudgedByTheirLayer) {
  // says is a piece of the rule text, matched as a substring below, so the messages may grow
  // without breaking the cases.
  struct Expected {
    int line;
    const char* says;
  };
  struct Case {
    const char* file;
    std::vector<Expected> faults;
  } cases[] = {
      {"engine/portable.cpp", {}},
      {"engine/cache/reaches_above.cpp",
       {{2, "\"ui/paint_pacing.h\" is neither the engine's"},
        {3, "\"cli/options.h\" is neither the engine's"},
        {4, "<QString> is neither the C++ standard library"},
        {5, "<unistd.h> is neither the C++ standard library"},
        {6, "<windows.h> is neither the C++ standard library"},
        {7, "\"../ui/paint_pacing.h\" climbs out of its folder"},
        {8, "\"platform/posix/listing.h\" is the header of one system"},
        {9, "<stdio.h> is neither the C++ standard library"},
        {10, "named by a macro"},
        {11, "\"window_ops.h\" is neither the engine's"}}},
      {"engine/tests_the_system.h",
       {{3, "#if in the engine"},
        {4, "#elif in the engine"},
        {6, "#ifdef in the engine"},
        {8, "#ifndef in the engine"},
        {10, "<sys/stat.h> is neither the C++ standard library"}}},
      {"platform/portable.h.in", {}},
      {"platform/posix/reaches_above.cpp",
       {{4, "\"engine/copy_engine.h\" belongs to a layer above"},
        {5, "\"ui/design/design.h\" belongs to a layer above"},
        {6, "\"cli/options.h\" belongs to a layer above"},
        {7, "\"../../engine/window_ops.h\" climbs out of its folder"}}},
      {"ui/window.cpp", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each fixture is named by its path relative to the fixtures folder, and CheckLayeringOfFile
    // takes the layer from that path; ui/window.cpp is read but has no faults because its layer is
    // None.
    const std::vector<LayeringFault> got = CheckLayeringOfFile(c.file, Slurp(kFixtures / c.file));
    // The count is asserted before indexing so the loop never reads past c.faults. A mismatch
    // prints what was found and ends the whole test, so the remaining cases do not run.
    ASSERT_EQ(got.size(), c.faults.size()) << DescribeAll(got);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].file, c.file);
      EXPECT_EQ(got[i].line, c.faults[i].line) << Describe(got[i]);
      EXPECT_NE(got[i].rule.find(c.faults[i].says), std::string::npos) << Describe(got[i]);
    }
  }
}

// The walk reads engine/ and platform/ only, their sources and headers in
// the order of their paths, and names each file from the root.
TEST(Layering, TreeWalkReadsTheTwoLayersInPathOrder) {
  // The fixture tree itself is the root, so the files without faults and the ui/ folder never
  // appear in the list.
  const std::vector<LayeringFault> faults = CheckLayering(kFixtures);
  std::vector<std::string> files;
  for (const LayeringFault& f : faults) {
    // Consecutive faults of one file collapse to one name, which leaves the files with faults in
    // the order the walk reported them.
    if (files.empty() || files.back() != f.file) files.push_back(f.file);
  }
  EXPECT_EQ(files,
            (std::vector<std::string>{"engine/cache/reaches_above.cpp", "engine/tests_the_system.h",
                                      "platform/posix/reaches_above.cpp"}));
  // 19 is the sum of the fixture cases above: 10 and 5 in the engine files and 4 in the platform
  // file.
  EXPECT_EQ(faults.size(), 19u) << DescribeAll(faults);
}

TEST(Layering, RootWithoutEitherLayerIsAnError) {
  // A root with neither layer folder and a root that does not exist both end in CheckLayering's
  // runtime_error, because is_directory is simply false for a missing path.
  EXPECT_THROW(CheckLayering(kFixtures / "ui"), std::runtime_error);
  EXPECT_THROW(CheckLayering(kFixtures / "no such folder"), std::runtime_error);
}

}  // namespace
}  // namespace qv::test
