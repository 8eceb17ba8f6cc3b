#include "ui/common/window_adapter.h"

#include <stdexcept>

#include "platform/text.h"

namespace qv::ui {

namespace {

// The labels that the engine writes, in the order of their kept captions.
constexpr std::array<Control, 7> kEngineLabels = {Control::Label9,  Control::Label10, Control::Label11,
                                                  Control::Label12, Control::Label13, Control::Label14,
                                                  Control::Label16};

size_t EditIndex(Control edit) {
  switch (edit) {
    case Control::Edit1: return 0;
    case Control::Edit2: return 1;
    case Control::Edit3: return 2;
    default: throw std::logic_error("not an edit");
  }
}

size_t LabelIndex(Control label) {
  for (size_t i = 0; i < kEngineLabels.size(); ++i)
    if (kEngineLabels[i] == label) return i;
  throw std::logic_error("not a label of the engine");
}

}  // namespace

WindowAdapter::WindowAdapter(WindowToolkit& toolkit, PaintPacing::Clock::duration frame)
    : toolkit_(toolkit), pacing_(frame) {
  for (size_t i = 0; i < kEngineLabels.size(); ++i)
    captions_[i].caption = toolkit_.LabelCaption(kEngineLabels[i]);
}

std::string WindowAdapter::Text(Control edit) {
  KeptText& kept = edits_[EditIndex(edit)];
  if (!kept.valid) {
    kept.text = toolkit_.EditText(edit);
    kept.valid = true;
  }
  return kept.text;
}

bool WindowAdapter::Checked(Control box) {
  if (box != Control::CheckBox1 && box != Control::CheckBox2 && box != Control::CheckBox3)
    throw std::logic_error("not a check box");
  return toolkit_.BoxChecked(box);
}

DateTime WindowAdapter::Date(Control) { return toolkit_.PickerDate(); }

WindowAdapter::KeptLines& WindowAdapter::Memo(Control memo) {
  if (memo == Control::Memo1) return memos_[0];
  if (memo == Control::Memo2) return memos_[1];
  throw std::logic_error("not a memo");
}

const std::vector<std::string>& WindowAdapter::Lines(Control memo) {
  KeptLines& kept = Memo(memo);
  if (!kept.valid) {
    kept.lines = text::SplitLines(toolkit_.MemoText(memo));
    kept.valid = true;
  }
  return kept.lines;
}

int WindowAdapter::LineCount(Control memo) { return static_cast<int>(Lines(memo).size()); }

std::string WindowAdapter::Line(Control memo, int index) {
  return Lines(memo).at(static_cast<size_t>(index));
}

void WindowAdapter::ClearLines(Control memo) {
  KeptLines& kept = Memo(memo);
  // The toolkit tells of the change while it empties the memo; what is kept
  // is known without reading the memo again.
  toolkit_.ClearMemo(memo);
  kept.lines.clear();
  kept.valid = true;
}

void WindowAdapter::AppendLine(Control memo, const std::string& line) {
  KeptLines& kept = Memo(memo);
  const bool wasValid = kept.valid;
  // The new line starts after the last line break: on the empty last line
  // when the list is empty or its text ends in a break, on a line of its
  // own otherwise. An empty line is ended by a break of its own, so that it
  // stays a line that is seen (and read back) and the next line comes below
  // it.
  toolkit_.AppendToMemo(memo, line, !toolkit_.LastMemoLineEmpty(memo), line.empty());
  if (wasValid) {
    kept.lines.push_back(line);
    kept.valid = true;
  }
}

std::string WindowAdapter::Caption(Control label) { return captions_[LabelIndex(label)].caption; }

void WindowAdapter::SetCaption(Control label, const std::string& caption) {
  KeptCaption& kept = captions_[LabelIndex(label)];
  kept.caption = caption;
  kept.dirty = true;
  // Outside a run nothing waits for a paint: the label changes at once.
  if (!toolkit_.RunUnderWay()) FlushCaptions();
}

void WindowAdapter::SetEnabled(Control button, bool enabled) {
  if (button != Control::Button3 && button != Control::Button4) throw std::logic_error("not a button");
  toolkit_.EnableRunButton(button, enabled);
}

void WindowAdapter::PaintNow(Control what) {
  const auto now = PaintPacing::Clock::now();
  // The whole window is painted when asked for; a label when the pacing
  // says it is due. What is skipped goes out with the next paint.
  if (what != Control::Form1 && !pacing_.Due(now)) return;
  FlushCaptions();
  toolkit_.Paint();
  pacing_.Painted(now, PaintPacing::Clock::now());
}

void WindowAdapter::ShowMessage(const std::string& text) {
  FlushCaptions();
  toolkit_.ShowMessageBox(text);
}

void WindowAdapter::TextChanged(Control editOrMemo) {
  if (editOrMemo == Control::Memo1 || editOrMemo == Control::Memo2) Memo(editOrMemo).valid = false;
  else edits_[EditIndex(editOrMemo)].valid = false;
}

void WindowAdapter::FlushCaptions() {
  for (size_t i = 0; i < kEngineLabels.size(); ++i) {
    if (!captions_[i].dirty) continue;
    captions_[i].dirty = false;
    toolkit_.ShowCaption(kEngineLabels[i], captions_[i].caption);
  }
}

}  // namespace qv::ui
