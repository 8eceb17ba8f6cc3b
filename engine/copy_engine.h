#pragma once
// The copy engine: one copy run from its start to its end. The run state
// lives here; the counters, lists and settings live in the window's
// controls and are reached only through WindowOps. The run holds its parts
// and takes their answers: the walk (FolderWalk), the duplicate check
// (CheckDuplicate over the index), the names (TargetNamer) and the copies
// (Copier), each of which has its own header and touches none of the run's
// counters.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/duplicate_index.h"
#include "engine/target_namer.h"
#include "engine/window_ops.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/time.h"

namespace qv {

enum PassKind : int {
  kIndexPass = 0,
  kCopyPass = 1,
};

// What a run did that the window's counters do not show, for the front
// ends that want to tell it: the counters count copies begun, this counts
// the copies that did not come about.
struct RunReport {
  // Copies begun (counted on Label10) that left no file in the destination:
  // the source could not be opened or read whole, it changed while it was
  // read, no memory, the copy could not be written or put in place under
  // any name. A copy whose times could not be read or set is kept and is
  // not counted here.
  uint64_t failedCopies = 0;
  // Resources of browser caches (counted on Label9) that were passed over
  // because their entry was incomplete, encrypted, undecodable, failed its
  // own checks, or could not be read. None of them is written.
  uint64_t failedEntries = 0;
  // Folders of the walk that could not be opened or listed (no descriptor
  // left, no access, a read error, gone meanwhile). The walk goes on past
  // them as before; a run that had any is not a clean success.
  uint64_t failedFolders = 0;
  // The bytes of the copies that were put in place whole.
  uint64_t bytesCopied = 0;
  // A stop ended the run (the stop flag was set at its end).
  bool stopped = false;
  // Where the destination's file system refused the ways of putting a copy
  // in place that never replace anything, what it refused and how the
  // copies were placed instead, in the system's words, with the folder;
  // empty otherwise. Told once, by the front ends that have a place for it.
  std::string placementNote;
};

// The message with which a window's run that had failures ends: one fixed
// text that names the failed copies, the failed entries and the failed
// folders, each with its number.
std::string FailureMessage(const RunReport& report);

struct CopyOutcome;
struct CopyTimes;
class CopyWorkers;
class OrderedObserver;
class PlacementNames;
struct ExaminedFile;
struct HeldFile;
struct OriginSelection;
class RunObserver;
struct WalkStep;

namespace cache {
class ByteSource;
class FolderSource;
struct EntryRef;
struct ReadLimits;
}  // namespace cache

class CopyEngine {
 public:
  explicit CopyEngine(WindowOps& window);
  ~CopyEngine();

  // The run state.
  uint32_t StopRequested = 0;
  int32_t SizeThreshold = 0;
  FileTime CutoffTime;
  // Files of browser caches are read as the resources they hold (on unless
  // a front end turns it off: entry files are then ordinary files).
  bool ReadCacheEntries = true;
  // Resources of browser caches up to this decoded length are held in
  // memory between their decoding and their copy; longer ones are decoded
  // into their pending file, so that no resource is ever held whole.
  uint64_t HeldResourceLimit = kHeldResourceLimit;
  // The most bytes that undoing a resource's Content-Encoding may give; a
  // resource that would give more is a failed entry.
  uint64_t DecodedLimit = kDecodedLimit;
  static constexpr uint64_t kDecodedLimit = uint64_t{1} << 30;
  static constexpr uint64_t kHeldResourceLimit = 4u << 20;
  // A run that ends with failed copies, failed entries or failed folders
  // says so at its end, once the counters are final, in one message box
  // (FailureMessage). Off unless a front end turns it on: the windows do,
  // while the command line tells the same counts in its own report.
  bool ShowFailureMessage = false;
  // Files up to this length are read once and held for the fingerprint,
  // the comparison and the copy; longer ones are read in pieces of
  // PieceBytes.
  uint64_t WholeReadLimit = kWholeReadLimit;
  size_t PieceBytes = kPieceBytes;
  // With the content check, a file longer than WholeReadLimit that no
  // registered file can be a twin of (none of its size and extension) is
  // read once: its fingerprint is taken on the pieces as they are written
  // to its copy's pending file. Off, it is read for its fingerprint and
  // again for its copy; the outcome is the same either way.
  bool ReadLargeFilesOnce = true;
  // Threads that do the read-ahead's work (the look-up of the next files
  // and the start of their reads) while the run decides on the present one;
  // 0 leaves it to the run's own thread. Every decision is taken on the
  // run's thread in the listing's order whatever the number, so that the
  // outcome is the same.
  int ReadAheadWorkers = kReadAheadWorkers;
  static constexpr int kReadAheadWorkers = 1;
  // Threads that make the decided copies of ordinary files (the open, the
  // read, the pending file, the write, the times and the place) while the
  // run decides on the next files; 1 makes each copy on the run's thread
  // as soon as it is decided. Whatever the number, every decision is taken
  // on the run's thread in the listing's order, a decision that depends on
  // a copy under way (a name the copy could take, a twin it reads) waits
  // for it, and the outcomes are taken in the order the copies were
  // decided: the counters, names, bytes, times, messages and the
  // observer's events are those of the run on one thread. The front ends
  // take CopyWorkers::DefaultCount().
  int Workers = 1;
  // Told of every decision and outcome of a run as it is made; none unless
  // a front end asks.
  RunObserver* Observer = nullptr;
  // Which files are kept by their origin and type, beside the extension
  // list; none unless a front end asks.
  const OriginSelection* Selection = nullptr;
  // A run that walks and decides as any run does (the lists, the filters,
  // the duplicate check, the names with their numbers) and writes nothing:
  // no folder is created, nothing is removed or copied. The name that each
  // copy would take counts as taken for the files after it, as the copy
  // would make it.
  bool DecideOnly = false;

