#pragma once
// The two CRCs that browser caches keep their bytes under: CRC-32 (zlib's,
// which Chromium's simple cache and Cache Storage use) and CRC-32C (the
// snappy framing of Firefox's DOM cache). Each body is checked whole, so
// both take the fastest form that the processor offers; every form gives
// exactly the value of the plain table form for every input.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::cache {

// The CRC-32 of `data` continued from `crc`, the CRC of the bytes before it
// (0 for none): Crc32(b, Crc32(a)) == Crc32(a + b).
uint32_t Crc32(std::string_view data, uint32_t crc = 0);

// The CRC-32C (Castagnoli) of `data`, continued from `crc` the same way.
uint32_t Crc32c(std::string_view data, uint32_t crc = 0);

// One way of computing a CRC over the register as it is kept between bytes
// (the CRC's value inverted).
using CrcFn = uint32_t (*)(const uint8_t* data, size_t size, uint32_t reg);

struct CrcForm {
  const char* name;  // "pclmul", "sse4.2", "zlib" or "table"
  CrcFn fn;
};

// Every form of each CRC that this processor can run, fastest first (the
// first is the one in use); the portable form is always there, last.
const std::vector<CrcForm>& Crc32Forms();
const std::vector<CrcForm>& Crc32cForms();

}  // namespace qv::cache
