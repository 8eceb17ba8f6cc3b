#pragma once
// The names of the copies in the destination folder: the candidate rule,
// and the state with which a run follows it (the names known to be taken
// and how far the rule got for each name that repeats).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/taken_names.h"
#include "platform/text.h"

namespace qv {

namespace fs {
class Folder;
}

// The two steps of the target-name rule that depend on nothing but the
// name and its code page: the first candidate (the name without its
// bracketed number), and the numbered candidate that follows a taken one.
// Every cut falls on a character of its own, never inside a double-byte
// character.
std::string FirstTargetCandidate(std::string_view name, text::CodePage cp, char separator);
std::string NextTargetCandidate(std::string_view candidate, std::string_view extension,
                                unsigned long long number, text::CodePage cp);
// No copy is ever stored under the private prefix of the pending files
// (fs::PendingFile::kPendingPrefix, compared without regard to ASCII case),
// so that no copy can be taken for a run's leftover: a candidate that
// begins with it has its first character, the '.', replaced by '_'. Any
// other candidate is returned as it is.
std::string AwayFromPendingNames(std::string candidate);
// The form of a name that the destination's file system refused (FAT,
// exFAT, NTFS kept to Windows names): each of the characters " * : < > ? \ |
// and each control character (bytes 1 to 31) replaced by '_', and each '.'
// or ' ' at its end replaced by '_'. The cuts fall on characters of their
// own, never inside a double-byte character.
std::string RefusedNameReplaced(std::string_view name, text::CodePage cp);

class TargetNamer {
 public:
  // The destination in which candidates are tested, asked for at each test
  // that the known names do not answer; null when it cannot be opened (the
  // candidate then counts as free).
  using DestinationFn = std::function<const fs::Folder*()>;

  TargetNamer(text::CodePage cp, char separator) : codePage_(cp), separator_(separator) {}

  // A run begins: no name is known taken and no position is kept. Outside
  // a run nothing is kept, so that every test goes to the file system.
  void StartRun();
  // The destination folder's text, to which the known names belong.
  void Bind(std::string_view folder) { taken_.Bind(folder); }
  // The run ends: everything it knew is forgotten.
  void EndRun();

  // The first candidate for a file of this name: the rule's, kept away
  // from the pending files' names.
  std::string FirstCandidate(const std::string& name) const;
  // The naming rule from the first free name on; `numbered` tells whether
  // a bracketed number was needed. `first`, when given, stands for the
  // first candidate (the form of it that the destination takes).
  std::string Choose(const std::string& name, bool* numbered, const DestinationFn& destination,
                     const std::string* first = nullptr);
  // A copy stands, or would stand, under this name.
  void Taken(const std::string& name) { taken_.Add(name); }

  // How many candidate names the rule has weighed since the run began,
  // known-taken ones included.
  uint64_t CandidatesWeighed() const { return candidatesWeighed_; }

 private:
  // The existence test of a candidate, skipped for a name that the run
  // already knows to be taken.
  bool IsTaken(const std::string& candidate, const DestinationFn& destination);
  void ForgetPositions();

  text::CodePage codePage_;
  char separator_;
  bool inRun_ = false;
  // Names known to stand in the destination during the current run.
  TakenNames taken_;
  // For each first candidate (with its extension), how far the naming rule
  // got the last time: every candidate before that one is taken, and names
  // taken stay taken during a run. Files of a common name therefore resume
  // where the last one stopped instead of trying every number from 1.
  struct NamingPosition {
    unsigned long long number = 0;
    std::string candidate;
  };
  std::unordered_map<std::string, NamingPosition> positions_;
  uint64_t candidatesWeighed_ = 0;
};

}  // namespace qv
