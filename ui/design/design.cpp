/*
 * Builds the main window's control table and answers lookups on it by name and by tab order. It
 * also holds the string rules for the window title, the date suffix, the application title, and
 * the folders the path edits start with, including home-folder expansion. Form1Controls owns one
 * table, built by MakeForm1 on the first call. Form1Control and Form1TabOrder scan that table on
 * every call. The other functions read only their arguments and constant globals, so a toolkit may
 * call them in any order.
 */
#include "ui/design/design.h"

#include <cstdio>
#include <stdexcept>

#include "engine/control_defaults.h"
#include "engine/default_extensions.h"

namespace qv::ui::design {

namespace {

// u8 literals stay UTF-8 whatever the compiler's character set for plain
// literals is (the Windows build compiles those into code page 932).
const char* U(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// Fields left out of an entry keep ControlDesign's defaults, so a label without a tab order takes
// no focus.
std::vector<ControlDesign> MakeForm1() {
  // Joins the default extensions with '\n' and no trailing break: three extensions give two
  // breaks, and the memo shows exactly three lines.
  std::string extensions;
  for (const std::string& e : DefaultExtensions()) {
    if (!extensions.empty()) extensions += '\n';
    extensions += e;
  }
  using K = Kind;
  // name, kind, rect, caption, large font, tab order, enabled, checked, wrap
  return {
      {"Edit1", K::Edit, {104, 56, 417, 24}, kDesignSource, true, 0},
      {"Button1", K::Button, {520, 56, 41, 25}, U(u8"参照"), false, 1},
      {"Memo1", K::Memo, {8, 16, 73, 249}, extensions, false, 2, true, false, false},
      {"Label2", K::Label, {8, 0, 184, 16}, U(u8"対象ファイル(追加・削除可)"), true},
      {"Memo2", K::Memo, {88, 144, 73, 121}, "", false, 3, true, false, true},
      {"Label3", K::Label, {88, 128, 136, 16}, U(u8"スキップしたファイル"), true},
      {"Label4", K::Label, {104, 40, 58, 16}, U(u8"コピー元"), true},
      {"CheckBox1",
       K::CheckBox,
       {208, 176, 233, 17},
       U(u8"内容をチェックし同じモノはコピーしない"),
       false,
       4,
       true,
       kDefaultContentCheck},
      {"Edit2",
       K::Edit,
       {104, 96, 417, 24},
       U(u8"C:\\Windows\\ﾃﾞｽｸﾄｯﾌﾟ\\★ＩＥキャッシュ内容★"),
       true,
       5},
      {"Button2", K::Button, {520, 96, 41, 25}, U(u8"参照"), false, 6},
      {"Label1", K::Label, {104, 80, 58, 16}, U(u8"コピー先"), true},
      {"CheckBox2",
       K::CheckBox,
       {208, 200, 241, 17},
       U(u8"指定サイズ以下のファイルはコピーしない"),
       false,
       7,
       true,
       kDefaultSizeFilter},
      {"Label5", K::Label, {224, 248, 258, 12}, U(u8"ファイル名が重なった場合は自動的にリネームする")},
      {"Edit3", K::Edit, {448, 200, 65, 20}, kDefaultSizeText, false, 8, false},
      {"CheckBox3",
       K::CheckBox,
       {208, 224, 249, 17},
       U(u8"指定日付以前のファイルはコピーしない"),
       false,
       9,
       true,
       kDefaultDateFilter},
      {"DateTimePicker1", K::DatePicker, {448, 224, 113, 20}, "", false, 10, false},
      {"Label6", K::Label, {232, 0, 98, 12}, U(u8"制作：ＴＡＲＶＥＮＯ")},
      {"Label7", K::Label, {352, 0, 199, 12}, kHomePage},
      {"Label8", K::Label, {512, 208, 24, 12}, U(u8"ﾊﾞｲﾄ")},
      {"Button3",
       K::Button,
       {312, 128, 105, 25},
       U(u8"コピーを実行する"),
       false,
       11,
       kDefaultRunButtonEnabled},
      {"Label9", K::Label, {208, 43, 6, 12}, kDefaultCounterCaption},
      {"Label10", K::Label, {208, 82, 6, 12}, kDefaultCounterCaption},
      {"Label11", K::Label, {104, 29, 48, 12}, kDefaultStatusCaption},
      {"Button4", K::Button, {440, 128, 49, 25}, U(u8"中止"), false, 12, kDefaultStopButtonEnabled},
      {"Label12", K::Label, {448, 176, 6, 12}, kDefaultCounterCaption},
      {"Label13", K::Label, {504, 176, 6, 12}, kDefaultCounterCaption},
      {"Label14", K::Label, {504, 248, 6, 12}, kDefaultCounterCaption},
      {"Label15", K::Label, {180, 158, 249, 12}, U(u8"コピーには２０分～１時間程度の時間を要します。")},
      {"Label16", K::Label, {448, 160, 6, 12}, kDefaultCounterCaption},
  };
}

}  // namespace

const char* const kFontFace = U(u8"ＭＳ Ｐゴシック");
const char* const kForm1Caption = "Quorvex VER0.4";
const char* const kBuildDate = "Nov 27 1999";
const char* const kHomePage = "http://www.tarveno.example/";
const char* const kForm2Caption = U(u8"ディレクトリ選択");
const char* const kOkCaption = U(u8"ＯＫ");
const char* const kCancelCaption = U(u8"ＣＡＮＣＥＬ");
const char* const kDesignSource = "C:\\Windows\\Temporary Internet Files";
const char* const kDesignDesktop = U(u8"C:\\Windows\\ﾃﾞｽｸﾄｯﾌﾟ");
const char* const kDestinationFolderName = U(u8"★ＩＥキャッシュ内容★");

const std::vector<ControlDesign>& Form1Controls() {
  // A function-local static is built once, on the first call, and lives until exit, so references
  // into it stay valid.
  static const std::vector<ControlDesign> controls = MakeForm1();
  return controls;
}

// Linear scan; the first control with that name wins.
const ControlDesign& Form1Control(const std::string& name) {
  for (const ControlDesign& c : Form1Controls())
    if (name == c.name) return c;
  throw std::out_of_range("no control " + name);
}

std::vector<std::string> Form1TabOrder() {
  std::vector<std::string> order;
  // Tab orders are collected 0, 1, 2 and so on; the list ends at the first number that no control
  // carries, so the orders must have no gaps. Controls at -1 are never reached.
  for (int i = 0;; ++i) {
    bool found = false;
    for (const ControlDesign& c : Form1Controls())
      if (c.tabOrder == i) {
        order.push_back(c.name);
        found = true;
      }
    // Two controls with one tab order would both be added, in declaration order.
    if (!found) return order;
  }
}

std::string Form1Title() { return std::string(kForm1Caption) + "   [" + kBuildDate + "]"; }

std::string DateSuffix(int year, int month, int day) {
  char buffer[32];
  // Zero-padded fields: year 2001, month 3 and day 5 become " 2001-03-05".
  std::snprintf(buffer, sizeof buffer, " %04d-%02d-%02d", year, month, day);
  return buffer;
}

// For example, "C:\\tools\\MyApp.Setup.EXE" gives "MyApp.Setup.EXE", then "MyApp" at the first
// dot, then "Myapp".
std::string ApplicationTitle(const std::string& executablePath) {
  const size_t slash = executablePath.find_last_of("\\/");
  std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  // Starts at 1 so the first character keeps its case; bytes outside 'A' to 'Z', UTF-8 included,
  // stay as they are.
  for (size_t i = 1; i < name.size(); ++i)
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
  return name;
}

FolderDefaults ChooseFolderDefaults(bool designSourceExists, bool designDesktopExists,
                                    const std::string& cacheFolder, const std::string& desktopFolder,
                                    char separator) {
  FolderDefaults d;
  d.source = designSourceExists ? std::string(kDesignSource) : cacheFolder;
  if (designDesktopExists) {
    // This branch always joins with a backslash, whatever `separator` is, since the design paths
    // are Windows paths.
    d.destination = std::string(kDesignDesktop) + "\\" + kDestinationFolderName;
  } else {
    std::string base = desktopFolder;
    while (base.size() > 1 && base.back() == separator) base.pop_back();
    // An empty desktop, or one that now lacks a final separator, gets one: "" becomes "/" and
    // "/home/u/Desktop" becomes "/home/u/Desktop/".
    if (base.empty() || base.back() != separator) base += separator;
    d.destination = base + kDestinationFolderName;
  }
  return d;
}

std::string ExpandHomeFolder(const std::string& text, const std::string& home,
                             const std::string& separators) {
  if (home.empty() || text.empty() || text[0] != '~') return text;
  // "~user" or "~x" is left as written; only "~" alone or "~" followed by a separator is expanded.
  if (text.size() > 1 && separators.find(text[1]) == std::string::npos) return text;
  std::string base = home;
  // "~/x" under a home of "/" is "/x", not "//x".
  if (text.size() > 1 && base.size() > 1 && separators.find(base.back()) != std::string::npos)
    base.pop_back();
  // A home of "/" itself would give "//x", so the text after "~" is returned alone: "/x".
  if (text.size() > 1 && base.size() == 1 && separators.find(base[0]) != std::string::npos)
    return text.substr(1);
  return base + text.substr(1);
}

}  // namespace qv::ui::design
