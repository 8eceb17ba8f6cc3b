// The files of browser caches in a run: each resource an entry holds is
// taken as a file of its own, named after what it was on the web, and the
// comparison with a twin, which may be such a resource.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "engine/cache/browser_cache.h"
#include "engine/copier.h"
#include "engine/copy_engine.h"
#include "engine/duplicate_check.h"
#include "engine/fingerprint.h"
#include "engine/origin_selection.h"
#include "engine/run_observer.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace qv {

static_assert(CopyEngine::kDecodedLimit == cache::kDefaultDecodedLimit,
              "a run decodes as much as the cache readers would by themselves");

namespace {

// The name by which a front end shows the format a resource was read from.
// A format that has no name here yet is shown as a cache all the same.
const char* KindName(cache::Format format) {
  if (format == cache::Format::ChromiumSimple) return "chromium-simple";
  if (format == cache::Format::Firefox) return "firefox-cache2";
  if (format == cache::Format::ChromiumBlockfile) return "chromium-blockfile";
  if (format == cache::Format::FirefoxDomCache) return "firefox-dom-cache";
  if (format == cache::Format::ChromiumCacheStorage) return "chromium-cache-storage";
  if (format == cache::Format::WebKitNetworkCache) return "webkit-network-cache";
  if (format == cache::Format::WebKitCacheStorage) return "webkit-cache-storage";
  if (format == cache::Format::None) return "none";
  return "cache";
}

// Why an entry gave no file: the reader's reason, or the outcome's own
// word where the reader gave none.
std::string OutcomeReason(const cache::Resource& r) {
  if (!r.reason.empty()) return r.reason;
  switch (r.outcome) {
    case cache::Outcome::Complete: return "complete";
    case cache::Outcome::Incomplete: return "incomplete";
    case cache::Outcome::Encrypted: return "encrypted";
    case cache::Outcome::Undecodable: return "undecodable";
    case cache::Outcome::Corrupt: return "corrupt";
    case cache::Outcome::NotAResource: return "not a web resource";
    case cache::Outcome::Unreadable: return "unreadable";
  }
  return "unknown";
}

}  // namespace

// The files of one folder, for the cache readers, through the platform:
// each read opens its file for that read alone, as every source file is
// opened (no other opener shares it), and takes it only when it stayed one
// version while it was read. A resource is read in many such reads: each
// file must be the same version in all of them, the one its first read
// found, or the read fails. The times of one file of interest are kept
// from its last read.
class CopyEngine::EntryFiles : public cache::FolderSource {
 public:
  // `prefix` is put before each name: empty for the current folder.
  EntryFiles(std::string prefix, char separator) : prefix_(std::move(prefix)), separator_(separator) {}

  char Separator() const override { return separator_; }

  void KeepTimesOf(const std::string& name) {
    timesOf_ = name;
    times_.reset();
  }
  const std::optional<CopyTimes>& Times() const { return times_; }

  bool ReadSharedAt(const std::string& name, uint64_t offset, size_t length, std::string& out) override {
    fs::File f = fs::File::Open(prefix_ + name, fs::File::Mode::ReadShared);
    if (!f.valid()) return false;
    const int64_t size = f.Size();
    if (size < 0 || offset > static_cast<uint64_t>(size) ||
        length > static_cast<uint64_t>(size) - offset)
      return false;
    out.resize(length);
    return length == 0 || f.ReadAt(offset, out.data(), length);
  }

  // The times of another file of the folder: those of its last read, or
  // read now.
  std::optional<CopyTimes> TimesOf(const std::string& name) const {
    if (name == lastRead_ && lastReadTimes_) return lastReadTimes_;
    fs::File f = fs::File::Open(prefix_ + name, fs::File::Mode::ReadExisting);
    if (!f.valid()) return std::nullopt;
    return ReadTimes(f);
  }

  // The readers ask the sizes of an entry's files and of their companions
  // many times an entry: the length alone, without the attribute word that
  // a description would ask as well.
  std::optional<uint64_t> FileSize(const std::string& name) override {
    const auto length = fs::FileLength(prefix_ + name);
    if (!length || *length < 0) return std::nullopt;
    return static_cast<uint64_t>(*length);
  }

  bool ReadAt(const std::string& name, uint64_t offset, size_t length, std::string& out) override {
    fs::File f = fs::File::Open(prefix_ + name, fs::File::Mode::ReadExisting);
    if (!f.valid()) return false;
    const int64_t size = f.Size();
    if (size < 0 || offset > static_cast<uint64_t>(size) ||
        length > static_cast<uint64_t>(size) - offset)
      return false;
    const fs::FileVersion version = f.OpenVersion();
    const auto seen = versions_.find(name);
    if (seen != versions_.end() && !(seen->second == version)) return false;
    out.resize(length);
    if (length > 0 && !f.ReadAt(offset, out.data(), length)) return false;
    if (!f.Unchanged()) return false;
    if (seen == versions_.end()) versions_.emplace(name, version);
    if (name == timesOf_) {
      if (std::optional<CopyTimes> t = ReadTimes(f)) times_ = t;
    } else {
      // The times of the last other file read, for a resource that takes
      // its own file's (a DOM cache's body, read last of its entry).
      lastRead_ = name;
      lastReadTimes_ = ReadTimes(f);
    }
    return true;
  }

