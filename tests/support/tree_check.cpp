// The tree check, written once: the walk that takes a snapshot, the
// comparison of snapshots and the checks of copies. Listing a folder,
// describing an entry and reading a file are the system's
// (tree_check_system.h).

#include "tests/support/tree_check.h"

#include <cstdio>
#include <sstream>

#include "platform/text.h"
#include "tests/support/tree_check_system.h"

namespace qv::test {

namespace {

// Turns a node kind into the word used in the "type" lines of Differences; the final return covers
// a value outside the four enumerators.
const char* TypeName(NodeInfo::Type t) {
  switch (t) {
    case NodeInfo::Type::File: return "file";
    case NodeInfo::Type::Folder: return "folder";
    case NodeInfo::Type::Link: return "link";
    case NodeInfo::Type::Other: return "other";
  }
  return "?";
}

// True when `rel` is one of `skip` or lies below one of them.
bool Skipped(const std::string& rel, const std::vector<std::string>& skip) {
  for (const std::string& s : skip) {
    if (rel == s) return true;
    // The '/' test keeps prefixes to whole parts: with skip "out", both "out" and "out/a" are
    // skipped, but "output" is not.
    if (rel.size() > s.size() && rel.compare(0, s.size(), s) == 0 && rel[s.size()] == '/') return true;
  }
  return false;
}

// Printable form of a path that may hold any byte; the system's separator
// stays as it is.
std::string ShowPath(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    // A backslash is kept only where it is the system's separator. Elsewhere it becomes "\x" and
    // two hex digits, as every control or non-ASCII byte does, so byte 0x0A shows as "\x0A".
    if (c >= 0x20 && c < 0x7F && (c != '\\' || c == text::PathSeparator())) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  // Paths over 300 characters keep their first and last 140 characters with "..." between them,
  // 283 characters in all.
  if (out.size() > 300) out = out.substr(0, 140) + "..." + out.substr(out.size() - 140);
  return out;
}

// FNV-1a over the bytes of a file; a read that fails ends the bytes taken.
uint64_t Hash(CheckedFile& file) {
  uint64_t h = 1469598103934665603ULL;
  // The buffer is kept per thread and reused by every call made on that thread.
  static thread_local std::vector<char> buf(1 << 16);
  for (;;) {
    const long long n = file.Read(buf.data(), buf.size());
    // Zero (end of file) and a negative result (failure) both stop the loop, so the hash covers
    // only the bytes read before either.
    if (n <= 0) break;
    for (long long i = 0; i < n; ++i) {
      h ^= static_cast<unsigned char>(buf[static_cast<size_t>(i)]);
      h *= 1099511628211ULL;
    }
  }
  return h;
}

// Unlike Hash, this tells a failed read (false) from the end of the file (true). `out` is cleared
// first, so on failure it holds only the bytes read so far.
bool ReadAll(CheckedFile& file, std::string* out) {
  out->clear();
  static thread_local std::vector<char> buf(1 << 16);
  for (;;) {
    const long long n = file.Read(buf.data(), buf.size());
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf.data(), static_cast<size_t>(n));
  }
}

// Walks one open folder: each entry is described, a file hashed, a folder
// entered, and relative paths join their parts with '/'.
void Walk(CheckedFolder& folder, const std::string& rel, const std::vector<std::string>& skip,
          std::map<std::string, NodeInfo>& out) {
  // All names are read before any entry is described. Each child is checked against `skip` first,
  // so a skipped subtree is never described or opened.
  for (const std::string& name : folder.Names()) {
    const std::string childRel = rel.empty() ? name : rel + "/" + name;
    if (Skipped(childRel, skip)) continue;
    std::optional<NodeInfo> n = folder.Describe(name);
    // An entry that cannot be described, such as one removed since the listing, is left out of the
    // snapshot.
    if (!n) continue;
    if (n->type == NodeInfo::Type::File) {
      CheckedFile file = folder.File(name);
      // A file that cannot be opened is still recorded, with hash 0.
      if (file.ok()) n->hash = Hash(file);
    }
    // The entry is recorded before its folder is entered. A folder that cannot be opened keeps its
    // own entry but gets none below it.
    out[childRel] = *n;
    if (n->type == NodeInfo::Type::Folder) {
      CheckedFolder child = folder.Folder(name);
      if (child.ok()) Walk(child, childRel, skip, out);
    }
  }
}

}  // namespace

