// The decision on each file: the lists, the filters and the duplicate check.

#include "engine/copy_engine.h"
#include "platform/text.h"

namespace qv {

void CopyEngine::ProcessFile(const std::string& name, const std::string& folder, int pass,
                             int64_t size, FileTime lastWrite) {
  std::string twinPath;
  if (pass == kIndexPass) {
    if (window_.Checked(Control::CheckBox1)) {
      if (index_.FindOrAddInIndex(name, folder, twinPath)) {
        if (SameContents(name, twinPath, window_)) return;
        RaiseCounter(Control::Label16);
      }
    }
    RaiseCounter(Control::Label13);
    return;
  }

  RaiseCounter(Control::Label9);
  const std::string extension = text::ExtractFileExt(name, codePage_, separator_);
  if (!SelectFile(extension, size, lastWrite)) return;
  if (window_.Checked(Control::CheckBox1)) {
    if (index_.FindOrAddInIndex(name, folder, twinPath)) {
      if (SameContents(name, twinPath, window_)) {
        RaiseCounter(Control::Label12);
        return;
      }
      RaiseCounter(Control::Label16);
    }
  }
  RaiseCounter(Control::Label10);
  CopyFileAs(name, MakeTargetName(name));
}

bool CopyEngine::SelectFile(const std::string& extension, int64_t size, FileTime lastWrite) {
  // The lists live in the window's controls and are read through them line
  // by line; the first equal line decides.
  bool listed = false;
  for (int i = 0; i < window_.LineCount(Control::Memo1); ++i) {
    if (text::SameTextAsciiCaseBlind(window_.Line(Control::Memo1, i), extension)) {
      listed = true;
      break;
    }
  }
  if (!listed) {
    for (int i = 0; i < window_.LineCount(Control::Memo2); ++i) {
      if (text::SameTextAsciiCaseBlind(window_.Line(Control::Memo2, i), extension))
        return false;
    }
    window_.AppendLine(Control::Memo2, extension);
    return false;
  }
  // Sizes are compared in 64 bits, so that a file of 2 GiB or more is
  // measured by its true size.
  if (window_.Checked(Control::CheckBox2) && size < static_cast<int64_t>(SizeThreshold))
    return false;
  if (window_.Checked(Control::CheckBox3) && CompareFileTime(lastWrite, CutoffTime) < 0)
    return false;
  return true;
}

}  // namespace qv