  // Resets the run state and the counters; throws the conversion error when
  // Edit3 does not hold a whole number.
  void ResetRun();
  // The run button: a whole run over Edit1 into Edit2.
  void StartCopyRun();
  // A drop: each item, in the order given, is walked (a folder) or taken as
  // a single file, in one run.
  void DropRun(const std::vector<std::string>& items);
  // The stop button.
  void Button4Click();

  // Walks one folder tree for one pass.
  void WalkFolder(const std::string& folder, int pass);
  // The decision on one file, opened by its bare name from the current
  // folder, which is `folder`: the lists and filters, the duplicate check,
  // the target name and the copy.
  void ProcessFile(const std::string& name, const std::string& folder, int pass, int64_t size,
                   FileTime lastWrite);
  // The extension list, the skipped-extension list and the two filters.
  bool SelectFile(const std::string& extension, int64_t size, FileTime lastWrite);
  // The name under which a file is stored in the destination folder.
  std::string MakeTargetName(const std::string& name);
  // Copies the file whole with its times; no failure leaves it.
  void CopyFileAs(const std::string& name, const std::string& targetName);

  // What the last run did beyond the counters.
  const RunReport& Report() const { return report_; }
  // How many candidate names the naming rule has weighed since the run
  // began, known-taken ones included: a measure of the naming's work.
  uint64_t CandidatesWeighed() const { return namer_.CandidatesWeighed(); }

  DuplicateIndex& Index() { return index_; }
  WindowOps& Window() { return window_; }

