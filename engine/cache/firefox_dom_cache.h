#pragma once
// Firefox's DOM cache: what the Cache API of pages and service workers keeps
// under `<profile>/storage/default/<origin>/cache/`. The entries, their
// request URLs and response headers are rows of `caches.sqlite` (read
// through FolderDatabase, the -wal included); each body is a file
// `morgue/<n>/{uuid}.final` in the snappy framing format, stored decoded
// although the headers keep the wire's Content-Encoding and Content-Length.
//
// The parsing of the rows (one entry's record) is apart from the getting of
// its body (ReadDomCacheBody), which streams the decoded bytes to a sink.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cache/reader_kit.h"

namespace qv::cache {

constexpr std::string_view kDomCacheDatabase = "caches.sqlite";

// True for the names of the files that make a DOM cache: the database and
// its companions, and the bodies. These names carry extensions, so the walk
// asks by name which of them the readers must see.
bool IsDomCacheFileName(std::string_view name);

// The row of the table of readers. The recogniser claims the database, its
// companions and the bodies (Role::Ordinary for any other file): the
// database gives one EntryRef per entry of the page's caches (the
// chrome-only namespace, which holds the service worker's own scripts, left
// out), in the order of their ids, sharing the open database; a database
// that cannot be read gives one EntryRef that fails.
Classification RecogniseFirefoxDomCache(FileProbe& file);
Resource ReadFirefoxDomCache(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits);

// The response types of the Cache API's rows.
enum class DomResponseType {
  Basic = 0,
  Cors = 1,
  Default = 2,
  Error = 3,
  Opaque = 4,
  OpaqueRedirect = 5
};

// One entry's row and headers.
struct DomCacheRecord {
  int64_t id = 0;
  std::string method;
  std::string url;  // the request's URL, query and fragment included
  int responseType = 0;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> bodyId;  // "{uuid}", nullopt when there is no body
  bool chromeOnly = false;            // of a cache in the chrome-only namespace
};

struct DomCacheRecordResult {
  std::optional<DomCacheRecord> record;
  Outcome failure = Outcome::Corrupt;  // when there is no record
  std::string reason;
};

class FolderDatabase;

// The record of the entry `id` of the database `database` in `folder`, or
// of the database already open.
DomCacheRecordResult ReadDomCacheRecord(FolderSource& folder, const std::string& database, int64_t id);
DomCacheRecordResult ReadDomCacheRecord(const FolderDatabase& db, int64_t id);

// The path of a body's file below the database's folder, with `separator`
// between the parts: `morgue/<n>/{uuid}.final`, <n> being the uuid's last
// byte in decimal. Empty when `bodyId` is no braced uuid.
std::string DomCacheBodyPath(std::string_view bodyId, char separator);

struct DomCacheBodyResult {
  Outcome outcome = Outcome::Complete;  // Complete, or why not
  std::string reason;
  uint64_t length = 0;  // the decoded bytes handed to the sink
};

// Streams the decoded body `bodyId` to `sink`, reading its file piece by
// piece.
DomCacheBodyResult ReadDomCacheBody(FolderSource& folder, std::string_view bodyId, uint64_t limit,
                                    const std::function<bool(std::string_view)>& sink);

}  // namespace qv::cache
