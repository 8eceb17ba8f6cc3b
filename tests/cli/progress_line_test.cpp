// The progress line's text rules: columns, cuts at character boundaries,
// the folder's end, and the line within the terminal's width.

#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::cli {
namespace {

using text::CodePage;

// Each row pairs a text and its code page with the columns it should take. Kana, kanji and
// full-width letters count two each, half-width kana one, and a combining accent none, so "e" plus
// the accent is 1. Bytes that are not UTF-8, and a sequence cut short, count one column per byte:
// "a\xE3\x82" gives 3. "\xFF\xFE" is closed before "a" because a hex escape would otherwise take
// the "a" as a further digit.
TEST(ProgressLineColumns, WideCharactersTakeTwoAndCombiningMarksNone) {
  struct Case {
    const char* scenario;
    std::string text;
    CodePage cp;
    size_t columns;
  } cases[] = {
      {"ASCII", "cache2/entries", CodePage::Utf8, 14},
      {"kana and kanji", "キャッシュ内容", CodePage::Utf8, 14},
      {"half-width kana", "ﾃﾞｽｸﾄｯﾌﾟ", CodePage::Utf8, 8},
      {"full-width letters", "ＩＥ", CodePage::Utf8, 4},
      {"a combining accent", "e\xCC\x81", CodePage::Utf8, 1},
      {"bytes that are no UTF-8",
       "\xFF\xFE"
       "a",
       CodePage::Utf8, 3},
      {"a sequence cut short", "a\xE3\x82", CodePage::Utf8, 3},
      {"Shift_JIS double-byte", "\x83\x4C\x83\x83", CodePage::ShiftJis, 4},
      {"Shift_JIS half-width kana", "\xC3\xDE", CodePage::ShiftJis, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayColumns(c.text, c.cp), c.columns) << c.scenario;
}

// HeadThatFits keeps the longest start within the columns. TailThatFits keeps the end behind a
// "..." that uses three of the columns. "abcdefgh" at 6 gives "...fgh", 3 plus 3. "ああああ" at 5
// keeps two wide characters (4) in the head, since a third would make 6, and "...あ" (3 plus 2) in
// the tail. Below three columns the mark itself is cut, as ".." at 2, and at 0 both are empty.
TEST(ProgressLineCuts, NoCutFallsInsideACharacter) {
  struct Case {
    const char* scenario;
    std::string text;
    CodePage cp;
    size_t columns;
    std::string head, tail;
  } cases[] = {
      {"fits whole", "abc", CodePage::Utf8, 3, "abc", "abc"},
      {"ASCII", "abcdefgh", CodePage::Utf8, 6, "abcdef", "...fgh"},
      {"a wide character does not fit in one column", "ああああ", CodePage::Utf8, 5, "ああ", "...あ"},
      {"UTF-8 of three bytes", "/home/u/ダウンロード", CodePage::Utf8, 9, "/home/u/", "...ロード"},
      {"Shift_JIS pairs stay whole", "ab\x83\x4C\x83\x83", CodePage::ShiftJis, 5, "ab\x83\x4C",
       "...\x83\x83"},
      {"a Shift_JIS trail byte that looks like a separator", "\x83\x5C\x83\x5C", CodePage::ShiftJis, 3,
       "\x83\x5C", "..."},
      {"narrower than the mark", "abcdef", CodePage::Utf8, 2, "ab", ".."},
      {"nothing", "abc", CodePage::Utf8, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    EXPECT_EQ(HeadThatFits(c.text, c.columns, c.cp), c.head);
    EXPECT_EQ(TailThatFits(c.text, c.columns, c.cp), c.tail);
    // The tail's width is measured again, so the mark and the kept end must fit together, not only
    // match the expected bytes.
    EXPECT_LE(DisplayColumns(TailThatFits(c.text, c.columns, c.cp), c.cp), c.columns);
  }
}

// Below 1000 the count is printed in whole bytes, and above that in kB, MB, GB up to EB, with one
// decimal. Rounding can carry into the next unit: 999949 is "999.9 kB", but 999950 would round to
// 1000.0 kB and must read "1.0 MB". UINT64_MAX, about 1.8e19, gives "18.4 EB".
TEST(ProgressLineBytes, CountsInPowersOfAThousand) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 kB"},
      {1500, "1.5 kB"},
      {999949, "999.9 kB"},
      {999950, "1.0 MB"},
      {12345678, "12.3 MB"},
      {4000000000ull, "4.0 GB"},
      {UINT64_MAX, "18.4 EB"},
  };
  for (const Case& c : cases) EXPECT_EQ(ByteCount(c.bytes), c.text) << c.bytes;
}

// Fixed figures for the layout tests. 812.4 files per second is expected to show as "812", and
// 12345678 bytes as "12.3 MB", the same text ByteCount gives.
ProgressFigures Figures(const std::string& folder) {
  ProgressFigures f;
  f.folder = folder;
  f.examined = "12345";
  f.copied = "678";
  f.duplicates = "9";
  f.indexed = "10";
  f.renamed = "11";
  f.twins = "0";
  f.filesPerSecond = 812.4;
  f.bytesCopied = 12345678;
  return f;
}

// Each width picks a layout. At 200 the labels are full and the whole folder follows. At 79 the
// labels are short ("ex", "cp") and the folder's end follows "...". At 59 the folder is dropped,
// so the line ends at "812/s". At 30 the short figures are themselves cut. The empty end at 30
// matches any line.
TEST(ProgressLineLayout, TheLineFitsTheWidthAndEndsWithTheFoldersEnd) {
  const std::string folder = "/home/user/.cache/mozilla/firefox/abcd1234.default-release/cache2/entries";
  struct Case {
    const char* scenario;
    size_t columns;
    std::string starts, ends;
  } cases[] = {
      {"a wide terminal shows everything", 200,
       "examined 12345  copied 678 (12.3 MB)  duplicates 9  indexed 10  renamed 11  twins 0  "
       "812 files/s  /home/",
       "cache2/entries"},
      {"80 columns shorten the labels and keep the folder's end", 79,
       "12345 ex 678 cp 12.3 MB 9 dup 10 idx 11 ren 0 tw 812/s  ...", "/cache2/entries"},
      {"60 columns leave the folder out", 59, "12345 ex 678 cp 12.3 MB 9 dup 10 idx 11 ren 0 tw 812/s",
       "812/s"},
      {"30 columns cut the figures", 30, "12345 ex 678 cp 12.3 MB 9 dup", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const std::string line = FormatProgressLine(Figures(folder), c.columns, CodePage::Utf8);
    EXPECT_LE(DisplayColumns(line, CodePage::Utf8), c.columns) << line;
    // rfind from position 0 can only match at the start, so this checks that the line begins with
    // the expected text.
    EXPECT_EQ(line.rfind(c.starts, 0), 0u) << line;
    EXPECT_TRUE(line.ends_with(c.ends)) << line;
  }
}

// True when every byte of the text belongs to a whole UTF-8 character.
bool WholeUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: below 0x80 one byte, top bits 110 two, 1110 three, 11110
    // four. Any other lead, such as a stray 10xxxxxx continuation, gives 0 and fails.
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // A sequence that runs past the end of the text means a character was cut.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(ProgressLineLayout, AJapaneseFolderIsCutBetweenCharactersWithinTheWidth) {
  const std::string folder = "/home/u/デスクトップ/★ＩＥキャッシュ内容★/とても長いフォルダの名前";
  int withFolder = 0;
  // All 141 widths from 20 to 160 are tried, so the cut falls at every offset, including inside
  // the three-byte characters.
  for (size_t columns = 20; columns <= 160; ++columns) {
    SCOPED_TRACE(columns);
    const std::string line = FormatProgressLine(Figures(folder), columns, CodePage::Utf8);
    EXPECT_LE(DisplayColumns(line, CodePage::Utf8), columns) << line;
    EXPECT_TRUE(WholeUtf8(line)) << line;
    // Where any of the folder is shown, it is its end.
    if (line.find("  /") != std::string::npos || line.find("  ...") != std::string::npos) {
      ++withFolder;
      EXPECT_TRUE(line.ends_with("の名前")) << line;
    }
  }
  // More than 80 widths must show part of the folder, so the end check cannot pass by the folder
  // being left out everywhere.
  EXPECT_GT(withFolder, 80);
}

}  // namespace
}  // namespace qv::cli
