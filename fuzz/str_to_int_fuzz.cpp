// StrToInt against a parse of its own built on std::from_chars: blanks, a
// sign, decimal digits or hexadecimal after "$" or "0x", nothing after, the
// signed 32-bit range; every other text fails with the conversion error.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/error.h"

using namespace qv;

namespace {

std::optional<int32_t> Reference(const std::string& s) {
  size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
  int base = 10;
  if (s.compare(i, 1, "$") == 0) {
    base = 16;
    i += 1;
  } else if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
  }
  const std::string digits = s.substr(i < s.size() ? i : s.size());
  if (digits.empty()) return std::nullopt;
  const char* allowed = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.find_first_not_of(allowed) != std::string::npos) return std::nullopt;
  // Leading zeros do not count towards the range.
  const size_t nz = digits.find_first_not_of('0');
  if (nz == std::string::npos) return 0;
  if (digits.size() - nz > 16) return std::nullopt;
  uint64_t magnitude = 0;
  const auto r = std::from_chars(digits.data() + nz, digits.data() + digits.size(), magnitude, base);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  if (magnitude > 0x80000000ULL) return std::nullopt;
  const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<int32_t> Parse(const std::string& s, std::string_view all) {
  try {
    return text::StrToInt(s);
  } catch (const Error& e) {
    FUZZ_CHECK(e.kind() == Error::Kind::Convert, all);
    // The message is carried as a C string, so a text with a zero byte in
    // it (which no edit control hands over) is shown up to that byte.
    if (s.find('\0') == std::string::npos)
      FUZZ_CHECK(e.message() == "'" + s + "' は整数ではありません", all);
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::string s(all);
  FUZZ_CHECK(Parse(s, all) == Reference(s), all);

  // Every 32-bit value taken from the input reads back from its decimal,
  // signed, blank-led and hexadecimal forms.
  if (size >= 4) {
    int32_t v;
    std::memcpy(&v, data, 4);
    const int64_t wide = v;
    const uint64_t mag = static_cast<uint64_t>(wide < 0 ? -wide : wide);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(mag));
    const std::string sign = v < 0 ? "-" : "";
    for (const std::string& form :
         {std::to_string(v), "   " + std::to_string(v), (v >= 0 ? "+" : "") + std::to_string(v),
          sign + "$" + hex, sign + "0x" + hex, sign + "0X000" + hex}) {
      FUZZ_CHECK(Parse(form, all) == std::optional<int32_t>(v), all);
      // Anything after the number makes it no number.
      FUZZ_CHECK(!Parse(form + " ", all), all);
    }
    // One past either end of the range is out of it.
    FUZZ_CHECK(!Parse("2147483648", all) && !Parse("-2147483649", all) && !Parse("$80000000", all), all);
  }
  return 0;
}
