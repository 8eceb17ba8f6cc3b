// The hardware forms of the CRCs for x86 processors, chosen at run time by
// the processor's features.

#include <immintrin.h>
#include <zlib.h>

#include <cstring>

#include "engine/cache/crc_forms.h"

namespace qv::cache::crc_forms {

namespace {

// CRC-32 by carry-less multiplication: four 128-bit lanes are folded
// forward 64 bytes a step, then into one lane, which is reduced to 32 bits
// (Barrett). The constants are x^k mod P(x) for the folding distances,
// bit-reflected, and the Barrett pair of zlib's polynomial 0xEDB88320.
// The bytes after the last whole 16 are left to the portable form, as is
// any input shorter than 64 bytes.
alignas(16) constexpr uint64_t kFold4[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) constexpr uint64_t kFold1[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) constexpr uint64_t kFold64[2] = {0x0163cd6124, 0x0000000000};
alignas(16) constexpr uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// The register after the first `n` bytes (n at least 64, a multiple of 16).
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldedCrc32(const uint8_t* p, size_t n, uint32_t reg) {
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
  p += 64;
  n -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
  while (n >= 64) {
    x1 = Fold(x1, k, Load(p));
    x2 = Fold(x2, k, Load(p + 16));
    x3 = Fold(x3, k, Load(p + 32));
    x4 = Fold(x4, k, Load(p + 48));
    p += 64;
    n -= 64;
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  while (n >= 16) {
    x1 = Fold(x1, k, Load(p));
    p += 16;
    n -= 16;
  }
  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k, 0x00));
  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), k, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), k, 0x00);
  x = _mm_xor_si128(x, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

__attribute__((target("pclmul,sse4.1"))) uint32_t PclmulCrc32(const uint8_t* p, size_t n, uint32_t reg) {
  if (n >= 64) {
    const size_t whole = n & ~size_t{15};
    reg = FoldedCrc32(p, whole, reg);
    p += whole;
    n -= whole;
  }
  return n == 0 ? reg : ~static_cast<uint32_t>(crc32_z(~reg, p, n));
}

// CRC-32C with the processor's own instruction, eight bytes at a time.
__attribute__((target("sse4.2"))) uint32_t Sse42Crc32c(const uint8_t* p, size_t n, uint32_t reg) {
  uint64_t r = reg;
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    r = _mm_crc32_u64(r, word);
    p += 8;
    n -= 8;
  }
  uint32_t r32 = static_cast<uint32_t>(r);
  while (n-- > 0) r32 = _mm_crc32_u8(r32, *p++);
  return r32;
}

}  // namespace

void AddProcessorCrc32Forms(std::vector<CrcForm>& forms) {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) {
    forms.push_back({"pclmul", PclmulCrc32});
  }
}

void AddProcessorCrc32cForms(std::vector<CrcForm>& forms) {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse4.2")) forms.push_back({"sse4.2", Sse42Crc32c});
}

}  // namespace qv::cache::crc_forms
