// The run's side of each copy: the target name, the destination that the
// copier is given, the naming rule's answers at placement, and what the run
// counts and tells of the copy's outcome.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/copier.h"
#include "engine/copy_engine.h"
#include "engine/run_observer.h"
#include "platform/fs.h"

namespace qv {

// The naming rule for one copy, asked by the copier when the name chosen
// turns out taken or refused at placement. It follows the rule from the
// first candidate of the copy's name, as MakeTargetName did, and counts the
// copy as numbered once it needs a number. A copy worker's placement asks
// from the worker's thread: the naming state is then taken under the run's
// naming lock, and the count is left to `numbered` and the name placed
// under to the outcome, which the run takes in order.
class CopyEngine::Placement final : public PlacementNames {
 public:
  Placement(CopyEngine& run, const std::string& name, const std::string& target,
            bool* numbered = nullptr)
      : run_(run),
        name_(name),
        first_(run.namer_.FirstCandidate(name)),
        numbered_(target != first_),
        numberedLater_(numbered) {}

  void Placed(const std::string& name) override {
    // A worker's copy leaves it to the run, which learns the name when it
    // takes the outcome: only a decision of the same name family could ask,
    // and it waits for that outcome.
    if (numberedLater_ != nullptr) return;
    std::lock_guard<std::mutex> hold(run_.namingLock_);
    run_.namer_.Taken(name);
  }

  std::string NextAfterTaken(const std::string& name) override {
    std::lock_guard<std::mutex> hold(run_.namingLock_);
    run_.namer_.Taken(name);
    return Next(name);
  }

  std::optional<std::string> NextAfterRefused(const std::string& name) override {
    std::lock_guard<std::mutex> hold(run_.namingLock_);
    // The rule goes on from the name with what such systems refuse
    // replaced; a name with nothing to replace was refused for another
    // cause.
    std::string replaced = RefusedNameReplaced(first_, run_.codePage_);
    if (replaced == first_) return std::nullopt;
    first_ = std::move(replaced);
    return Next(name);
  }

 private:
  std::string Next(const std::string& name) {
    bool nowNumbered = false;
    std::string next = run_.namer_.Choose(name_, &nowNumbered, run_.destination_, &first_);
    if (next != name && nowNumbered && !numbered_) {
      if (numberedLater_) *numberedLater_ = true;
      else run_.RaiseCounter(kNumberedCounter);
      numbered_ = true;
    }
    return next;
  }

  CopyEngine& run_;
  const std::string& name_;
  std::string first_;
  bool numbered_;
  bool* numberedLater_;
};

std::unique_ptr<PlacementNames> CopyEngine::WorkerPlacement(const std::string& name,
                                                            const std::string& target, bool* numbered) {
  return std::make_unique<Placement>(*this, name, target, numbered);
}

namespace {

// Holds the destination that a copy outside a run opened until the copy
// is done, so that its name is tested and it is placed in one folder.
class HoldScratch {
 public:
  explicit HoldScratch(bool& flag) : flag_(flag), before_(flag) {}
  ~HoldScratch() { flag_ = before_; }
  HoldScratch(const HoldScratch&) = delete;
  HoldScratch& operator=(const HoldScratch&) = delete;

 private:
  bool& flag_;
  bool before_;
};

}  // namespace

std::string CopyEngine::MakeTargetName(const std::string& name) {
  // The copies under way whose names the rule could weigh for this one
  // are taken first, as the run on one thread would have made them.
  WaitForNameFamily(name);
  bool numbered = false;
  std::unique_lock<std::mutex> hold(namingLock_);
  std::string candidate = namer_.Choose(name, &numbered, destination_);
  hold.unlock();
  if (numbered) RaiseCounter(kNumberedCounter);
  return candidate;
}

const fs::Folder* CopyEngine::Destination() {
  if (inRun_) return runDestination_ ? &*runDestination_ : nullptr;
  // Outside a run the destination is what Edit2 names at this moment,
  // unless a copy under way holds the one it opened.
  if (!holdScratch_) scratchDestination_ = fs::Folder::Open(window_.Text(kDestinationFolderEdit));
  return scratchDestination_ ? &*scratchDestination_ : nullptr;
}

void CopyEngine::CopyFileAs(const std::string& name, const std::string& targetName) {
  CountCopy(CopyDecided(name, targetName, nullptr));
}

CopyOutcome CopyEngine::CopyDecided(const std::string& name, const std::string& targetName,
                                    const HeldFile* held) {
  try {
    CopyRequest request;
    request.source = name;
    request.target = targetName;
    request.held = held;
    // Without the content check no fingerprint wants the bytes.
    request.systemCopy = !window_.Checked(kContentCheckBox);
    HoldScratch hold(holdScratch_);
    const fs::Folder* destination = Destination();
    holdScratch_ = true;
    Placement names(*this, name, targetName);
    return Copier(WholeReadLimit, PieceBytes).Copy(request, destination, names);
  } catch (...) {
    // A copy that cannot be made is given up without a word.
    return CopyOutcome{};
  }
}

CopyOutcome CopyEngine::StoreCopy(const std::string& name, const std::string& targetName,
                                  const std::function<bool(fs::PendingFile&, CopyOutcome&)>& write,
                                  const std::optional<CopyTimes>& times) {
  CopyOutcome outcome;
  HoldScratch hold(holdScratch_);
  const fs::Folder* destination = Destination();
  holdScratch_ = true;
  Placement names(*this, name, targetName);
  Copier(WholeReadLimit, PieceBytes).Store(destination, targetName, write, times, names, outcome);
  return outcome;
}

CopyOutcome CopyEngine::PlaceCopy(fs::PendingFile& pending, const fs::Folder& destination,
                                  const std::string& name, const std::string& targetName,
                                  const std::optional<CopyTimes>& times) {
  CopyOutcome outcome;
  Placement names(*this, name, targetName);
  Copier(WholeReadLimit, PieceBytes).Place(pending, destination, targetName, times, names, outcome);
  return outcome;
}

void CopyEngine::CountCopy(const CopyOutcome& outcome) {
  if (!outcome.placed) ++report_.failedCopies;
  else report_.bytesCopied += outcome.bytes;
}

void CopyEngine::TellCopy(const CopyOutcome& outcome) {
  if (!Observer) return;
  if (outcome.placed) {
    Observer->Copied(outcome.placedName, outcome.timesNote);
  } else {
    // A failure that no step named is a buffer that could not be had.
    Observer->CopyFailed(outcome.failure ? *outcome.failure
                                         : CopyFailure{CopyStep::Read, "not enough memory"});
  }
}

}  // namespace qv
