#pragma once
// The copier: one decided copy, from its source to its place in the
// destination. It opens the source, reads it (whole, in pieces, or through
// the system's own copy), writes a pending file in the destination, gives
// it the source's times and puts it in place, and answers what came of it.
//
// What it may touch: the source file, the destination folder it is given,
// the pending file it makes, and the PlacementNames it is given.
// What it may not touch: the run's counters and report, the window, the
// observer, the naming state or the current folder's meaning beyond the
// open of a source by the path it is given. Everything the run learns of
// a copy comes back in its CopyOutcome, and the one question it asks the
// run while it works (a name found taken or refused at placement) goes
// through PlacementNames, which is the point a caller that copies on
// several threads serialises.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/run_observer.h"
#include "platform/fs.h"
#include "platform/time.h"

namespace qv {

// The three times that a copy carries.
struct CopyTimes {
  FileTime creation, lastAccess, lastWrite;
};

// The times of an open file; nullopt when the system could not give them.
std::optional<CopyTimes> ReadTimes(const fs::File& file);

// What the one read of a source file for its fingerprint holds for the
// comparison and the copy that follow.
struct HeldFile {
  fs::Buffer bytes;
  uint64_t size = 0;
  // `bytes` hold the whole file (it was not too large to be held).
  bool held = false;
  // The file stayed one version while it was read (its length and times
  // were those of the open), so the copy may be written from `bytes`.
  bool whole = false;
  // That version, against which the copy checks the file.
  fs::FileVersion version;
};

// How a read in pieces ended.
enum class PieceRead { Done, ReadFailed, TakeFailed };

// Reads `size` bytes of the open file in pieces of `piece`'s size, handing
// each to `take`, which answers false to stop. The one loop by which every
// file too large to be held goes through memory.
PieceRead ReadInPieces(fs::File& file, uint64_t size, fs::Buffer& piece,
                       const std::function<bool(const uint8_t*, size_t)>& take);

// What came of one copy.
struct CopyOutcome {
  // The copy stands in the destination, under `placedName`.
  bool placed = false;
  std::string placedName;
  // The first cause of a failure, with its step; empty for a failure that
  // no step named (no memory).
  std::optional<CopyFailure> failure;
  // Why the copy's times could not be read or set; the copy is kept.
  std::optional<CopyFailure> timesNote;
  // The bytes of the copy, counted when it was placed.
  uint64_t bytes = 0;

  // Keeps the first cause of the failure, with the system's words for the
  // last failed call when `systemCall`; always answers false.
  bool Fail(CopyStep step, bool systemCall = true);
};

// The naming rule's part in placing a copy: the only call of the copier
// back into the run. A caller that copies on several threads makes these
// calls one at a time.
class PlacementNames {
 public:
  virtual ~PlacementNames() = default;
  // The copy stands under `name`, which is taken from now on.
  virtual void Placed(const std::string& name) = 0;
  // A file came to stand under `name` after it was found free: the name is
  // taken, and the next name that the rule gives is tried.
  virtual std::string NextAfterTaken(const std::string& name) = 0;
  // The destination's file system takes no such name: the next name that
  // the rule gives from the name with what such systems refuse replaced,
  // or nullopt when the name has nothing to replace (it was refused for
  // another cause).
  virtual std::optional<std::string> NextAfterRefused(const std::string& name) = 0;
};

// A copy decided by the run.
struct CopyRequest {
  // The source, opened by this path: from the current folder when it is a
  // bare name, as the walk leaves it; a copy made away from the walk (on
  // another thread) names it by its folder and name.
  std::string source;
  // The source already open, opened by the caller with ReadExisting; when
  // given, `source` only names it and the copier opens nothing else of it.
  // It is read from where it stands, its start for a file not yet read.
  fs::File* file = nullptr;
  // The name chosen for the copy.
  std::string target;
  // The bytes of the read for the fingerprint, when they hold the whole
  // file as one version: the copy is written from them once the file,
  // opened again, is found to be still that version.
  const HeldFile* held = nullptr;
  // No fingerprint wants the bytes: the system may copy them from file to
  // file.
  bool systemCopy = false;
};

class Copier {
 public:
  // Files up to `wholeReadLimit` bytes are read whole; longer ones in
  // pieces of `pieceBytes`.
  Copier(uint64_t wholeReadLimit, size_t pieceBytes)
      : wholeReadLimit_(wholeReadLimit), pieceBytes_(pieceBytes) {}

  // Copies a file whole with its times into `destination` (none: the copy
  // fails at its creation). No failure leaves it.
  CopyOutcome Copy(const CopyRequest& request, const fs::Folder* destination,
                   PlacementNames& names) const;

  // Writes a copy into the destination where no one sees it and puts it in
  // place whole, under `target` or the names that `names` gives after it.
  // `write` fills the pending file (in one piece or many) and notes its own
  // failure in the outcome; `times`, when known, are given to the copy, as
  // far as the system lets them be set. A copy that fails leaves nothing
  // in the destination. No failure leaves it.
  using Writer = std::function<bool(fs::PendingFile&, CopyOutcome&)>;
  void Store(const fs::Folder* destination, const std::string& target, const Writer& write,
             const std::optional<CopyTimes>& times, PlacementNames& names, CopyOutcome& outcome) const;

  // Puts a pending file, written and made in `destination`, in place as
  // Store does once the writing is done.
  void Place(fs::PendingFile& pending, const fs::Folder& destination, const std::string& target,
             const std::optional<CopyTimes>& times, PlacementNames& names, CopyOutcome& outcome) const;

 private:
  uint64_t wholeReadLimit_;
  size_t pieceBytes_;
};

}  // namespace qv
