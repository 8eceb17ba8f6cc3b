#pragma once
// The observer's view of a run whose copies are made by workers: what the
// run tells of its decisions is held back behind the copies still under
// way, so that the observer hears every decision and every copy's end in
// the order that the run on one thread tells them (each Copied or
// CopyFailed right after the Copy decision that began it), however far the
// decisions have run ahead of the copies.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "engine/run_observer.h"

namespace qv {

class OrderedObserver final : public RunObserver {
 public:
  explicit OrderedObserver(RunObserver& to) : to_(to) {}

  // What the run tells; held back while a copy told before is under way.
  void Decided(const ExaminedFile& file, Decision decision, const std::string& detail) override;
  void Copied(const std::string& name, const std::optional<CopyFailure>& timesNote) override;
  void CopyFailed(const CopyFailure& failure) override;
  void FolderPassedOver(const std::string& folder, const std::string& reason) override;

  // Keeps the place of the end of a copy handed to a worker; the events
  // told after it wait until Fill has told that end.
  uint64_t Reserve();
  // The end of the copy whose place is `ticket`: Copied when `placed`, else
  // CopyFailed with `failure`.
  void Fill(uint64_t ticket, bool placed, const std::string& name,
            const std::optional<CopyFailure>& timesNote, const CopyFailure& failure);

 private:
  struct Item {
    // Empty while the copy whose end it is is under way.
    std::function<void(RunObserver&)> tell;
  };
  void Push(std::function<void(RunObserver&)> tell);
  // Tells the observer every event from the front that is known.
  void Flush();

  RunObserver& to_;
  std::deque<Item> items_;
  // The ticket of items_.front().
  uint64_t front_ = 0;
};

}  // namespace qv
