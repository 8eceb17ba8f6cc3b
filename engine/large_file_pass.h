#pragma once
// The one read of a large file that no registered file can be a twin of:
// with the content check, the read for its fingerprint writes its copy's
// pending file as well, and the copy is put in place once the run has
// decided on it (see CopyEngine::ReadLargeFilesOnce).

#include <optional>

#include "engine/copier.h"
#include "engine/copy_engine.h"
#include "platform/fs.h"

namespace qv {

struct CopyEngine::WrittenCopy {
  fs::PendingFile pending;
  // The source's times, read after its last piece.
  std::optional<CopyTimes> times;
  // What the writing came to: a write that failed, or a source that
  // changed while it was read, keeps the copy from being placed.
  CopyOutcome outcome;
};

}  // namespace qv
