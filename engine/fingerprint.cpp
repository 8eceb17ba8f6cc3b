#include "engine/fingerprint.h"

#include <vector>

#include "engine/fingerprint_blocks.h"

namespace qv {

namespace {

using namespace fingerprint_blocks;

// The form for every processor, and the only one where no vector form
// exists: blocks of 32 bytes, eight groups weighted independently, one step
// of the chain per block.
uint32_t PortableForm(const uint8_t* p, size_t n, uint32_t h) {
  constexpr uint32_t w[8] = {Pow7(28), Pow7(24), Pow7(20), Pow7(16), Pow7(12), Pow7(8), Pow7(4), 1u};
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

const std::vector<FingerprintForm>& Forms() {
  static const std::vector<FingerprintForm> forms = [] {
    std::vector<FingerprintForm> f;
    AddProcessorForms(f);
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
