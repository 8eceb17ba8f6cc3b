#pragma once
// The engine's view of a main window, the same for every toolkit. The
// counters are raised thousands of times a second in a run; painting each
// change at once would cost more than the run itself on a real display (and
// under Wine each caption, size and update region is a call to the server),
// so a change of caption is kept here and reaches its label at the next
// paint, and label paints are paced (PaintPacing). Everything the engine
// reads is what it wrote last, so the run sees no difference; the user sees
// every change within one frame of the next paint, and always the final
// values. The edits' texts and the memos' lines are read once and kept
// until they change: a run reads the extension list and the destination for
// every file.

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "engine/window_ops.h"
#include "ui/common/paint_pacing.h"
#include "ui/common/window_toolkit.h"

namespace qv::ui {

class WindowAdapter final : public WindowOps {
 public:
  // Takes the labels' captions as they stand. `frame` is the display's
  // frame time, the shortest wait between two label paints.
  explicit WindowAdapter(WindowToolkit& toolkit,
                         PaintPacing::Clock::duration frame = std::chrono::milliseconds(16));

  std::string Text(Control edit) override;
  bool Checked(Control box) override;
  DateTime Date(Control picker) override;
  int LineCount(Control memo) override;
  std::string Line(Control memo, int index) override;
  void ClearLines(Control memo) override;
  void AppendLine(Control memo, const std::string& line) override;
  std::string Caption(Control label) override;
  void SetCaption(Control label, const std::string& caption) override;
  void SetEnabled(Control button, bool enabled) override;
  void PaintNow(Control what) override;
  void ShowMessage(const std::string& text) override;

  // An edit's or a memo's text was changed by the user or the window: it is
  // read again when the engine next asks for it.
  void TextChanged(Control editOrMemo);
  // Hands every kept caption to its label.
  void FlushCaptions();
  // How often labels are painted during a run.
  void SetPacing(const PaintPacing& pacing) { pacing_ = pacing; }

 private:
  struct KeptText {
    std::string text;
    bool valid = false;
  };
  struct KeptLines {
    std::vector<std::string> lines;
    bool valid = false;
  };
  struct KeptCaption {
    std::string caption;
    bool dirty = false;
  };
  KeptLines& Memo(Control memo);
  const std::vector<std::string>& Lines(Control memo);

  WindowToolkit& toolkit_;
  std::array<KeptText, 3> edits_;
  std::array<KeptLines, 2> memos_;
  std::array<KeptCaption, 7> captions_;
  PaintPacing pacing_;
};

}  // namespace qv::ui
