// The folder walk: depth first, through the process's current folder.

#include "engine/folder_walk.h"

#include <utility>

#include "platform/error.h"
#include "platform/text.h"

namespace qv {

namespace {

// How many listing entries ahead of the decisions the read-ahead runs: enough
// to keep the disk busy while the run works on small files, few enough that
// what is read ahead is still cached when its turn comes.
constexpr size_t kReadAheadEntries = 32;

void Yield(WalkStep& step, WalkStep::Kind kind, const std::string& folder, const std::string& reason,
           bool failed) {
  step.kind = kind;
  step.folder = folder;
  step.reason = reason;
  step.failed = failed;
}

}  // namespace

// A folder that the walk is in. It returns to the folder it came from when
// it is destroyed, after its listings are closed, since hints handed to the
// read-ahead's workers may still be waiting until then.
struct FolderWalk::Level {
  explicit Level(fs::SavedFolder from) : saved(std::move(from)) {}
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;

  fs::SavedFolder saved;
  struct Return {
    const fs::SavedFolder& to;
    ~Return() { to.Restore(); }
  } leave{saved};
  std::string walked;
  // The listing is opened at the first step after the folder was entered.
  bool opened = false;
  // The listing ended, or the folder is not to be listed: the walk leaves
  // it at the next step.
  bool done = false;
  std::optional<fs::DirListing> listing;
  // A second listing of the same folder runs a few entries ahead of this
  // one and tells the system which files will be read next. Both list the
  // folder in the same order; where they part (the folder changed), the
  // hints miss and nothing else happens. Every decision is still taken by
  // the walk's caller, in this listing's order, on its thread.
  std::optional<fs::ReadAhead> ahead;
  size_t listed = 0;
  size_t hinted = 0;
  std::string aheadName;
  // The listing ahead stays until the walk leaves the folder.
  bool aheadEnded = false;
};

FolderWalk::FolderWalk(std::string root, Options options)
    : root_(std::move(root)), options_(std::move(options)), separator_(text::PathSeparator()) {}

FolderWalk::~FolderWalk() {
  // Innermost first, so that the walk ends in the folder it began in.
  while (!levels_.empty()) levels_.pop_back();
}

bool FolderWalk::Enter(const std::string& folder, const std::string* parent, WalkStep& step) {
  if (folder == "." || folder == "..") return false;
  // A folder that cannot be entered or listed (no descriptor left, no
  // access, a read error, gone meanwhile) is passed over, but counted: a
  // run that missed part of its tree is no clean success. A subfolder is
  // named by its listing name; the step gives the path that the walk knows
  // it by.
  auto passOver = [&] {
    const bool named = parent && !fs::IsAbsolutePath(folder);
    Yield(step, WalkStep::Kind::PassedOver, named ? *parent + separator_ + folder : folder,
          "cannot be entered: " + SystemErrorText(), true);
    return true;
  };
  auto saved = fs::SavedFolder::Capture();
  if (!saved) return passOver();
  if (!fs::SetCurrentDirectory(folder)) return passOver();
  levels_.push_back(std::make_unique<Level>(std::move(*saved)));
  Level& level = *levels_.back();

  // A subfolder entered by its listing name (never a link) is the folder the
  // walk came from and that name. Beyond the length that the system reports
  // at once that text is used as it stands: asking the system would climb
  // the whole tree at every level, and a deep tree would take hours.
  const bool named = parent && !folder.empty() && !fs::IsAbsolutePath(folder);
  std::optional<std::string> cwd;
  if (!named || parent->size() + 1 + folder.size() < fs::CurrentDirectoryQueryLimit())
    cwd = fs::GetCurrentDirectory();
  if (cwd) {
    level.walked = std::move(*cwd);
  } else {
    // The system could not name the folder; the walk knows it as the folder
    // it came from and the name.
    level.walked = named ? *parent + separator_ + folder : folder;
  }

  // Folders are told apart by what they are, not by their paths: an
  // excluded folder reached through a link or a bind mount is the same
  // folder.
  if (options_.excluded && fs::IdentifyFolder(".") == options_.excluded) {
    level.done = true;
    Yield(step, WalkStep::Kind::PassedOver, level.walked, "the destination folder", false);
    return true;
  }
  Yield(step, WalkStep::Kind::Entered, level.walked, std::string(), false);
  return true;
}

void FolderWalk::ReadAhead(Level& level) {
  while (level.ahead && !level.aheadEnded && level.hinted < level.listed + kReadAheadEntries) {
    bool regular = false;
    if (!level.ahead->Next(level.aheadName, regular)) {
      level.aheadEnded = true;
      break;
    }
    ++level.hinted;
    if (regular && options_.worthReadingAhead && options_.worthReadingAhead(level.aheadName))
      level.ahead->Hint(level.aheadName);
  }
}

bool FolderWalk::Next(WalkStep& step) {
  if (!started_) {
    started_ = true;
    if (Enter(root_, nullptr, step)) return true;
  }
  while (!levels_.empty()) {
    Level& top = *levels_.back();
    if (top.done) {
      levels_.pop_back();
      continue;
    }
    if (!top.opened) {
      top.opened = true;
      top.listing = fs::DirListing::OpenCurrent();
      if (!top.listing) {
        top.done = true;
        Yield(step, WalkStep::Kind::PassedOver, top.walked, "cannot be listed: " + SystemErrorText(),
              true);
        return true;
      }
      top.ahead = fs::ReadAhead::OpenCurrent(options_.readAheadWorkers);
    }
    fs::DirEntry entry;
    if (!top.listing->Next(entry)) {
      top.done = true;
      // A listing that ended on a read error did not list the whole folder.
      if (top.listing->Failed()) {
        Yield(step, WalkStep::Kind::PassedOver, top.walked, "could not be listed to its end", true);
        return true;
      }
      continue;
    }
    ++top.listed;
    if (!Stopped()) ReadAhead(top);
    if (entry.kind == fs::DirEntry::Kind::Folder) {
      if (Stopped()) continue;
      if (top.ahead) top.ahead->Pause();
      if (Enter(entry.name, &top.walked, step)) return true;
      continue;
    }
    // Entries that must not be opened (FIFOs, devices, links to folders) are
    // passed over like files of the plain "normal" attribute word.
    if (entry.kind != fs::DirEntry::Kind::File) continue;
    if (!TakenByAttributes(entry.attributes)) continue;
    if (Stopped()) continue;
    // The step is filled in place: a caller that keeps one step for the
    // whole walk keeps its buffers too.
    Yield(step, WalkStep::Kind::File, top.walked, std::string(), false);
    std::swap(step.entry, entry);
    return true;
  }
  return false;
}

}  // namespace qv
