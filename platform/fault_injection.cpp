// The state of the fault-injection seam: one instance per process, reached
// only through the functions of fault_injection.h.

#include "platform/fault_injection.h"

#include <atomic>
#include <mutex>

namespace qv::fault {

namespace {

struct State {
  std::atomic<bool> active{false};
  std::mutex mutex;
  int64_t calls[kOpCount] = {};
  // 1-based call number that fails, 0 for none.
  int64_t failAt[kOpCount] = {};
  // When set, every call from failAt on fails, not only that one.
  bool sticky[kOpCount] = {};
  int error[kOpCount] = {};
  int64_t injected = 0;
  bool tracing = false;
  std::vector<Event> trace;
  std::function<void(std::string_view)> actions[kOpCount];
  // The faults armed for one file's calls (ArmFor).
  struct ForSource {
    Op op;
    std::string source;
    int64_t failAt;
    int error;
    int64_t calls = 0;
  };
  std::vector<ForSource> forSource;
};

// The file that this thread opened for reading last, whose calls the calls
// without a subject of their own are.
thread_local std::string lastOpened;

// An action's own calls of the layer do not run actions again.
thread_local bool inAction = false;

State& GetState() {
  static State s;
  return s;
}

bool HitSlow(Op op, std::string_view subject) {
  State& s = GetState();
  const int i = static_cast<int>(op);
  if (!inAction) {
    std::function<void(std::string_view)> action;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      action = s.actions[i];
    }
    if (action) {
      inAction = true;
      action(subject);
      inAction = false;
    }
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  const int64_t n = ++s.calls[i];
  if (s.tracing) s.trace.push_back(Event{op, std::string(subject), std::string()});
  if (!s.forSource.empty()) {
    if (op == Op::OpenRead) {
      // A file is named by its last part, whatever folder it is opened from.
      const size_t cut = subject.find_last_of("/\\");
      lastOpened.assign(cut == std::string_view::npos ? subject : subject.substr(cut + 1));
    }
    bool fails = false;
    for (State::ForSource& f : s.forSource) {
      if (f.op != op || f.source != lastOpened) continue;
      if (++f.calls == f.failAt) {
        fails = true;
        errno = f.error;
      }
    }
    if (fails) {
      ++s.injected;
      return true;
    }
  }
  const int64_t at = s.failAt[i];
  if (at > 0 && (n == at || (s.sticky[i] && n > at))) {
    ++s.injected;
    errno = s.error[i];
    return true;
  }
  return false;
}

void UpdateActive(State& s) {
  bool any = s.tracing;
  for (int i = 0; i < kOpCount; ++i) any = any || s.failAt[i] > 0 || s.actions[i];
  any = any || !s.forSource.empty();
  s.active.store(any, std::memory_order_relaxed);
}

}  // namespace

bool Fails(Op op, std::string_view subject) {
  if (!GetState().active.load(std::memory_order_relaxed)) return false;
  return HitSlow(op, subject);
}

bool Watching() { return GetState().active.load(std::memory_order_relaxed); }

void Arm(Op op, int64_t n, int error, bool sticky) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (int i = 0; i < kOpCount; ++i) s.calls[i] = 0;
  const int i = static_cast<int>(op);
  s.failAt[i] = n;
  s.sticky[i] = sticky;
  s.error[i] = error;
  UpdateActive(s);
}

void ArmFor(Op op, std::string source, int64_t n, int error) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.forSource.push_back(State::ForSource{op, std::move(source), n, error});
  UpdateActive(s);
}

void Reset() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.forSource.clear();
  for (int i = 0; i < kOpCount; ++i) {
    s.failAt[i] = 0;
    s.sticky[i] = false;
    s.actions[i] = nullptr;
  }
  s.tracing = false;
  UpdateActive(s);
}

void OnCall(Op op, std::function<void(std::string_view subject)> action) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.actions[static_cast<int>(op)] = std::move(action);
  UpdateActive(s);
}

void StartTrace() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (int i = 0; i < kOpCount; ++i) s.calls[i] = 0;
  s.trace.clear();
  s.tracing = true;
  UpdateActive(s);
}

void Note(std::string text) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.tracing) s.trace.push_back(Event{Op::kCount, std::string(), std::move(text)});
}

std::vector<Event> Trace() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.trace;
}

int64_t Calls(Op op) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls[static_cast<int>(op)];
}

int64_t Injected() {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.injected;
}

}  // namespace qv::fault
