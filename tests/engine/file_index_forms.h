#pragma once
// The duplicate index's steps over files named by their paths, for the
// tests: the fingerprint of a file read from disk, the look-up of a file by
// its name, and the whole-file comparison. The run itself fingerprints what
// it has read once and compares through CompareContents.

#include <string>

#include "engine/duplicate_index.h"

namespace qv {

class WindowOps;

// Reads the file whole (in pieces beyond kWholeReadLimit) and fingerprints
// it. Throws the file's open and read failures (qv::Error) after closing it.
ContentPrint ContentFingerprint(const std::string& fileName);

// True only when both files could be read whole and hold the same bytes.
// Any failure shows "ファイル比較で失敗" through the window and gives false.
bool SameContents(const std::string& firstFile, const std::string& secondFile, WindowOps& window);

// Looks the file up in the index. True when a twin is registered, whose
// path (folder, separator, name) is written to `twinPath`; false when the
// file has been registered under `fileName` and `folder`. Throws what
// ContentFingerprint throws, leaving the index unchanged.
bool FindOrAddInIndex(DuplicateIndex& index, const std::string& fileName, const std::string& folder,
                      std::string& twinPath);

}  // namespace qv
