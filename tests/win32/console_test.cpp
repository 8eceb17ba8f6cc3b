// The live progress line on a real console: the suite runs on a console
// (under Wine, one that a terminal gives it; see CMakeLists.txt), points
// the standard output at the console's screen buffer (CONOUT$), and reads
// back what the console shows (ReadConsoleOutputCharacterW), so that the
// redraw is checked on the console's own buffer rather than on the calls
// made.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

namespace qv {
namespace {

class OnAConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    savedOut_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
    out_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(out_, INVALID_HANDLE_VALUE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, out_);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(out_, &info))
        << "error " << ::GetLastError() << ", window " << ::GetConsoleWindow();
    width_ = info.dwSize.X;
  }
  void TearDown() override {
    ::SetStdHandle(STD_OUTPUT_HANDLE, savedOut_);
    if (out_ != INVALID_HANDLE_VALUE) ::CloseHandle(out_);
  }

  // The cursor's row as the console shows it, trailing blanks dropped.
  std::wstring CursorRow() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    EXPECT_TRUE(::GetConsoleScreenBufferInfo(out_, &info));
    std::wstring row(static_cast<size_t>(info.dwSize.X), L' ');
    DWORD got = 0;
    EXPECT_TRUE(::ReadConsoleOutputCharacterW(out_, row.data(), static_cast<DWORD>(row.size()),
                                              COORD{0, info.dwCursorPosition.Y}, &got));
    row.resize(got);
    while (!row.empty() && row.back() == L' ') row.pop_back();
    return row;
  }
  SHORT CursorY() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(out_, &info);
    return info.dwCursorPosition.Y;
  }

  HANDLE savedOut_ = nullptr;
  HANDLE out_ = INVALID_HANDLE_VALUE;
  SHORT width_ = 0;
};

TEST_F(OnAConsole, TheLiveLineReplacesTheLastOneInPlace) {
  ASSERT_TRUE(console::IsTerminal(console::Stream::Out));
  console::Write(console::Stream::Out, "before\n");
  const SHORT row = CursorY();
  console::ShowLiveLine(console::Stream::Out, "12 files, 3 copied: C:\\photos\\long-name.jpg");
  EXPECT_EQ(CursorRow(), L"12 files, 3 copied: C:\\photos\\long-name.jpg");
  // A shorter line leaves nothing of the longer one behind.
  console::ShowLiveLine(console::Stream::Out, "13 files");
  EXPECT_EQ(CursorRow(), L"13 files");
  EXPECT_EQ(CursorY(), row) << "the live line moved to another row";
  // Japanese in code page 932 shows as itself, whatever the console's code
  // page.
  console::ShowLiveLine(console::Stream::Out, "\x95\x5C.jpg");  // 表.jpg
  EXPECT_EQ(CursorRow(), L"\u8868.jpg");
  // An empty text takes the line away.
  console::ShowLiveLine(console::Stream::Out, "");
  EXPECT_EQ(CursorRow(), L"");
  EXPECT_EQ(CursorY(), row);
}

TEST_F(OnAConsole, ALineWiderThanTheWindowIsCutAndNeverWraps) {
  ASSERT_GT(width_, 10);
  const SHORT row = CursorY();
  console::ShowLiveLine(console::Stream::Out, std::string(static_cast<size_t>(width_) * 2, 'x'));
  EXPECT_EQ(CursorY(), row) << "the line wrapped";
  EXPECT_EQ(CursorRow(), std::wstring(static_cast<size_t>(width_) - 1, L'x'));
  // Full-width characters take two columns each.
  std::string wide;
  for (int i = 0; i < width_; ++i) wide += "\x95\x5C";
  console::ShowLiveLine(console::Stream::Out, wide);
  EXPECT_EQ(CursorY(), row) << "the line of full-width characters wrapped";
  const std::wstring shown = CursorRow();
  EXPECT_EQ(shown.find_first_not_of(L'\u8868'), std::wstring::npos);
  EXPECT_GT(shown.size(), 0u);
}

}  // namespace
}  // namespace qv
