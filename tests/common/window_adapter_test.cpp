// The engine's view of a window: what it keeps, when a caption reaches its
// label, how the skipped list grows, over a toolkit whose controls live in
// memory and which tells of every change of a text as the real ones do.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/common/window_adapter.h"

namespace qv::ui {
namespace {

class MemoryToolkit : public WindowToolkit {
 public:
  std::map<Control, std::string> edits{
      {Control::Edit1, "/src"}, {Control::Edit2, "/dst"}, {Control::Edit3, "18000"}};
  std::map<Control, bool> boxes{
      {Control::CheckBox1, true}, {Control::CheckBox2, false}, {Control::CheckBox3, true}};
  DateTime date{2001, 2, 3, 4, 5, 6};
  std::map<Control, std::string> memos{{Control::Memo1, ".JPG\n.PNG"}, {Control::Memo2, ""}};
  std::map<Control, std::string> labels{{Control::Label9, "0"},           {Control::Label10, "0"},
                                        {Control::Label11, "directries"}, {Control::Label12, "0"},
                                        {Control::Label13, "0"},          {Control::Label14, "0"},
                                        {Control::Label16, "0"}};
  std::map<Control, bool> buttons{{Control::Button3, true}, {Control::Button4, false}};
  bool running = false;
  // Every read of a control's text, and what was shown, in its order.
  int textReads = 0;
  std::vector<std::string> shown;
  // The adapter that is told of the memos' changes, as a toolkit's change
  // notifications tell it while the memo is being written.
  WindowAdapter* adapter = nullptr;

