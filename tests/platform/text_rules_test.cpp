// The text rules under the names: extensions and file names by code page,
// case-blind equality, whole-number conversion, list lines, and the error
// box's text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"

namespace qv::text {
namespace {

struct ExtCase {
  CodePage cp;
  char separator;
  std::string name;
  std::string extension;
};

// Shift_JIS bytes used below: 0x83 0x5C is the katakana "so", whose second
// byte has the code of a backslash; 0x81 0x5B is the long-vowel mark, whose
// second byte has the code of '['.
const ExtCase kExtCases[] = {
    {CodePage::Utf8, '/', "photo.Jpg", ".Jpg"},
    {CodePage::Utf8, '/', "archive.tar.gz", ".gz"},
    {CodePage::Utf8, '/', "README", ""},
    {CodePage::Utf8, '/', "ends.", "."},
    {CodePage::Utf8, '/', ".hidden", ".hidden"},
    {CodePage::Utf8, '/', "", ""},
    {CodePage::Utf8, '/', "dir.d/file", ""},
    {CodePage::Utf8, '/', "dir/file.txt", ".txt"},
    // ':' is a byte of a name where '/' separates, and ends a drive name
    // where a backslash does.
    {CodePage::Utf8, '/', "a.b:c", ".b:c"},
    {CodePage::ShiftJis, '\\', "a.b:c", ""},
    {CodePage::Utf8, '/', "file.tar[1]", ".tar[1]"},
    {CodePage::Utf8, '/', "写真.ＪＰＧ", ".ＪＰＧ"},
    {CodePage::Utf8, '/', "ロゴ[1]ー.gif", ".gif"},
    // A last dot followed by a double-byte character whose second byte is
    // 0x5C keeps everything from the dot as its extension.
    {CodePage::ShiftJis, '\\', "a.\x83\x5C", ".\x83\x5C"},
    {CodePage::ShiftJis, '\\', "name.b\x83\x5C", ".b\x83\x5C"},
    // The same bytes read as single bytes end in a separator.
    {CodePage::Utf8, '\\', "a.\x83\x5C", ""},
    {CodePage::ShiftJis, '\\', "dir.d\\file", ""},
    {CodePage::ShiftJis, '\\', "C:\\dir\\photo.JPG", ".JPG"},
    {CodePage::ShiftJis, '\\', "C:file", ""},
    // A trail byte with the code of '.' is no dot.
    {CodePage::ShiftJis, '\\', "a.b\x81.", ".b\x81."},
    {CodePage::Utf8, '\\', "a.b\x81.", "."},
    // A trail byte with the code of '[' changes nothing for the extension.
    {CodePage::ShiftJis, '\\', "x\x81\x5B.gif", ".gif"},
    // A lead byte as the very last byte has no trail byte to hide.
    {CodePage::ShiftJis, '\\', "a.b\x83", ".b\x83"},
};

class ExtractFileExtTable : public ::testing::TestWithParam<ExtCase> {};

TEST_P(ExtractFileExtTable, GivesTheExtensionOfTheName) {
  const ExtCase& c = GetParam();
  EXPECT_EQ(ExtractFileExt(c.name, c.cp, c.separator), c.extension);
}

INSTANTIATE_TEST_SUITE_P(CodePages, ExtractFileExtTable, ::testing::ValuesIn(kExtCases));

TEST(ExtractFileExt, SystemFormUsesUtf8AndTheSlash) {
  EXPECT_EQ(SystemCodePage(), CodePage::Utf8);
  EXPECT_EQ(PathSeparator(), '/');
  EXPECT_EQ(ExtractFileExt("/a.d/photo.Jpg"), ".Jpg");
  EXPECT_EQ(ExtractFileExt("/a.d/photo"), "");
}

struct NameCase {
  CodePage cp;
  char separator;
  std::string path;
  std::string name;
  std::string folder;
};

const NameCase kNameCases[] = {
    {CodePage::Utf8, '/', "/a/b/c.txt", "c.txt", "/a/b/"},
    {CodePage::Utf8, '/', "c.txt", "c.txt", ""},
    {CodePage::Utf8, '/', "/a/b/", "", "/a/b/"},
    {CodePage::Utf8, '/', "/", "", "/"},
    {CodePage::Utf8, '/', "/写真/ロゴ.gif", "ロゴ.gif", "/写真/"},
    {CodePage::ShiftJis, '\\', "C:\\dir\\x.jpg", "x.jpg", "C:\\dir\\"},
    {CodePage::ShiftJis, '\\', "C:x.jpg", "x.jpg", "C:"},
    // A dropped "src/x:b.gif" is the file "x:b.gif" where '/' separates.
    {CodePage::Utf8, '/', "src/x:b.gif", "x:b.gif", "src/"},
    // The second byte 0x5C of a double-byte character is no separator.
    {CodePage::ShiftJis, '\\', "dir\\\x83\x5C.jpg", "\x83\x5C.jpg", "dir\\"},
    {CodePage::ShiftJis, '\\', "\x83\x5C\x83\x5C", "\x83\x5C\x83\x5C", ""},
    {CodePage::Utf8, '\\', "dir\\\x83\x5C.jpg", ".jpg", "dir\\\x83\\"},
};

class ExtractFileNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(ExtractFileNameTable, SplitsAtTheLastSeparatorOrDriveColon) {
  const NameCase& c = GetParam();
  EXPECT_EQ(ExtractFileName(c.path, c.cp, c.separator), c.name);
  EXPECT_EQ(ExtractFilePath(c.path, c.cp, c.separator), c.folder);
}

INSTANTIATE_TEST_SUITE_P(CodePages, ExtractFileNameTable, ::testing::ValuesIn(kNameCases));

TEST(FindLastOf, SkipsTrailBytesOnlyUnderTheDoubleByteCodePage) {
  // "ab" + long-vowel mark + ".gif": under Shift_JIS there is no '['.
  const std::string mark = "ab\x81\x5B.gif";
  EXPECT_EQ(FindLastOf(mark, "[", CodePage::ShiftJis), std::string::npos);
  EXPECT_EQ(FindLastOf(mark, "[", CodePage::Utf8), 3u);
  // A real '[' before the character is still found.
  const std::string both = "x[1]\x81\x5B.gif";
  EXPECT_EQ(FindLastOf(both, "[", CodePage::ShiftJis), 1u);
  EXPECT_EQ(FindLastOf(both, "[", CodePage::Utf8), 5u);
  // A trail byte with the code of '.' is passed over; the dot before counts.
  EXPECT_EQ(FindLastOf("a.b\x81.", ".", CodePage::ShiftJis), 1u);
  EXPECT_EQ(FindLastOf("", ".", CodePage::ShiftJis), std::string::npos);
}

TEST(IsLeadByte, FollowsTheShiftJisRanges) {
  for (int b = 0; b < 256; ++b) {
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    EXPECT_EQ(IsLeadByte(CodePage::ShiftJis, static_cast<unsigned char>(b)), lead) << b;
    EXPECT_FALSE(IsLeadByte(CodePage::Utf8, static_cast<unsigned char>(b))) << b;
  }
}

struct SameTextCase {
  std::string a;
  std::string b;
  bool equal;
};

const SameTextCase kSameTextCases[] = {
    {"", "", true},
    {".jpg", ".JPG", true},
    {".Jpg", ".jPG", true},
    {"azAZ", "AZaz", true},
    {".JPG", ".JPG ", false},
    {".JPG", ".JPE", false},
    {".JPEG", ".JPG", false},
    // Only the 26 ASCII letters fold: the bytes around them do not.
    {"@", "`", false},
    {"[", "{", false},
    {"^", "~", false},
    // Full-width letters, and accented ones, are compared exactly.
    {"ａ", "Ａ", false},
    {".ＪＰＧ", ".ｊｐｇ", false},
    {"é", "É", false},
    {"ＪＰＧ", "ＪＰＧ", true},
};

class SameTextTable : public ::testing::TestWithParam<SameTextCase> {};

TEST_P(SameTextTable, FoldsOnlyAsciiLetters) {
  const SameTextCase& c = GetParam();
  EXPECT_EQ(SameTextAsciiCaseBlind(c.a, c.b), c.equal);
  EXPECT_EQ(SameTextAsciiCaseBlind(c.b, c.a), c.equal);
}

INSTANTIATE_TEST_SUITE_P(Pairs, SameTextTable, ::testing::ValuesIn(kSameTextCases));

struct IntCase {
  std::string text;
  int32_t value;
};

const IntCase kGoodInts[] = {
    {"0", 0},
    {"18000", 18000},
    {"   18000", 18000},
    {"+5", 5},
    {"-5", -5},
    {" -5", -5},
    {"007", 7},
    {"-0", 0},
    {"00000000000000000000042", 42},
    {"$1F", 31},
    {"$1f", 31},
    {"0x1f", 31},
    {"0X1F", 31},
    {"-$10", -16},
    {"-0x10", -16},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"$7FFFFFFF", 2147483647},
    {"-$80000000", INT32_MIN},
};

class StrToIntGood : public ::testing::TestWithParam<IntCase> {};

TEST_P(StrToIntGood, ConvertsTheText) { EXPECT_EQ(StrToInt(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(Texts, StrToIntGood, ::testing::ValuesIn(kGoodInts));

const std::string kBadInts[] = {
    "",     " ",   "+",   "-",          "$",           "0x",        "12 ",
    "12a",  "1 2", "abc", "2147483648", "-2147483649", "$80000000", "99999999999999999999",
    "１２", "1.5", "--5", "+-5",        "$G",          "0x1g",      "5-",
};

class StrToIntBad : public ::testing::TestWithParam<std::string> {};

TEST_P(StrToIntBad, FailsWithTheConversionMessage) {
  const std::string& text = GetParam();
  try {
    StrToInt(text);
    FAIL() << "no error for '" << text << "'";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Convert);
    EXPECT_EQ(e.message(), "'" + text + "' は整数ではありません");
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, StrToIntBad, ::testing::ValuesIn(kBadInts));

TEST(StrToInt, EmptyTextGivesTheExactMessage) {
  try {
    StrToInt("");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "'' は整数ではありません");
  }
}

struct LinesCase {
  std::string text;
  std::vector<std::string> lines;
};

const LinesCase kLinesCases[] = {
    {"", {}},
    {".JPG", {".JPG"}},
    {".JPG\n", {".JPG"}},
    {".JPG\n.GIF", {".JPG", ".GIF"}},
    {".JPG\r\n.GIF\r\n", {".JPG", ".GIF"}},
    {".JPG\r\n.GIF", {".JPG", ".GIF"}},
    {"\n", {""}},
    {"\r\n", {""}},
    {".JPG\n\n", {".JPG", ""}},
    {".JPG\n\n.GIF", {".JPG", "", ".GIF"}},
    {"\n\n\n", {"", "", ""}},
    {".JPG \n", {".JPG "}},
    {".A\n.B\r\n.C", {".A", ".B", ".C"}},
};

class SplitLinesTable : public ::testing::TestWithParam<LinesCase> {};

TEST_P(SplitLinesTable, CountsLinesAsTheListDoes) {
  EXPECT_EQ(SplitLines(GetParam().text), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Texts, SplitLinesTable, ::testing::ValuesIn(kLinesCases));

struct BoxCase {
  std::string message;
  std::string shown;
};

const BoxCase kBoxCases[] = {
    {"", ""},
    {"abc", "abc."},
    {"abc.", "abc."},
    {"abc!", "abc!"},
    {"a-", "a-"},
    {"a/", "a/."},
    {"ファイル x.jpg は開けません", "ファイル x.jpg は開けません."},
    {"'x' は整数ではありません", "'x' は整数ではありません."},
    {"コピーを終了しました。", "コピーを終了しました。."},
};

class ErrorBoxTextTable : public ::testing::TestWithParam<BoxCase> {};

TEST_P(ErrorBoxTextTable, AppendsADotAfterCharactersThatSortAfterIt) {
  EXPECT_EQ(ErrorBoxText(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Messages, ErrorBoxTextTable, ::testing::ValuesIn(kBoxCases));

TEST(ErrorTexts, FileStreamFailuresCarryTheirExactTexts) {
  EXPECT_EQ(Error::FileOpen("a.jpg").message(), "ファイル a.jpg は開けません");
  EXPECT_EQ(Error::FileOpen("a.jpg").kind(), Error::Kind::FileOpen);
  EXPECT_EQ(Error::ReadShort().message(), "ストリームからの読み込みエラー");
  EXPECT_EQ(Error::ReadShort().kind(), Error::Kind::Read);
}

}  // namespace
}  // namespace qv::text