TreeSnapshot TreeSnapshot::Take(const std::string& root, const std::vector<std::string>& skip) {
  TreeSnapshot snap;
  // The root is described without following a link, and a root that cannot be described gives an
  // empty snapshot. `skip` never applies to the root itself.
  std::optional<NodeInfo> n = DescribeRoot(root);
  if (!n) return snap;
  if (n->type == NodeInfo::Type::File) {
    // The file is opened without following, so the hash belongs to the same entry that was just
    // described.
    CheckedFile file = CheckedFile::Open(root, /*follow=*/false);
    if (file.ok()) n->hash = Hash(file);
  }
  snap.nodes_[""] = *n;
  if (n->type == NodeInfo::Type::Folder) {
    CheckedFolder folder = CheckedFolder::Open(root);
    if (folder.ok()) Walk(folder, "", skip, snap.nodes_);
  }
  return snap;
}

std::vector<std::string> CompareCopy(const std::string& sourcePath, const std::string& copyPath) {
  std::vector<std::string> out;
  FileFacts s, c;
  // The source is opened through a link, so it stands for the file the link leads to. The copy is
  // not, so a link in the copy's place is never taken for a file.
  CheckedFile source = CheckedFile::Open(sourcePath, /*follow=*/true);
  // A missing side ends the check with that one line. The facts are taken before either file is
  // read, so the reads that follow cannot move the times being compared.
  if (!source.ok() || !source.Facts(&s)) return {"source missing: " + ShowPath(sourcePath)};
  CheckedFile copy = CheckedFile::Open(copyPath, /*follow=*/false);
  if (!copy.ok() || !copy.Facts(&c)) return {"copy missing or not a plain file: " + ShowPath(copyPath)};
  // A copy that is not a regular file is reported, yet it is still read and compared.
  if (!c.regular) out.push_back("copy is not a regular file: " + ShowPath(copyPath));
  std::string a, b;
  const bool readSource = ReadAll(source, &a);
  const bool readCopy = ReadAll(copy, &b);
  // At most one of the unreadable and byte lines is given, and bytes are compared only when both
  // reads finished. For example, 3 and 5 bytes give "bytes differ (3 vs 5): ...".
  if (!readSource) out.push_back("source unreadable: " + ShowPath(sourcePath));
  else if (!readCopy) out.push_back("copy unreadable: " + ShowPath(copyPath));
  else if (a != b)
    out.push_back("bytes differ (" + std::to_string(a.size()) + " vs " + std::to_string(b.size()) +
                  "): " + ShowPath(copyPath));
  // File times count in 100-nanosecond units; finer parts cannot travel.
  if (s.mtimeNs / 100 != c.mtimeNs / 100)
    out.push_back("last-write time differs: " + ShowPath(copyPath));
  // Both times are compared after dividing by 100: 1234567899 ns and 1234567800 ns both become
  // 12345678 and count as equal.
  if (s.atimeNs / 100 != c.atimeNs / 100)
    out.push_back("last-access time differs: " + ShowPath(copyPath));
  // Time lines are added even when byte lines were; an empty list means a faithful copy.
  return out;
}

size_t TreeSnapshot::FileCount() const {
  size_t n = 0;
  // Each file adds one through the bool; folders, links and other entries add nothing.
  for (const auto& [path, info] : nodes_) n += info.type == NodeInfo::Type::File;
  return n;
}

std::vector<std::string> Differences(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::vector<std::string> out;
  const auto& a = before.nodes();
  const auto& b = after.nodes();
  // Both maps are ordered by path, so removed and changed lines come in path order, and every
  // added line follows them.
  for (const auto& [path, x] : a) {
    const auto it = b.find(path);
    if (it == b.end()) {
      out.push_back("removed: " + ShowPath(path));
      continue;
    }
    const NodeInfo& y = it->second;
    std::ostringstream why;
    // Each difference appends a word to one line for the path, for example "changed: a/b: size
    // 3->5 bytes".
    if (x.type != y.type) why << " type " << TypeName(x.type) << "->" << TypeName(y.type);
    if (x.mode != y.mode) why << " mode";
    // A folder's size is never compared.
    if (x.type != NodeInfo::Type::Folder && x.size != y.size)
      why << " size " << x.size << "->" << y.size;
    if (x.hash != y.hash) why << " bytes";
    if (x.linkTarget != y.linkTarget) why << " link target";
    // A folder's times change whenever an entry comes or goes, which the
    // entries themselves already show.
    if (x.type != NodeInfo::Type::Folder) {
      if (x.mtimeNs != y.mtimeNs) why << " last-write time";
      if (x.ctimeNs != y.ctimeNs) why << " change time";
    }
    if (!why.str().empty()) out.push_back("changed: " + ShowPath(path) + ":" + why.str());
  }
  // Paths found only in `after` become "added" lines.
  for (const auto& [path, y] : b)
    if (!a.count(path)) out.push_back("added: " + ShowPath(path));
  return out;
}

