// The read-ahead of the POSIX file layer: a second listing of the current
// folder that warns the system of the files about to be read, and the pool
// of workers that give its hints off the caller's thread.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/posix/listing.h"
#include "platform/posix/open_gate.h"

namespace qv::fs {

using posix::Gate;
using posix::TheGate;

struct HintFolder {
  explicit HintFolder(int d) : fd(d) {}
  HintFolder(const HintFolder&) = delete;
  HintFolder& operator=(const HintFolder&) = delete;
  ~HintFolder() { close(fd); }
  int fd;
};

namespace {

int FirstPageCached(int fd);

// Opens a file of the folder for a hint: never a link, never anything that
// could block an open; O_NOATIME where the system allows it, though starting
// a read-ahead touches no time.
int OpenForHint(int folderFd, const std::string& name) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY;
  int fd = openat(folderFd, name.c_str(), flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = openat(folderFd, name.c_str(), flags);
  return fd;
}

// Starts the read of an open file unless its first page is cached: 1 if it
// was, 0 if not, -1 if that cannot be told.
int StartReadUnlessCached(int fd) {
  const int cached = FirstPageCached(fd);
  if (cached != 1) (void)posix_fadvise(fd, 0, ReadAhead::kHintBytes, POSIX_FADV_WILLNEED);
  return cached;
}
// Files found cached in a row by the hints given while there are workers,
// from which the caller decides how many hints to pass over and whether to
// hand them over at all (see ReadAhead::Hint). It is one count for every
// folder, so that a warm tree's next folder starts where the last ended.
std::atomic<int> pooledCachedInARow{0};
// Off only for tests that need every hint given (see SetReadAheadSampling).
std::atomic<bool> sampling{true};
// After this many files found cached in a row, only one hint in
// kSampleEvery is given, until a file is found not cached.
constexpr int kCachedRun = 16;
constexpr int kSampleEvery = 16;

// Looks the file up (the part that waits for the disk when the folder's
// inodes are not cached: it holds nothing), opens it unless the run holds it
// or an open of the run waits, starts its read and closes it. A worker's
// hint, and the caller's sample where there are workers.
std::atomic<uint64_t> workerLookups{0};

void HintThroughGate(HintFolder& folder, const std::string& name, bool byWorker) {
  if (byWorker) workerLookups.fetch_add(1, std::memory_order_relaxed);
  struct stat st;
  if (fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  // An empty file has nothing to read; it counts as found cached, so that
  // it does not end a folder's run of cached files.
  if (st.st_size == 0) {
    pooledCachedInARow.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Gate& gate = TheGate();
  int fd = -1;
  {
    std::lock_guard<std::mutex> hold(gate.lock);
    if (gate.openWaiting.load() || gate.Holds(st.st_dev, st.st_ino)) return;
    fd = OpenForHint(folder.fd, name);
    if (fd < 0) return;
    ++gate.workerDescriptors;
  }
  const int cached = StartReadUnlessCached(fd);
  close(fd);
  if (gate.workerDescriptors.fetch_sub(1) == 1 && gate.openWaiting.load()) {
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.released.notify_all();
  }
  if (cached != 1) pooledCachedInARow.store(0, std::memory_order_relaxed);
  else pooledCachedInARow.fetch_add(1, std::memory_order_relaxed);
}

// The workers and the names handed to them, oldest first.
class HintPool {
 public:
  static HintPool& Get() {
    // Never destroyed: a worker may still wait for its next name while the
    // process ends.
    static HintPool* pool = new HintPool;
    return *pool;
  }

  void SetWorkers(int count) {
    std::lock_guard<std::mutex> hold(lock_);
    wanted_ = count < 0 ? 0 : count;
    park_.notify_all();
    wake_.notify_all();
    while (static_cast<int>(threads_) < wanted_) {
      const size_t index = threads_;
      try {
        std::thread([this, index] { Work(index); }).detach();
      } catch (...) {
        // Without a thread the hints are given on the caller's thread.
        wanted_ = static_cast<int>(threads_);
        break;
      }
      ++threads_;
      busy_.emplace_back();
    }
  }

  void Post(const std::shared_ptr<HintFolder>& folder, const std::string& name) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Workers far behind give no useful hint: the walk has read those
      // files already. The bound also bounds the descriptors of folders
      // that paused listings leave to the workers.
      if (queue_.size() >= kMostWaiting) return;
      queue_.push_back(Item{folder, name});
      // A worker at work takes the name when it is done; an idle one is
      // woken for a few names at a time, since each waking costs the
      // caller's thread about as much as a hint, and the read-ahead runs
      // far enough ahead for a few to wait.
      wake = idle_ > 0 && queue_.size() >= kWakeBatch;
    }
    if (wake) wake_.notify_one();
  }

  // Wakes an idle worker for the names waiting, however few: the listing
  // that handed them over has no more to come for now.
  void Flush() {
    bool wake = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      wake = idle_ > 0 && !queue_.empty();
    }
    if (wake) wake_.notify_one();
  }

