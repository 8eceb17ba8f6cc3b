// Processors without a form of their own use the portable forms only.

#include "engine/cache/crc_forms.h"

namespace qv::cache::crc_forms {

void AddProcessorCrc32Forms(std::vector<CrcForm>&) {}
void AddProcessorCrc32cForms(std::vector<CrcForm>&) {}

}  // namespace qv::cache::crc_forms
