// The copy workers: the tasks in the order they were handed over, the
// threads that do their work, and the questions the workers ask the run.

#include "engine/copy_workers.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace qv {

int CopyWorkers::DefaultCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores == 0) return 1;
  return static_cast<int>(std::min<unsigned>(cores, kMostDefault));
}

CopyWorkers::CopyWorkers(int threads, size_t mostInFlight)
    : mostInFlight_(std::max<size_t>(mostInFlight, 1)) {
  const int count = std::max(threads, 1);
  threads_.reserve(static_cast<size_t>(count));
  try {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
  } catch (...) {
    // The workers already started are let go before the failure travels on.
    {
      std::lock_guard<std::mutex> hold(lock_);
      ending_ = true;
    }
    workReady_.notify_all();
    for (std::thread& t : threads_) t.join();
    throw;
  }
}

CopyWorkers::~CopyWorkers() {
  {
    std::unique_lock<std::mutex> hold(lock_);
    ending_ = true;
    // Work not begun is never begun; work begun runs to its end.
    std::erase_if(slots_, [](const std::unique_ptr<Slot>& s) { return s->state == State::Waiting; });
    waiting_ = 0;
  }
  workReady_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void CopyWorkers::Work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    if (!ending_ && waiting_ == 0) {
      ++idle_;
      workReady_.wait(hold, [&] { return ending_ || waiting_ > 0; });
      --idle_;
    }
    if (ending_) return;
    // The oldest task not yet begun: the tasks are begun in the order they
    // were handed over, so that the front one, which the run waits for
    // first, is never left behind later ones.
    Slot* slot = nullptr;
    for (const std::unique_ptr<Slot>& s : slots_) {
      if (s->state == State::Waiting) {
        slot = s.get();
        break;
      }
    }
    slot->state = State::Running;
    --waiting_;
    ++running_;
    hold.unlock();
    try {
      slot->task.work();
    } catch (...) {
      slot->failure = std::current_exception();
    }
    hold.lock();
    slot->state = State::Done;
    --running_;
    runWakes_.notify_all();
  }
}

void CopyWorkers::Submit(Task task) {
  std::unique_lock<std::mutex> hold(lock_);
  while (slots_.size() >= mostInFlight_) ApplyFront(hold);
  auto slot = std::make_unique<Slot>();
  slot->task = std::move(task);
  slots_.push_back(std::move(slot));
  ++waiting_;
  // A worker at work takes the task when it is done with its own; an idle
  // one is woken for a few tasks at a time, since each waking costs the
  // run's thread about as much as a small copy, or at once when no worker
  // is at work.
  const bool wake = idle_ > 0 && (running_ == 0 || waiting_ >= kWakeBatch);
  hold.unlock();
  if (wake) workReady_.notify_one();
}

void CopyWorkers::ApplyFinished() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!slots_.empty() && slots_.front()->state == State::Done) ApplyFront(hold);
}

void CopyWorkers::ApplyOldest() {
  std::unique_lock<std::mutex> hold(lock_);
  if (!slots_.empty()) ApplyFront(hold);
}

void CopyWorkers::ApplyThrough(const std::string& key) {
  std::unique_lock<std::mutex> hold(lock_);
  auto holds = [&] {
    for (const std::unique_ptr<Slot>& s : slots_)
      if (std::find(s->task.keys.begin(), s->task.keys.end(), key) != s->task.keys.end()) return true;
    return false;
  };
  while (holds()) ApplyFront(hold);
}

void CopyWorkers::ApplyAll() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!slots_.empty()) ApplyFront(hold);
}

bool CopyWorkers::Holds(const std::string& key) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const std::unique_ptr<Slot>& s : slots_)
    if (std::find(s->task.keys.begin(), s->task.keys.end(), key) != s->task.keys.end()) return true;
  return false;
}

bool CopyWorkers::Idle() const {
  std::lock_guard<std::mutex> hold(lock_);
  return slots_.empty();
}

void CopyWorkers::ApplyFront(std::unique_lock<std::mutex>& hold) {
  // The tasks left waiting for a batch are given to the idle workers before
  // the run waits for the front one.
  if (slots_.front()->state != State::Done && waiting_ > 0 && idle_ > 0) workReady_.notify_all();
  runWakes_.wait(hold, [&] { return slots_.front()->state == State::Done; });
  // The slot leaves the list before its apply runs, so that an apply that
  // fails leaves the pool with the tasks after it, and so that the apply
  // sees its own key as no longer held.
  std::unique_ptr<Slot> slot = std::move(slots_.front());
  slots_.pop_front();
  hold.unlock();
  struct Relock {
    std::unique_lock<std::mutex>& hold;
    ~Relock() { hold.lock(); }
  } relock{hold};
  try {
    if (slot->failure) std::rethrow_exception(slot->failure);
    if (slot->task.apply) slot->task.apply();
  } catch (...) {
    broken_ = true;
    throw;
  }
}

}  // namespace qv
