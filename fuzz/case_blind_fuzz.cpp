// Equality without regard to case: only the 26 ASCII letters fold; every
// other byte, those of double-byte and multi-byte characters included,
// compares exactly.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"

using namespace qv;

namespace {

unsigned char Upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

bool Reference(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(static_cast<unsigned char>(a[i])) != Upper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::string_view rest = all.substr(1);
  const size_t cut = rest.empty() ? 0 : data[0] % (rest.size() + 1);
  const std::string_view a = rest.substr(0, cut), b = rest.substr(cut);

  const bool same = text::SameTextAsciiCaseBlind(a, b);
  FUZZ_CHECK(same == Reference(a, b), all);
  FUZZ_CHECK(same == text::SameTextAsciiCaseBlind(b, a), all);
  FUZZ_CHECK(!same || a.size() == b.size(), all);
  FUZZ_CHECK(text::SameTextAsciiCaseBlind(a, a), all);

  // Swapping the case of every ASCII letter keeps the text equal; changing
  // any other byte makes it differ.
  std::string swapped(a), nudged(a);
  bool nudgedOther = false;
  for (size_t i = 0; i < swapped.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(swapped[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) swapped[i] = static_cast<char>(c ^ 0x20);
    else if (!nudgedOther) {
      // Flipping the 0x20 bit of a byte that is not a letter never gives
      // the same byte once folded, unless it turns into a letter pair;
      // those bytes (0x40..0x5F and 0x60..0x7F) fold only when letters.
      const unsigned char n = static_cast<unsigned char>(c ^ 0x20);
      const bool becomesLetter = (n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z');
      if (!becomesLetter) {
        nudged[i] = static_cast<char>(n);
        nudgedOther = true;
      }
    }
  }
  FUZZ_CHECK(text::SameTextAsciiCaseBlind(a, swapped), all);
  if (nudgedOther) FUZZ_CHECK(!text::SameTextAsciiCaseBlind(a, nudged), all);
  return 0;
}
