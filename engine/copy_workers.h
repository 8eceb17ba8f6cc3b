#pragma once
// The copy workers: threads that do the work of copies already decided (the
// opens, reads, writes, times and placing) while the run's thread goes on
// deciding the next files. Whatever a copy's work finds out is handed back
// to the run's thread and applied there, in the order in which the copies
// were handed over, so that the run sees the outcomes in the listing's
// order as if it had made every copy itself before deciding on the next
// file.
//
// The pool knows nothing of copies: a task is the work done on a worker, the
// step that applies its result on the run's thread, and the keys (names) by
// which a later decision that depends on the task's outcome finds it and
// waits for it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv {

class CopyWorkers {
 public:
  struct Task {
    // Done on a worker. It may touch only what the task owns, and what the
    // run guards with a lock of its own.
    std::function<void()> work;
    // Done on the run's thread once the work is done and every task handed
    // over before it has been applied.
    std::function<void()> apply;
    // What later decisions may depend on; Holds tells whether a task with
    // the key is still to be applied.
    std::vector<std::string> keys;
  };

  // Starts `threads` workers (at least one). At most `mostInFlight` tasks
  // (at least one) are handed over and not yet applied at any time; Submit
  // applies the oldest ones first when that many are.
  CopyWorkers(int threads, size_t mostInFlight);
  CopyWorkers(const CopyWorkers&) = delete;
  CopyWorkers& operator=(const CopyWorkers&) = delete;
  // Lets the work begun finish, and drops the tasks whose work has not
  // begun and every apply still to come: a pool is destroyed without
  // ApplyAll only when the run is ending on a failure.
  ~CopyWorkers();

  int threads() const { return static_cast<int>(threads_.size()); }

  // Hands a task over. A failure to start it (no memory) is thrown before
  // anything of it is done.
  void Submit(Task task);
  // Applies, in order, the tasks at the front whose work is done, without
  // waiting for any other.
  void ApplyFinished();
  // Applies the oldest task, waiting for its work; nothing when there is
  // none.
  void ApplyOldest();
  // Applies tasks in order until no task with the key is left to apply.
  void ApplyThrough(const std::string& key);
  // Applies every task handed over.
  void ApplyAll();
  // True while a task with the key has not been applied.
  bool Holds(const std::string& key) const;
  // No task left to apply.
  bool Idle() const;
  // An apply failed (or the work it applied): the run ends there, and the
  // tasks after it are not to be applied.
  bool Broken() const { return broken_; }

  // The number of threads that a run uses by default: the processor's
  // cores, at most kMostDefault, at least 1.
  static int DefaultCount();
  static constexpr int kMostDefault = 8;

 private:
  enum class State { Waiting, Running, Done };
  struct Slot {
    Task task;
    State state = State::Waiting;
    std::exception_ptr failure;
  };

  void Work();
  // Applies the front task, waiting for its work; the lock is held on entry
  // and on return.
  void ApplyFront(std::unique_lock<std::mutex>& hold);

  mutable std::mutex lock_;
  // The workers wait here for tasks; the run's thread, for a task's end.
  std::condition_variable workReady_;
  std::condition_variable runWakes_;
  // Every task handed over and not yet applied, oldest first.
  std::deque<std::unique_ptr<Slot>> slots_;
  // How many of slots_ wait for a worker.
  size_t waiting_ = 0;
  size_t running_ = 0;
  size_t idle_ = 0;
  static constexpr size_t kWakeBatch = 4;
  bool ending_ = false;
  size_t mostInFlight_;
  // Read and written on the run's thread only.
  bool broken_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qv
