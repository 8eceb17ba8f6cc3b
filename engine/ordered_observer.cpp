// The observer's view of a run whose copies are made by workers.

#include "engine/ordered_observer.h"

#include <utility>

namespace qv {

void OrderedObserver::Push(std::function<void(RunObserver&)> tell) {
  if (items_.empty()) {
    // Nothing under way: told at once, as the run on one thread tells it.
    tell(to_);
    ++front_;
    return;
  }
  items_.push_back(Item{std::move(tell)});
}

void OrderedObserver::Decided(const ExaminedFile& file, Decision decision, const std::string& detail) {
  Push([file, decision, detail](RunObserver& o) { o.Decided(file, decision, detail); });
}

void OrderedObserver::Copied(const std::string& name, const std::optional<CopyFailure>& timesNote) {
  Push([name, timesNote](RunObserver& o) { o.Copied(name, timesNote); });
}

void OrderedObserver::CopyFailed(const CopyFailure& failure) {
  Push([failure](RunObserver& o) { o.CopyFailed(failure); });
}

void OrderedObserver::FolderPassedOver(const std::string& folder, const std::string& reason) {
  Push([folder, reason](RunObserver& o) { o.FolderPassedOver(folder, reason); });
}

uint64_t OrderedObserver::Reserve() {
  items_.push_back(Item{});
  return front_ + items_.size() - 1;
}

void OrderedObserver::Fill(uint64_t ticket, bool placed, const std::string& name,
                           const std::optional<CopyFailure>& timesNote, const CopyFailure& failure) {
  Item& item = items_.at(static_cast<size_t>(ticket - front_));
  if (placed) item.tell = [name, timesNote](RunObserver& o) { o.Copied(name, timesNote); };
  else item.tell = [failure](RunObserver& o) { o.CopyFailed(failure); };
  Flush();
}

void OrderedObserver::Flush() {
  while (!items_.empty() && items_.front().tell) {
    // The item leaves before it is told, so that an observer that fails
    // leaves the rest in order.
    std::function<void(RunObserver&)> tell = std::move(items_.front().tell);
    items_.pop_front();
    ++front_;
    tell(to_);
  }
}

}  // namespace qv
