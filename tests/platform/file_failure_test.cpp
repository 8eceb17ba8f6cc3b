// What the layer's files remember of their last failure: the step that
// failed and the system's code, for whoever reports a file that could not be
// copied. Real failures where they can be made deterministically, the fault
// seam (with the code that it is armed with) for the rest.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "tests/support/held_open.h"
#include "tests/support/temp_tree.h"

namespace qv {
namespace {

using fs::Failure;
using fs::Step;
using test::HeldOpen;
using test::TempTree;

class FileFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tree.MakeDir("d");
    source = tree.WriteFile("d/source.bin", std::string(10000, 'x'));
    folder = fs::Folder::Open(dir);
    ASSERT_TRUE(folder);
  }
  void TearDown() override { fault::Reset(); }

  TempTree tree;
  std::string dir;
  std::string source;
  std::optional<fs::Folder> folder;
};

TEST_F(FileFailure, NothingIsRecordedWhileNothingFails) {
  fs::File f = fs::File::Open(source, fs::File::Mode::ReadExisting);
  ASSERT_TRUE(f.valid());
  std::vector<char> buffer(10000);
  ASSERT_TRUE(f.ReadExact(buffer.data(), buffer.size()));
  ASSERT_TRUE(f.Unchanged());
  fs::PendingFile p = fs::PendingFile::Create(*folder);
  ASSERT_TRUE(p.valid());
  ASSERT_TRUE(p.WriteExact(buffer.data(), buffer.size()));
  ASSERT_EQ(p.Place("copy.bin"), fs::PendingFile::Placed::Done);
  EXPECT_FALSE(f.LastFailure());
  EXPECT_FALSE(p.LastFailure());
  EXPECT_EQ(f.LastFailure(), Failure{});
}

// A file that cannot be opened says why, and keeps saying so when moved.
TEST_F(FileFailure, AnOpenThatFailsKeepsTheSystemsCode) {
  struct Case {
    const char* what;
    std::string path;
    int code;
  };
  const std::vector<Case> cases = {
      {"missing", dir + "/missing.bin", ENOENT},
      {"a folder", dir, EISDIR},
      {"under a file", source + "/inside", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::File f = fs::File::Open(c.path, fs::File::Mode::ReadExisting);
    ASSERT_FALSE(f.valid());
    const fs::File moved(std::move(f));
    EXPECT_EQ(moved.LastFailure().step, Step::Open);
    // A folder opens for reading on some file systems and is refused as no
    // plain file after; either way the open is what failed.
    if (c.code != EISDIR) {
      EXPECT_EQ(moved.LastFailure().code, c.code);
    }
    EXPECT_NE(moved.LastFailure().code, 0);
  }
}

TEST_F(FileFailure, AnOpenRefusedByAnotherHolderNamesTheOpen) {
  HeldOpen other(source);
  ASSERT_TRUE(other.ok());
  fs::File f = fs::File::Open(source, fs::File::Mode::ReadExisting);
  ASSERT_FALSE(f.valid());
  EXPECT_EQ(f.LastFailure().step, Step::Open);
  EXPECT_NE(f.LastFailure().code, 0);
}

TEST_F(FileFailure, AReadCutShortIsAReadWithoutACode) {
  fs::File f = fs::File::Open(source, fs::File::Mode::ReadExisting);
  ASSERT_TRUE(f.valid());
  std::vector<char> buffer(20000);
  EXPECT_FALSE(f.ReadExact(buffer.data(), buffer.size()));
  EXPECT_EQ(f.LastFailure(), (Failure{Step::Read, 0}));
  // The open denies sharing: the first is let go before the second.
  f.Close();
  fs::File g = fs::File::Open(source, fs::File::Mode::ReadExisting);
  ASSERT_TRUE(g.valid());
  EXPECT_FALSE(g.ReadAt(9000, buffer.data(), 2000));
  EXPECT_EQ(g.LastFailure(), (Failure{Step::Read, 0}));
}

TEST_F(FileFailure, AFileThatChangesWhileOpenIsChangedWhileRead) {
  fs::File f = fs::File::Open(source, fs::File::Mode::ReadExisting);
  ASSERT_TRUE(f.valid());
  // A change of its last-write time, which no lease keeps out.
  const struct timespec ts[2] = {{UTIME_OMIT, UTIME_OMIT}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), ts, 0), 0);
  EXPECT_FALSE(f.Unchanged());
  EXPECT_EQ(f.LastFailure(), (Failure{Step::ChangedWhileRead, 0}));
}

