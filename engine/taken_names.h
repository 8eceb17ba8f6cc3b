#pragma once
// The names that a run knows to stand in the destination folder: those whose
// existence test answered yes, and those of the copies that it made itself.
// The search for a free target name tries the same names again for every
// file of a common name (spacer.gif, spacer[1].gif, ... for the hundredth
// spacer[1].gif of a cache); a name known to be taken needs no second trip
// to the file system. Only the run writes into its destination, so a name
// once taken stays taken until the run ends; a name whose creation failed,
// or whose copy was removed again, is never recorded.
//
// Names are kept in one arena with an open-addressing table of offsets, a
// dozen bytes per name besides its text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TakenNames {
 public:
  // Starts a run with no name known. Outside a run nothing is kept, so that
  // every existence test goes to the file system.
  void Start();
  // Ends the run: forgets every name and releases the memory.
  void Clear();
  // The folder text that the names belong to; a different text forgets
  // every name known so far.
  void Bind(std::string_view folder);
  bool Contains(std::string_view name) const;
  // Never fails: when memory runs out, names are forgotten instead.
  void Add(std::string_view name);
  size_t size() const { return count_; }

 private:
  static uint64_t Hash(std::string_view s);
  std::string_view At(uint32_t slot) const;
  void Insert(std::string_view name);
  void Forget();
  void Grow();

  std::string folder_;
  // Each name as a 4-byte length followed by its bytes.
  std::vector<char> arena_;
  // Arena offset + 1 of each name; 0 for an empty slot. The size is a power
  // of two, at most half full.
  std::vector<uint32_t> slots_;
  size_t count_ = 0;
  bool active_ = false;
};

}  // namespace qv
