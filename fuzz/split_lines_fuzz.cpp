// The split of a list's text into lines: every line that ends in a line
// break (LF, or CR LF) counts, empty or not; the text after the last break
// counts only when it is not empty.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = text::SplitLines(all);

  // One line per LF, and one more for a last line without a break.
  size_t breaks = 0;
  for (char c : all) breaks += c == '\n';
  const bool tail = !all.empty() && all.back() != '\n';
  FUZZ_CHECK(lines.size() == breaks + (tail ? 1 : 0), all);

  // The reference: cut at each LF, drop one CR before it.
  std::vector<std::string> ref;
  size_t from = 0;
  for (size_t at = all.find('\n'); at != std::string_view::npos; at = all.find('\n', from)) {
    std::string line(all.substr(from, at - from));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ref.push_back(line);
    from = at + 1;
  }
  if (from < all.size()) ref.emplace_back(all.substr(from));
  FUZZ_CHECK(lines == ref, all);

  // No line holds a break; joined with LF they give the text with every
  // CR LF made an LF.
  std::string joined, lf;
  for (size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK(lines[i].find('\n') == std::string::npos, all);
    if (i) joined += '\n';
    joined += lines[i];
  }
  if (!all.empty() && !tail) joined += '\n';
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') continue;
    lf += all[i];
  }
  FUZZ_CHECK(joined == lf, all);
  return 0;
}
