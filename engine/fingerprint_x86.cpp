// The vector forms of the fingerprint for x86 processors, chosen at run time
// by the processor's features.

#include <immintrin.h>

#include "engine/fingerprint_blocks.h"

namespace qv::fingerprint_blocks {

namespace {

// Eight 32-bit lanes. Two multiply-add steps turn 32 bytes into their eight
// group values (pairs b0*7 + b1 in 16 bits, then pairs of pairs x0*49 + x1
// in 32 bits); one multiplication by the group weights and an addition per
// 32 bytes do the rest. Whole chunks carry their lane sums forward (lanes
// times 7^kChunk per chunk), so the lanes are added up only once at the end.
__attribute__((target("avx2"))) inline __m256i Groups(const uint8_t* p) {
  const __m256i pairWeights = _mm256_set1_epi16(0x0107);      // bytes 7, 1
  const __m256i quadWeights = _mm256_set1_epi32(0x00010031);  // words 49, 1
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, pairWeights), quadWeights);
}

__attribute__((target("avx2"))) inline __m256i WeightsAt(size_t group) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(kWeights.group.data() + group));
}

__attribute__((target("avx2"))) inline uint32_t LaneSum(__m256i v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

// The whole blocks of 32 bytes left after the last whole chunk form a
// shorter run, weighted by the tail of the chunk's table; the bytes after
// them go the scalar way.
__attribute__((target("avx2"))) uint32_t Avx2Remainder(const uint8_t* p, size_t n, uint32_t h) {
  const size_t blocks = n / 32;
  if (blocks > 0) {
    __m256i s = _mm256_setzero_si256();
    const size_t first = kGroups - blocks * 8;
    for (size_t b = 0; b < blocks; ++b)
      s = _mm256_add_epi32(s, _mm256_mullo_epi32(Groups(p + 32 * b), WeightsAt(first + 8 * b)));
    h = h * kWeights.blockPower[blocks] + LaneSum(s);
    p += 32 * blocks;
    n -= 32 * blocks;
  }
  return FingerprintTail(p, n, h);
}

__attribute__((target("avx2"))) uint32_t Avx2Form(const uint8_t* p, size_t n, uint32_t h) {
  if (n >= kChunk) {
    const __m256i chunkPower = _mm256_set1_epi32(static_cast<int>(kChunkPower));
    __m256i carried = _mm256_setzero_si256();
    do {
      __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
      for (size_t i = 0; i < kChunk; i += 128) {
        s0 = _mm256_add_epi32(s0, _mm256_mullo_epi32(Groups(p + i), WeightsAt(i / 4)));
        s1 = _mm256_add_epi32(s1, _mm256_mullo_epi32(Groups(p + i + 32), WeightsAt(i / 4 + 8)));
        s2 = _mm256_add_epi32(s2, _mm256_mullo_epi32(Groups(p + i + 64), WeightsAt(i / 4 + 16)));
        s3 = _mm256_add_epi32(s3, _mm256_mullo_epi32(Groups(p + i + 96), WeightsAt(i / 4 + 24)));
      }
      const __m256i chunk = _mm256_add_epi32(_mm256_add_epi32(s0, s1), _mm256_add_epi32(s2, s3));
      carried = _mm256_add_epi32(_mm256_mullo_epi32(carried, chunkPower), chunk);
      h *= kChunkPower;
      p += kChunk;
      n -= kChunk;
    } while (n >= kChunk);
    h += LaneSum(carried);
  }
  return Avx2Remainder(p, n, h);
}

// The same steps on sixteen lanes, for the whole chunks. Where the
// processor has these instructions, the multiply units are the bottleneck
// of the eight-lane form; twice the lanes per instruction take the
// fingerprint past the speed of a plain copy of the same bytes.
#define QV_FINGERPRINT_AVX512 "avx512f,avx512bw,avx2"

__attribute__((target(QV_FINGERPRINT_AVX512))) inline __m512i Groups512(const uint8_t* p) {
  const __m512i pairWeights = _mm512_set1_epi16(0x0107);
  const __m512i quadWeights = _mm512_set1_epi32(0x00010031);
  return _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_loadu_si512(p), pairWeights), quadWeights);
}

__attribute__((target(QV_FINGERPRINT_AVX512))) inline __m512i Weights512At(size_t group) {
  return _mm512_load_si512(kWeights.group.data() + group);
}

__attribute__((target(QV_FINGERPRINT_AVX512))) uint32_t Avx512Form(const uint8_t* p, size_t n,
                                                                   uint32_t h) {
  if (n >= kChunk) {
    const __m512i chunkPower = _mm512_set1_epi32(static_cast<int>(kChunkPower));
    __m512i carried = _mm512_setzero_si512();
    do {
      __m512i s0 = _mm512_setzero_si512(), s1 = s0;
      for (size_t i = 0; i < kChunk; i += 128) {
        s0 = _mm512_add_epi32(s0, _mm512_mullo_epi32(Groups512(p + i), Weights512At(i / 4)));
        s1 = _mm512_add_epi32(s1, _mm512_mullo_epi32(Groups512(p + i + 64), Weights512At(i / 4 + 16)));
      }
      carried = _mm512_add_epi32(_mm512_mullo_epi32(carried, chunkPower), _mm512_add_epi32(s0, s1));
      h *= kChunkPower;
      p += kChunk;
      n -= kChunk;
    } while (n >= kChunk);
    // Through memory: once per call, and clear of the extraction helpers
    // that some compilers' headers build from undefined values.
    alignas(64) uint32_t lanes[16];
    _mm512_store_si512(lanes, carried);
    for (uint32_t lane : lanes) h += lane;
  }
  return Avx2Remainder(p, n, h);
}

}  // namespace

void AddProcessorForms(std::vector<FingerprintForm>& forms) {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
    forms.push_back({"avx512", Avx512Form});
  if (__builtin_cpu_supports("avx2")) forms.push_back({"avx2", Avx2Form});
}

}  // namespace qv::fingerprint_blocks
