#pragma once
// Reading the resources that browser caches hold: Chromium's simple cache
// (`<hash>_0` with its `_s` sparse data), Firefox's cache2 entries,
// Chromium's blockfile cache (`index`, `data_N`, `f_XXXXXX`) and Firefox's
// DOM cache (`caches.sqlite` and `morgue/<n>/{uuid}.final`). A file is
// taken as a cache file only when its own structure checks out (magic
// numbers, lengths that fit, records in place; for Firefox's empty eviction
// markers, which have no structure, their name), never because of the folder
// it lies in; everything else is an ordinary file to Classify. No entry is
// lost uncounted for that: a file that no reader can read is still known as
// a cache's by its own head (DamagedEntry) or by its folder's bookkeeping
// (IndexOfFolder), and the run counts it a failed entry.
//
// The readers make no file-system calls of their own: they reach the files
// of the entry's folder through FolderSource, which opens a file only for
// the time of one read.
//
// A walk uses them per file of a folder: Classify the file (through a
// HeldFileSource made for that file, so that a small file is read once);
// an Ordinary file goes on as any file does, a Companion is passed by
// without being counted, and each EntryRef of an Entry is opened with
// OpenEntry and, when Complete, its body streamed: the resource is then a
// file named by ResourceName holding the stream's bytes, with the entry
// file's own times, once the stream has ended without a fault.
//
// One file per format lies beside this one (chromium_simple, chromium_blockfile,
// firefox_cache2, firefox_dom_cache), with what they share: reader_kit.h (bytes, pieces, the
// probe of a file and the row of the table), http_response.h (the stored
// status and headers, the checks of a web resource, FinishBody),
// chromium_response.h (Chromium's key and pickled response info),
// content_decoding.h and resource_name.h.
//
// Adding a format:
//  1. a value for it at the end of `Format` below (the value is kept in the
//     duplicate index to find a resource again: never renumber the others);
//  2. `engine/cache/<format>.h` and `.cpp` with its two functions,
//       Classification Recognise<Format>(FileProbe& file);
//       Resource Read<Format>(FolderSource&, const EntryRef&, const ReadLimits&);
//     the recogniser claims the format's entry files (Role::Entry, one
//     EntryRef per entry, with `file` and, where one file holds several
//     entries, `address` to tell them apart) and its companions
//     (Role::Companion), and leaves every other file Role::Ordinary; it
//     reads only through the probe (FileProbe::Piece) or the probe's folder;
//     the reader ends with FinishBody (http_response.h), giving it the
//     stored body as a StoredBody (byte ranges of the folder's files as
//     FileRanges, or a source of the format's own framing: byte_source.h),
//     or with a failed Resource; it never reads a body whole;
//  3. a row {Format::X, RecogniseX, ReadX} in the table of browser_cache.cpp,
//     placed before any row that could claim the same files (a fourth
//     member, DamagedX, when the format's entries carry a head of their
//     own by which a damaged one is still known: reader_kit.h);
//  4. the .cpp in engine/CMakeLists.txt.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cache/byte_source.h"
#include "engine/cache/content_decoding.h"

namespace qv::cache {

// The files of one folder, by bare name.
class FolderSource {
 public:
  virtual ~FolderSource() = default;
  // The length of the named file; nullopt when it is not there or cannot be
  // queried.
  virtual std::optional<uint64_t> FileSize(const std::string& name) = 0;
  // Replaces `out` with `length` bytes of the named file from `offset`;
  // false when the file cannot be opened or delivers fewer bytes.
  virtual bool ReadAt(const std::string& name, uint64_t offset, size_t length, std::string& out) = 0;
  // The same, of a file that the browser keeps open and writes while it is
  // read (a database): the read shares the file with it rather than turning
  // it away, and does not ask that the file stayed one version; the format
  // checks what it read by its own means.
  virtual bool ReadSharedAt(const std::string& name, uint64_t offset, size_t length, std::string& out) {
    return ReadAt(name, offset, length, out);
  }
  // What goes between a subfolder's name and a name in it, for the formats
  // whose entries reach into subfolders of their folder.
  virtual char Separator() const { return '/'; }
};

// A folder held in memory, for tests and fuzzing.
class MemoryFolder : public FolderSource {
 public:
  std::map<std::string, std::string> files;
  std::optional<uint64_t> FileSize(const std::string& name) override;
  bool ReadAt(const std::string& name, uint64_t offset, size_t length, std::string& out) override;
};

// Holds the last small file read through it, so that the several reads
// that telling and reading an entry take (head, tail, records, whole) cost
// one read of the file. Files larger than `wholeLimit` are read piece by
// piece as asked. A read of another file holds that one instead; asking
// another file's size does not. Meant to live for the examination of one
// file: the bytes it holds are not checked again against the file.
class HeldFileSource : public FolderSource {
 public:
  explicit HeldFileSource(FolderSource& inner, size_t wholeLimit = size_t{256} * 1024)
      : inner_(inner), wholeLimit_(wholeLimit) {}
  std::optional<uint64_t> FileSize(const std::string& name) override;
  bool ReadAt(const std::string& name, uint64_t offset, size_t length, std::string& out) override;
  bool ReadSharedAt(const std::string& name, uint64_t offset, size_t length, std::string& out) override {
    return inner_.ReadSharedAt(name, offset, length, out);
  }
  char Separator() const override { return inner_.Separator(); }

 private:
  void Hold(const std::string& name);

