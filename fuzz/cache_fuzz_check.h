#pragma once
// What the cache reader fuzz targets check of every result: a resource
// taken as complete carries a name that is safe to create in one folder and
// leaves room for a collision number; one passed over carries no content
// and says why.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cache/browser_cache.h"
#include "engine/cache/resource_name.h"
#include "fuzz/fuzz_check.h"

namespace qv::fuzz {

inline void CheckName(const std::string& name, std::string_view input) {
  FUZZ_CHECK(!name.empty(), input);
  FUZZ_CHECK(name.size() <= cache::kNameMaxBytes - cache::kNumberRoom, input);
  FUZZ_CHECK(name != "." && name != "..", input);
  for (unsigned char c : name) {
    FUZZ_CHECK(c >= 0x20 && c != 0x7F, input);
    FUZZ_CHECK(c != '/' && c != '\\', input);
  }
}

inline void CheckResource(const cache::Resource& r, std::string_view input) {
  if (r.outcome == cache::Outcome::Complete) {
    CheckName(r.name, input);
    FUZZ_CHECK(r.reason.empty(), input);
    const std::string scheme = r.url.substr(0, r.url.find(':'));
    FUZZ_CHECK(
        text::SameTextAsciiCaseBlind(scheme, "http") || text::SameTextAsciiCaseBlind(scheme, "https"),
        input);
    FUZZ_CHECK(r.mediaType.find(';') == std::string::npos, input);
  } else {
    FUZZ_CHECK(r.content.empty(), input);
    FUZZ_CHECK(!r.reason.empty(), input);
  }
}

// Classifies every file of the folder and reads every entry found.
inline void ExamineFolder(cache::MemoryFolder& folder, std::string_view input) {
  cache::ReadLimits limits;
  limits.decodedLimit = 1u << 20;
  for (const auto& [name, bytes] : folder.files) {
    (void)bytes;
    const cache::Classification c = cache::Classify(folder, name);
    if (c.role != cache::Role::Entry) FUZZ_CHECK(c.entries.empty(), input);
    if (c.role == cache::Role::Entry && c.format != cache::Format::ChromiumBlockfile &&
        c.format != cache::Format::FirefoxDomCache)
      FUZZ_CHECK(c.entries.size() == 1, input);
    for (const cache::EntryRef& e : c.entries) {
      const cache::Resource r = cache::ReadEntry(folder, e, limits);
      CheckResource(r, input);
      // Content comes from the input, or from decoding within the bound.
      if (r.outcome == cache::Outcome::Complete)
        FUZZ_CHECK(r.content.size() <= std::max<uint64_t>(input.size(), limits.decodedLimit), input);
    }
  }
}

// Splits the input into parts, each preceded by its length (2 bytes, little
// endian); the last part takes what is left.
inline std::vector<std::string> Parts(std::string_view in, size_t count) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < count; ++i) {
    if (in.size() < 2) {
      out.emplace_back();
      continue;
    }
    const size_t n = std::min<size_t>(
        static_cast<unsigned char>(in[0]) | static_cast<unsigned char>(in[1]) << 8, in.size() - 2);
    out.emplace_back(in.substr(2, n));
    in.remove_prefix(2 + n);
  }
  out.emplace_back(in);
  return out;
}

}  // namespace qv::fuzz
