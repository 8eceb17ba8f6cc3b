#include "engine/cache/crc.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "engine/cache/crc_forms.h"

namespace qv::cache {
namespace {

// zlib's CRC-32 (tables and braids, a few bytes a cycle). zlib keeps the
// value, not the register, between calls.
uint32_t ZlibCrc32(const uint8_t* p, size_t n, uint32_t reg) {
  return ~static_cast<uint32_t>(crc32_z(~reg, p, n));
}

// Eight tables, so that CRC-32C takes eight bytes a step (slicing by 8).
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

const CrcTables& Crc32cTables() {
  static const CrcTables tables = [] {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
  }();
  return tables;
}

uint32_t TableCrc32c(const uint8_t* p, size_t n, uint32_t reg) {
  const CrcTables& t = Crc32cTables();
  while (n >= 8) {
    const uint32_t lo =
        reg ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) reg = t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
  return reg;
}

std::vector<CrcForm> WithPortable(void (*add)(std::vector<CrcForm>&), CrcForm portable) {
  std::vector<CrcForm> forms;
  add(forms);
  forms.push_back(portable);
  return forms;
}

// Chosen once; a run checks every body with it.
const CrcFn kCrc32 = Crc32Forms().front().fn;
const CrcFn kCrc32c = Crc32cForms().front().fn;

uint32_t Apply(CrcFn fn, std::string_view data, uint32_t crc) {
  return ~fn(reinterpret_cast<const uint8_t*>(data.data()), data.size(), ~crc);
}

}  // namespace

const std::vector<CrcForm>& Crc32Forms() {
  static const std::vector<CrcForm> forms =
      WithPortable(crc_forms::AddProcessorCrc32Forms, {"zlib", ZlibCrc32});
  return forms;
}

const std::vector<CrcForm>& Crc32cForms() {
  static const std::vector<CrcForm> forms =
      WithPortable(crc_forms::AddProcessorCrc32cForms, {"table", TableCrc32c});
  return forms;
}

// A call made while the statics above are still being set up (from another
// file's static initialiser) finds its form the slow way.
uint32_t Crc32(std::string_view data, uint32_t crc) {
  return Apply(kCrc32 ? kCrc32 : Crc32Forms().front().fn, data, crc);
}

uint32_t Crc32c(std::string_view data, uint32_t crc) {
  return Apply(kCrc32c ? kCrc32c : Crc32cForms().front().fn, data, crc);
}

}  // namespace qv::cache
