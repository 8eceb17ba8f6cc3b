#pragma once
// The walk of one folder tree: depth first, through the process's current
// folder, as a value whose Next() yields what it meets in the listing's
// order. Entering a folder makes it the current folder, so that its files
// are opened by their bare names; leaving it (its listing ended, or the walk
// destroyed, an error passing through included) returns to the folder the
// walk came from, held as a handle, however long its path has grown.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace qv {

// The attributes of the files that a walk takes: read-only, hidden, system
// or archive. A file that carries none of them, but carries some other
// (the plain "normal" word among them), is passed over.
constexpr uint32_t kWalkedFileAttributes =
    fs::kAttrReadOnly | fs::kAttrHidden | fs::kAttrSystem | fs::kAttrArchive;

// Whether a listing entry of a file is taken by its attributes.
inline bool TakenByAttributes(uint32_t attributes) {
  return attributes == 0 || (attributes & kWalkedFileAttributes) != 0;
}

// One step of a walk.
struct WalkStep {
  enum class Kind {
    // A folder was entered and is the current folder; `folder` is its path.
    Entered,
    // A file of the current folder, `folder`: `entry` holds its listing.
    File,
    // A folder that the walk did not go into, or not through: `folder` and
    // `reason` say which and why; `failed` unless it was passed over on
    // purpose (the excluded folder).
    PassedOver,
  };
  Kind kind = Kind::Entered;
  std::string folder;
  fs::DirEntry entry;
  std::string reason;
  bool failed = false;
};

class FolderWalk {
 public:
  struct Options {
    // A folder of this identity is not entered (the run's destination).
    std::optional<fs::FileId> excluded;
    // Threads of the read-ahead (see fs::ReadAhead).
    int readAheadWorkers = 0;
    // Whether a file met ahead of the walk should be read ahead.
    std::function<bool(const std::string&)> worthReadingAhead;
    // While set (non-zero), the walk enters no folder and yields no file,
    // but lists its open folders to their ends.
    const uint32_t* stop = nullptr;
  };

  FolderWalk(std::string root, Options options);
  ~FolderWalk();
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // The next step; false once the walk has returned from its root.
  bool Next(WalkStep& step);

 private:
  struct Level;
  bool Stopped() const { return options_.stop && *options_.stop; }
  // Enters `folder` (a listing name under the folder walked as `parent`,
  // or the root); false when nothing is to be yielded for it.
  bool Enter(const std::string& folder, const std::string* parent, WalkStep& step);
  void ReadAhead(Level& level);

  std::string root_;
  bool started_ = false;
  Options options_;
  std::vector<std::unique_ptr<Level>> levels_;
  char separator_;
};

}  // namespace qv