// Each step that the seam fails is recorded as that step, with the code the
// seam was armed with.
TEST_F(FileFailure, EachStepThatFailsIsRecordedWithItsCode) {
  struct Case {
    const char* what;
    fault::Op op;
    int code;
    Step step;
    // Makes the failing call; false when it failed. `f` is an open source,
    // `p` a pending file in the folder.
    bool (*call)(fs::File& f, fs::PendingFile& p);
    // Whether the source (else the pending file) records it.
    bool onSource;
  };
  static char buffer[100];
  const std::vector<Case> cases = {
      {"read", fault::Op::Read, EIO, Step::Read,
       [](fs::File& f, fs::PendingFile&) { return f.ReadExact(buffer, sizeof buffer); }, true},
      {"read at", fault::Op::Read, EIO, Step::Read,
       [](fs::File& f, fs::PendingFile&) { return f.ReadAt(10, buffer, sizeof buffer); }, true},
      {"write", fault::Op::Write, ENOSPC, Step::Write,
       [](fs::File&, fs::PendingFile& p) { return p.WriteExact(buffer, sizeof buffer); }, false},
      {"copy, its read", fault::Op::Read, EIO, Step::Read,
       [](fs::File& f, fs::PendingFile& p) { return p.CopyFrom(f, 100); }, true},
      {"copy, its write", fault::Op::Write, EDQUOT, Step::Write,
       [](fs::File& f, fs::PendingFile& p) { return p.CopyFrom(f, 100); }, false},
      {"times set", fault::Op::SetTimes, EPERM, Step::Times,
       [](fs::File&, fs::PendingFile& p) { return p.SetTimes({}, {}, {}); }, false},
      {"place", fault::Op::Place, EACCES, Step::Place,
       [](fs::File&, fs::PendingFile& p) {
         return p.Place("copy.bin") == fs::PendingFile::Placed::Done;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::File f = fs::File::Open(source, fs::File::Mode::ReadExisting);
    ASSERT_TRUE(f.valid());
    fs::PendingFile p = fs::PendingFile::Create(*folder);
    ASSERT_TRUE(p.valid());
    fault::Arm(c.op, 1, c.code);
    EXPECT_FALSE(c.call(f, p));
    fault::Reset();
    const Failure expected{c.step, c.code};
    EXPECT_EQ(c.onSource ? f.LastFailure() : p.LastFailure(), expected);
    EXPECT_FALSE(c.onSource ? p.LastFailure() : f.LastFailure());
  }
}

TEST_F(FileFailure, APendingFileThatCannotBeMadeSaysWhy) {
  fault::Arm(fault::Op::OpenWrite, 1, EROFS);
  fs::PendingFile p = fs::PendingFile::Create(*folder);
  ASSERT_FALSE(p.valid());
  EXPECT_EQ(p.LastFailure(), (Failure{Step::Create, EROFS}));
}

// A name that is taken is a failure of the placing too, with the system's
// code, and the file can still be placed under another name.
TEST_F(FileFailure, ANameTakenIsRecordedAndTheNextPlaceGoesOn) {
  tree.WriteFile("d/taken.bin", "mine");
  fs::PendingFile p = fs::PendingFile::Create(*folder);
  ASSERT_TRUE(p.valid());
  ASSERT_TRUE(p.WriteExact("abc", 3));
  EXPECT_EQ(p.Place("taken.bin"), fs::PendingFile::Placed::NameTaken);
  EXPECT_EQ(p.LastFailure(), (Failure{Step::Place, EEXIST}));
  EXPECT_EQ(p.Place("free.bin"), fs::PendingFile::Placed::Done);
}

TEST(SystemErrorText, IsTheSystemsOwnWordsAndNothingForNoCode) {
  EXPECT_EQ(fs::SystemErrorText(0), "");
  for (const int code : {ENOENT, EACCES, ENOSPC, EIO})
    EXPECT_EQ(fs::SystemErrorText(code), std::strerror(code)) << code;
}

TEST(StepName, NamesEveryStep) {
  const std::vector<std::pair<Step, std::string>> names = {
      {Step::None, "none"},     {Step::Open, "open"},
      {Step::Read, "read"},     {Step::ChangedWhileRead, "changed-while-read"},
      {Step::Create, "create"}, {Step::Write, "write"},
      {Step::Place, "place"},   {Step::Times, "times"},
  };
  for (const auto& [step, name] : names) EXPECT_EQ(fs::StepName(step), name);
}

}  // namespace
}  // namespace qv
