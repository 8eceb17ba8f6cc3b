// The table of readers, and what the run calls: Classify asks each row's
// recogniser in turn, ReadEntry hands an entry to its format's reader.

#include "engine/cache/browser_cache.h"

#include "engine/cache/chromium_blockfile.h"
#include "engine/cache/chromium_cache_storage.h"
#include "engine/cache/chromium_simple.h"
#include "engine/cache/firefox_cache2.h"
#include "engine/cache/firefox_dom_cache.h"
#include "engine/cache/http_response.h"
#include "engine/cache/reader_kit.h"
#include "engine/cache/resource_name.h"
#include "engine/cache/webkit_cache_storage.h"
#include "engine/cache/webkit_network_cache.h"

namespace qv::cache {
namespace {

// Every format, in the order in which its recogniser is asked. A file that
// no row claims is an ordinary file. The order matters only where two
// formats could claim one file: a simple cache's `index` carries the entry
// magic, and a row of structure checked by its own hashes (Firefox) comes
// after the rows that look at magic numbers. The DOM cache's row comes
// first: it claims files by their names (which carry extensions, unlike
// every other format's) and tells any other name at once. WebKit's rows
// come next: they tell the bodies beside and under the stores' records by
// name and place, before a row reads them, and a record that cannot be read
// by where it lies. Cache Storage's entries are simple cache entries with
// keys of their own: its row comes before the simple cache's.
constexpr FormatReader kReaders[] = {
    {Format::FirefoxDomCache, RecogniseFirefoxDomCache, ReadFirefoxDomCache},
    {Format::WebKitNetworkCache, RecogniseWebKitNetworkCache, ReadWebKitNetworkCache},
    {Format::WebKitCacheStorage, RecogniseWebKitCacheStorage, ReadWebKitCacheStorage},
    {Format::ChromiumCacheStorage, RecogniseChromiumCacheStorage, ReadChromiumCacheStorage},
    {Format::ChromiumSimple, RecogniseChromiumSimple, ReadChromiumSimple, DamagedChromiumSimple},
    {Format::ChromiumBlockfile, RecogniseChromiumBlockfile, ReadChromiumBlockfile},
    {Format::Firefox, RecogniseFirefoxCache2, ReadFirefoxCache2},
};

}  // namespace

std::optional<uint64_t> MemoryFolder::FileSize(const std::string& name) {
  const auto it = files.find(name);
  if (it == files.end()) return std::nullopt;
  return it->second.size();
}

bool MemoryFolder::ReadAt(const std::string& name, uint64_t offset, size_t length, std::string& out) {
  const auto it = files.find(name);
  if (it == files.end() || offset > it->second.size() || length > it->second.size() - offset)
    return false;
  out.assign(it->second, static_cast<size_t>(offset), length);
  return true;
}

void HeldFileSource::Hold(const std::string& name) {
  heldName_ = name;
  heldBytesValid_ = false;
  heldBytes_.clear();
  heldSize_ = inner_.FileSize(name);
}

std::optional<uint64_t> HeldFileSource::FileSize(const std::string& name) {
  // A question about another file leaves the held one held: readers look
  // at the files beside an entry between their reads of it.
  if (name != heldName_ && heldBytesValid_) return inner_.FileSize(name);
  if (name != heldName_) Hold(name);
  return heldSize_;
}

bool HeldFileSource::ReadAt(const std::string& name, uint64_t offset, size_t length, std::string& out) {
  if (name != heldName_) Hold(name);
  const auto size = heldSize_;
  if (!size) return false;
  if (*size > wholeLimit_) return inner_.ReadAt(name, offset, length, out);
  if (!heldBytesValid_) {
    if (!inner_.ReadAt(name, 0, static_cast<size_t>(*size), heldBytes_)) return false;
    heldBytesValid_ = true;
  }
  if (offset > heldBytes_.size() || length > heldBytes_.size() - offset) return false;
  out.assign(heldBytes_, static_cast<size_t>(offset), length);
  return true;
}

bool ClassifiedByName(std::string_view name) { return IsDomCacheFileName(name); }

Classification Classify(FolderSource& folder, const std::string& name) {
  Classification c;
  const auto size = folder.FileSize(name);
  if (!size) {
    c.role = Role::Unreadable;
    return c;
  }
  FileProbe probe(folder, name, *size);
  for (const FormatReader& reader : kReaders) {
    c = reader.recognise(probe);
    if (c.role != Role::Ordinary) return c;
    // A piece that could not be read leaves the file untold.
    if (probe.failed()) {
      c.role = Role::Unreadable;
      c.format = Format::None;
      c.entries.clear();
      return c;
    }
  }
  return c;
}

bool DamagedEntry(FolderSource& folder, const std::string& name) {
  const auto size = folder.FileSize(name);
  if (!size) return false;
  FileProbe probe(folder, name, *size);
  for (const FormatReader& reader : kReaders)
    if (reader.damaged && reader.damaged(probe)) return true;
  return false;
}

FolderIndex IndexOfFolder(FolderSource& folder) {
  if (ChromiumSimpleIndex(folder)) return FolderIndex::ChromiumSimple;
  if (FirefoxCache2Index(folder)) return FolderIndex::FirefoxCache2;
  return FolderIndex::None;
}

Resource OpenEntry(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits) {
  for (const FormatReader& reader : kReaders)
    if (reader.format == entry.format) return reader.read(folder, entry, limits);
  return Failed(Outcome::Corrupt, "not an entry");
}

Resource ReadEntry(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits) {
  Resource r = OpenEntry(folder, entry, limits);
  if (r.outcome != Outcome::Complete) return r;
  SourceFault fault;
  if (!ReadWhole(*r.body, r.content, fault)) {
    r.outcome = OutcomeOf(fault);
    r.reason = fault.reason;
  } else {
    r.name = ResourceName(r, r.content);
  }
  r.body.reset();
  return r;
}

std::string ResourceName(const Resource& r, std::string_view firstBytes) {
  return DeriveResourceName(r.url, Header(r.headers, "Content-Disposition").value_or(""), r.mediaType,
                            firstBytes);
}

Outcome OutcomeOf(const SourceFault& fault) {
  switch (fault.kind) {
    case SourceFault::Kind::Unreadable: return Outcome::Unreadable;
    case SourceFault::Kind::Incomplete: return Outcome::Incomplete;
    case SourceFault::Kind::Corrupt: return Outcome::Corrupt;
    case SourceFault::Kind::Undecodable:
    case SourceFault::Kind::TooLarge: return Outcome::Undecodable;
  }
  return Outcome::Corrupt;
}

std::optional<std::string> FindHeader(const Resource& r, std::string_view name) {
  return Header(r.headers, name);
}

}  // namespace qv::cache
