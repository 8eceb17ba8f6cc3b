#include "engine/fingerprint.h"

#include <array>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_FINGERPRINT_X86 1
#endif

namespace qv {

// The recurrence h := h * 7 + b is linear, so a run of n bytes can be taken
// in one step: h' = h * 7^n + sum(b_i * 7^(n-1-i)), everything modulo 2^32.
// The sum has no chain from one byte to the next, which lets the bytes be
// weighted in independent lanes and added up in any order. Every form below
// is this identity with a different grouping; all of them give exactly the
// value of the byte-by-byte loop.

namespace {

constexpr uint32_t Pow7(uint64_t n) {
  uint32_t result = 1;
  uint32_t base = 7;
  while (n > 0) {
    if (n & 1) result *= base;
    base *= base;
    n >>= 1;
  }
  return result;
}

// The bytes are taken four at a time as a group g = b0*343 + b1*49 + b2*7 +
// b3, which is exact in 32 bits (at most 102,000). A chunk of kChunk bytes
// holds kGroups groups, and group k of a chunk is weighted by 7^(4*(kGroups
// - 1 - k)). A shorter run of whole groups uses the tail of the same table.
constexpr size_t kChunk = 1024;
constexpr size_t kGroups = kChunk / 4;
constexpr uint32_t kChunkPower = Pow7(kChunk);

struct Weights {
  alignas(64) std::array<uint32_t, kGroups> group{};
  // 7^(32 q) for a run of q blocks of 32 bytes, q = 0 .. kChunk / 32.
  std::array<uint32_t, kChunk / 32 + 1> blockPower{};
};

constexpr Weights MakeWeights() {
  Weights w;
  for (size_t k = 0; k < kGroups; ++k) w.group[k] = Pow7(4 * (kGroups - 1 - k));
  for (size_t q = 0; q < w.blockPower.size(); ++q) w.blockPower[q] = Pow7(32 * q);
  return w;
}

constexpr Weights kWeights = MakeWeights();

inline uint32_t Group(const uint8_t* p) {
  return (uint32_t{p[0]} * 7u + p[1]) * 49u + (uint32_t{p[2]} * 7u + p[3]);
}

// Up to 31 bytes: whole groups, then single bytes. Four groups a step keep
// the chain from one step to the next at one multiplication and one addition.
inline uint32_t FingerprintTail(const uint8_t* p, size_t n, uint32_t h) {
  constexpr uint32_t k4 = Pow7(4), k8 = Pow7(8), k12 = Pow7(12), k16 = Pow7(16);
  while (n >= 16) {
    h = h * k16 + (Group(p) * k12 + Group(p + 4) * k8) + (Group(p + 8) * k4 + Group(p + 12));
    p += 16;
    n -= 16;
  }
  while (n >= 4) {
    h = h * k4 + Group(p);
    p += 4;
    n -= 4;
  }
  while (n > 0) {
    h = h * 7u + *p++;
    --n;
  }
  return h;
}

// The form for processors without the vector unit below: blocks of 32 bytes,
// eight groups weighted independently, one step of the chain per block.
uint32_t PortableForm(const uint8_t* p, size_t n, uint32_t h) {
  constexpr uint32_t w[8] = {Pow7(28), Pow7(24), Pow7(20), Pow7(16),
                             Pow7(12), Pow7(8),  Pow7(4),  1u};
  constexpr uint32_t k32 = Pow7(32);
  while (n >= 32) {
    const uint32_t a = Group(p) * w[0] + Group(p + 4) * w[1];
    const uint32_t b = Group(p + 8) * w[2] + Group(p + 12) * w[3];
    const uint32_t c = Group(p + 16) * w[4] + Group(p + 20) * w[5];
    const uint32_t d = Group(p + 24) * w[6] + Group(p + 28);
    h = h * k32 + ((a + b) + (c + d));
    p += 32;
    n -= 32;
  }
  return FingerprintTail(p, n, h);
}

#if defined(QV_FINGERPRINT_X86)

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
__attribute__((target("avx2"))) uint32_t Avx2Remainder(const uint8_t* p, size_t n,
                                                        uint32_t h) {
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
  return _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_loadu_si512(p), pairWeights),
                           quadWeights);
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

#endif

const std::vector<FingerprintForm>& Forms() {
  static const std::vector<FingerprintForm> forms = [] {
    std::vector<FingerprintForm> f;
#if defined(QV_FINGERPRINT_X86)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
      f.push_back({"avx512", Avx512Form});
    if (__builtin_cpu_supports("avx2")) f.push_back({"avx2", Avx2Form});
#endif
    f.push_back({"portable", PortableForm});
    return f;
  }();
  return forms;
}

// Chosen once, by the processor the program runs on.
const FingerprintFn kFingerprint = Forms().front().fn;

}  // namespace

uint32_t FingerprintReference(const uint8_t* data, size_t size, uint32_t h) {
  for (size_t i = 0; i < size; ++i) h = h * 7u + data[i];
  return h;
}

uint32_t Fingerprint(const uint8_t* data, size_t size, uint32_t h) {
  // A caller from another file's static initialiser may come before the
  // choice above has been made.
  const FingerprintFn f = kFingerprint ? kFingerprint : Forms().front().fn;
  return f(data, size, h);
}

const std::vector<FingerprintForm>& FingerprintForms() { return Forms(); }

const char* FingerprintFormName() { return Forms().front().name; }

}  // namespace qv
