// Firefox's cache2 reader on any bytes as one entry file.

#include <cstddef>
#include <cstdint>

#include "fuzz/cache_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  qv::cache::MemoryFolder folder;
  folder.files["0BF28E216E102413FA5F8708DAD23574102EA260"] = std::string(input);
  qv::fuzz::ExamineFolder(folder, input);
  return 0;
}
