// The run: its reset, its two ways of starting, and the stop button.

#include <climits>
#include <string>

#include "engine/copy_engine.h"
#include "engine/copy_workers.h"
#include "engine/folder_walk.h"
#include "engine/ordered_observer.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace qv {

namespace {

constexpr Control kCounters[] = {kExaminedCounter, kCopiedCounter,   kDuplicateCounter,
                                 kIndexedCounter,  kNumberedCounter, kDifferentTwinCounter};

// Why a path names no folder: nothing there, a file, or the system's reason
// for a query that failed.
std::string WhyNoFolder(const std::string& path) {
  if (path.empty()) return CauseText(path, "no folder is named");
  const uint32_t attr = fs::GetFileAttributes(path);
  if (attr == fs::kInvalidAttributes) return CauseText(path, SystemErrorText());
  return CauseText(path, "not a folder");
}

// Creates the folder and every missing folder above it, from the top down,
// as `mkdir -p` does. On failure `cause` names the folder that could not be
// made and the system's reason.
bool CreateFolderAndParents(const std::string& path, std::string* cause) {
  const char sep = text::PathSeparator();
  const text::CodePage cp = text::SystemCodePage();
  // The parent is the text up to the last separator, the separators that
  // end it left out (a root keeps its own).
  std::string trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == sep || trimmed.back() == '/')) trimmed.pop_back();
  const size_t cut = text::FindLastOf(trimmed, sep == '/' ? "/" : "\\/:", cp);
  if (cut != std::string::npos && cut > 0) {
    std::string parent = trimmed.substr(0, cut);
    // A drive's root ("C:\") and a drive's current folder ("C:") are not made.
    const bool driveOnly = sep != '/' && parent.size() == 2 && parent[1] == ':';
    if (trimmed[cut] == ':') parent = trimmed.substr(0, cut + 1);
    if (!driveOnly && parent != trimmed && !fs::DirectoryExists(parent) &&
        !CreateFolderAndParents(parent, cause))
      return false;
  }
  if (fs::CreateDir(path)) return true;
  const std::string reason = SystemErrorText();
  // Another program may have made it meanwhile.
  if (fs::DirectoryExists(path)) return true;
  // A file in the folder's place says more than the system's "exists".
  const uint32_t attr = fs::GetFileAttributes(path);
  *cause = CauseText(
      path, attr != fs::kInvalidAttributes && !(attr & fs::kAttrDirectory) ? "not a folder" : reason);
  return false;
}

}  // namespace

CopyEngine::CopyEngine(WindowOps& window)
    : window_(window),
      codePage_(text::SystemCodePage()),
      separator_(text::PathSeparator()),
      namer_(codePage_, separator_),
      destination_([this] { return Destination(); }) {}

void CopyEngine::ResetRun() {
  report_ = RunReport{};
  for (Control c : kCounters) window_.SetCaption(c, "0");
  window_.ClearLines(kSkippedExtensionsMemo);
  // A text that is not a whole number ends the reset here, with the rest of
  // the run state as it was.
  SizeThreshold = text::StrToInt(window_.Text(kSizeThresholdEdit));
  const DateTime d = window_.Date(kCutoffDatePicker);
  SystemTime st;
  st.year = static_cast<uint16_t>(d.year);
  st.month = static_cast<uint16_t>(d.month);
  st.day = static_cast<uint16_t>(d.day);
  // The cut-off is midnight of the chosen day taken as UTC; a failed
  // conversion leaves the previous value.
  SystemTimeToFileTime(st, &CutoffTime);
  index_.Reset();
  index_.KeepSizesAbove(WholeReadLimit);
  cacheFolderKnown_ = false;
  StopRequested = 0;
  window_.SetEnabled(kStopButton, true);
  window_.PaintNow(kWholeWindow);
}

void CopyEngine::StartCopyRun() {
  WholeRun(true, [this] {
    const bool startKnown = BeginRun();
    const std::string source = window_.Text(kSourceFolderEdit);
    if (!fs::DirectoryExists(source)) {
      window_.ShowMessageWithCause("コピー元ディレクトリが存在しません。", WhyNoFolder(source));
      return;
    }
    if (!PrepareDestination(startKnown)) return;
    // The index pass walks the destination that the run holds (a run that
    // only decides holds none when the folder is not there yet).
    if (window_.Checked(kContentCheckBox) && runDestination_)
      WalkFolder(window_.Text(kDestinationFolderEdit), kIndexPass);
    WalkFolder(source, kCopyPass);
  });
}

void CopyEngine::WholeRun(bool fromRunButton, const std::function<void()>& steps) {
  window_.SetEnabled(kRunButton, false);
  try {
    steps();
    // The copies under way are taken before the run ends.
    FinishWorkers();
  } catch (...) {
    // A failure that ends the run ends it after the copies decided before
    // it, as on one thread; a second failure among them changes nothing.
    try {
      FinishWorkers(/*afterFailure=*/true);
    } catch (...) {
    }
    EndRun(fromRunButton);
    throw;
  }
  EndRun(fromRunButton);
}

bool CopyEngine::BeginRun() {
  ResetRun();
  const bool startKnown = fs::GetCurrentDirectory().has_value();
  inRun_ = true;
  namer_.StartRun();
  // A run that only decides makes no copy.
  if (Workers > 1 && !DecideOnly) StartWorkers();
  return startKnown;
}

