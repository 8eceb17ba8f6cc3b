// The walk of one pass: what each step of a folder walk is to the run.

#include "engine/cache/browser_cache.h"
#include "engine/copy_engine.h"
#include "engine/folder_walk.h"
#include "engine/run_observer.h"
#include "platform/text.h"

namespace qv {

void CopyEngine::WalkFolder(const std::string& folder, int pass) {
  // The read-ahead guesses which files the pass will read: every file of the
  // index pass (each is fingerprinted), the listed extensions in the copy
  // pass. The list is taken once per walk; a guess that the run proves wrong
  // costs one wasted read-ahead and changes nothing else.
  readAheadAll_ = pass == kIndexPass;
  readAheadExtensions_.clear();
  if (pass != kIndexPass) {
    for (int i = 0; i < window_.LineCount(kExtensionsMemo); ++i)
      readAheadExtensions_.push_back(window_.Line(kExtensionsMemo, i));
  }
  FolderWalk::Options options;
  // The copy pass does not walk into the destination when it lies inside
  // the source tree, or it would meet its own copies.
  if (pass != kIndexPass) options.excluded = excludedFolder_;
  options.readAheadWorkers = ReadAheadWorkers;
  options.worthReadingAhead = [this](const std::string& name) { return WorthReadingAhead(name); };
  options.stop = &StopRequested;
  FolderWalk walk(folder, std::move(options));
  WalkStep step;
  while (walk.Next(step)) TakeWalkStep(step, pass);
  // The index is whole before the copy pass asks it.
  if (pass == kIndexPass) FinishIndexReads();
}

void CopyEngine::TakeWalkStep(const WalkStep& step, int pass) {
  switch (step.kind) {
    case WalkStep::Kind::Entered:
      if (pass != kIndexPass) {
        window_.SetCaption(kStatusLabel, step.folder);
        window_.PaintNow(kStatusLabel);
      }
      return;
    case WalkStep::Kind::PassedOver:
      // A folder missed is counted: a run that missed part of its tree is
      // no clean success. The destination, passed over on purpose, is not.
      if (step.failed) ++report_.failedFolders;
      if (Observer) Observer->FolderPassedOver(step.folder, step.reason);
      return;
    case WalkStep::Kind::File:
      ProcessFile(step.entry.name, step.folder, pass, step.entry.size, step.entry.lastWrite);
      return;
  }
}

bool CopyEngine::WorthReadingAhead(const std::string& name) const {
  if (readAheadAll_) return true;
  const std::string extension = text::ExtractFileExt(name, codePage_, separator_);
  // A file without an extension may be a browser cache's entry file, which
  // the cache readers read.
  if ((extension.empty() || cache::ClassifiedByName(name)) && ReadCacheEntries) return true;
  for (const std::string& e : readAheadExtensions_)
    if (text::SameTextAsciiCaseBlind(e, extension)) return true;
  return false;
}

}  // namespace qv
