#pragma once
// The building blocks that every fast form of the fingerprint shares, and
// the hook through which the processor-specific forms (in a file of their
// own, chosen by the build for the target processor) offer themselves.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/fingerprint.h"

namespace qv::fingerprint_blocks {

// The recurrence h := h * 7 + b is linear, so a run of n bytes can be taken
// in one step: h' = h * 7^n + sum(b_i * 7^(n-1-i)), everything modulo 2^32.
// The sum has no chain from one byte to the next, which lets the bytes be
// weighted in independent lanes and added up in any order. Every form below
// is this identity with a different grouping; all of them give exactly the
// value of the byte-by-byte loop.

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

inline constexpr Weights kWeights = MakeWeights();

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

// Appends the forms that this processor can run, fastest first.
void AddProcessorForms(std::vector<FingerprintForm>& forms);

}  // namespace qv::fingerprint_blocks