 private:
  std::string prefix_;
  char separator_;
  std::string timesOf_;
  std::optional<CopyTimes> times_;
  std::map<std::string, fs::FileVersion> versions_;
  std::string lastRead_;
  std::optional<CopyTimes> lastReadTimes_;
};

// A resource's body read once: what the duplicate check, the filters and
// the copy need of it.
struct CopyEngine::DecodedResource {
  uint64_t size = 0;
  uint32_t fingerprint = kFingerprintSeed;
  // The first bytes, which may give the name its extension.
  std::string first;
  // The whole content while it is short enough to be held.
  bool held = true;
  std::string bytes;
  // Beyond that, the pending file that holds it, when one could be made
  // and written; without one, the content is decoded again for the steps
  // that need it.
  std::optional<fs::PendingFile> pending;
};

namespace {

// The decoded body of a resource, for the comparison with a twin.
class ResourceContent : public ContentStream {
 public:
  explicit ResourceContent(cache::ByteSource& body) : body_(body) {}
  Got ReadExact(uint8_t* to, size_t n) override {
    while (n > 0) {
      size_t got = 0;
      if (!body_.Read(reinterpret_cast<char*>(to), n, got)) return Got::Failed;
      if (got == 0) return Got::EndedEarly;
      to += got;
      n -= got;
    }
    return Got::Filled;
  }
  std::optional<bool> AtEnd() override {
    char probe;
    size_t got = 0;
    if (!body_.Read(&probe, 1, got)) return std::nullopt;
    return got == 0;
  }

 private:
  cache::ByteSource& body_;
};

// The bytes that the name's rule may look at.
constexpr size_t kFirstBytes = 64;
// The pieces in which a body is read.
constexpr size_t kBodyPiece = 1u << 20;

}  // namespace

cache::ReadLimits CopyEngine::Limits() const {
  cache::ReadLimits limits;
  limits.decodedLimit = DecodedLimit;
  return limits;
}

bool CopyEngine::DecodeResource(cache::ByteSource& body, DecodedResource& d) {
  // One buffer serves every resource of the run.
  if (bodyPiece_.size() != kBodyPiece) bodyPiece_.resize(kBodyPiece);
  std::string& piece = bodyPiece_;
  for (;;) {
    size_t got = 0;
    if (!body.Read(piece.data(), piece.size(), got)) return false;
    if (got == 0) return true;
    const auto* p = reinterpret_cast<const uint8_t*>(piece.data());
    d.fingerprint = Fingerprint(p, got, d.fingerprint);
    if (d.first.size() < kFirstBytes)
      d.first.append(piece.data(), std::min(got, kFirstBytes - d.first.size()));
    d.size += got;
    if (d.held && d.size <= HeldResourceLimit) {
      d.bytes.append(piece.data(), got);
      continue;
    }
    if (d.held) {
      // Too long to be held: what is held goes into a pending file, and
      // the rest follows it there.
      d.held = false;
      // A run that only decides writes nothing: the content is decoded
      // again where a step needs it.
      const fs::Folder* destination = DecideOnly ? nullptr : Destination();
      if (destination) {
        fs::PendingFile f = fs::PendingFile::Create(*destination);
        if (f.valid() && f.WriteExact(d.bytes.data(), d.bytes.size())) d.pending = std::move(f);
      }
      std::string().swap(d.bytes);
    }
    if (d.pending && !d.pending->WriteExact(piece.data(), got)) d.pending.reset();
  }
}

bool CopyEngine::TakeCacheFile(const std::string& name, const std::string& folder, FileTime lastWrite) {
  EntryFiles files("", separator_);
  cache::HeldFileSource reader(files);
  files.KeepTimesOf(name);
  cache::Classification c;
  try {
    c = cache::Classify(reader, name);
  } catch (...) {
    c = cache::Classification{};
    c.role = cache::Role::Unreadable;
  }
  switch (c.role) {
    case cache::Role::Companion: return true;
    case cache::Role::Entry:
      for (const cache::EntryRef& entry : c.entries) {
        if (StopRequested) break;
        TakeResource(files, reader, entry, folder, lastWrite);
      }
      return true;
    case cache::Role::Ordinary:
    case cache::Role::Unreadable: break;
  }
  // What cannot be told is an ordinary file, unless its own head or the
  // folder's own bookkeeping makes it one of a cache's: then it is an entry
  // that gives no resource, never a file to copy as it lies.
  bool damaged = false;
  try {
    damaged = cache::DamagedEntry(reader, name);
  } catch (...) {
    damaged = false;
  }
  // The rule is for files without an extension, as every entry file is.
  if (!text::ExtractFileExt(name, codePage_, separator_).empty()) return false;
  if (!damaged && !InCacheFolder(folder)) return false;
  RaiseCounter(kExaminedCounter);
  ++report_.failedEntries;
  return true;
}