 private:
  // The steps of a walk, as the pass takes them.
  void TakeWalkStep(const WalkStep& step, int pass);
  // The read of a file for its fingerprint, held in `held` where it may
  // serve the steps after it. Throws the file's open and read failures.
  // With `written`, a file read in pieces that can have no twin is copied
  // by the same read into a pending file of the destination, which
  // `written` then holds (see ReadLargeFilesOnce).
  struct WrittenCopy;
  ContentPrint ReadForPrint(const std::string& name, HeldFile& held,
                            std::optional<WrittenCopy>* written = nullptr);
  // Puts the copy that the read for the fingerprint wrote in place under
  // `targetName`, as the copier would have placed it.
  CopyOutcome PlaceWritten(WrittenCopy& written, const std::string& name, const std::string& targetName);
  // The pending file of a one-read copy of the file of `size` bytes: none
  // when a twin is possible or the run writes nothing.
  std::optional<fs::PendingFile> PendingForOnePass(const std::string& name, uint64_t size);
  // The written copy once the source's last piece is in it.
  WrittenCopy FinishOnePass(fs::File& source, fs::PendingFile pending, CopyOutcome outcome,
                            uint64_t size);
  // What the read for the fingerprint does besides when it copies a file
  // by the same read: makes the pending file for a file of the size read
  // (none when a twin is possible), and finishes the copy once the last
  // piece is in it, while the source is still open.
  struct OnePassHooks {
    std::function<std::optional<fs::PendingFile>(uint64_t size)> begin;
    std::function<void(fs::File& source, fs::PendingFile pending, CopyOutcome outcome, uint64_t size)>
        finish;
  };
  // The same read of the file opened by `path` and named `name` in the
  // failures that it throws, with the limits given, on any thread; with
  // `onePass`, a file read in pieces is copied by the same read.
  static ContentPrint ReadForPrintAt(const std::string& path, const std::string& name, HeldFile& held,
                                     uint64_t wholeReadLimit, size_t pieceBytes,
                                     const OnePassHooks* onePass = nullptr);
  // The comparison with the twin that the index named; shows the
  // comparison's message and answers false when it cannot be made.
  bool SameAsTwin(const ContentSource& mine, const Twin& twin);
  // The decided copy of an ordinary file through the copier, from the
  // bytes of the read for its fingerprint when `held` is given.
  CopyOutcome CopyDecided(const std::string& name, const std::string& targetName, const HeldFile* held);
  // Writes a copy into the destination where no one sees it and puts it in
  // place whole, under `targetName` or, when that name is taken by the
  // time the copy is placed, under the next name that the naming rule
  // gives for `name`. `write` fills the pending file; `times`, when known,
  // are given to it.
  CopyOutcome StoreCopy(const std::string& name, const std::string& targetName,
                        const std::function<bool(fs::PendingFile&, CopyOutcome&)>& write,
                        const std::optional<CopyTimes>& times);
  // Puts a pending file, written and made in `destination`, in place as
  // StoreCopy does once the writing is done.
  CopyOutcome PlaceCopy(fs::PendingFile& pending, const fs::Folder& destination, const std::string& name,
                        const std::string& targetName, const std::optional<CopyTimes>& times);
  // The counts of a copy's end, and what the observer is told of it.
  void CountCopy(const CopyOutcome& outcome);
  void TellCopy(const CopyOutcome& outcome);
  // The naming rule's answers to the copier at placement.
  class Placement;
  // Those answers for a copy made by a worker: the naming state is taken
  // under namingLock_, and `numbered` is set where the run on one thread
  // would have raised the numbered counter at placement.
  std::unique_ptr<PlacementNames> WorkerPlacement(const std::string& name, const std::string& target,
                                                  bool* numbered);
  // The copy workers of a run (Workers above 1): started with the run,
  // their outcomes all taken before its end, on a failure too.
  struct WorkerCopy;
  struct IndexRead;
  struct IndexBatch;
  void StartWorkers();
  // Takes every outcome still to come; after a failure that ends the run,
  // only where the failure came from a decision (the copies decided before
  // it are the run's), not from an outcome (the run ends at that file).
  void FinishWorkers(bool afterFailure = false);
  // Hands the read for the fingerprint of the index pass's file `name` of
  // `folder` to the workers; the index is filled with it, and its twin
  // compared, on the run's thread in the listing's order.
  void SubmitIndexRead(const std::string& name, const std::string& folder, int64_t size);
  void SubmitIndexBatch();
  void FinishIndexReads();
  // Hands a decided copy of the file `name` of `folder` to the workers.
  void SubmitCopy(const std::string& name, const std::string& folder, const std::string& target,
                  HeldFile&& held);
  // Takes the outcomes of the copies under way whose names the naming rule
  // could weigh for a file of this name, or which read the file at `path`.
  void WaitForNameFamily(const std::string& name);
  void WaitForSource(const std::string& path);
  // A file of the copy pass as a file of a browser cache: true when it is
  // one (an entry file, whose resources are taken, or a companion, passed
  // over); false when it is to be handled as an ordinary file.
  bool TakeCacheFile(const std::string& name, const std::string& folder, FileTime lastWrite);
  // Whether the folder (the current one, walked as `folder`) is a cache's
  // by its own bookkeeping (cache::IndexOfFolder of it, or for Firefox's
  // entry folders of its parent); asked once per folder.
  bool InCacheFolder(const std::string& folder);
  class EntryFiles;
  struct DecodedResource;
  void TakeResource(EntryFiles& files, cache::FolderSource& reader, const cache::EntryRef& entry,
                    const std::string& folder, FileTime lastWrite);
  // Reads a resource's body to its end once: its fingerprint, length and
  // first bytes, the bytes themselves held while they are few and written
  // into a pending file of the destination once they are more. False when
  // the body fails (the entry is then a failed one, and nothing is left).
  bool DecodeResource(cache::ByteSource& body, DecodedResource& d);
  cache::ReadLimits Limits() const;
  void RaiseCounter(Control label);
  // What the selection rules say of a file, in the order they are asked.
  enum class Verdict { Take, Extension, Url, Type, Small, Old };
  // The extension list, the origin selection (`url` for a resource, null
  // for an ordinary file), the type selection and the two filters.
  Verdict Judge(const std::string& extension, int64_t size, FileTime lastWrite, const std::string* url,
                const std::string& mediaType);
  // Tells the observer of a file that the rules did not take.
  void TellVerdict(const ExaminedFile& file, Verdict verdict, const std::string& extension,
                   const std::string& mediaType);
  ExaminedFile OrdinaryFacts(const std::string& name, const std::string& folder, int64_t size,
                             FileTime lastWrite) const;
  // A whole run: the run button's (`fromRunButton`) or a drop's. `steps`
  // run between the one start step, which they begin with (BeginRun), and
  // the one end step, which follows them however they end.
  void WholeRun(bool fromRunButton, const std::function<void()>& steps);
  // The start step: the reset, and the run state of a run under way.
  // Answers whether the folder that the run began in could be named.
  bool BeginRun();
  // The end step: the run state let go, the buttons and the caption, and
  // the failure message when the run had failures and ShowFailureMessage
  // is on.
  void EndRun(bool fromRunButton);
  // Opens the destination folder for the run; false, after the message,
  // when it cannot be reached.
  bool OpenRunDestination();
  // The destination of a run, as the run button's run tests it: created
  // when it is missing; false, after the message, when it cannot be made
  // or opened. `startKnown` tells whether the folder that the run began in
  // could be named.
  bool PrepareDestination(bool startKnown);
  void TakeDroppedFile(const std::string& path);
  // The destination folder: the run's handle during a run; outside a run,
  // the folder that Edit2 names now, opened anew. Null when it cannot be
  // opened.
  const fs::Folder* Destination();
  // Whether the walk should ask the system to read the file ahead.
  bool WorthReadingAhead(const std::string& name) const;

