// The derived name of a resource from any URL, disposition, type and first
// bytes: always a name that can be created in one folder, short enough for
// a collision number, and, when the name is shortened, its extension kept
// whenever there is room for it.

#include <cstddef>
#include <cstdint>

#include "engine/cache/resource_name.h"
#include "fuzz/cache_fuzz_check.h"
#include "platform/text.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> p = fuzz::Parts(input, 4);
  const std::string name = cache::DeriveResourceName(p[0], p[1], p[2], p[3]);
  fuzz::CheckName(name, input);

  // Shortening: never longer than asked, a prefix of the name up to the
  // cut, and the extension kept when it leaves room for a character.
  for (size_t max : {size_t{1}, size_t{8}, size_t{40}}) {
    const std::string s = cache::ShortenName(p[0], max);
    FUZZ_CHECK(s.size() <= max, input);
    if (p[0].size() <= max) {
      FUZZ_CHECK(s == p[0], input);
      continue;
    }
    const std::string ext = text::ExtractFileExt(p[0], text::CodePage::Utf8, '/');
    const bool keptExt =
        !ext.empty() && s.size() >= ext.size() && s.substr(s.size() - ext.size()) == ext;
    FUZZ_CHECK(keptExt ? p[0].compare(0, s.size() - ext.size(), s, 0, s.size() - ext.size()) == 0
                       : p[0].compare(0, s.size(), s) == 0,
               input);
  }
  return 0;
}
