#pragma once
// The content fingerprint: h := h * 7 + b over every byte, modulo 2^32,
// starting from 0x45872312.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv {

constexpr uint32_t kFingerprintSeed = 0x45872312u;

// The byte-by-byte definition; the reference for every faster form.
uint32_t FingerprintReference(const uint8_t* data, size_t size, uint32_t h = kFingerprintSeed);

// The fastest form that this processor supports; bit-identical to the
// reference for every input.
uint32_t Fingerprint(const uint8_t* data, size_t size, uint32_t h = kFingerprintSeed);

using FingerprintFn = uint32_t (*)(const uint8_t* data, size_t size, uint32_t h);

struct FingerprintForm {
  const char* name;  // "avx512", "avx2" or "portable"
  FingerprintFn fn;
};

// Every form that this processor can run, fastest first; Fingerprint uses
// the first. The portable form is always there, last.
const std::vector<FingerprintForm>& FingerprintForms();

// The name of the form that Fingerprint uses on this processor.
const char* FingerprintFormName();

}  // namespace qv
