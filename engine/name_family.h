#pragma once
// The family of a target name: a key shared by every name that the naming
// rule can reach from it (its numbered forms, the form with what some file
// systems refuse replaced, the form kept away from the pending files'
// names) and by every name that a file system taking no account of ASCII
// case would hold for one of those. Two names of different families are
// never one name in the destination, so that the copy of one can be made
// while the name of the other is chosen: the copy workers let a decision
// wait only for the copies of its own family.

#include <string>
#include <string_view>

#include "platform/text.h"

namespace qv {

// The key: the single-byte letters and digits (letters in lower case) and
// the other printable ASCII characters of the name up to its first '[',
// '.', ' ', '_', control character or character that some file systems
// refuse. Multi-byte characters are left out whole, so that a file system
// that folds their case finds no difference in the key.
std::string NameFamily(std::string_view name, text::CodePage cp);

}  // namespace qv
