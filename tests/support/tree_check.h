#pragma once
// A check, usable by every test, that a run kept its promises on the real
// file system: a tree it must not change is unchanged (every path, its
// kind, bytes, mode, link target and times), and each copy it made holds
// exactly the bytes and times of its source.
//
// On POSIX the snapshot walks by folder handles (openat), never by whole
// paths, so trees nested deeper than the system's path limit and names with
// any byte are taken as they stand; on Windows it walks by the wide calls,
// in the \\?\ form beyond MAX_PATH, and the mode is the attribute word.
// Symbolic links (reparse points) are recorded, never followed. Relative
// paths join their parts with '/' on both systems.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

struct NodeInfo {
  enum class Type { File, Folder, Link, Other };
  Type type = Type::Other;
  uint32_t mode = 0;
  uint64_t size = 0;
  // FNV-1a over the bytes of a file; the link target for a link.
  uint64_t hash = 0;
  std::string linkTarget;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
};

class TreeSnapshot {
 public:
  // Every entry below `root`, by its path relative to it ("" is the root
  // itself). Entries whose relative path starts with one of `skip` (a path
  // relative to root, such as the destination folder) are left out with
  // everything below them.
  static TreeSnapshot Take(const std::string& root, const std::vector<std::string>& skip = {});

  const std::map<std::string, NodeInfo>& nodes() const { return nodes_; }
  // The same snapshot with the entries under `skip` left out, as Take with
  // that skip list would have made it.
  TreeSnapshot Without(const std::vector<std::string>& skip) const;
  size_t FileCount() const;

 private:
  std::map<std::string, NodeInfo> nodes_;
};

// The differences between two snapshots of one tree, one line each (path
// and what changed); empty when the tree is unchanged.
std::vector<std::string> Differences(const TreeSnapshot& before, const TreeSnapshot& after);

// Compares one copy with its source: equal bytes, last-write time and
// last-access time (to the 100 nanoseconds that a file time holds). A link
// as the source stands for the file it leads to; paths may be longer than
// the system takes in one call.
// Returns the reasons it differs, empty when it is a faithful copy.
std::vector<std::string> CompareCopy(const std::string& sourcePath, const std::string& copyPath);

// Checks every file of `destRoot` that is new or changed against
// `destBefore` (a snapshot of it taken before the run): it must be a
// faithful copy (CompareCopy) of the source file that `sourceOf` names for
// its relative path. Without `sourceOf`, the source is the file of
// `sourceRoot`'s tree with the same name as the copy; when several carry it,
// one of them must match. Returns one line per fault; `copies` receives the
// number of new or changed files checked.
using SourceOf = std::function<std::optional<std::string>(const std::string& destRelative)>;
std::vector<std::string> CheckCopies(const std::string& sourceRoot, const std::string& destRoot,
                                     const TreeSnapshot& destBefore, size_t* copies = nullptr,
                                     SourceOf sourceOf = nullptr);

}  // namespace qv::test
