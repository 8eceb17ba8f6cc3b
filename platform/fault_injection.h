#pragma once
// A test seam in the file-system layer: it makes the n-th call of one kind
// of operation fail as the system would, so that the failures a real file
// system cannot produce on demand can be exercised. It is compiled into
// every build; its state lives in fault_injection.cpp, one instance per
// process.
//
// The seam makes an operation fail, or lets a test act at the moment just
// before an operation (to create a competing file between a name's test
// and its creation, say). It never changes what a successful operation
// does, and it knows nothing of the engine above it.

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fault {

// The operations of the file-system layer that can be made to fail.
enum class Op : int {
  OpenRead,         // opening an existing file for reading
  OpenWrite,        // starting a pending file for writing
  Read,             // a whole-block read
  Write,            // a whole-block write
  GetTimes,         // the time query of an open file
  SetTimes,         // setting the times of an open file
  ChangeFolder,     // making a folder the current folder
  QueryFolder,      // reading the current folder's path
  OpenListing,      // opening the listing of the current folder
  CreateFolder,     // single-level folder creation
  QueryAttributes,  // attribute and existence queries, and the query of
                    // each listing entry
  OpenFolder,       // opening a folder handle
  CreateUnnamed,    // making a pending file without a name (failing it makes
                    // the layer take a hidden name instead)
  Place,            // putting a pending file in place under its final name
  KernelCopy,       // the copy between two files inside the system (failing
                    // it makes the layer copy through a buffer instead)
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
    case Op::OpenFolder: return "folder-open";
    case Op::CreateUnnamed: return "unnamed-create";
    case Op::Place: return "place";
    case Op::KernelCopy: return "kernel-copy";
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

// The hook that the file-system layer calls before each operation. True
// means: fail now, with errno already set to the armed error. While nothing
// is armed or traced it costs one relaxed atomic load.
bool Fails(Op op, std::string_view subject = {});

// False while nothing is armed or traced, so that a caller whose subject
// costs a text of its own to make can leave it unmade.
bool Watching();

// Makes the n-th call of `op` from now on fail (n counts from 1), with the
// given errno; with `sticky`, every later call fails as well. Call counts of
// every operation start again from zero.
void Arm(Op op, int64_t n, int error = EIO, bool sticky = false);

// Makes the n-th call of `op` made for the file `source` fail (n counts
// from 1), with the given errno: the open of `source` for reading and every
// later call of the same thread (its reads, the pending file of its copy,
// the copy's place) until that thread opens another file for reading. So
// that a test may fail one file's copy wherever it is made, on the run's
// thread or a worker's, whatever the other threads do meanwhile. `source` is
// the file's name (the last part of the path that File::Open is given, so
// that it is the same whether the file is opened by its name from the
// current folder or by its folder's path). Adds to what is armed; Reset
// ends it.
void ArmFor(Op op, std::string source, int64_t n, int error = EIO);

// Calls `action` with the operation's subject just before every call of
// `op` from now on (before the fault check), until Reset. The action runs
// outside the seam's lock; operations that it makes itself through the
// file-system layer do not call it again.
void OnCall(Op op, std::function<void(std::string_view subject)> action);

// Disarms every operation, removes every action and stops the trace; the call counts and the
// trace stay readable until the next Arm or StartTrace.
void Reset();

// Records every operation from now on; counts start again from zero.
void StartTrace();

// Adds a marker of the test's own to the trace, while it is recorded.
void Note(std::string text);

std::vector<Event> Trace();

// Calls of `op` since the last Arm or StartTrace.
int64_t Calls(Op op);

// Failures made so far in this process.
int64_t Injected();

// Disarms on leaving a scope, so that a failing test leaves no fault armed.
struct Disarm {
  Disarm() = default;
  Disarm(const Disarm&) = delete;
  Disarm& operator=(const Disarm&) = delete;
  ~Disarm() { Reset(); }
};

}  // namespace qv::fault
