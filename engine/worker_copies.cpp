// The run's side of the copies that workers make: the start and end of the
// workers with the run, the hand-over of each decided copy, the waits of the
// decisions that depend on a copy under way, and the outcome of each copy
// taken on the run's thread in the order the copies were decided.

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/copier.h"
#include "engine/copy_engine.h"
#include "engine/copy_workers.h"
#include "engine/duplicate_check.h"
#include "engine/name_family.h"
#include "engine/ordered_observer.h"
#include "engine/run_observer.h"
#include "platform/text.h"

namespace qv {

namespace {

// How many copies may be handed over and not yet taken, per worker: enough
// that a worker finds the next copy waiting while the run decides, few
// enough that the outcomes follow the decisions closely.
constexpr size_t kInFlightPerWorker = 4;
// The most bytes held in memory for the copies handed over (the reads for
// the fingerprints that the copies are written from).
constexpr uint64_t kMostHeldInFlight = uint64_t{256} << 20;
// The most files of the index pass in one hand-over.
constexpr size_t kIndexBatch = 16;

std::string FamilyKey(const std::string& family) { return "family:" + family; }

// The path of the file `name` in `folder`. A folder ends in a separator
// only at a root, and then as a character of its own: the last byte of a
// double-byte character (表 is 95 5C in Shift_JIS) is no separator.
std::string PathIn(const std::string& folder, const std::string& name, char separator,
                   text::CodePage cp) {
  std::string path = folder;
  const char separators[] = {separator, '\0'};
  if (path.empty() || text::FindLastOf(path, separators, cp) + 1 != path.size()) path += separator;
  path += name;
  return path;
}

// The key of a copy under way that reads the file at `path`, as the
// duplicate index names a twin.
std::string SourceKey(const std::string& path) { return "source:" + path; }

}  // namespace

// One copy handed to the workers: what it was decided with, and what came
// of it. The worker writes only `outcome` and `numbered`; the run reads them
// once the pool has told it the work is done.
struct CopyEngine::WorkerCopy {
  std::string name;
  std::string target;
  CopyRequest request;
  HeldFile held;
  const fs::Folder* destination = nullptr;
  uint64_t wholeReadLimit = 0;
  size_t pieceBytes = 0;
  uint64_t ticket = 0;
  uint64_t heldBytes = 0;
  CopyOutcome outcome;
  bool numbered = false;
};

CopyEngine::~CopyEngine() = default;

void CopyEngine::StartWorkers() {
  try {
    workers_ = std::make_unique<CopyWorkers>(Workers, static_cast<size_t>(Workers) * kInFlightPerWorker);
  } catch (...) {
    // Without threads (none can be had) the run makes its copies itself,
    // with the same outcome.
    workers_.reset();
    return;
  }
  heldInFlight_ = 0;
  if (Observer) {
    frontObserver_ = Observer;
    ordered_ = std::make_unique<OrderedObserver>(*Observer);
    Observer = ordered_.get();
  }
}

// One read of the index pass handed to the workers: the file, and its
// fingerprint with the bytes held for the comparison with a twin.
struct CopyEngine::IndexRead {
  std::string name;
  std::string folder;
  std::string path;
  HeldFile held;
  ContentPrint print{};
  std::exception_ptr failure;
};

// The reads of the index pass go to the workers a few files at a time, so
// that a small file's read costs the run less than handing it over.
struct CopyEngine::IndexBatch {
  std::vector<IndexRead> reads;
  uint64_t heldBytes = 0;
};

void CopyEngine::FinishWorkers(bool afterFailure) {
  if (!workers_) return;
  struct Release {
    CopyEngine& run;
    ~Release() {
      // The copies not taken (after a failure) are let go with the
      // workers; the front end's observer is given back.
      run.workers_.reset();
      if (run.ordered_) run.Observer = run.frontObserver_;
      run.ordered_.reset();
      run.frontObserver_ = nullptr;
    }
  } release{*this};
  // The reads of the index pass not yet handed over were made before a
  // failure of the run's own, as on one thread.
  if (!afterFailure || !workers_->Broken()) {
    SubmitIndexBatch();
    workers_->ApplyAll();
  }
  indexBatch_.reset();
}

void CopyEngine::FinishIndexReads() {
  if (!workers_) return;
  SubmitIndexBatch();
  workers_->ApplyAll();
}

void CopyEngine::SubmitIndexRead(const std::string& name, const std::string& folder, int64_t size) {
  if (!indexBatch_) indexBatch_ = std::make_shared<IndexBatch>();
  IndexBatch& batch = *indexBatch_;
  batch.reads.emplace_back();
  IndexRead& read = batch.reads.back();
  read.name = name;
  read.folder = folder;
  read.path = PathIn(folder, name, separator_, codePage_);
  // What the read will hold: the file whole, or a piece of a longer one,
  // as the listing gives its length.
  const uint64_t length = size < 0 ? 0 : static_cast<uint64_t>(size);
  batch.heldBytes += length <= WholeReadLimit ? length : PieceBytes;
  if (batch.reads.size() >= kIndexBatch || batch.heldBytes >= kMostHeldInFlight / 8) SubmitIndexBatch();
}

void CopyEngine::SubmitIndexBatch() {
  if (!indexBatch_) return;
  std::shared_ptr<IndexBatch> batch = std::move(indexBatch_);
  indexBatch_.reset();
  workers_->ApplyFinished();
  while (heldInFlight_ > 0 && heldInFlight_ + batch->heldBytes > kMostHeldInFlight && !workers_->Idle())
    workers_->ApplyOldest();
  CopyWorkers::Task task;
  const uint64_t wholeReadLimit = WholeReadLimit;
  const size_t pieceBytes = PieceBytes;
  // A failed read ends the batch's work; its failure ends the run when its
  // turn comes, at the same file as on one thread, after the files before
  // it.
  task.work = [batch, wholeReadLimit, pieceBytes] {
    for (IndexRead& r : batch->reads) {
      try {
        r.print = ReadForPrintAt(r.path, r.name, r.held, wholeReadLimit, pieceBytes);
      } catch (...) {
        r.failure = std::current_exception();
        return;
      }
    }
  };
  task.apply = [this, batch] {
    heldInFlight_ -= batch->heldBytes;
    for (IndexRead& r : batch->reads) {
      // A stop during an earlier file's outcome ends the pass there, as
      // the walk on one thread would have ended it before this file.
      if (StopRequested) return;
      if (r.failure) std::rethrow_exception(r.failure);
      Twin twin;
      const ContentSource mine = r.held.held ? ContentSource{r.held.bytes.data(), r.held.size, {}}
                                             : ContentSource{nullptr, 0, r.path};
      const Duplication found = CheckDuplicate(index_, r.print, r.name, r.folder, nullptr, twin,
                                               [&](const Twin& t) { return SameAsTwin(mine, t); });
      r.held = HeldFile{};
      if (found == Duplication::Duplicate) continue;
      if (found == Duplication::TwinDiffers) RaiseCounter(kDifferentTwinCounter);
      RaiseCounter(kIndexedCounter);
    }
  };
  heldInFlight_ += batch->heldBytes;
  try {
    workers_->Submit(std::move(task));
  } catch (...) {
    heldInFlight_ -= batch->heldBytes;
    throw;
  }
}

void CopyEngine::SubmitCopy(const std::string& name, const std::string& folder,
                            const std::string& target, HeldFile&& held) {
  auto copy = std::make_shared<WorkerCopy>();
  copy->name = name;
  copy->target = target;
  // The walk's current folder moves on while the copy waits for a worker,
  // so the copy opens its source by the folder's path.
  copy->request.source = PathIn(folder, name, separator_, codePage_);
  copy->request.target = target;
  // Without the content check no fingerprint wants the bytes.
  copy->request.systemCopy = !window_.Checked(kContentCheckBox);
  if (held.whole) {
    copy->heldBytes = held.size;
    copy->held = std::move(held);
    copy->request.held = &copy->held;
  }
  copy->destination = runDestination_ ? &*runDestination_ : nullptr;
  copy->wholeReadLimit = WholeReadLimit;
  copy->pieceBytes = PieceBytes;

  // The copies already done are taken as they come, and the oldest are
  // waited for while too many bytes are held for the copies under way.
  workers_->ApplyFinished();
  while (heldInFlight_ > 0 && heldInFlight_ + copy->heldBytes > kMostHeldInFlight && !workers_->Idle())
    workers_->ApplyOldest();

  if (ordered_) copy->ticket = ordered_->Reserve();
  CopyWorkers::Task task;
  task.keys = {FamilyKey(NameFamily(namer_.FirstCandidate(name), codePage_)),
               SourceKey(folder + separator_ + name)};
  task.work = [this, copy] {
    WorkerCopy& c = *copy;
    try {
      std::unique_ptr<PlacementNames> names = WorkerPlacement(c.name, c.target, &c.numbered);
      c.outcome = Copier(c.wholeReadLimit, c.pieceBytes).Copy(c.request, c.destination, *names);
    } catch (...) {
      // A copy that cannot be made is given up without a word.
      c.outcome = CopyOutcome{};
    }
  };
  task.apply = [this, copy] {
    WorkerCopy& c = *copy;
    heldInFlight_ -= c.heldBytes;
    c.held = HeldFile{};
    if (c.outcome.placed) {
      std::lock_guard<std::mutex> hold(namingLock_);
      namer_.Taken(c.outcome.placedName);
    }
    if (c.numbered) RaiseCounter(kNumberedCounter);
    CountCopy(c.outcome);
    if (ordered_) {
      // A failure that no step named is a buffer that could not be had.
      ordered_->Fill(
          c.ticket, c.outcome.placed, c.outcome.placedName, c.outcome.timesNote,
          c.outcome.failure ? *c.outcome.failure : CopyFailure{CopyStep::Read, "not enough memory"});
    }
  };
  heldInFlight_ += copy->heldBytes;
  try {
    workers_->Submit(std::move(task));
  } catch (...) {
    heldInFlight_ -= copy->heldBytes;
    throw;
  }
}

void CopyEngine::WaitForNameFamily(const std::string& name) {
  if (!workers_) return;
  workers_->ApplyThrough(FamilyKey(NameFamily(namer_.FirstCandidate(name), codePage_)));
}

void CopyEngine::WaitForSource(const std::string& path) {
  if (!workers_) return;
  workers_->ApplyThrough(SourceKey(path));
}

}  // namespace qv
