#pragma once
// WebKit's HTTP cache, as WebKitGTK programs keep it (GNOME Web and every
// other program of WebKitGTK): `~/.cache/<program>/WebKitCache/Version 17/`
// with its `salt`, `Records/<partition>/Resource/<record>` (one record per
// response, key = the URL), `<record>-blob` beside a record whose body is
// larger than a page, and `Blobs/<hash>`, of which each `-blob` file is a
// hard link, so that equal bodies are stored once. `SubResources` records
// list what a page loaded and hold no bodies.
//
// The record's header is the response (webkit_record.h) followed by fields
// no reader needs. Its body is stored with the content coding undone.

#include "engine/cache/reader_kit.h"

namespace qv::cache {

// What the named file is, when it is a file of this cache: a record is an
// entry; its `-blob`, the files of `Blobs/` and the salt are companions,
// never resources of their own, so that a body is met once however many
// links it has. Its row comes first: its companions are told by name and
// place before any other row reads them.
Classification RecogniseWebKitNetworkCache(FileProbe& file);

// Reads one record of the cache.
Resource ReadWebKitNetworkCache(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits);

}  // namespace qv::cache
