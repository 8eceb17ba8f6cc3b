// With the content check on, a source file's bytes are read once: the read
// for the fingerprint serves the comparison with its twin and the copy.
// Files above the engine's whole-read limit go in pieces, with the same
// results.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "engine/copy_engine.h"
#include "platform/fault_injection.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

using fault::Op;
using test::RecordingWindow;
using test::TempTree;

struct Scene {
  TempTree tree{"qv-readonce"};
  std::string src = tree.MakeDir("src");
  std::string dest = tree.MakeDir("dest");
  RecordingWindow window;
  CopyEngine engine{window};
  Scene() {
    window.texts[Control::Edit1] = src;
    window.texts[Control::Edit2] = dest;
    window.checks[Control::CheckBox1] = true;
    window.memo1 = {".gif"};
  }
  std::vector<fault::Event> Run() {
    fault::Disarm disarm;
    fault::StartTrace();
    engine.StartCopyRun();
    return fault::Trace();
  }
};

// Reads of a file's bytes, by the name it was opened with: each read
// belongs to the open before it.
std::map<std::string, int> ReadsPerFile(const std::vector<fault::Event>& trace) {
  std::map<std::string, int> reads;
  std::string open;
  for (const fault::Event& e : trace) {
    if (e.op == Op::OpenRead) open = e.subject;
    if (e.op == Op::Read) ++reads[open];
  }
  return reads;
}

std::string Pattern(size_t n, int seed) {
  return test::PseudoRandomBytes(n, static_cast<uint32_t>(seed));
}

TEST(ReadOnce, EachFileIsReadOnceForItsFingerprintComparisonAndCopy) {
  struct Case {
    const char* scenario;
    bool twinInDest;
    bool sameAsTwin;
    int copies;  // files in dest after the run
  };
  const Case cases[] = {
      {"no twin", false, false, 2},
      {"a twin of other content", true, false, 3},
      {"a twin of the same content", true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Scene s;
    s.tree.WriteFile("src/a.gif", "GIF89a the pictureba");
    s.tree.WriteFile("src/b.gif", "GIF89a another one");
    // "ah" for "ba" at the end keeps the fingerprint: a twin of other bytes.
    if (c.twinInDest)
      s.tree.WriteFile("dest/old.gif", c.sameAsTwin ? "GIF89a the pictureba" : "GIF89a the pictureah");
    const auto trace = s.Run();
    const auto reads = ReadsPerFile(trace);
    EXPECT_EQ(reads.at("a.gif"), 1);
    EXPECT_EQ(reads.at("b.gif"), 1);
    // The twin: once in the index pass, once for the comparison.
    if (c.twinInDest) {
      EXPECT_EQ(reads.at("old.gif"), 1);
      EXPECT_EQ(reads.at(s.dest + "/old.gif"), 1);
      EXPECT_EQ(s.window.Count(Control::Label16), c.sameAsTwin ? 0 : 1);
      EXPECT_EQ(s.window.Count(Control::Label12), c.sameAsTwin ? 1 : 0);
    }
    EXPECT_EQ(test::SortedNames(s.dest).size(), static_cast<size_t>(c.copies));
    if (c.sameAsTwin) {
      EXPECT_FALSE(test::Exists(s.dest + "/a.gif"));
    } else {
      EXPECT_EQ(test::ReadFile(s.dest + "/a.gif"), "GIF89a the pictureba");
    }
    EXPECT_TRUE(s.window.messages.empty());
  }
}

// A file changed or removed between its fingerprint and its copy is the
// changed file it is: its copy is given up, as a copy of a file changing
// while it is read is.
TEST(ReadOnce, AFileChangedAfterItsFingerprintIsNotCopiedFromOldBytes) {
  struct Case {
    const char* scenario;
    std::function<void(const std::string& path)> change;
  };
  const Case cases[] = {
      {"rewritten", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }},
      {"removed", [](const std::string& p) { unlink(p.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Scene s;
    const std::string path = s.tree.WriteFile("src/a.gif", "GIF89a first version");
    s.window.onPaint = [&](int, Control what) {
      if (what == Control::Label10) c.change(path);
    };
    s.Run();
    EXPECT_EQ(s.window.Count(Control::Label10), 1);
    EXPECT_TRUE(test::SortedNames(s.dest).empty());
    EXPECT_EQ(s.engine.Report().failedCopies, 1u);
    EXPECT_TRUE(s.window.messages.empty());
  }
}

// Above the whole-read limit a file is read in pieces for each step: the
// twin found, compared and copied exactly as a file held whole would be.
TEST(ReadOnce, LargeFilesGoInBoundedPiecesWithTheSameResults) {
  const size_t size = 10000;
  std::string bytes = Pattern(size, 1);
  bytes[size - 2] = 'b';
  bytes[size - 1] = 'a';
  // The same fingerprint, other bytes.
  std::string otherEnd = bytes;
  otherEnd[size - 2] = 'a';
  otherEnd[size - 1] = 'h';
  struct Case {
    const char* scenario;
    std::string twin;  // in dest
    int duplicates, twins;
  };
  const Case cases[] = {
      {"the same bytes", bytes, 1, 0},
      {"a last byte of its own", otherEnd, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    for (bool pieces : {false, true}) {
      SCOPED_TRACE(pieces ? "in pieces" : "whole");
      Scene s;
      if (pieces) {
        s.engine.WholeReadLimit = 4096;
        s.engine.PieceBytes = 1000;
      }
      s.tree.WriteFile("src/big.gif", bytes);
      s.tree.WriteFile("dest/have.gif", c.twin);
      const auto trace = s.Run();
      EXPECT_EQ(s.window.Count(Control::Label12), c.duplicates);
      EXPECT_EQ(s.window.Count(Control::Label16), c.twins);
      EXPECT_TRUE(s.window.messages.empty());
      if (c.duplicates == 0) {
        EXPECT_EQ(test::ReadFile(s.dest + "/big.gif"), bytes);
      } else {
        EXPECT_FALSE(test::Exists(s.dest + "/big.gif"));
      }
      // Whole: one read. In pieces: ten for the fingerprint and ten for a
      // copy; the comparison reads both files piece by piece in step (its
      // twenty reads follow the twin's open, after the file's own).
      const auto reads = ReadsPerFile(trace);
      EXPECT_EQ(reads.at("big.gif"), pieces ? (c.duplicates == 0 ? 20 : 10) : 1);
      EXPECT_EQ(reads.at(s.dest + "/have.gif"), pieces ? 20 : 1);
    }
  }
}

TEST(ReadOnce, ALargeFileChangedWhileItIsCopiedInPiecesIsNotCopied) {
  Scene s;
  s.engine.WholeReadLimit = 4096;
  s.engine.PieceBytes = 1000;
  const std::string path = s.tree.WriteFile("src/big.gif", Pattern(10000, 2));
  s.window.checks[Control::CheckBox1] = false;
  bool changed = false;
  fault::Disarm disarm;
  fault::OnCall(Op::Write, [&](std::string_view) {
    if (changed) return;
    changed = true;
    // Its change time moves; a writer would wait for the copy's lease.
    chmod(path.c_str(), 0600);
  });
  s.engine.StartCopyRun();
  EXPECT_TRUE(changed);
  EXPECT_TRUE(test::SortedNames(s.dest).empty());
  EXPECT_EQ(s.engine.Report().failedCopies, 1u);
}

}  // namespace
}  // namespace qv
