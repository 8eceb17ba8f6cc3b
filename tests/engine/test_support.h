#pragma once
// Shared pieces of the engine tests: small helpers around the system calls
// that the tests need to set up a scene, on top of the temporary trees and
// the recording window that all suites share.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/copy_engine.h"
#include "platform/time.h"
#include "tests/engine/file_index_forms.h"
#include "tests/support/held_open.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_tree.h"

namespace qv::test {

// `n` bytes that look random and are the same for the same seed (xorshift),
// so that contents differ from file to file but not from run to run.
std::string PseudoRandomBytes(size_t n, uint32_t seed);

// Builds a chain of `levels` folders named `part` under `base`, one level at
// a time, so that its full path may be longer than the system takes at
// once, and writes the files (name, bytes) into the deepest one. Returns
// the deepest folder's path, or an empty text on failure.
std::string MakeDeepChain(const std::string& base, int levels, const std::string& part,
                          const std::vector<std::pair<std::string, std::string>>& files);

// Makes a folder current for the life of the object and returns to the
// previous one afterwards.
class InFolder {
 public:
  explicit InFolder(const std::string& folder);
  ~InFolder();

 private:
  std::string previous_;
};

// Takes away this thread's power to pass by folder permissions (the
// superuser has it), so that a folder without permissions really cannot be
// entered; given back when the object goes.
class PermissionsEnforced {
 public:
  PermissionsEnforced();
  ~PermissionsEnforced();

 private:
  bool changed_ = false;
  uint32_t saved_[6] = {};
};

// Calls ProcessFile for a file as the walker would: from its folder, with
// its size and last-write time from the file system.
void ProcessAsWalker(CopyEngine& engine, const std::string& folder, const std::string& name, int pass);

// The events of the walk in the order they happened: "enter <folder>" for
// each folder shown on Label11 and "file <extension>" for each extension
// appended to Memo2.
std::vector<std::string> WalkTrace(const RecordingWindow& window);

}  // namespace qv::test