  std::string EditText(Control edit) override {
    ++textReads;
    return edits.at(edit);
  }
  bool BoxChecked(Control box) override { return boxes.at(box); }
  DateTime PickerDate() override { return date; }
  std::string MemoText(Control memo) override {
    ++textReads;
    return memos.at(memo);
  }
  bool LastMemoLineEmpty(Control memo) override {
    const std::string& text = memos.at(memo);
    return text.empty() || text.back() == '\n';
  }
  void AppendToMemo(Control memo, const std::string& line, bool breakBefore, bool breakAfter) override {
    memos.at(memo) += (breakBefore ? "\n" : "") + line + (breakAfter ? "\n" : "");
    if (adapter) adapter->TextChanged(memo);
  }
  void ClearMemo(Control memo) override {
    memos.at(memo).clear();
    if (adapter) adapter->TextChanged(memo);
  }
  std::string LabelCaption(Control label) override { return labels.at(label); }
  void ShowCaption(Control label, const std::string& caption) override {
    labels.at(label) = caption;
    shown.push_back("caption " + caption);
  }
  void EnableRunButton(Control button, bool enabled) override { buttons.at(button) = enabled; }
  bool RunUnderWay() override { return running; }
  void Paint() override { shown.push_back("paint"); }
  void ShowMessageBox(const std::string& text) override { shown.push_back("box " + text); }
};

// A pacing under which no label paint is due for an hour after a paint.
PaintPacing HourLong() { return PaintPacing(std::chrono::hours(1), std::chrono::hours(1)); }

TEST(WindowAdapter, TheControlsAreReadAsTheToolkitHasThem) {
  MemoryToolkit toolkit;
  WindowAdapter adapter(toolkit);
  EXPECT_EQ(adapter.Text(Control::Edit1), "/src");
  EXPECT_EQ(adapter.Text(Control::Edit3), "18000");
  EXPECT_TRUE(adapter.Checked(Control::CheckBox1));
  EXPECT_FALSE(adapter.Checked(Control::CheckBox2));
  const DateTime d = adapter.Date(Control::DateTimePicker1);
  EXPECT_EQ(d.year, 2001);
  EXPECT_EQ(d.second, 6);
  EXPECT_EQ(adapter.LineCount(Control::Memo1), 2);
  EXPECT_EQ(adapter.Line(Control::Memo1, 1), ".PNG");
  EXPECT_EQ(adapter.Caption(Control::Label11), "directries");
  adapter.SetEnabled(Control::Button4, true);
  EXPECT_TRUE(toolkit.buttons[Control::Button4]);
}

// A run reads the edits and the extension list for every file: each is read
// from its control once, and again only after it has changed.
TEST(WindowAdapter, ATextIsReadOnceUntilItChanges) {
  struct Case {
    const char* scene;
    Control control;
    std::string changed;
    std::string readBefore, readAfter;  // an edit's text, a memo's line count
  } cases[] = {
      {"the source edit", Control::Edit1, "/other", "/src", "/other"},
      {"the destination edit", Control::Edit2, "/elsewhere", "/dst", "/elsewhere"},
      {"the size edit", Control::Edit3, "1", "18000", "1"},
      {"the extension list", Control::Memo1, ".GIF\n.BMP\n.ZIP", "2", "3"},
      {"the skipped list", Control::Memo2, ".txt", "0", "1"},
  };
  for (const Case& c : cases) {
    MemoryToolkit toolkit;
    WindowAdapter adapter(toolkit);
    const bool memo = c.control == Control::Memo1 || c.control == Control::Memo2;
    auto read = [&] {
      return memo ? std::to_string(adapter.LineCount(c.control)) : adapter.Text(c.control);
    };
    EXPECT_EQ(read(), c.readBefore) << c.scene;
    read();
    read();
    EXPECT_EQ(toolkit.textReads, 1) << c.scene;
    (memo ? toolkit.memos : toolkit.edits)[c.control] = c.changed;
    EXPECT_EQ(read(), c.readBefore) << c.scene << ": kept until the change is told";
    adapter.TextChanged(c.control);
    EXPECT_EQ(read(), c.readAfter) << c.scene;
    EXPECT_EQ(toolkit.textReads, 2) << c.scene;
  }
}

// Outside a run a caption reaches its label at once. During one it waits for
// the next paint: a paint of the whole window always comes, a label's paint
// only when the pacing says it is due. The engine reads what it wrote.
TEST(WindowAdapter, ACaptionSetDuringARunWaitsForThePaint) {
  MemoryToolkit toolkit;
  WindowAdapter adapter(toolkit);
  adapter.SetPacing(HourLong());
  adapter.SetCaption(Control::Label11, "/walked");
  EXPECT_EQ(toolkit.labels[Control::Label11], "/walked");

  toolkit.running = true;
  adapter.PaintNow(Control::Form1);
  toolkit.shown.clear();
  adapter.SetCaption(Control::Label9, "5");
  adapter.SetCaption(Control::Label9, "6");
  EXPECT_EQ(adapter.Caption(Control::Label9), "6");
  EXPECT_EQ(toolkit.labels[Control::Label9], "0");
  adapter.PaintNow(Control::Label9);
  EXPECT_EQ(toolkit.labels[Control::Label9], "0") << "no label paint within the hour";
  EXPECT_TRUE(toolkit.shown.empty());
  adapter.PaintNow(Control::Form1);
  EXPECT_EQ(toolkit.labels[Control::Label9], "6");
  const std::vector<std::string> order = {"caption 6", "paint"};
  EXPECT_EQ(toolkit.shown, order) << "the last caption alone, before the paint";

  // A pacing that paints at every change hands each caption over.
  adapter.SetPacing(PaintPacing(std::chrono::microseconds(0), std::chrono::microseconds(0)));
  adapter.SetCaption(Control::Label10, "1");
  adapter.PaintNow(Control::Label10);
  EXPECT_EQ(toolkit.labels[Control::Label10], "1");
}

// A message box and the end of a run show the counters as they stand.
TEST(WindowAdapter, KeptCaptionsAreShownBeforeAMessageAndWhenFlushed) {
  MemoryToolkit toolkit;
  WindowAdapter adapter(toolkit);
  toolkit.running = true;
  adapter.SetCaption(Control::Label14, "2");
  adapter.ShowMessage("failed");
  const std::vector<std::string> order = {"caption 2", "box failed"};
  EXPECT_EQ(toolkit.shown, order);
  adapter.SetCaption(Control::Label16, "3");
  adapter.FlushCaptions();
  EXPECT_EQ(toolkit.labels[Control::Label16], "3");
  toolkit.shown.clear();
  adapter.FlushCaptions();
  EXPECT_TRUE(toolkit.shown.empty()) << "a caption is handed over once";
}

// Each appended line is a line of its own in the memo, an empty one
// included, and the engine reads back the lines it appended, without the
// memo being read again although the toolkit told of the change.
TEST(WindowAdapter, AppendedLinesStandOnLinesOfTheirOwn) {
  struct Case {
    const char* scene;
    std::string start;
    std::vector<std::string> appended;
    std::string text;
  } cases[] = {
      {"into an empty list", "", {".a", ".b"}, ".a\n.b"},
      {"after a text ending in a break", ".a\n", {".b"}, ".a\n.b"},
      {"after a text without a break", ".a", {".b"}, ".a\n.b"},
      {"an empty line alone", "", {""}, "\n"},
      {"an empty line first", "", {"", ".txt"}, "\n.txt"},
      {"an empty line last", "", {".a", ""}, ".a\n\n"},
      {"two empty lines", "", {"", ""}, "\n\n"},
  };
  for (const Case& c : cases) {
    MemoryToolkit toolkit;
    WindowAdapter adapter(toolkit);
    toolkit.adapter = &adapter;
    toolkit.memos[Control::Memo2] = c.start;
    const int before = adapter.LineCount(Control::Memo2);
    for (const std::string& line : c.appended) adapter.AppendLine(Control::Memo2, line);
    EXPECT_EQ(toolkit.memos[Control::Memo2], c.text) << c.scene;
    ASSERT_EQ(adapter.LineCount(Control::Memo2), before + static_cast<int>(c.appended.size()))
        << c.scene;
    for (size_t i = 0; i < c.appended.size(); ++i)
      EXPECT_EQ(adapter.Line(Control::Memo2, before + static_cast<int>(i)), c.appended[i]) << c.scene;
    EXPECT_EQ(toolkit.textReads, 1) << c.scene;
    // Read again from the memo's text, the lines are the same.
    adapter.TextChanged(Control::Memo2);
    EXPECT_EQ(adapter.LineCount(Control::Memo2), before + static_cast<int>(c.appended.size()))
        << c.scene;
  }
}

TEST(WindowAdapter, AClearedListIsEmptyWithoutBeingReadAgain) {
  MemoryToolkit toolkit;
  WindowAdapter adapter(toolkit);
  toolkit.adapter = &adapter;
  toolkit.memos[Control::Memo2] = ".a\n.b";
  EXPECT_EQ(adapter.LineCount(Control::Memo2), 2);
  adapter.ClearLines(Control::Memo2);
  EXPECT_EQ(toolkit.memos[Control::Memo2], "");
  EXPECT_EQ(adapter.LineCount(Control::Memo2), 0);
  EXPECT_EQ(toolkit.textReads, 1);
}

// The engine names only the controls of each kind; any other is a fault of
// the caller, told at once.
TEST(WindowAdapter, AControlOfAnotherKindIsRefused) {
  MemoryToolkit toolkit;
  WindowAdapter adapter(toolkit);
  struct Case {
    const char* call;
    std::function<void()> act;
  } cases[] = {
      {"Text of a memo", [&] { adapter.Text(Control::Memo1); }},
      {"Checked of an edit", [&] { adapter.Checked(Control::Edit1); }},
      {"LineCount of an edit", [&] { adapter.LineCount(Control::Edit2); }},
      {"AppendLine to a label", [&] { adapter.AppendLine(Control::Label9, ".a"); }},
      {"Caption of the window", [&] { adapter.Caption(Control::Form1); }},
      {"SetCaption of a button", [&] { adapter.SetCaption(Control::Button3, "x"); }},
      {"SetEnabled of a check box", [&] { adapter.SetEnabled(Control::CheckBox1, true); }},
      {"TextChanged of a label", [&] { adapter.TextChanged(Control::Label10); }},
  };
  for (const Case& c : cases) EXPECT_THROW(c.act(), std::logic_error) << c.call;
}

}  // namespace
}  // namespace qv::ui
