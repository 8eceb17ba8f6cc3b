// Processors without a vector form of their own use the portable form only.

#include "engine/fingerprint_blocks.h"

namespace qv::fingerprint_blocks {

void AddProcessorForms(std::vector<FingerprintForm>&) {}

}  // namespace qv::fingerprint_blocks
