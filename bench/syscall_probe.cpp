// The floor under a copy run: the bare system calls that copying a tree's
// files into one folder cannot do without, with nothing else around them.
//
//   syscall_probe [--reads N] [--index DEST] [--required] SRC DEST
//
// Walks SRC depth first (list, stat of every entry); every regular file
// whose extension is on the default list (case-blind) is opened, read whole
// N times (1 by default: the copy; 2 stands for a fingerprint and the copy),
// and written to DEST under a name of its own (create, write, set times,
// close). With --index, every file of that folder tree is first opened and
// read whole once, as a fingerprint pass over the destination would.
// With --required, it adds the calls that the copy run must make besides:
// the query of the Windows attribute word kept as an extended attribute for
// every entry, a write lease on every file it opens (the open that denies
// sharing), the query after each read that tells a file changed meanwhile,
// the existence test of the target's full path before each copy, and the
// copy written as a file without a name that is linked in under its name
// once whole (O_TMPFILE and linkat), so that no partial copy is ever seen
// under a name.
// With --ahead N, a second listing of each folder runs N entries ahead of
// the walk and asks the system to start reading each regular file it meets
// (posix_fadvise WILLNEED, the descriptor closed at once), the overlap that
// the copy run uses; with --kernel-copy, a file read once is copied with
// copy_file_range instead of read and write. Together they make the bare
// copier that a cold run is measured against. With --threads N (1 by
// default), the walk stays on one thread and each copy (open, reads,
// create, write, times, place) goes to one of N threads, in no order: the
// bare form of a run with N copy workers.
// Prints "entries N files N index N seconds S" on standard output.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/default_extensions.h"

namespace {

// The run's own default list, so that both copy the same files.
bool Listed(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot) return false;
  for (const std::string& e : qv::DefaultExtensions())
    if (strcasecmp(dot, e.c_str()) == 0) return true;
  return false;
}

// The threads that make the copies, fed by the walk; the walk waits while
// many copies are waiting, so that the folders held open stay few.
class CopyThreads {
 public:
  explicit CopyThreads(int n) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~CopyThreads() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  void Post(std::function<void()> job) {
    std::unique_lock<std::mutex> hold(lock_);
    room_.wait(hold, [&] { return jobs_.size() < kMostWaiting; });
    jobs_.push_back(std::move(job));
    hold.unlock();
    ready_.notify_one();
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      ready_.wait(hold, [&] { return done_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      room_.notify_one();
      hold.unlock();
      job();
      hold.lock();
    }
  }
  static constexpr size_t kMostWaiting = 64;
  std::mutex lock_;
  std::condition_variable ready_, room_;
  std::deque<std::function<void()>> jobs_;
  bool done_ = false;
  std::vector<std::thread> threads_;
};

// Each thread's buffer for the whole-file reads.
thread_local std::vector<char> buffer;

struct Probe {
  int reads = 1;
  bool required = false;
  int ahead = 0;
  bool kernelCopy = false;
  std::string destPath;
  int destFd = -1;
  long entries = 0, indexed = 0;
  std::atomic<long> files{0}, counter{0};
  // The copy threads; none: the walk copies each file itself.
  CopyThreads* threads = nullptr;

  bool ReadWhole(int dirFd, const char* name, struct stat* st) {
    const int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOATIME | O_NONBLOCK);
    if (fd < 0) return false;
    if (required && fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
      close(fd);
      return false;
    }
    if (fstat(fd, st) != 0) {
      close(fd);
      return false;
    }
    const size_t size = static_cast<size_t>(st->st_size);
    if (buffer.size() < size) buffer.resize(size);
    size_t done = 0;
    while (done < size) {
      const ssize_t r = read(fd, buffer.data() + done, size - done);
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    struct stat after;
    const bool same = !required || (fstat(fd, &after) == 0 && after.st_size == st->st_size);
    close(fd);
    return done == size && same;
  }

