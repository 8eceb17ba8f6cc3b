#pragma once
// The content fingerprint: h := h * 7 + b over every byte, modulo 2^32,
// starting from 0x45872312.

#include <cstddef>
#include <cstdint>

namespace qv {

constexpr uint32_t kFingerprintSeed = 0x45872312u;

// The byte-by-byte definition; the reference for every faster form.
uint32_t FingerprintReference(const uint8_t* data, size_t size,
                              uint32_t h = kFingerprintSeed);

// The fastest form that this processor supports; bit-identical to the
// reference for every input.
uint32_t Fingerprint(const uint8_t* data, size_t size,
                     uint32_t h = kFingerprintSeed);

// The form that Fingerprint falls back to on processors without the vector
// instructions of the fast form; callable everywhere, so that it can be
// checked on any machine.
uint32_t FingerprintPortable(const uint8_t* data, size_t size,
                             uint32_t h = kFingerprintSeed);

// Which form Fingerprint uses on this processor: "avx2" or "portable".
const char* FingerprintFormName();

}  // namespace qv
