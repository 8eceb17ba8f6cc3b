#pragma once
// Chromium's simple cache: one file per entry, `<hash>_0`, holding the key,
// stream 1 (the body) and stream 0 (the response info), each stream closed
// by an end record; a range response's data lies in `<hash>_s` beside it.
// The cache's own `index` and `index-dir/the-real-index` are companions.

#include "engine/cache/reader_kit.h"

namespace qv::cache {

// The layout of the simple cache's files, which Cache Storage shares.
constexpr size_t kSimpleHeader = 24;
constexpr size_t kSimpleEof = 24;
constexpr uint32_t kEofCrcValid = 1;

// Where the parts of a `_0` file lie.
struct SimpleLayout {
  enum class Kind {
    NotSimple,
    SparseFile,
    IndexFile,
    StreamFile,
    Entry,
    Damaged
  } kind = Kind::NotSimple;
  uint64_t keyLength = 0;
  uint64_t bodyBegin = 0, bodyEnd = 0;  // stream 1
  uint32_t eof1Flags = 0, eof1Crc = 0;
  uint64_t s0Begin = 0, s0End = 0;  // stream 0
  uint32_t eof0Flags = 0, eof0Crc = 0;
};

// The layout of a file of `size` bytes, from the pieces that it needs (the
// header, the end records). A file with the simple cache's head and end
// record whose parts do not fit is Damaged.
SimpleLayout LocateSimple(uint64_t size, const PieceFn& piece);

// Whether the folder's `index` is a simple cache's (the 24 bytes that the
// cache keeps beside its entries).
bool ChromiumSimpleIndex(FolderSource& folder);

Classification RecogniseChromiumSimple(FileProbe& file);
// An entry file by its head (the cache's magic number) that no reader can
// read: cut short, or its end records damaged.
bool DamagedChromiumSimple(FileProbe& file);
Resource ReadChromiumSimple(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits);

}  // namespace qv::cache
