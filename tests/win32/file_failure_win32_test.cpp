// The Win32 layer's own handles and what its files remember of their last
// failure, on the real system (under Wine in the test lane): the system's
// codes of GetLastError, the fault seam's errno given as the Windows code
// of the same meaning, and saved folders that hold their own path.

#include "platform/win32/windows_api.h"
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/handle.h"
#include "platform/win32/wide_path.h"
#include "tests/support/win_tree.h"

namespace qv {
namespace {

using fs::Failure;
using fs::Step;
using test::WinTree;

TEST(OwnedHandleWin32, ClosesTheKernelHandleOnceAndNeverOneGivenUp) {
  WinTree tree;
  const std::wstring path = tree.WriteFile(L"a.bin", "abc");
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fs::NoNativeHandle(), INVALID_HANDLE_VALUE);
  DWORD flags = 0;
  {
    fs::OwnedHandle first(h);
    fs::OwnedHandle second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), h);
    EXPECT_TRUE(::GetHandleInformation(h, &flags));
    EXPECT_EQ(second.Release(), h);
  }
  // Given up, it is still open; an owner closes it when it goes.
  EXPECT_TRUE(::GetHandleInformation(h, &flags));
  { fs::OwnedHandle last(h); }
  EXPECT_FALSE(::GetHandleInformation(h, &flags));
}

// Saved folders hold their own paths: any number of them, moved about and
// restored in any order, names with no form in the code page included.
TEST(SavedFolderWin32, EachSavedFolderRestoresItsOwnFolder) {
  WinTree tree;
  const std::vector<std::wstring> folders = {L"表", L"caf\u00E9\uAC00", L"plain"};
  for (const std::wstring& f : folders) tree.MakeDir(f);
  auto home = fs::SavedFolder::Capture();
  ASSERT_TRUE(home);
  std::vector<fs::SavedFolder> saved;
  for (const std::wstring& f : folders) {
    ASSERT_TRUE(fs::SetCurrentDirectory(win32::ToNarrow(tree.Path(f))));
    auto s = fs::SavedFolder::Capture();
    ASSERT_TRUE(s);
    saved.push_back(std::move(*s));
  }
  for (size_t i = folders.size(); i-- > 0;) {
    SCOPED_TRACE(win32::ToNarrow(folders[i]));
    ASSERT_TRUE(saved[i].Restore());
    EXPECT_EQ(fs::GetCurrentDirectory(), win32::ToNarrow(tree.Path(folders[i])));
  }
  ASSERT_TRUE(home->Restore());
}

TEST(FileFailureWin32, AnOpenThatFailsKeepsTheSystemsCode) {
  WinTree tree;
  const std::string present = win32::ToNarrow(tree.WriteFile(L"表.jpg", "abc"));
  fs::File missing = fs::File::Open(tree.NarrowRoot() + "\\missing.jpg", fs::File::Mode::ReadExisting);
  ASSERT_FALSE(missing.valid());
  EXPECT_EQ(missing.LastFailure(), (Failure{Step::Open, ERROR_FILE_NOT_FOUND}));
  fs::File held = fs::File::Open(present, fs::File::Mode::ReadExisting);
  ASSERT_TRUE(held.valid());
  fs::File again = fs::File::Open(present, fs::File::Mode::ReadExisting);
  ASSERT_FALSE(again.valid());
  EXPECT_EQ(again.LastFailure(), (Failure{Step::Open, ERROR_SHARING_VIOLATION}));
  EXPECT_FALSE(fs::SystemErrorText(ERROR_SHARING_VIOLATION).empty());
  EXPECT_EQ(fs::SystemErrorText(0), "");
}

TEST(FileFailureWin32, AReadCutShortIsAReadWithoutACode) {
  WinTree tree;
  const std::string path = win32::ToNarrow(tree.WriteFile(L"a.bin", "abc"));
  fs::File f = fs::File::Open(path, fs::File::Mode::ReadExisting);
  ASSERT_TRUE(f.valid());
  char buffer[10];
  EXPECT_FALSE(f.ReadExact(buffer, sizeof buffer));
  EXPECT_EQ(f.LastFailure(), (Failure{Step::Read, 0}));
}

// The seam's errno is given as the Windows code of the same meaning, so
// that the code is always the system's kind.
TEST(FileFailureWin32, EachStepThatTheSeamFailsIsRecordedWithTheWindowsCode) {
  WinTree tree;
  const std::string source = win32::ToNarrow(tree.WriteFile(L"a.bin", std::string(1000, 'x')));
  auto folder = fs::Folder::Open(tree.NarrowRoot());
  ASSERT_TRUE(folder);
  fault::Disarm disarm;
  {
    fault::Arm(fault::Op::OpenWrite, 1, ENOSPC);
    fs::PendingFile p = fs::PendingFile::Create(*folder);
    ASSERT_FALSE(p.valid());
    EXPECT_EQ(p.LastFailure(), (Failure{Step::Create, ERROR_DISK_FULL}));
    // An armed failure stays armed for the n-th call after every later Arm.
    fault::Reset();
  }
  {
    fs::File f = fs::File::Open(source, fs::File::Mode::ReadExisting);
    ASSERT_TRUE(f.valid());
    fs::PendingFile p = fs::PendingFile::Create(*folder);
    ASSERT_TRUE(p.valid());
    fault::Arm(fault::Op::Read, 1, EIO);
    EXPECT_FALSE(p.CopyFrom(f, 1000));
    EXPECT_EQ(f.LastFailure(), (Failure{Step::Read, ERROR_GEN_FAILURE}));
    EXPECT_FALSE(p.LastFailure());
    fault::Reset();
    fault::Arm(fault::Op::Write, 1, ENOSPC);
    EXPECT_FALSE(p.WriteExact("abc", 3));
    EXPECT_EQ(p.LastFailure(), (Failure{Step::Write, ERROR_DISK_FULL}));
    fault::Reset();
    fault::Arm(fault::Op::SetTimes, 1, EACCES);
    EXPECT_FALSE(p.SetTimes({}, {}, {}));
    EXPECT_EQ(p.LastFailure(), (Failure{Step::Times, ERROR_ACCESS_DENIED}));
    fault::Reset();
  }
  {
    tree.WriteFile(L"taken.bin", "mine");
    fs::PendingFile p = fs::PendingFile::Create(*folder);
    ASSERT_TRUE(p.valid());
    EXPECT_EQ(p.Place("taken.bin"), fs::PendingFile::Placed::NameTaken);
    EXPECT_EQ(p.LastFailure().step, Step::Place);
    EXPECT_TRUE(p.LastFailure().code == ERROR_ALREADY_EXISTS ||
                p.LastFailure().code == ERROR_FILE_EXISTS)
        << p.LastFailure().code;
  }
}

}  // namespace
}  // namespace qv
