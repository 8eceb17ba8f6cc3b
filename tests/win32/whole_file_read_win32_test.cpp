// The whole-file read in a 32-bit process: a file longer than any buffer of
// the process can be is a failure to get the memory, never a read of the
// length cut to its low 32 bits.

#include "platform/win32/windows_api.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/win32/wide_path.h"
#include "tests/support/win_tree.h"

namespace qv {
namespace {

using test::WinTree;

TEST(WholeFileRead, AFileBeyondTheAddressSpaceIsOutOfMemory) {
  if (sizeof(size_t) > 4) GTEST_SKIP() << "only a 32-bit process has lengths it cannot hold";
  WinTree tree;
  const std::wstring path = tree.WriteFile(L"big.bin", "");
  // 4 GiB and 16 bytes, a hole (no byte of it is written): cut to 32 bits,
  // its length would be 16.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end{};
  end.QuadPart = (int64_t{1} << 32) + 16;
  const bool sized = ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
  ::CloseHandle(h);
  ASSERT_TRUE(sized);
  try {
    fs::ReadWholeFile(win32::ToNarrow(path));
    ADD_FAILURE() << "the read gave a buffer";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::OutOfMemory) << e.what();
  }
}

}  // namespace
}  // namespace qv
