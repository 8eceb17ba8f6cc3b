#include "engine/fingerprint.h"

namespace qv {

uint32_t FingerprintReference(const uint8_t* data, size_t size, uint32_t h) {
  for (size_t i = 0; i < size; ++i) h = h * 7u + data[i];
  return h;
}

uint32_t Fingerprint(const uint8_t* data, size_t size, uint32_t h) {
  return FingerprintReference(data, size, h);
}

}  // namespace qv
