#pragma once
// A test seam in the file-system layer: it makes the n-th call of one kind
// of operation fail as the system would, so that the failures a real file
// system cannot produce on demand can be exercised. It is compiled into
// every build; while nothing is armed or traced each hook costs one relaxed
// atomic load.
//
// The seam only ever makes an operation fail. It never changes what a
// successful operation does, and it knows nothing of the engine above it.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fault {

// The operations of the file-system layer that can be made to fail.
enum class Op : int {
  OpenRead,      // opening an existing file for reading
  OpenWrite,     // creating (or emptying) a file for writing
  Read,          // a whole-block read
  Write,         // a whole-block write
  GetTimes,      // the time query of an open file
  SetTimes,      // setting the times of an open file
  ChangeFolder,  // making a folder the current folder
  QueryFolder,   // reading the current folder's path
  OpenListing,   // opening the listing of the current folder
  CreateFolder,  // single-level folder creation
  QueryAttributes,  // attribute and existence queries, and the query of
                    // each listing entry
  kCount,
};

constexpr int kOpCount = static_cast<int>(Op::kCount);

inline const char* OpName(Op op) {
  switch (op) {
    case Op::OpenRead: return "open-read";
    case Op::OpenWrite: return "open-write";
    case Op::Read: return "read";
    case Op::Write: return "write";
    case Op::GetTimes: return "time-query";
    case Op::SetTimes: return "time-set";
    case Op::ChangeFolder: return "folder-change";
    case Op::QueryFolder: return "folder-query";
    case Op::OpenListing: return "listing-open";
    case Op::CreateFolder: return "folder-create";
    case Op::QueryAttributes: return "attribute-query";
    case Op::kCount: break;
  }
  return "?";
}

// One call of an operation, as the trace records it. `subject` is the path
// or name the operation was given, empty for operations on an open file.
struct Event {
  Op op;
  std::string subject;
  // A note from the test (see Note) instead of an operation when not empty.
  std::string note;
};

namespace detail {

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
};

inline State& GetState() {
  static State s;
  return s;
}

inline bool HitSlow(Op op, std::string_view subject) {
  State& s = GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  const int i = static_cast<int>(op);
  const int64_t n = ++s.calls[i];
  if (s.tracing) s.trace.push_back(Event{op, std::string(subject), std::string()});
  const int64_t at = s.failAt[i];
  if (at > 0 && (n == at || (s.sticky[i] && n > at))) {
    ++s.injected;
    errno = s.error[i];
    return true;
  }
  return false;
}

inline void UpdateActive(State& s) {
  bool any = s.tracing;
  for (int i = 0; i < kOpCount; ++i) any = any || s.failAt[i] > 0;
  s.active.store(any, std::memory_order_relaxed);
}

}  // namespace detail

// The hook that the file-system layer calls before each operation. True
// means: fail now, with errno already set to the armed error.
inline bool Fails(Op op, std::string_view subject = {}) {
  if (!detail::GetState().active.load(std::memory_order_relaxed)) return false;
  return detail::HitSlow(op, subject);
}

// Makes the n-th call of `op` from now on fail (n counts from 1), with the
// given errno; with `sticky`, every later call fails as well. Call counts of
// every operation start again from zero.
inline void Arm(Op op, int64_t n, int error = EIO, bool sticky = false) {
  detail::State& s = detail::GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (int i = 0; i < kOpCount; ++i) s.calls[i] = 0;
  const int i = static_cast<int>(op);
  s.failAt[i] = n;
  s.sticky[i] = sticky;
  s.error[i] = error;
  detail::UpdateActive(s);
}

// Disarms every operation and stops the trace; the call counts and the
// trace stay readable until the next Arm or StartTrace.
inline void Reset() {
  detail::State& s = detail::GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (int i = 0; i < kOpCount; ++i) {
    s.failAt[i] = 0;
    s.sticky[i] = false;
  }
  s.tracing = false;
  detail::UpdateActive(s);
}

// Records every operation from now on; counts start again from zero.
inline void StartTrace() {
  detail::State& s = detail::GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (int i = 0; i < kOpCount; ++i) s.calls[i] = 0;
  s.trace.clear();
  s.tracing = true;
  detail::UpdateActive(s);
}

// Adds a marker of the test's own to the trace, while it is recorded.
inline void Note(std::string text) {
  detail::State& s = detail::GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.tracing) s.trace.push_back(Event{Op::kCount, std::string(), std::move(text)});
}

inline std::vector<Event> Trace() {
  detail::State& s = detail::GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.trace;
}

// Calls of `op` since the last Arm or StartTrace.
inline int64_t Calls(Op op) {
  detail::State& s = detail::GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls[static_cast<int>(op)];
}

// Failures made so far in this process.
inline int64_t Injected() {
  detail::State& s = detail::GetState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.injected;
}

// Disarms on leaving a scope, so that a failing test leaves no fault armed.
struct Disarm {
  Disarm() = default;
  Disarm(const Disarm&) = delete;
  Disarm& operator=(const Disarm&) = delete;
  ~Disarm() { Reset(); }
};

}  // namespace qv::fault
