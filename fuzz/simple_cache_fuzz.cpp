// Chromium's simple cache reader on any bytes: an entry file `<hash>_0` and
// the sparse file `<hash>_s` beside it.

#include <cstddef>
#include <cstdint>

#include "fuzz/cache_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> parts = qv::fuzz::Parts(input, 2);
  qv::cache::MemoryFolder folder;
  folder.files["0123456789abcdef_0"] = parts[0];
  if (!parts[1].empty()) folder.files["0123456789abcdef_s"] = parts[1];
  qv::fuzz::ExamineFolder(folder, input);
  return 0;
}
