// The design values that both windows draw, and the rules beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/default_extensions.h"
#include "engine/headless_window.h"
#include "ui/design/design.h"

namespace qv::ui::design {
namespace {

// The size is asserted first, so that a longer or shorter list stops the test before it is indexed
// past its end. Since the 29 expected names all differ, matching them in order also shows no name
// repeats.
TEST(Form1Design, TwentyNineControlsInDeclarationOrderWithUniqueNames) {
  const char* const order[] = {
      "Edit1",   "Button1", "Memo1",   "Label2",    "Memo2",  "Label3",  "Label4",    "CheckBox1",
      "Edit2",   "Button2", "Label1",  "CheckBox2", "Label5", "Edit3",   "CheckBox3", "DateTimePicker1",
      "Label6",  "Label7",  "Label8",  "Button3",   "Label9", "Label10", "Label11",   "Button4",
      "Label12", "Label13", "Label14", "Label15",   "Label16"};
  const auto& controls = Form1Controls();
  ASSERT_EQ(controls.size(), std::size(order));
  for (size_t i = 0; i < controls.size(); ++i) EXPECT_STREQ(controls[i].name, order[i]) << i;
}

// Only the 13 controls in this list take part in the tab order, and every control of the Label
// kind must carry tabOrder -1.
TEST(Form1Design, TabOrderVisitsTheFocusableControlsAsDesigned) {
  const std::vector<std::string> expected = {
      "Edit1",     "Button1", "Memo1",     "Memo2",           "CheckBox1", "Edit2",  "Button2",
      "CheckBox2", "Edit3",   "CheckBox3", "DateTimePicker1", "Button3",   "Button4"};
  EXPECT_EQ(Form1TabOrder(), expected);
  for (const ControlDesign& c : Form1Controls()) {
    if (c.kind == Kind::Label) {
      EXPECT_EQ(c.tabOrder, -1) << c.name;
    }
  }
}

TEST(Form1Design, StatesAndPlacesOfTheRunSettings) {
  struct Case {
    const char* name;
    Rect rect;
    bool enabled, checked;
  } cases[] = {
      {"Button3", {312, 128, 105, 25}, true, false},
      {"Button4", {440, 128, 49, 25}, false, false},
      {"CheckBox1", {208, 176, 233, 17}, true, true},
      {"CheckBox2", {208, 200, 241, 17}, true, false},
      {"Edit3", {448, 200, 65, 20}, false, false},
      {"DateTimePicker1", {448, 224, 113, 20}, false, false},
  };
  // Each rect is compared field by field as left, top, width and height. Edit3, DateTimePicker1
  // and Button4 are expected to start disabled, and of the two check boxes here only CheckBox1
  // starts ticked.
  for (const Case& c : cases) {
    const ControlDesign& d = Form1Control(c.name);
    EXPECT_EQ(d.rect.left, c.rect.left) << c.name;
    EXPECT_EQ(d.rect.top, c.rect.top) << c.name;
    EXPECT_EQ(d.rect.width, c.rect.width) << c.name;
    EXPECT_EQ(d.rect.height, c.rect.height) << c.name;
    EXPECT_EQ(d.enabled, c.enabled) << c.name;
    EXPECT_EQ(d.checked, c.checked) << c.name;
  }
  EXPECT_EQ(Form1Control("Edit3").caption, "18000");
  // A name that is not in the design throws std::out_of_range instead of giving a default control.
  EXPECT_THROW(Form1Control("Edit4"), std::out_of_range);
}

TEST(Form1Design, TheExtensionListHoldsTheDesignLinesThenTodaysFormatsInOrder) {
  const std::string& text = Form1Control("Memo1").caption;
  // The first 25 lines run up to ".AVI", and the 15 from ".PNG" follow. The lines are joined by
  // single breaks with none after ".7Z", so an added trailing break would fail.
  const std::string expected =
      ".JPG\n.JPEG\n.BMP\n.GIF\n.GIFF\n.TIF\n.TIFF\n.AIF\n.AIFF\n.WAV\n.WAVE\n.MID\n.MIDI\n"
      ".ICO\n.MP2\n.MP3\n.LZH\n.ZIP\n.CAB\n.RAR\n.PDF\n.RA\n.RAM\n.MOV\n.AVI\n"
      ".PNG\n.WEBP\n.AVIF\n.SVG\n.MP4\n.M4V\n.WEBM\n.OGV\n.OGG\n.OGA\n.OPUS\n.M4A\n.AAC\n"
      ".FLAC\n.7Z";
  EXPECT_EQ(text, expected);
}

TEST(Form1Design, TheWindowListAndTheCommandLineDefaultAreOneList) {
  std::string joined;
  // The break goes only between items, so the joined text has no break at its end, like Memo1's
  // caption.
  for (const std::string& e : qv::DefaultExtensions()) joined += (joined.empty() ? "" : "\n") + e;
  EXPECT_EQ(Form1Control("Memo1").caption, joined);
  // The design's caption and the in-memory window's memo1 both have to equal DefaultExtensions, so
  // a change to that list shows in both windows at once.
  EXPECT_EQ(qv::HeadlessWindow().memo1, qv::DefaultExtensions());
}

// The in-memory window of the command line and the tests starts where the
// windows' controls start: the same size, ticks, date, captions and button
// states as the design gives them.
TEST(Form1Design, TheInMemoryWindowStartsInTheDesignsStates) {
  qv::HeadlessWindow window;
  EXPECT_EQ(window.Text(qv::Control::Edit3), Form1Control("Edit3").caption);
  const struct {
    qv::Control control;
    const char* name;
  } boxes[] = {{qv::Control::CheckBox1, "CheckBox1"},
               {qv::Control::CheckBox2, "CheckBox2"},
               {qv::Control::CheckBox3, "CheckBox3"}};
  for (const auto& b : boxes)
    EXPECT_EQ(window.Checked(b.control), Form1Control(b.name).checked) << b.name;
  const struct {
    qv::Control control;
    const char* name;
  } labels[] = {{qv::Control::Label9, "Label9"},   {qv::Control::Label10, "Label10"},
                {qv::Control::Label11, "Label11"}, {qv::Control::Label12, "Label12"},
                {qv::Control::Label13, "Label13"}, {qv::Control::Label14, "Label14"},
                {qv::Control::Label16, "Label16"}};
  for (const auto& l : labels)
    EXPECT_EQ(window.Caption(l.control), Form1Control(l.name).caption) << l.name;
  EXPECT_EQ(window.enabled[qv::Control::Button3], Form1Control("Button3").enabled);
  EXPECT_EQ(window.enabled[qv::Control::Button4], Form1Control("Button4").enabled);
  const qv::DateTime d = window.Date(qv::Control::DateTimePicker1);
  const qv::DateTime expected{1999, 11, 21, 12, 29, 59};
  // The window's date and kPickerDate are each checked against 1999-11-21 12:29:59.
  for (const qv::DateTime& t : {d, kPickerDate}) {
    EXPECT_EQ(t.year, expected.year);
    EXPECT_EQ(t.month, expected.month);
    EXPECT_EQ(t.day, expected.day);
    EXPECT_EQ(t.hour, expected.hour);
    EXPECT_EQ(t.minute, expected.minute);
    EXPECT_EQ(t.second, expected.second);
  }
}

// DateSuffix puts a space before the date, then a four-digit year, with month and day padded to
// two digits: 2000, 1, 5 gives " 2000-01-05".
TEST(Form1Design, CaptionAndDateSuffix) {
  EXPECT_EQ(Form1Title(), "Quorvex VER0.4   [Nov 27 1999]");
  EXPECT_EQ(DateSuffix(2000, 1, 5), " 2000-01-05");
  EXPECT_EQ(DateSuffix(1999, 11, 27), " 1999-11-27");
}

// The title is the file name after the last separator, either kind, cut at its first dot, with its
// first letter kept and the rest lowered. "QUORVEX.EXE" gives "Quorvex", and "quorvex" stays
// lower-case. The dot in the folder "a.b" does not count. "X", with no separator or dot, is
// returned whole.
TEST(ApplicationTitleRule, FileNameUpToTheFirstDotWithLaterLettersLowered) {
  struct Case {
    const char* path;
    const char* title;
  } cases[] = {
      {"C:\\Program Files\\QUORVEX.EXE", "Quorvex"},
      {"/usr/bin/quorvex", "quorvex"},
      {"Z:\\a.b\\QuorVEX.tar.exe", "Quorvex"},
      {"X", "X"},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplicationTitle(c.path), c.title) << c.path;
}

// The first flag alone decides the source: true gives the fixed Windows path, and false gives the
// cache argument. The second flag alone decides the destination: true gives kDesignDesktop, and
// false gives the desktop argument. kDestinationFolderName is then joined on with no doubled
// separator, so "/" gives "/" plus the name.
TEST(FolderDefaultsRule, DesignFoldersWhereTheyExistAnaloguesOtherwise) {
  const std::string name = kDestinationFolderName;
  auto d = ChooseFolderDefaults(true, true, "C:\\cache", "C:\\desk", '\\');
  EXPECT_EQ(d.source, "C:\\Windows\\Temporary Internet Files");
  EXPECT_EQ(d.destination, std::string(kDesignDesktop) + "\\" + name);
  d = ChooseFolderDefaults(false, false, "C:\\users\\u\\INetCache", "C:\\users\\u\\Desktop\\", '\\');
  EXPECT_EQ(d.source, "C:\\users\\u\\INetCache");
  EXPECT_EQ(d.destination, "C:\\users\\u\\Desktop\\" + name);
  d = ChooseFolderDefaults(false, false, "/home/u/.cache", "/", '/');
  EXPECT_EQ(d.destination, "/" + name);
  d = ChooseFolderDefaults(true, false, "x", "/home/u/Desktop", '/');
  EXPECT_EQ(d.source, "C:\\Windows\\Temporary Internet Files");
  EXPECT_EQ(d.destination, "/home/u/Desktop/" + name);
}

TEST(HomeFolderRule, ALeadingTildeAndSeparatorMeanTheHomeFolder) {
  struct Case {
    const char* text;
    const char* home;
    const char* separators;
    const char* path;
  } cases[] = {
      {"~/Desktop/kept", "/home/u", "/", "/home/u/Desktop/kept"},
      {"~", "/home/u", "/", "/home/u"},
      {"~/", "/home/u/", "/", "/home/u/"},
      {"~/x", "/", "/", "/x"},
      {"~user/x", "/home/u", "/", "~user/x"},
      {"a/~/x", "/home/u", "/", "a/~/x"},
      {"/tmp/~", "/home/u", "/", "/tmp/~"},
      {"", "/home/u", "/", ""},
      {"~/x", "", "/", "~/x"},
      {"~\\Desktop", "C:\\Users\\u", "\\/", "C:\\Users\\u\\Desktop"},
      {"~/Desktop", "C:\\Users\\u", "\\/", "C:\\Users\\u/Desktop"},
      {"~\\x", "/home/u", "/", "~\\x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExpandHomeFolder(c.text, c.home, c.separators), c.path) << c.text << " " << c.home;
}

}  // namespace
}  // namespace qv::ui::design
