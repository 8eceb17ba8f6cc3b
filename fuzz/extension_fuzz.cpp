// The extension rule and the split of a path into folder and name, under
// the double-byte code page 932 and under UTF-8.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const text::CodePage cp = fuzz::PickCodePage(data[0]);
  // The second bit picks the path convention: '/' alone, or '\\' with the
  // drive ':'.
  const char sep = (data[0] & 2) ? '\\' : '/';
  const std::string delims = fuzz::FolderDelimiters(sep);
  const std::string_view name = all.substr(1);

  const std::string ext = text::ExtractFileExt(name, cp, sep);
  // Equal to the rule as defined, character by character.
  FUZZ_CHECK(ext == fuzz::RefExt(name, cp, sep), all);
  // Empty, or a dot and what follows it up to the end of the name.
  FUZZ_CHECK(ext.empty() || ext[0] == '.', all);
  FUZZ_CHECK(ext.size() <= name.size(), all);
  FUZZ_CHECK(name.substr(name.size() - ext.size()) == ext, all);
  // The dot begins a character: it is never the second byte of a
  // double-byte character.
  const std::vector<bool> starts = fuzz::CharStarts(name, cp);
  if (!ext.empty()) FUZZ_CHECK(starts[name.size() - ext.size()], all);
  // After that dot no character is a dot or ends a folder part.
  {
    const size_t at = name.size() - ext.size();
    for (size_t i = at + 1; !ext.empty() && i < name.size(); ++i)
      FUZZ_CHECK(!starts[i] || (name[i] != '.' && delims.find(name[i]) == std::string::npos), all);
  }
  // Taking the extension again gives the same extension.
  FUZZ_CHECK(text::ExtractFileExt(ext, cp, sep) == ext, all);

  // Folder part and name part put together give the path back, and the
  // name part has the same extension as the whole path.
  const std::string file = text::ExtractFileName(name, cp, sep);
  const std::string folder = text::ExtractFilePath(name, cp, sep);
  FUZZ_CHECK(folder + file == name, all);
  FUZZ_CHECK(file == fuzz::RefName(name, cp, sep), all);
  FUZZ_CHECK(text::ExtractFileExt(file, cp, sep) == ext, all);
  FUZZ_CHECK(fuzz::LastCharOf(file, delims, cp) == std::string_view::npos, all);

  // UTF-8 has no double-byte characters in this sense: every byte counts.
  if (cp == text::CodePage::Utf8) {
    const size_t d = name.find_last_of("." + delims);
    FUZZ_CHECK(ext == (d != std::string_view::npos && name[d] == '.' ? std::string(name.substr(d))
                                                                     : std::string()),
               all);
  }
  return 0;
}
