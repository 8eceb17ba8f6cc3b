// The copier: the open, the read, the pending file, the times and the
// placement of one decided copy.

#include "engine/copier.h"

#include "platform/error.h"

namespace qv {

std::optional<CopyTimes> ReadTimes(const fs::File& file) {
  // The times are best effort: a copy whose times cannot be read keeps the
  // times the system gives it.
  CopyTimes t;
  if (!file.GetTimes(&t.creation, &t.lastAccess, &t.lastWrite)) return std::nullopt;
  return t;
}

PieceRead ReadInPieces(fs::File& file, uint64_t size, fs::Buffer& piece,
                       const std::function<bool(const uint8_t*, size_t)>& take) {
  for (uint64_t left = size; left > 0;) {
    const size_t n = left < piece.size() ? static_cast<size_t>(left) : piece.size();
    if (!file.ReadExact(piece.data(), n)) return PieceRead::ReadFailed;
    if (!take(piece.data(), n)) return PieceRead::TakeFailed;
    left -= n;
  }
  return PieceRead::Done;
}

bool CopyOutcome::Fail(CopyStep step, bool systemCall) {
  if (!failure) failure = CopyFailure{step, systemCall ? SystemErrorText() : std::string()};
  return false;
}

namespace {

// The request's open source, or the source opened into `opened`, which
// closes it when the copy no longer needs it.
fs::File& OpenSource(const CopyRequest& request, fs::File& opened) {
  if (request.file) return *request.file;
  opened = fs::File::Open(request.source, fs::File::Mode::ReadExisting);
  return opened;
}

// The copy from the bytes held by the read for the fingerprint. The file is
// opened again, not read: it must still be there, be no one else's, and be
// the version whose bytes are held. One that changed or went since is the
// changed file it is, and not copied.
void CopyHeld(const Copier& copier, const CopyRequest& request, const fs::Folder* destination,
              PlacementNames& names, CopyOutcome& out) {
  const HeldFile& held = *request.held;
  std::optional<CopyTimes> times;
  bool same = false;
  {
    fs::File opened;
    fs::File& source = OpenSource(request, opened);
    if (!source.valid()) out.Fail(CopyStep::Open);
    same = source.valid() && source.OpenVersion() == held.version;
    if (source.valid() && !same) out.Fail(CopyStep::ChangedWhileRead, false);
    if (same) times = ReadTimes(source);
  }
  out.bytes = held.size;
  if (!same) return;
  copier.Store(
      destination, request.target,
      [&](fs::PendingFile& f, CopyOutcome& o) {
        return f.WriteExact(held.bytes.data(), static_cast<size_t>(held.size)) ||
               o.Fail(CopyStep::Write);
      },
      times, names, out);
}

}  // namespace

CopyOutcome Copier::Copy(const CopyRequest& request, const fs::Folder* destination,
                         PlacementNames& names) const {
  CopyOutcome out;
  try {
    if (request.held) {
      CopyHeld(*this, request, destination, names, out);
      return out;
    }
    fs::Buffer buffer;
    // Filled by the writers below once the source has been read to its end,
    // before Store gives them to the copy.
    std::optional<CopyTimes> times;
    bool whole = false;
    {
      fs::File opened;
      fs::File& source = OpenSource(request, opened);
      if (!source.valid()) out.Fail(CopyStep::Open);
      const int64_t size = source.valid() ? source.Size() : -1;
      if (size > 0) out.bytes = static_cast<uint64_t>(size);
      if (size >= 0 && request.systemCopy) {
        // No fingerprint wants the bytes: the system copies them from file
        // to file, and the guard and the times come after that copy, as
        // they come after a read.
        Store(
            destination, request.target,
            [&](fs::PendingFile& f, CopyOutcome& o) {
              // The system's copy fails where a read or a write would; its
              // words tell which.
              if (!f.CopyFrom(source, size)) return o.Fail(CopyStep::Write);
              if (!source.Unchanged()) return o.Fail(CopyStep::ChangedWhileRead, false);
              times = ReadTimes(source);
              return true;
            },
            times, names, out);
      } else if (size >= 0 && static_cast<uint64_t>(size) > wholeReadLimit_) {
        // A large file, its fingerprint taken already: the system copies
        // it from file to file, a piece at a time, while the source stays
        // open. A failure is the side's that failed, the source's read or
        // the copy's write, as it is for a copy through memory.
        Store(
            destination, request.target,
            [&](fs::PendingFile& f, CopyOutcome& o) {
              for (uint64_t left = static_cast<uint64_t>(size); left > 0;) {
                const uint64_t n = left < pieceBytes_ ? left : pieceBytes_;
                if (!f.CopyFrom(source, static_cast<int64_t>(n)))
                  return o.Fail(source.LastFailure().step == fs::Step::None ? CopyStep::Write
                                                                            : CopyStep::Read);
                left -= n;
              }
              if (!source.Unchanged()) return o.Fail(CopyStep::ChangedWhileRead, false);
              times = ReadTimes(source);
              return true;
            },
            times, names, out);
      } else if (size >= 0) {
        buffer = fs::Buffer(static_cast<size_t>(size));
        // Where the open could not keep writers out, a file rewritten while
        // it was read may have given pieces of two versions: the read then
        // failed, as a refused open does.
        whole = source.ReadExact(buffer.data(), buffer.size()) || out.Fail(CopyStep::Read);
        whole = whole && (source.Unchanged() || out.Fail(CopyStep::ChangedWhileRead, false));
        if (whole) times = ReadTimes(source);
      }
    }
    // The small file is written once its source is closed.
    if (whole) {
      Store(
          destination, request.target,
          [&](fs::PendingFile& f, CopyOutcome& o) {
            return f.WriteExact(buffer.data(), buffer.size()) || o.Fail(CopyStep::Write);
          },
          times, names, out);
    }
  } catch (...) {
    // A copy that cannot be made is given up without a word.
  }
  return out;
}

void Copier::Store(const fs::Folder* destination, const std::string& target, const Writer& write,
                   const std::optional<CopyTimes>& times, PlacementNames& names,
                   CopyOutcome& outcome) const {
  try {
    if (!destination) {
      outcome.Fail(CopyStep::Create);
      return;
    }
    fs::PendingFile pending = fs::PendingFile::Create(*destination);
    if (!pending.valid()) {
      outcome.Fail(CopyStep::Create);
      return;
    }
    if (!write(pending, outcome)) {
      outcome.Fail(CopyStep::Write);
      return;
    }
    Place(pending, *destination, target, times, names, outcome);
  } catch (...) {
    outcome.placed = false;
  }
}

void Copier::Place(fs::PendingFile& pending, const fs::Folder& destination, const std::string& target,
                   const std::optional<CopyTimes>& times, PlacementNames& names,
                   CopyOutcome& outcome) const {
  try {
    // Whether the times could be set does not decide the copy, which
    // carries the bytes either way; the outcome tells.
    if (!times) {
      outcome.timesNote = CopyFailure{CopyStep::Times, "the source's times could not be read"};
    } else if (!pending.SetTimes(times->creation, times->lastAccess, times->lastWrite)) {
      outcome.timesNote = CopyFailure{CopyStep::Times, SystemErrorText()};
    }
    std::string name = target;
    for (;;) {
      switch (pending.Place(name)) {
        case fs::PendingFile::Placed::Done:
          outcome.placed = true;
          outcome.placedName = name;
          names.Placed(name);
          return;
        case fs::PendingFile::Placed::Failed: outcome.Fail(CopyStep::Place); return;
        case fs::PendingFile::Placed::NameRefused: {
          // The system's words for the refusal, before the naming rule is
          // asked for another name.
          const std::string refusal = SystemErrorText();
          std::optional<std::string> next = names.NextAfterRefused(name);
          if (!next) {
            if (!outcome.failure) outcome.failure = CopyFailure{CopyStep::Place, refusal};
            return;
          }
          if (*next == name) {
            outcome.Fail(CopyStep::Place, false);
            return;
          }
          name = std::move(*next);
          continue;
        }
        case fs::PendingFile::Placed::NameTaken: break;
      }
      // Something came to stand under the name after it was found free. A
      // file (or a link to one) makes it a taken name, and the rule goes on
      // to its next number; a folder is no taken name under the rule, which
      // would choose it again, so the copy is given up as a failed creation.
      if (!destination.FileExists(name)) {
        if (!outcome.failure)
          outcome.failure = CopyFailure{CopyStep::Place, "a folder stands under the name"};
        return;
      }
      std::string next = names.NextAfterTaken(name);
      if (next == name) {
        outcome.Fail(CopyStep::Place, false);
        return;
      }
      name = std::move(next);
    }
  } catch (...) {
    outcome.placed = false;
  }
}

}  // namespace qv
