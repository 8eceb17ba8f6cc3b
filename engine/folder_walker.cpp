// The folder walker: depth first, through the process's current folder.

#include <optional>

#include "engine/copy_engine.h"
#include "platform/fs.h"

namespace qv {

void CopyEngine::WalkFolder(const std::string& folder, int pass) {
  WalkLevel(folder, pass, nullptr);
}

void CopyEngine::WalkLevel(const std::string& folder, int pass, const std::string* parent) {
  // The saved folder is held as a handle, so that the walk returns to it
  // however long its path has grown.
  const auto saved = fs::SavedFolder::Capture();
  if (!saved) return;
  if (folder == "." || folder == "..") return;
  if (!fs::SetCurrentDirectory(folder)) return;

  // Leaves the folder on every way out, an error passing through included.
  struct Return {
    const fs::SavedFolder& to;
    ~Return() { to.Restore(); }
  } leave{*saved};

  // A subfolder entered by its listing name (never a link) is the folder the
  // walk came from and that name. Beyond the length that the system reports
  // at once that text is used as it stands: asking the system would climb
  // the whole tree at every level, and a deep tree would take hours.
  const bool named = parent && !folder.empty() && !fs::IsAbsolutePath(folder);
  std::string walked;
  std::optional<std::string> cwd;
  if (!named || parent->size() + 1 + folder.size() < fs::CurrentDirectoryQueryLimit())
    cwd = fs::GetCurrentDirectory();
  if (cwd) {
    walked = std::move(*cwd);
  } else {
    // The system could not name the folder; the walk knows it as the folder
    // it came from and the name.
    walked = named ? *parent + separator_ + folder : folder;
  }

  if (pass != kIndexPass) {
    if (InsideDestination()) return;
    window_.SetCaption(Control::Label11, walked);
    window_.PaintNow(Control::Label11);
  }

  auto listing = fs::DirListing::OpenCurrent();
  if (!listing) return;
  fs::DirEntry entry;
  while (listing->Next(entry)) {
    if (entry.kind == fs::DirEntry::Kind::Folder) {
      if (StopRequested) continue;
      WalkLevel(entry.name, pass, &walked);
      continue;
    }
    // Entries that must not be opened (FIFOs, devices, links to folders) are
    // passed over like files of the plain "normal" attribute word.
    if (entry.kind != fs::DirEntry::Kind::File) continue;
    if (entry.attributes != 0 && (entry.attributes & 39) == 0) continue;
    if (StopRequested) continue;
    ProcessFile(entry.name, walked, pass, entry.size, entry.lastWrite);
  }
}

}  // namespace qv
