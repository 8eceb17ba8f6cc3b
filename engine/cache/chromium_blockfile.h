#pragma once
// Chromium's blockfile cache: an `index` whose hash table chains the entry
// records, kept with the data in block files `data_N` (or external files
// `f_XXXXXX` for large streams). The index is the entry file: it holds every
// entry; the data files are its companions.

#include "engine/cache/reader_kit.h"

namespace qv::cache {

Classification RecogniseChromiumBlockfile(FileProbe& file);
Resource ReadChromiumBlockfile(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits);

}  // namespace qv::cache