bool CopyEngine::PrepareDestination(bool startKnown) {
  // A relative destination names a folder under the one that the run began
  // in; when that folder cannot be named, neither can the destination.
  if (!startKnown && !fs::IsAbsolutePath(window_.Text(kDestinationFolderEdit))) {
    window_.ShowMessageWithCause(
        "ディレクトリの作成に失敗しました。",
        CauseText(window_.Text(kDestinationFolderEdit), "the current folder cannot be read"));
    return false;
  }
  if (!fs::DirectoryExists(window_.Text(kDestinationFolderEdit))) {
    // A run that only decides creates nothing: the folder that the run
    // would create would be empty, so every name is free and no file of it
    // is a twin. It goes on without a destination.
    if (DecideOnly) return true;
    // The folders above the destination are created too, so that a first
    // run into a folder of a home that lacks its parent does not fail.
    std::string cause;
    if (!CreateFolderAndParents(window_.Text(kDestinationFolderEdit), &cause)) {
      window_.ShowMessageWithCause("ディレクトリの作成に失敗しました。", cause);
      return false;
    }
  }
  // From here on every copy goes through this handle of the folder, which
  // stays bound to it whatever happens to its path.
  if (!OpenRunDestination()) {
    window_.ShowMessageWithCause("ディレクトリの作成に失敗しました。",
                                 CauseText(window_.Text(kDestinationFolderEdit), SystemErrorText()));
    return false;
  }
  return true;
}

bool CopyEngine::OpenRunDestination() {
  runDestination_ = fs::Folder::Open(window_.Text(kDestinationFolderEdit));
  if (!runDestination_) return false;
  // The pending files of a run that was killed are removed; those of a run
  // still writing into the folder are left alone. A run that only decides
  // removes nothing.
  if (!DecideOnly) runDestination_->RemoveAbandonedPending();
  namer_.Bind(runDestination_->path());
  // The copy pass does not walk into the destination when it lies inside
  // the source tree, or it would meet its own copies.
  excludedFolder_ = runDestination_->Identity();
  return true;
}

void CopyEngine::DropRun(const std::vector<std::string>& items) {
  WholeRun(false, [&] {
    const bool startKnown = BeginRun();
    // The destination is tested and created as for the run button's run: a
    // drop onto a folder that cannot be made shows why and copies nothing,
    // rather than counting copies that cannot land anywhere.
    if (!PrepareDestination(startKnown)) return;
    for (const std::string& item : items) {
      // A link to a folder dropped by the user is walked like the folder:
      // only links met inside a walk are left alone.
      const uint32_t attr = fs::GetFileAttributes(item);
      if (attr == fs::kInvalidAttributes || (attr & fs::kAttrDirectory) || fs::DirectoryExists(item))
        WalkFolder(item, kCopyPass);
      else TakeDroppedFile(item);
    }
  });
}

void CopyEngine::TakeDroppedFile(const std::string& path) {
  // The item's folder becomes the current folder, as a walk of that folder
  // would make it, and the item is taken as the walk would take the entry.
  const std::string folder = text::ExtractFilePath(path, codePage_, separator_);
  const std::string name = text::ExtractFileName(path, codePage_, separator_);
  if (!folder.empty() && !fs::SetCurrentDirectory(folder)) return;
  const auto entry = fs::Describe(name);
  if (!entry || entry->kind != fs::DirEntry::Kind::File) return;
  if (!TakenByAttributes(entry->attributes)) return;
  if (StopRequested) return;
  const auto walked = fs::GetCurrentDirectory();
  if (!walked) return;
  ProcessFile(name, *walked, kCopyPass, entry->size, entry->lastWrite);
}

void CopyEngine::EndRun(bool fromRunButton) {
  report_.stopped = StopRequested != 0;
  if (runDestination_) report_.placementNote = runDestination_->PlacementNote();
  excludedFolder_.reset();
  runDestination_.reset();
  inRun_ = false;
  namer_.EndRun();
  if (fromRunButton) window_.SetCaption(kStatusLabel, "コピーを終了しました。");
  window_.SetEnabled(kRunButton, true);
  if (fromRunButton) {
    window_.SetEnabled(kStopButton, false);
    window_.PaintNow(kWholeWindow);
  }
  // The failure message comes last, once the counters are final.
  if (!ShowFailureMessage) return;
  const RunReport& r = report_;
  if (r.failedCopies == 0 && r.failedEntries == 0 && r.failedFolders == 0) return;
  window_.ShowMessage(FailureMessage(r));
}

std::string FailureMessage(const RunReport& report) {
  return "コピーできなかったものがあります。\n"
         "コピーに失敗したファイル：" +
         std::to_string(report.failedCopies) +
         "件\n"
         "読めなかったキャッシュの項目：" +
         std::to_string(report.failedEntries) +
         "件\n"
         "開けなかったフォルダ：" +
         std::to_string(report.failedFolders) + "件";
}

void CopyEngine::Button4Click() {
  StopRequested = 1;
  window_.SetEnabled(kStopButton, false);
}

void CopyEngine::RaiseCounter(Control label) {
  // The counter exists only as the label's caption.
  const std::string caption = window_.Caption(label);
  unsigned long long value = 0;
  if (caption.empty()) throw Error::NotAnInteger(caption);
  for (char c : caption) {
    if (c < '0' || c > '9' || value > ULLONG_MAX / 10) throw Error::NotAnInteger(caption);
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  window_.SetCaption(label, std::to_string(value + 1));
  window_.PaintNow(label);
}

}  // namespace qv