bool CopyEngine::InCacheFolder(const std::string& folder) {
  if (cacheFolderKnown_ && cacheFolderPath_ == folder) return cacheFolder_;
  bool cache = false;
  try {
    EntryFiles here("", separator_);
    if (cache::IndexOfFolder(here) != cache::FolderIndex::None) {
      cache = true;
    } else {
      // Firefox keeps its entries in folders beside its index: `entries`,
      // `doomed` and the `trash` folders of a cache being emptied.
      const std::string own = text::ExtractFileName(folder, codePage_, separator_);
      if (own == "entries" || own == "doomed" || own.rfind("trash", 0) == 0) {
        EntryFiles parent(std::string("..") + separator_, separator_);
        cache = cache::IndexOfFolder(parent) == cache::FolderIndex::FirefoxCache2;
      }
    }
  } catch (...) {
    cache = false;
  }
  cacheFolderKnown_ = true;
  cacheFolderPath_ = folder;
  cacheFolder_ = cache;
  return cache;
}

void CopyEngine::TakeResource(EntryFiles& files, cache::FolderSource& reader,
                              const cache::EntryRef& entry, const std::string& folder,
                              FileTime lastWrite) {
  // A pending file made while the body is decoded lies in the destination
  // that is open now: the same folder must take it in place.
  struct HoldScratch {
    bool& flag;
    bool before;
    ~HoldScratch() { flag = before; }
  } hold{holdScratch_, holdScratch_};
  (void)Destination();
  holdScratch_ = true;
  cache::Resource r;
  try {
    r = cache::OpenEntry(reader, entry, Limits());
  } catch (...) {
    r = cache::Resource{};
    r.outcome = cache::Outcome::Unreadable;
  }
  // What the observer is told of the resource, built only for one.
  std::optional<ExaminedFile> facts;
  if (Observer) {
    facts = OrdinaryFacts(entry.file, folder, 0, lastWrite);
    // The reader holds the size of the entry file it read last, the entry
    // file itself for most formats.
    facts->storedSize = reader.FileSize(entry.file).value_or(0);
    facts->kind = KindName(entry.format);
    facts->url = r.url;
    facts->mediaType = r.mediaType;
    // The decoded length is known once the body has been read.
    facts->decodedSize.reset();
  }
  // Entries that are no web resource are no files of the user's either.
  if (r.outcome == cache::Outcome::NotAResource) {
    if (Observer) Observer->Decided(*facts, Decision::NotAResource, OutcomeReason(r));
    return;
  }
  RaiseCounter(kExaminedCounter);
  DecodedResource d;
  bool whole = false;
  if (r.outcome == cache::Outcome::Complete) {
    try {
      whole = DecodeResource(*r.body, d);
    } catch (...) {
      whole = false;
    }
  }
  r.body.reset();
  if (Observer && whole) facts->decodedSize = d.size;
  if (!whole) {
    // Whatever was written of it goes with its pending file.
    ++report_.failedEntries;
    if (Observer)
      Observer->Decided(*facts, Decision::FailedEntry,
                        r.outcome == cache::Outcome::Complete
                            ? std::string("the body could not be read or decoded whole")
                            : OutcomeReason(r));
    return;
  }
  // A resource whose entry file is shared (a DOM cache's database) takes
  // the times of its own file (read last, by the decoding), for the date
  // filter as for the copy.
  std::optional<CopyTimes> times = files.Times();
  if (!r.timesFile.empty()) {
    times = files.TimesOf(r.timesFile);
    if (times) lastWrite = times->lastWrite;
  }
  // The content again, for the steps that need it when it is neither held
  // nor in a pending file.
  auto reopen = [&]() -> std::unique_ptr<cache::ByteSource> {
    cache::Resource again = cache::OpenEntry(reader, entry, Limits());
    if (again.outcome != cache::Outcome::Complete) return nullptr;
    return std::move(again.body);
  };
  const std::string name = text::NameFromUtf8(cache::ResourceName(r, d.first));
  const std::string extension = text::ExtractFileExt(name, codePage_, separator_);
  const int64_t size = static_cast<int64_t>(d.size);
  const Verdict verdict = Judge(extension, size, lastWrite, &r.url, r.mediaType);
  if (verdict != Verdict::Take) {
    if (Observer) TellVerdict(*facts, verdict, extension, r.mediaType);
    return;
  }
  if (window_.Checked(kContentCheckBox)) {
    const ContentPrint print{d.fingerprint, d.size};
    ResourcePlace place;
    place.format = static_cast<uint8_t>(entry.format);
    place.address = entry.address;
    place.file = entry.file;
    Twin twin;
    const Duplication found =
        CheckDuplicate(index_, print, name, folder, &place, twin, [&](const Twin& t) {
          if (d.held)
            return SameAsTwin(
                ContentSource{reinterpret_cast<const uint8_t*>(d.bytes.data()), d.size, {}, nullptr}, t);
          std::unique_ptr<cache::ByteSource> body;
          try {
            body = reopen();
          } catch (...) {
            body.reset();
          }
          if (!body) {
            // My own content could not be had again: the comparison fails
            // as one with an unreadable side does.
            window_.ShowMessage("ファイル比較で失敗");
            return false;
          }
          ResourceContent mine(*body);
          return SameAsTwin(ContentSource{nullptr, d.size, {}, &mine}, t);
        });
    if (found == Duplication::Duplicate) {
      RaiseCounter(kDuplicateCounter);
      if (Observer) Observer->Decided(*facts, Decision::DuplicateOf, twin.path);
      return;
    }
    if (found == Duplication::TwinDiffers) RaiseCounter(kDifferentTwinCounter);
  }
  RaiseCounter(kCopiedCounter);
  const std::string target = MakeTargetName(name);
  if (Observer) Observer->Decided(*facts, Decision::Copy, target);
  if (DecideOnly) {
    // The copy would have taken the name.
    namer_.Taken(target);
    return;
  }
  // The media type goes without its parameters, as the convention of the
  // attribute asks.
  const std::string& url = r.url;
  const std::string& mediaType = r.mediaType;
  // Best effort: a file system without extended attributes keeps the copy
  // without them.
  auto label = [&](fs::PendingFile& f) {
    if (!url.empty()) f.SetExtendedAttribute("user.xdg.origin.url", url);
    if (!mediaType.empty()) f.SetExtendedAttribute("user.mime_type", mediaType);
  };
  CopyOutcome outcome;
  if (d.pending) {
    const fs::Folder* destination = Destination();
    if (destination) {
      label(*d.pending);
      outcome = PlaceCopy(*d.pending, *destination, name, target, times);
    }
  } else {
    outcome = StoreCopy(
        name, target,
        [&](fs::PendingFile& f, CopyOutcome& o) {
          if (d.held) {
            if (!f.WriteExact(d.bytes.data(), d.bytes.size())) return o.Fail(CopyStep::Write);
          } else {
            // Decoded again into the copy: it must be the content that was
            // fingerprinted and chosen.
            std::unique_ptr<cache::ByteSource> body = reopen();
            if (!body) return o.Fail(CopyStep::Read, false);
            DecodedResource again;
            again.held = false;
            again.pending = std::move(f);
            const bool ok = DecodeResource(*body, again) && again.pending && again.size == d.size &&
                            again.fingerprint == d.fingerprint;
            if (again.pending) f = std::move(*again.pending);
            if (!ok) return o.Fail(CopyStep::ChangedWhileRead, false);
          }
          label(f);
          return true;
        },
        times);
  }
  outcome.bytes = d.size;
  CountCopy(outcome);
  TellCopy(outcome);
}