  WindowOps& window_;
  DuplicateIndex index_;
  text::CodePage codePage_;
  char separator_;
  TargetNamer namer_;
  // Held while the naming state is read or changed, which a worker's
  // placement may do beside the run's thread.
  std::mutex namingLock_;
  std::unique_ptr<CopyWorkers> workers_;
  // The observer that holds back what the run tells behind the copies
  // under way, and the front end's own, while workers make the copies.
  std::unique_ptr<OrderedObserver> ordered_;
  RunObserver* frontObserver_ = nullptr;
  // The bytes held for the copies handed over and not yet taken.
  uint64_t heldInFlight_ = 0;
  // The reads of the index pass gathered for the next hand-over.
  std::shared_ptr<IndexBatch> indexBatch_;
  // Destination(), for the namer's existence tests.
  TargetNamer::DestinationFn destination_;
  // The destination folder's identity, while a run is under way; the walk
  // does not enter it.
  std::optional<fs::FileId> excludedFolder_;
  // The destination folder, held open from the start of the copy pass to
  // the end of the run, so that every copy lands in that folder.
  std::optional<fs::Folder> runDestination_;
  bool inRun_ = false;
  // The destination opened for one call outside a run.
  std::optional<fs::Folder> scratchDestination_;
  bool holdScratch_ = false;
  RunReport report_;
  // The piece in which resources' bodies are read.
  std::string bodyPiece_;
  // The answer of InCacheFolder for the folder last asked about.
  bool cacheFolderKnown_ = false;
  bool cacheFolder_ = false;
  std::string cacheFolderPath_;
  // What the walk reads ahead: every file, or the files of these
  // extensions (Memo1 as it stood when the walk began).
  bool readAheadAll_ = false;
  std::vector<std::string> readAheadExtensions_;
};

}  // namespace qv
