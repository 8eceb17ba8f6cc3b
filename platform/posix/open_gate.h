#pragma once
// The gate between the opens that deny sharing (File::Open) and the
// read-ahead's workers, shared by the POSIX file layer and its read-ahead.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::fs::posix {

// What keeps the workers' descriptors away from the opens that deny
// sharing. A file that File::Open holds is recorded here from its open to
// its close, and a worker never opens one (its open would start to break
// the lease). A worker's descriptor is counted while it is open; an open
// whose lease is refused while some are counted waits, with no new one
// allowed, until none is left and tries once more, so that a lease is
// refused only where the in-order run's would be: for a descriptor of
// someone else's.
struct Gate {
  std::mutex lock;
  std::condition_variable released;
  struct Held {
    int fd;
    dev_t device;
    ino_t inode;
    // The thread whose open holds it.
    std::thread::id owner;
  };
  std::vector<Held> held;
  // Told each time an open's file is closed, for an open that waits for a
  // file that another thread of the process holds (see HeldElsewhere).
  std::condition_variable closed;
  // Raised under the lock; lowered without it, the lock being taken only to
  // wake an open that waits.
  std::atomic<int> workerDescriptors{0};
  // An open waits for the workers' descriptors to go (set under the lock).
  std::atomic<bool> openWaiting{false};

  bool Holds(dev_t device, ino_t inode) const {
    for (const Held& h : held)
      if (h.device == device && h.inode == inode) return true;
    return false;
  }
  // True when an open of another thread of this process holds the file.
  // The copy workers read files beside the run's thread; a file reached
  // under two names (a hard link) may be opened by both, and the one-thread
  // run would have closed the first before opening the second.
  bool HeldElsewhere(dev_t device, ino_t inode) const {
    for (const Held& h : held)
      if (h.device == device && h.inode == inode && h.owner != std::this_thread::get_id()) return true;
    return false;
  }
};

// Never destroyed: a worker may still be at work while the process ends.
inline Gate& TheGate() {
  static Gate* gate = new Gate;
  return *gate;
}

}  // namespace qv::fs::posix
