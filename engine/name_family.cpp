// The family of a target name.

#include "engine/name_family.h"

namespace qv {

namespace {

// The characters at which a candidate is cut or numbered ('[' and '.'), or
// that the refused form replaces and the one it replaces them with ('_'),
// and the ending that it replaces (' ' and '.').
bool EndsFamily(unsigned char c) {
  if (c < 32 || c == 127) return true;
  switch (c) {
    case '[':
    case '.':
    case ' ':
    case '_':
    case '"':
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
    case '/': return true;
    default: return false;
  }
}

}  // namespace

std::string NameFamily(std::string_view name, text::CodePage cp) {
  std::string key;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      // A double-byte character's second byte is no character of its own,
      // however it reads as ASCII.
      if (text::IsLeadByte(cp, c) && i + 1 < name.size()) ++i;
      continue;
    }
    if (EndsFamily(c)) break;
    key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  }
  return key;
}

}  // namespace qv
