#pragma once
// The hook through which the processor-specific forms of the CRCs (in a
// file of their own, chosen by the build for the target processor) offer
// themselves.

#include <vector>

#include "engine/cache/crc.h"

namespace qv::cache::crc_forms {

// Adds the forms that this processor supports, fastest first.
void AddProcessorCrc32Forms(std::vector<CrcForm>& forms);
void AddProcessorCrc32cForms(std::vector<CrcForm>& forms);

}  // namespace qv::cache::crc_forms
