// Chromium's blockfile reader on any bytes: an index and the block files
// and one external file beside it. The fuzzer's index has a small table (its
// length word names it), so that the index's exact size is within reach.

#include <cstddef>
#include <cstdint>

#include "fuzz/cache_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> parts = qv::fuzz::Parts(input, 6);
  qv::cache::MemoryFolder folder;
  const char* names[] = {"index", "data_0", "data_1", "data_2", "data_3", "f_000001"};
  for (size_t i = 0; i < 6; ++i)
    if (!parts[i].empty()) folder.files[names[i]] = parts[i];
  qv::fuzz::ExamineFolder(folder, input);
  return 0;
}
