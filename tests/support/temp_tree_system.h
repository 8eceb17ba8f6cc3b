#pragma once
// What the portable part of the temporary trees (temp_tree.cpp) asks of the
// system's calls (temp_tree_posix.cpp, temp_tree_win32.cpp): the few steps
// whose native forms truly differ. The rest of temp_tree.h is written once
// on top of these and of the helpers that temp_tree.h declares.

#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// Throws std::runtime_error with `what` and the system's words for the
// last failure.
[[noreturn]] void FailWithSystemError(const std::string& what);
// Makes every missing folder above the last separator of `path`.
void MakeParents(const std::string& path);
// A fresh folder under the system's temporary folder, named as the
// current-folder query reports it, whose name begins with `tag`.
std::string MakeTempRoot(const std::string& tag);
// Leaves the current folder for one outside the tree (the current folder
// lies in it), so that the tree can be removed.
void StepOutOfTree();
// Writes the bytes into a new file (or over an existing one).
void WriteBytes(const std::string& path, const std::string& bytes);
// Makes a symbolic link at `path` that leads to `target`.
void MakeSymlink(const std::string& path, const std::string& target);
// The names of a folder in the order in which the system lists them,
// without "." and ".."; nothing when the folder cannot be read.
std::optional<std::vector<std::string>> ListFolder(const std::string& folder);

}  // namespace qv::test
