// The decision on each file: the lists, the filters and the duplicate check.

#include <algorithm>
#include <cstring>

#include "engine/cache/browser_cache.h"
#include "engine/copier.h"
#include "engine/copy_engine.h"
#include "engine/copy_workers.h"
#include "engine/duplicate_check.h"
#include "engine/fingerprint.h"
#include "engine/large_file_pass.h"
#include "engine/origin_selection.h"
#include "engine/run_observer.h"
#include "platform/error.h"
#include "platform/text.h"

namespace qv {

namespace {

// The content of a file read for its fingerprint, for the comparison with
// its twin: the held bytes, or the file read again.
ContentSource Mine(const HeldFile& held, const std::string& name) {
  return held.held ? ContentSource{held.bytes.data(), held.size, {}} : ContentSource{nullptr, 0, name};
}

}  // namespace

void CopyEngine::ProcessFile(const std::string& name, const std::string& folder, int pass, int64_t size,
                             FileTime lastWrite) {
  Twin twin;
  if (pass == kIndexPass) {
    if (window_.Checked(kContentCheckBox)) {
      if (workers_) {
        SubmitIndexRead(name, folder, size);
        return;
      }
      HeldFile held;
      const ContentPrint print = ReadForPrint(name, held);
      const Duplication found =
          CheckDuplicate(index_, print, name, folder, nullptr, twin,
                         [&](const Twin& t) { return SameAsTwin(Mine(held, name), t); });
      if (found == Duplication::Duplicate) return;
      if (found == Duplication::TwinDiffers) RaiseCounter(kDifferentTwinCounter);
    }
    RaiseCounter(kIndexedCounter);
    return;
  }

  const std::string extension = text::ExtractFileExt(name, codePage_, separator_);
  // The files of the browser caches carry no extension, but for a few whose
  // names tell them; any other name with one is an ordinary file without a
  // look at its content.
  if (ReadCacheEntries && (extension.empty() || cache::ClassifiedByName(name)) &&
      TakeCacheFile(name, folder, lastWrite))
    return;

  RaiseCounter(kExaminedCounter);
  const Verdict verdict = Judge(extension, size, lastWrite, nullptr, std::string());
  if (verdict != Verdict::Take) {
    if (Observer)
      TellVerdict(OrdinaryFacts(name, folder, size, lastWrite), verdict, extension,
                  UsualMediaType(extension));
    return;
  }
  HeldFile held;
  std::optional<WrittenCopy> written;
  if (window_.Checked(kContentCheckBox)) {
    const ContentPrint print = ReadForPrint(name, held, &written);
    const Duplication found =
        CheckDuplicate(index_, print, name, folder, nullptr, twin,
                       [&](const Twin& t) { return SameAsTwin(Mine(held, name), t); });
    if (found == Duplication::Duplicate) {
      RaiseCounter(kDuplicateCounter);
      if (Observer)
        Observer->Decided(OrdinaryFacts(name, folder, size, lastWrite), Decision::DuplicateOf,
                          twin.path);
      return;
    }
    if (found == Duplication::TwinDiffers) RaiseCounter(kDifferentTwinCounter);
  }
  RaiseCounter(kCopiedCounter);
  const std::string target = MakeTargetName(name);
  if (Observer) Observer->Decided(OrdinaryFacts(name, folder, size, lastWrite), Decision::Copy, target);
  if (DecideOnly) {
    // The copy would have taken the name.
    namer_.Taken(target);
    return;
  }
  // A file held whole as one version is copied from what was read, when it
  // is still that version; any other is read again by the copy, which
  // checks it for change itself.
  if (workers_) {
    if (written) {
      // The copy is already written and is placed here, on the run's
      // thread: every copy before it is put in place first, so that its
      // outcome is told in the order of the run on one thread.
      workers_->ApplyAll();
    } else {
      SubmitCopy(name, folder, target, std::move(held));
      return;
    }
  }
  const CopyOutcome outcome = written ? PlaceWritten(*written, name, target)
                                      : CopyDecided(name, target, held.whole ? &held : nullptr);
  CountCopy(outcome);
  TellCopy(outcome);
}

ContentPrint CopyEngine::ReadForPrint(const std::string& name, HeldFile& held,
                                      std::optional<WrittenCopy>* written) {
  if (!written) return ReadForPrintAt(name, name, held, WholeReadLimit, PieceBytes);
  const OnePassHooks hooks{
      [&](uint64_t size) { return PendingForOnePass(name, size); },
      [&](fs::File& source, fs::PendingFile pending, CopyOutcome outcome, uint64_t size) {
        *written = FinishOnePass(source, std::move(pending), std::move(outcome), size);
      }};
  return ReadForPrintAt(name, name, held, WholeReadLimit, PieceBytes, &hooks);
}

ContentPrint CopyEngine::ReadForPrintAt(const std::string& path, const std::string& name, HeldFile& held,
                                        uint64_t wholeReadLimit, size_t pieceBytes,
                                        const OnePassHooks* onePass) {
  {
    fs::File f = fs::File::Open(path, fs::File::Mode::ReadExisting);
    if (!f.valid()) throw Error::FileOpen(name, OpenFailureCause(path));
    const int64_t size = f.Size();
    if (size < 0) throw Error::ReadShort(ShortReadCause(path));
    held.size = static_cast<uint64_t>(size);
    if (held.size <= wholeReadLimit) {
      held.bytes = fs::Buffer(static_cast<size_t>(size));
      if (!f.ReadExact(held.bytes.data(), static_cast<size_t>(size)))
        throw Error::ReadShort(ShortReadCause(path));
      held.held = true;
      held.whole = f.Unchanged();
      held.version = f.OpenVersion();
    } else {
      // Pieces small enough to stay in the processor's cache from the read
      // that fills them to the fingerprint and the write that take them: a
      // piece of megabytes goes out to memory and back in between, which
      // took a 2 GB file twice as long.
      fs::Buffer piece(std::min(pieceBytes, kCachedPieceBytes));
      uint32_t h = kFingerprintSeed;
      // Where no twin is possible the same pieces are the copy; a write
      // that fails ends the copy, not the read for the fingerprint.
      std::optional<fs::PendingFile> pending;
      if (onePass) pending = onePass->begin(held.size);
      CopyOutcome outcome;
      bool writing = pending.has_value();
      const PieceRead read = ReadInPieces(f, held.size, piece, [&](const uint8_t* p, size_t n) {
        h = Fingerprint(p, n, h);
        if (writing && !pending->WriteExact(p, n)) writing = outcome.Fail(CopyStep::Write);
        return true;
      });
      if (read != PieceRead::Done) throw Error::ReadShort(ShortReadCause(path));
      if (pending) onePass->finish(f, std::move(*pending), std::move(outcome), held.size);
      return ContentPrint{h, held.size};
    }
  }
  // The fingerprint is taken once the file is closed.
  return ContentPrint{Fingerprint(held.bytes.data(), static_cast<size_t>(held.size)), held.size};
}

bool CopyEngine::SelectFile(const std::string& extension, int64_t size, FileTime lastWrite) {
  return Judge(extension, size, lastWrite, nullptr, std::string()) == Verdict::Take;
}

CopyEngine::Verdict CopyEngine::Judge(const std::string& extension, int64_t size, FileTime lastWrite,
                                      const std::string* url, const std::string& mediaType) {
  // The lists live in the window's controls and are read through them line
  // by line; the first equal line decides.
  bool listed = false;
  for (int i = 0; i < window_.LineCount(kExtensionsMemo); ++i) {
    if (text::SameTextAsciiCaseBlind(window_.Line(kExtensionsMemo, i), extension)) {
      listed = true;
      break;
    }
  }
  if (!listed) {
    for (int i = 0; i < window_.LineCount(kSkippedExtensionsMemo); ++i) {
      if (text::SameTextAsciiCaseBlind(window_.Line(kSkippedExtensionsMemo, i), extension))
        return Verdict::Extension;
    }
    window_.AppendLine(kSkippedExtensionsMemo, extension);
    return Verdict::Extension;
  }
  // The selection by origin and type narrows what the list took; an
  // ordinary file has no URL, and its type is its extension's usual one.
  if (Selection) {
    if (Selection->SelectsByOrigin() && (!url || !Selection->KeepsUrl(*url))) return Verdict::Url;
    if (!Selection->KeepsType(url ? mediaType : UsualMediaType(extension))) return Verdict::Type;
  }
  // Sizes are compared in 64 bits, so that a file of 2 GiB or more is
  // measured by its true size.
  if (window_.Checked(kSizeFilterBox) && size < static_cast<int64_t>(SizeThreshold))
    return Verdict::Small;
  if (window_.Checked(kDateFilterBox) && CompareFileTime(lastWrite, CutoffTime) < 0) return Verdict::Old;
  return Verdict::Take;
}

void CopyEngine::TellVerdict(const ExaminedFile& file, Verdict verdict, const std::string& extension,
                             const std::string& mediaType) {
  switch (verdict) {
    case Verdict::Take: break;
    case Verdict::Extension: Observer->Decided(file, Decision::SkippedExtension, extension); break;
    case Verdict::Url: Observer->Decided(file, Decision::SkippedUrl, std::string()); break;
    case Verdict::Type: Observer->Decided(file, Decision::SkippedType, mediaType); break;
    case Verdict::Small: Observer->Decided(file, Decision::TooSmall, std::string()); break;
    case Verdict::Old: Observer->Decided(file, Decision::TooOld, std::string()); break;
  }
}

ExaminedFile CopyEngine::OrdinaryFacts(const std::string& name, const std::string& folder, int64_t size,
                                       FileTime lastWrite) const {
  ExaminedFile f;
  f.path = folder;
  if (f.path.empty() || f.path.back() != separator_) f.path += separator_;
  f.path += name;
  f.storedSize = size < 0 ? 0 : static_cast<uint64_t>(size);
  f.decodedSize = f.storedSize;
  f.lastWrite = lastWrite;
  return f;
}

}  // namespace qv
