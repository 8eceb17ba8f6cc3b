#pragma once
// What every fuzz target shares: a check that stops the fuzzer with the
// failed property and the input, and the independent character walk that
// the code-page properties are stated with.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace qv::fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line, std::string_view input) {
  std::fprintf(stderr, "%s:%d: property failed: %s\ninput (%zu bytes):", file, line, what, input.size());
  for (unsigned char c : input) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

#define FUZZ_CHECK(cond, input)                                        \
  do {                                                                 \
    if (!(cond)) ::qv::fuzz::Fail(#cond, __FILE__, __LINE__, (input)); \
  } while (0)

// The Shift_JIS lead bytes, written out from the code page's table rather
// than taken from the code under test.
inline bool SjisLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// starts[i] is true when byte i begins a character: a lead byte takes the
// byte after it along, whatever that byte is.
inline std::vector<bool> CharStarts(std::string_view s, text::CodePage cp) {
  std::vector<bool> starts(s.size() + 1, false);
  size_t i = 0;
  while (i < s.size()) {
    starts[i] = true;
    const bool lead = cp == text::CodePage::ShiftJis && SjisLead(static_cast<unsigned char>(s[i]));
    i += lead && i + 1 < s.size() ? 2 : 1;
  }
  starts[s.size()] = true;  // the end is a boundary too
  return starts;
}

// The last position that begins a character and holds one of `set`.
inline size_t LastCharOf(std::string_view s, std::string_view set, text::CodePage cp) {
  const std::vector<bool> starts = CharStarts(s, cp);
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i)
    if (starts[i] && set.find(s[i]) != std::string_view::npos) found = i;
  return found;
}

// The bytes that end a folder part: the separator, and under the backslash
// convention the ':' of a drive name too.
inline std::string FolderDelimiters(char separator) {
  return separator == '\\' ? std::string("\\:") : std::string(1, separator);
}

// The extension rule, stated again from its definition.
inline std::string RefExt(std::string_view name, text::CodePage cp, char separator = '/') {
  const size_t i = LastCharOf(name, "." + FolderDelimiters(separator), cp);
  if (i == std::string_view::npos || name[i] != '.') return std::string();
  return std::string(name.substr(i));
}

inline std::string RefName(std::string_view path, text::CodePage cp, char separator = '/') {
  const size_t i = LastCharOf(path, FolderDelimiters(separator), cp);
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

inline text::CodePage PickCodePage(unsigned char b) {
  return (b & 1) ? text::CodePage::ShiftJis : text::CodePage::Utf8;
}

}  // namespace qv::fuzz
