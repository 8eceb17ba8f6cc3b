#pragma once
// Chromium's Cache Storage: what the Cache API of service workers keeps
// (`<profile>/Service Worker/CacheStorage/<origin hash>/<cache uuid>/`, and
// `<profile>/WebStorage/<bucket>/CacheStorage/` for other storage buckets).
// Each cache is a simple cache whose entries differ from the HTTP cache's in
// three ways:
// - the key is the bare request URL, without the HTTP cache's
//   `<c>/<upload id>/` prefix;
// - stream 0 is a protocol-buffer CacheMetadata (the request, and the
//   response's status, type, headers and URL list), not a pickled
//   HttpResponseInfo;
// - stream 1 is the body as the page received it, already decoded, while
//   the stored headers still name the wire's Content-Encoding and
//   Content-Length: such a body is never decoded again.
// Entries of the service workers' script cache (`Service Worker/ScriptCache`)
// have numbers for keys and pickled responses: they are no Cache Storage
// entries, and the simple cache's own reading passes them over.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cache/http_response.h"
#include "engine/cache/reader_kit.h"

namespace qv::cache {

// The kinds of response that the Fetch standard names, as stored.
enum class CacheResponseType : uint64_t {
  Basic = 0,
  Cors = 1,
  Default = 2,  // made by the page itself (`new Response()`)
  Error = 3,
  Opaque = 4,  // a no-cors response of another origin: its whole body is kept
  OpaqueRedirect = 5,
};

// The fields of a CacheMetadata that the reader needs.
struct CacheMetadata {
  std::string requestMethod;  // empty when not stored
  int64_t status = 0;
  std::string statusText;
  uint64_t responseType = 0;  // a CacheResponseType, or a newer value
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> urlList;  // the request's URL, then each redirect's
  std::string mimeType;
};

// Whether a simple-cache key has Cache Storage's form: an http(s) URL with
// nothing before it.
bool IsCacheStorageKey(std::string_view key);

// The metadata in stream 0; nullopt when the bytes are no well-formed
// message or hold no response with a status.
std::optional<CacheMetadata> ParseCacheMetadata(std::string_view stream0);

// The row of the table of readers. The recogniser claims the simple cache's
// entry files whose key is a bare URL (asked before the simple cache's own
// row, which claims the rest of the cache's files); the reader reads one
// as the simple cache's: its records, the metadata, and the body as a
// stream whose CRC is settled at its end.
Classification RecogniseChromiumCacheStorage(FileProbe& file);
Resource ReadChromiumCacheStorage(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits);

// Fills the resource from the entry's key and metadata. False when `r` is
// final already: damaged metadata (Corrupt), or an entry that is no web
// resource (a redirect, an error, a response without a body, not GET).
// `type` is the response's type, which the body's checks need.
bool TakeCacheStorageResponse(Resource& r, std::string_view key, std::string_view stream0,
                              CacheResponseType& type);

// The last step for a resource that TakeCacheStorageResponse took: the
// stored body (`size` bytes), as it lies, checked against what the response
// declared, and given as the resource's stream.
void FinishCacheStorageBody(Resource& r, CacheResponseType type, StoredBody body);

}  // namespace qv::cache