TreeSnapshot TreeSnapshot::Without(const std::vector<std::string>& skip) const {
  TreeSnapshot t;
  // The same Skipped rule that Take uses is applied to the recorded paths.
  for (const auto& [rel, n] : nodes_)
    if (!Skipped(rel, skip)) t.nodes_[rel] = n;
  return t;
}

std::vector<std::string> CheckCopies(const std::string& sourceRoot, const std::string& destRoot,
                                     const TreeSnapshot& destBefore, size_t* copies, SourceOf sourceOf) {
  std::vector<std::string> out;
  // The destination is taken whole, with no skip list.
  const TreeSnapshot now = TreeSnapshot::Take(destRoot);
  std::multimap<std::string, std::string> byName;
  // The name index is built only when no `sourceOf` is given. Its key is the last part of the path
  // and its value the full source path. The multimap keeps every carrier, so "a/x.txt" and
  // "b/x.txt" both sit under "x.txt".
  if (!sourceOf) {
    const TreeSnapshot source = TreeSnapshot::Take(sourceRoot);
    for (const auto& [rel, info] : source.nodes()) {
      if (info.type != NodeInfo::Type::File) continue;
      const size_t slash = rel.find_last_of('/');
      byName.emplace(slash == std::string::npos ? rel : rel.substr(slash + 1), sourceRoot + "/" + rel);
    }
  }
  size_t checked = 0;
  for (const auto& [rel, info] : now.nodes()) {
    // The root itself is never checked.
    if (rel.empty()) continue;
    const auto old = destBefore.nodes().find(rel);
    // An entry is fresh when it was absent before, or when its hash, last-write time, size or type
    // differs. Entries unchanged since `destBefore` are passed over, and entries gone from the
    // destination are never visited.
    const bool fresh = old == destBefore.nodes().end() || old->second.hash != info.hash ||
                       old->second.mtimeNs != info.mtimeNs || old->second.size != info.size ||
                       old->second.type != info.type;
    if (!fresh) continue;
    // A fresh entry that is not a file, a new folder among them, gets a line and is neither
    // compared nor counted.
    if (info.type != NodeInfo::Type::File) {
      out.push_back("not a regular file in the destination: " + ShowPath(rel));
      continue;
    }
    // The file is counted before its source is sought, so `copies` also includes files reported
    // without a source.
    ++checked;
    const std::string copy = destRoot + "/" + rel;
    if (sourceOf) {
      const auto src = sourceOf(rel);
      if (!src) {
        out.push_back("copy without a source: " + ShowPath(rel));
        continue;
      }
      // With `sourceOf`, the reasons CompareCopy gives for that one source are added as they
      // stand.
      for (auto& why : CompareCopy(*src, copy)) out.push_back(why);
      continue;
    }
    const size_t slash = rel.find_last_of('/');
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    auto [lo, hi] = byName.equal_range(name);
    if (lo == hi) {
      out.push_back("copy without a source of its name: " + ShowPath(rel));
      continue;
    }
    std::vector<std::string> first;
    bool matched = false;
    // Candidates are tried in the multimap's order, that of the source snapshot's paths, until one
    // matches. If none matches, only the reasons from the first candidate are reported. A copy
    // matching "b/x.txt" after "a/x.txt" failed adds no lines.
    for (auto it = lo; it != hi && !matched; ++it) {
      auto why = CompareCopy(it->second, copy);
      if (why.empty()) matched = true;
      else if (first.empty()) first = why;
    }
    if (!matched) out.insert(out.end(), first.begin(), first.end());
  }
  // `copies` is written only when given, and only after every entry is checked.
  if (copies) *copies = checked;
  return out;
}

}  // namespace qv::test