  FolderSource& inner_;
  size_t wholeLimit_;
  std::string heldName_;
  std::optional<uint64_t> heldSize_;
  bool heldBytesValid_ = false;
  std::string heldBytes_;
};

enum class Format {
  None,
  ChromiumSimple,
  Firefox,
  ChromiumBlockfile,
  FirefoxDomCache,
  ChromiumCacheStorage,
  WebKitNetworkCache,
  WebKitCacheStorage,
};

// What a file of a folder is to the readers.
enum class Role {
  Ordinary,    // not a cache file: handled as any other file
  Companion,   // a part or the bookkeeping of a cache (`_s`, `_1`, data_N,
               // f_XXXXXX beside a blockfile index, the caches' own index
               // files): never examined on its own
  Entry,       // an entry file: read its entries
  Unreadable,  // the file could not be read to tell
};

// What a reader keeps from the classification of a file for the reading of
// its entries (Firefox's DOM cache: the open database), so that the entries
// of one file do not each read it again.
struct EntrySession {
  virtual ~EntrySession() = default;
};

// One entry that an entry file holds: the file itself for the simple cache
// and Firefox, one entry record of a blockfile index, one row of a DOM
// cache's database.
struct EntryRef {
  Format format = Format::None;
  std::string file;      // the entry file's name in its folder
  uint32_t address = 0;  // the blockfile entry's address, the row's id, else 0
  // Shared by the entries of one classification, for reads through the
  // same FolderSource; an entry without it is read from its files alone.
  std::shared_ptr<EntrySession> session = nullptr;
};

struct Classification {
  Role role = Role::Ordinary;
  Format format = Format::None;
  std::vector<EntryRef> entries;  // for Role::Entry, in the cache's order
};

// True for the names of cache files that carry an extension (Firefox's DOM
// cache: `caches.sqlite`, its companions and its bodies): the walk hands
// them to Classify as it does files without an extension.
bool ClassifiedByName(std::string_view name);

// Tells what the named file is, from its content (and, for blockfile data
// and external files, from the blockfile index beside it).
Classification Classify(FolderSource& folder, const std::string& name);

// For a file that Classify finds Ordinary or Unreadable: whether its own
// content still says it is an entry of a cache (a Chromium entry's head)
// that cannot give a resource, cut short or with its end records damaged.
bool DamagedEntry(FolderSource& folder, const std::string& name);

// What a folder's own bookkeeping says it is: the folder of a simple cache
// (its `index` is one), or the folder of cache2 (its `index` is Firefox's,
// of any version known). In such a folder every file without an extension
// is the cache's: one that no reader can tell or read is a failed entry.
enum class FolderIndex { None, ChromiumSimple, FirefoxCache2 };
FolderIndex IndexOfFolder(FolderSource& folder);

// What became of one entry.
enum class Outcome {
  Complete,      // `content` is the whole resource, decoded
  Incomplete,    // truncated, shorter than its length, sparse with a hole
  Encrypted,     // kept encrypted by the browser
  Undecodable,   // an unknown or corrupt Content-Encoding, or too large
  Corrupt,       // failed its own checks (CRC, hashes, records out of place)
  NotAResource,  // not a web resource: not http(s), code cache, no body,
                 // an error response, a POST response
  Unreadable,    // a file of the entry could not be read
};

struct Resource {
  Outcome outcome = Outcome::Corrupt;
  std::string reason;     // why it is not Complete, for the log
  std::string url;        // empty when the entry has no usable key
  int status = 0;         // the HTTP status code, 0 when unknown
  std::string mediaType;  // Content-Type without parameters, lower case
  // The stored response headers, in their order, names as stored.
  std::vector<std::pair<std::string, std::string>> headers;
  // OpenEntry: the decoded body as a stream, set when Complete. The stream
  // may still fail (a CRC, the decoding, the limit: see byte_source.h); the
  // resource is whole only once it has been read to its end.
  std::unique_ptr<ByteSource> body;
  // ReadEntry: the decoded body and the derived file name; set when Complete.
  std::string content;
  std::string name;
  // The file, below the entry file's folder, whose times the copy takes
  // when they are not the entry file's own (a DOM cache's body, whose
  // database is shared by all its entries); empty otherwise.
  std::string timesFile;
};

struct ReadLimits {
  // The most bytes that undoing a Content-Encoding may produce.
  uint64_t decodedLimit = kDefaultDecodedLimit;
};

// Opens one entry: its key, its headers and its checks, and its body as a
// stream of the decoded content. Memory stays bounded whatever the entry's
// size: the stream reads the entry's files in pieces as it is read.
Resource OpenEntry(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits = {});

// Reads one entry whole: OpenEntry, the stream read into `content`, and the
// name derived. For the callers that want the content in memory (tests,
// fuzzing); the run streams.
Resource ReadEntry(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits = {});

// The file name of a resource (resource_name.h), from its URL, headers and
// the first bytes of its content.
std::string ResourceName(const Resource& r, std::string_view firstBytes);

// The outcome that a stream's failure makes of its resource.
Outcome OutcomeOf(const SourceFault& fault);

// The first value of a header, by case-blind name; nullopt when absent.
std::optional<std::string> FindHeader(const Resource& r, std::string_view name);

// The URL in a cache key. Chromium: `<c>/<upload id>/[_dk_... ]URL`;
// Firefox: `<tags>:URL`. `post` is set when the key marks a POST response.
std::string ChromiumKeyUrl(std::string_view key, bool* post);
std::string FirefoxKeyUrl(std::string_view key, bool* post);

// Firefox's hash of an entry's metadata, and (its low 16 bits) of each
// 256 KiB chunk of its data.
uint32_t FirefoxHash(std::string_view data);

}  // namespace qv::cache
