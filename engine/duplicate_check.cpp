// The duplicate check: the index's answer, and the comparison it calls for.

#include "engine/duplicate_check.h"

namespace qv {

Duplication CheckDuplicate(DuplicateIndex& index, const ContentPrint& print, std::string_view name,
                           std::string_view folder, const ResourcePlace* place, Twin& twin,
                           const std::function<bool(const Twin&)>& sameAsTwin) {
  if (!index.FindOrAdd(print, name, folder, twin, place)) return Duplication::New;
  return sameAsTwin(twin) ? Duplication::Duplicate : Duplication::TwinDiffers;
}

}  // namespace qv