bool CopyEngine::SameAsTwin(const ContentSource& mine, const Twin& twin) {
  // The twin may be a file whose copy is still under way, which holds it.
  WaitForSource(twin.path);
  std::optional<bool> same;
  try {
    if (twin.resource) {
      // The twin's resource is read again from its entry in its folder.
      EntryFiles files(twin.folder + separator_, separator_);
      cache::HeldFileSource reader(files);
      cache::EntryRef ref;
      ref.format = static_cast<cache::Format>(twin.resource->format);
      ref.file = twin.resource->file;
      ref.address = twin.resource->address;
      cache::Resource r = cache::OpenEntry(reader, ref, Limits());
      if (r.outcome == cache::Outcome::Complete) {
        ResourceContent theirs(*r.body);
        same = CompareContents(mine, ContentSource{nullptr, mine.size, {}, &theirs}, PieceBytes);
      }
    } else if (!twin.path.empty()) {
      same = CompareContents(mine, ContentSource{nullptr, 0, twin.path, nullptr}, PieceBytes);
    }
  } catch (...) {
    same.reset();
  }
  if (!same) {
    // Whatever was read is released here; the message box waits with
    // nothing held open.
    window_.ShowMessage("ファイル比較で失敗");
    return false;
  }
  return *same;
}

}  // namespace qv