  // Takes back every name of the folder that no worker has begun, and
  // waits for those begun.
  void Drain(const HintFolder* folder) {
    std::unique_lock<std::mutex> hold(lock_);
    std::erase_if(queue_, [folder](const Item& i) { return i.folder.get() == folder; });
    done_.wait(hold, [&] {
      for (const std::vector<const HintFolder*>& busy : busy_)
        if (std::find(busy.begin(), busy.end(), folder) != busy.end()) return false;
      return true;
    });
  }

 private:
  struct Item {
    std::shared_ptr<HintFolder> folder;
    std::string name;
  };

  void Work(size_t index) {
    std::unique_lock<std::mutex> hold(lock_);
    std::deque<Item> batch;
    for (;;) {
      // A worker beyond the number wanted is not counted idle, so that a
      // name is never left to it.
      while (static_cast<int>(index) >= wanted_) park_.wait(hold);
      if (queue_.empty()) {
        ++idle_;
        wake_.wait(hold, [&] { return !queue_.empty() || static_cast<int>(index) >= wanted_; });
        --idle_;
        continue;
      }
      // Every name waiting is taken at once, so that the caller, handing
      // over the next ones, seldom finds the lock held.
      batch.swap(queue_);
      {
        std::vector<const HintFolder*>& busy = busy_[index];
        for (const Item& i : batch)
          if (std::find(busy.begin(), busy.end(), i.folder.get()) == busy.end())
            busy.push_back(i.folder.get());
      }
      hold.unlock();
      for (const Item& i : batch) HintThroughGate(*i.folder, i.name, true);
      hold.lock();
      busy_[index].clear();
      // A folder's last reference may be one of these; it goes with the
      // lock held, before Drain can return.
      batch.clear();
      done_.notify_all();
    }
  }

  static constexpr size_t kMostWaiting = 256;
  static constexpr size_t kWakeBatch = 8;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable park_;
  std::condition_variable done_;
  int idle_ = 0;
  std::deque<Item> queue_;
  // The folders of the names that each worker has taken and not yet done.
  std::vector<std::vector<const HintFolder*>> busy_;
  size_t threads_ = 0;
  int wanted_ = 0;
};

}  // namespace

void SetReadAheadSampling(bool on) { sampling.store(on, std::memory_order_relaxed); }

uint64_t ReadAheadWorkerLookups() { return workerLookups.load(std::memory_order_relaxed); }

std::optional<ReadAhead> ReadAhead::OpenCurrent(int workers) {
  DIR* d = opendir(".");
  if (!d) return std::nullopt;
  // The pool has as many workers at work as the latest listing asks for;
  // those beyond wait, parked, for a listing that asks for more.
  HintPool::Get().SetWorkers(workers);
  OwnedListing listing = OwnListing(d);
  if (!listing) return std::nullopt;
  ReadAhead ahead(std::move(listing));
  ahead.workers_ = workers < 0 ? 0 : workers;
  return ahead;
}

void ReadAhead::Drain() {
  HintPool& pool = HintPool::Get();
  if (folder_) pool.Drain(folder_.get());
  for (const std::weak_ptr<HintFolder>& e : earlier_)
    if (const std::shared_ptr<HintFolder> f = e.lock()) pool.Drain(f.get());
  earlier_.clear();
}

