// The one read of a large file with no possible twin: the pending file that
// the read for the fingerprint writes, and its placing once the copy is
// decided.

#include "engine/large_file_pass.h"

namespace qv {

std::optional<fs::PendingFile> CopyEngine::PendingForOnePass(const std::string& name, uint64_t size) {
  // A twin is possible, or nothing is to be written: the file is read for
  // its fingerprint alone, and the copy reads it again.
  if (!ReadLargeFilesOnce || DecideOnly || index_.MayHoldTwin(size, name)) return std::nullopt;
  const fs::Folder* destination = Destination();
  if (!destination) return std::nullopt;
  // A pending file that cannot be made is left to the copy, which fails
  // as it always has.
  fs::PendingFile pending = fs::PendingFile::Create(*destination);
  if (!pending.valid()) return std::nullopt;
  return pending;
}

CopyEngine::WrittenCopy CopyEngine::FinishOnePass(fs::File& source, fs::PendingFile pending,
                                                  CopyOutcome outcome, uint64_t size) {
  WrittenCopy w{std::move(pending), std::nullopt, std::move(outcome)};
  w.outcome.bytes = size;
  // As after the copy's own read: a source that changed while it was read
  // gave pieces of two versions, and its copy is not placed.
  if (!w.outcome.failure) {
    if (!source.Unchanged()) w.outcome.Fail(CopyStep::ChangedWhileRead, false);
    else w.times = ReadTimes(source);
  }
  return w;
}

CopyOutcome CopyEngine::PlaceWritten(WrittenCopy& written, const std::string& name,
                                     const std::string& targetName) {
  if (written.outcome.failure) return written.outcome;
  const fs::Folder* destination = Destination();
  if (!destination) {
    CopyOutcome failed = written.outcome;
    failed.Fail(CopyStep::Create, false);
    return failed;
  }
  CopyOutcome out = PlaceCopy(written.pending, *destination, name, targetName, written.times);
  out.bytes = written.outcome.bytes;
  return out;
}

}  // namespace qv
