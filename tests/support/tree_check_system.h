#pragma once
// What the portable part of the tree check shares with its system forms
// (tree_check_posix.cpp, tree_check_win32.cpp).

#include <string>
#include <vector>

namespace qv::test {

// True when `rel` is one of `skip` or lies below one of them.
bool Skipped(const std::string& rel, const std::vector<std::string>& skip);
// Printable form of a path that may hold any byte; the system's separator
// stays as it is.
std::string ShowPath(const std::string& s);

}  // namespace qv::test
