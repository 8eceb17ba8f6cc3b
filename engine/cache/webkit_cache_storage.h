#pragma once
// WebKit's Cache Storage (the `caches` API of service workers), as
// WebKitGTK programs keep it: `~/.cache/<program>/CacheStorage/` with a
// `salt`, and a folder per pair of top and client origin holding `origin`
// (the two origins), `cacheslist` (each cache's name and uuid),
// `estimatedsize`, a `salt` and `Version 16/` with its own `salt` and
// `Records/<partition>/<cache uuid>/<record>` (+ `-blob` for a body larger
// than a page).
//
// A record's header: f64 insertion time, u64 size, u64 request headers
// guard, the request (its URL first), the fetch options, String referrer,
// u64 response headers guard, the response (webkit_record.h), u64 response
// body size and a checksum. The request's own fields change from release to
// release and only its URL is needed; the response is found as the one
// place after the URL from which referrer, guard and a whole response
// parse. The body is stored with its content coding undone; opaque
// responses are stored whole.

#include "engine/cache/reader_kit.h"

namespace qv::cache {

// What the named file is, when it is a file of a Cache Storage: records are
// entries; their `-blob` files, `origin`, `cacheslist`, `estimatedsize` and
// the salts are companions.
Classification RecogniseWebKitCacheStorage(FileProbe& file);

// Reads one record of the store.
Resource ReadWebKitCacheStorage(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits);

}  // namespace qv::cache