  // The copy's file: under its name at once, or with --required without a
  // name until Place links it in.
  int Create(const std::string& target) {
    if (required) return openat(destFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    return openat(destFd, target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }

  bool Place(int out, const std::string& target) {
    if (!required) return true;
    // As the run links: by the descriptor where the system allows it, else
    // through its /proc name.
    if (linkat(out, "", destFd, target.c_str(), AT_EMPTY_PATH) == 0) return true;
    const std::string self = "/proc/self/fd/" + std::to_string(out);
    return linkat(AT_FDCWD, self.c_str(), destFd, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }

  void Hint(int dirFd, const char* name) {
    const int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOATIME | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return;
    posix_fadvise(fd, 0, 4 << 20, POSIX_FADV_WILLNEED);
    close(fd);
  }

  bool KernelCopy(int dirFd, const char* name) {
    const int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOATIME | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if ((required && fcntl(fd, F_SETLEASE, F_WRLCK) != 0) || fstat(fd, &st) != 0) {
      close(fd);
      return false;
    }
    const std::string target = std::string(name) + "." + std::to_string(++counter);
    if (required) {
      struct stat ts;
      if (stat((destPath + "/" + target).c_str(), &ts) == 0) {
        close(fd);
        return false;
      }
    }
    const int out = Create(target);
    if (out < 0) {
      close(fd);
      return false;
    }
    size_t left = static_cast<size_t>(st.st_size);
    while (left > 0) {
      const ssize_t c = copy_file_range(fd, nullptr, out, nullptr, left, 0);
      if (c <= 0) break;
      left -= static_cast<size_t>(c);
    }
    struct stat after;
    const bool same = !required || (fstat(fd, &after) == 0 && after.st_size == st.st_size);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    const bool placed = left == 0 && same && Place(out, target);
    close(out);
    close(fd);
    if (placed) ++files;
    return true;
  }

  void Copy(int dirFd, const char* name) {
    if (kernelCopy && reads == 1) {
      KernelCopy(dirFd, name);
      return;
    }
    struct stat st;
    for (int i = 0; i < reads; ++i)
      if (!ReadWhole(dirFd, name, &st)) return;
    const std::string target = std::string(name) + "." + std::to_string(++counter);
    if (required) {
      struct stat ts;
      if (stat((destPath + "/" + target).c_str(), &ts) == 0) return;
    }
    const int out = Create(target);
    if (out < 0) return;
    const size_t size = static_cast<size_t>(st.st_size);
    if (size > 0 && write(out, buffer.data(), size) != static_cast<ssize_t>(size)) {
      close(out);
      return;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    const bool placed = Place(out, target);
    close(out);
    if (placed) ++files;
  }

  // `copy` false: only read every file once (the index pass).
  void Walk(int dirFd, bool copy) {
    DIR* d = fdopendir(dirFd);
    if (!d) {
      close(dirFd);
      return;
    }
    // The run stands in each folder that it lists.
    if (required && fchdir(dirFd) != 0) {
      closedir(d);
      return;
    }
    // The read-ahead listing, as the run keeps it: let go while in a
    // subfolder, taken up again where it stood.
    DIR* a = nullptr;
    long aheadAt = -1;
    long listed = 0, hinted = 0;
    if (ahead > 0) {
      const int fd = openat(dirfd(d), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) a = fdopendir(fd);
    }
    while (struct dirent* de = readdir(d)) {
      ++listed;
      if (ahead > 0 && (a || aheadAt >= 0)) {
        if (!a) {
          const int fd = openat(dirfd(d), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          a = fd >= 0 ? fdopendir(fd) : nullptr;
          if (a) seekdir(a, aheadAt);
          aheadAt = -1;
        }
        while (a && hinted < listed + ahead) {
          struct dirent* h = readdir(a);
          if (!h) {
            closedir(a);
            a = nullptr;
            break;
          }
          ++hinted;
          if (h->d_type == DT_REG && (!copy ? true : Listed(h->d_name))) Hint(dirfd(d), h->d_name);
        }
      }
      if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
      struct stat st;
      if (fstatat(dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      ++entries;
      if (required) {
        // By bare name against the current folder, as the run asks it.
        char attr[64];
        (void)lgetxattr(de->d_name, "user.DOSATTRIB", attr, sizeof attr);
      }
      if (S_ISDIR(st.st_mode)) {
        if (a) {
          aheadAt = telldir(a);
          closedir(a);
          a = nullptr;
        }
        const int sub = openat(dirfd(d), de->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub >= 0) Walk(sub, copy);
        if (required && fchdir(dirfd(d)) != 0) break;
      } else if (S_ISREG(st.st_mode)) {
        if (!copy) {
          if (ReadWhole(dirfd(d), de->d_name, &st)) ++indexed;
        } else if (Listed(de->d_name)) {
          if (!threads) {
            Copy(dirfd(d), de->d_name);
          } else {
            // The folder is held open by the copies that wait for it.
            auto folder = std::shared_ptr<int>(new int(dup(dirfd(d))), [](int* fd) {
              close(*fd);
              delete fd;
            });
            if (*folder >= 0) {
              std::string name = de->d_name;
              threads->Post([this, folder, name] { Copy(*folder, name.c_str()); });
            }
          }
        }
      }
    }
    if (a) closedir(a);
    closedir(d);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Probe p;
  int threads = 1;
  const char* index = nullptr;
  std::vector<const char*> pos;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reads") == 0 && i + 1 < argc) p.reads = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--index") == 0 && i + 1 < argc) index = argv[++i];
    else if (std::strcmp(argv[i], "--required") == 0) p.required = true;
    else if (std::strcmp(argv[i], "--ahead") == 0 && i + 1 < argc) p.ahead = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--kernel-copy") == 0) p.kernelCopy = true;
    else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
    else pos.push_back(argv[i]);
  }
  if (pos.size() != 2 || p.reads < 1 || threads < 1) {
    std::fprintf(stderr,
                 "usage: syscall_probe [--reads N] [--index DEST] [--required] [--ahead N] "
                 "[--kernel-copy] [--threads N] SRC DEST\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  p.destFd = open(pos[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Absolute, since the walk moves the current folder.
  if (char* real = realpath(pos[1], nullptr)) {
    p.destPath = real;
    std::free(real);
  }
  if (p.destFd < 0) {
    std::perror(pos[1]);
    return 1;
  }
  if (index) {
    const int fd = open(index, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) p.Walk(fd, false);
  }
  const int src = open(pos[0], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (src < 0) {
    std::perror(pos[0]);
    return 1;
  }
  {
    std::unique_ptr<CopyThreads> pool;
    if (threads > 1) pool = std::make_unique<CopyThreads>(threads);
    p.threads = pool.get();
    p.Walk(src, true);
    // The copies still waiting are made before the time is taken.
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("entries %ld files %ld index %ld seconds %.6f\n", p.entries, p.files.load(), p.indexed,
              seconds);
  return 0;
}
