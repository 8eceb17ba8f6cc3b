#pragma once
// The duplicate check of one file or resource: the look-up in the
// duplicate index and, when it names a twin, the comparison of the bytes.

#include <functional>
#include <string_view>

#include "engine/duplicate_index.h"

namespace qv {

// What the check found.
enum class Duplication {
  // No twin: the file is registered in the index now.
  New,
  // A twin of the same bytes: the file is left out.
  Duplicate,
  // A twin whose bytes turned out different (or could not be compared):
  // the file goes on, and is not registered.
  TwinDiffers,
};

// Looks the fingerprinted file up in `index` under `name` and `folder`
// (with `place` for a resource) and, when a twin is found, written to
// `twin`, asks `sameAsTwin` whether the contents are the same. Throws what
// `sameAsTwin` throws.
Duplication CheckDuplicate(DuplicateIndex& index, const ContentPrint& print, std::string_view name,
                           std::string_view folder, const ResourcePlace* place, Twin& twin,
                           const std::function<bool(const Twin&)>& sameAsTwin);

}  // namespace qv