void ReadAhead::Pause() {
  // The hints handed over are still given; the workers hold the folder's
  // descriptor only while some are waiting.
  if (folder_) {
    HintPool::Get().Flush();
    try {
      std::erase_if(earlier_, [](const std::weak_ptr<HintFolder>& e) { return e.expired(); });
      earlier_.push_back(folder_);
    } catch (...) {
      HintPool::Get().Drain(folder_.get());
    }
    folder_.reset();
  }
  if (!dir_) return;
  pausedAt_ = telldir(dir_->dir);
  dir_.reset();
}

bool ReadAhead::Next(std::string& name, bool& regularFile) {
  if (!dir_) {
    if (pausedAt_ < 0) return false;
    DIR* d = opendir(".");
    if (!d) return false;
    seekdir(d, pausedAt_);
    dir_ = OwnListing(d);
    if (!dir_) return false;
    pausedAt_ = -1;
  }
  struct dirent* de = readdir(dir_->dir);
  if (!de) {
    if (folder_) HintPool::Get().Flush();
    return false;
  }
  name.assign(de->d_name);
  // Only what the listing itself says: no query per entry, so that the
  // hints cost next to nothing when the files are cached already.
  regularFile = de->d_type == DT_REG;
  return true;
}

namespace {

// Whether the first page of the open file is in the page cache: 1 yes, 0
// no, -1 where the system cannot tell (before Linux 6.5). The query reads
// nothing, so no time of the file moves.
int FirstPageCached(int fd) {
#ifndef __NR_cachestat
  constexpr long kCachestat = 451;
#else
  constexpr long kCachestat = __NR_cachestat;
#endif
  struct {
    uint64_t off, len;
  } range{0, 1};
  struct {
    uint64_t nrCache, nrDirty, nrWriteback, nrEvicted, nrRecentlyEvicted;
  } stat{};
  // Asked from the read-ahead's workers as well.
  static std::atomic<bool> unavailable{false};
  if (unavailable.load(std::memory_order_relaxed)) return -1;
  if (syscall(kCachestat, fd, &range, &stat, 0) != 0) {
    if (errno == ENOSYS) unavailable.store(true, std::memory_order_relaxed);
    return -1;
  }
  return stat.nrCache > 0 ? 1 : 0;
}

// Starts the read of one file of the folder on the caller's thread unless
// its first page is cached: 1 if it was, 0 if not, -1 if that cannot be
// told, -2 if the file could not be opened.
int HintHere(int folderFd, const std::string& name) {
  const int fd = OpenForHint(folderFd, name);
  if (fd < 0) return -2;
  const int cached = StartReadUnlessCached(fd);
  // Closed before the run opens the file: a descriptor held here would make
  // the run's open, which must be the only one, fail.
  close(fd);
  return cached;
}

}  // namespace

void ReadAhead::Hint(const std::string& name) {
  if (!dir_ || name.empty()) return;
  // Which hints to pass over is decided here, from what was found so far:
  // workers may be several names behind, and a decision left to them would
  // come after the names that it should have spared.
  if (toPassOver_ > 0) {
    --toPassOver_;
    return;
  }
  if (workers_ > 0) {
    HintPool& pool = HintPool::Get();
    if (!folder_) {
      const int fd = openat(dirfd(dir_->dir), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return;
      try {
        folder_ = std::make_shared<HintFolder>(fd);
      } catch (...) {
        close(fd);
        return;
      }
    }
    if (pooledCachedInARow.load(std::memory_order_relaxed) < kCachedRun ||
        !sampling.load(std::memory_order_relaxed)) {
      try {
        pool.Post(folder_, name);
      } catch (...) {
        // A hint that cannot be handed over is not given.
      }
      return;
    }
    // Where files are found cached, the sample is taken here: handing one
    // name in sixteen to a worker costs the caller a waking and a wait at
    // the folder's end, more than the sample itself. It is taken as a
    // worker takes it, through the gate, so that it never opens a file
    // that an open holds; one found not cached sends the next names to the
    // workers again.
    toPassOver_ = kSampleEvery - 1;
    HintThroughGate(*folder_, name, false);
    return;
  }
  const int cached = HintHere(dirfd(dir_->dir), name);
  if (cached < -1) return;
  if (cached != 1) {
    cachedInARow_ = 0;
  } else if (++cachedInARow_ >= kCachedRun) {
    toPassOver_ = kSampleEvery - 1;
  }
}

}  // namespace qv::fs
