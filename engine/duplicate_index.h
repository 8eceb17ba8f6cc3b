#pragma once
// The duplicate index: every file met so far in a run, placed in one of
// 65,536 chains by the low 16 bits of its content fingerprint. Within a
// chain an earlier file of the same size and extension is a twin; the caller
// then compares the two files byte by byte.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

struct ContentPrint {
  uint32_t fingerprint = 0;
  uint64_t size = 0;
};

// Files up to this length are read whole, once, and what was read serves
// the fingerprint, the comparison and the copy; longer ones are read in
// pieces of kPieceBytes as often as each step needs, so that memory does
// not grow with the largest file.
constexpr uint64_t kWholeReadLimit = 64ull << 20;
constexpr size_t kPieceBytes = 4u << 20;
// The largest piece in which a large file is read for its fingerprint (and
// its copy, where the same read writes it): one that the processor's cache
// holds.
constexpr size_t kCachedPieceBytes = 64u << 10;

// A content that is made as it is read (a resource decoded from its cache
// entry), given piece by piece.
class ContentStream {
 public:
  virtual ~ContentStream() = default;
  enum class Got {
    Filled,      // the n bytes are there
    EndedEarly,  // the content ended before them: it is shorter
    Failed,      // it cannot be had
  };
  virtual Got ReadExact(uint8_t* to, size_t n) = 0;
  // After the last piece: true when the content ends there and passed its
  // checks, false when more follows (it is longer), nullopt when it failed.
  virtual std::optional<bool> AtEnd() = 0;
};

// A content to compare: bytes held in memory, a file (by its path) that
// is read piece by piece, or a stream of the given size.
struct ContentSource {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  std::string file;                 // when not empty, the content is this file's
  ContentStream* stream = nullptr;  // when set, the content is this stream's
};

// Whether the two contents hold the same bytes; nullopt when a file could
// not be opened or read, or changed while it was read. A file read in
// pieces is held to one version from its open to its last piece.
std::optional<bool> CompareContents(const ContentSource& a, const ContentSource& b,
                                    size_t pieceBytes = kPieceBytes);

// Where a resource of a browser cache lies, so that its content can be had
// again: the entry file in the registered folder, its format (as the cache
// readers number them) and, for a blockfile entry, its address.
struct ResourcePlace {
  uint8_t format = 0;
  uint32_t address = 0;
  std::string file;
};

// The twin that a lookup found: an ordinary file at `path`, or a resource
// (with `resource` set) of the entry file at `path` in `folder`.
struct Twin {
  std::string path;
  std::string folder;
  std::optional<ResourcePlace> resource;
};

class DuplicateIndex {
 public:
  static constexpr uint32_t kBucketCount = 65536;

  DuplicateIndex();

  // Empties the index: the count and the 65,536 heads, nothing else.
  void Reset();

  // Registers or looks up an already fingerprinted file. True when a twin
  // is registered, whose path (folder, separator, name) is written to
  // `twinPath`; false when the file has been registered under `fileName`
  // and `folder`.
  bool FindOrAdd(const ContentPrint& print, std::string_view fileName, std::string_view folder,
                 std::string& twinPath);
  // The same for a file or a resource: a resource is registered under its
  // derived name (which gives its extension) with `place` to find it again.
  bool FindOrAdd(const ContentPrint& print, std::string_view fileName, std::string_view folder,
                 Twin& twin, const ResourcePlace* place = nullptr);

  uint32_t IndexCount() const { return count_; }

  // The index keeps the sizes (with the extensions) of the registered files
  // longer than `bound`, so that such a file can be known to have no twin
  // before it is read: no registered file of its size and extension. Set
  // before the first file is registered; a bound changed while files are
  // registered knows nothing of them until the next Reset.
  void KeepSizesAbove(uint64_t bound);
  // False only when `size` is above the bound and no registered file has
  // that size and the extension of `fileName`: then no lookup of a file of
  // that size and name can find a twin.
  bool MayHoldTwin(uint64_t size, std::string_view fileName) const;

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  // Set in nameLength for a resource.
  static constexpr uint32_t kResourceBit = 0x80000000u;
  static constexpr size_t kPlaceHead = 7;

  // Names and folders live in one arena; consecutive entries of one folder
  // share its text, which an entry names by its number in folders_. A
  // resource's name is followed in the arena by its place (see
  // kResourceBit): the entry file's name length (2 bytes), the format (1),
  // the address (4) and the entry file's name, so that an ordinary file
  // costs nothing more. Entries are packed to 28 bytes: the index holds one
  // per registered file, and their array is most of its memory.
#pragma pack(push, 4)
  struct Entry {
    uint64_t size;
    uint64_t nameOffset;
    uint32_t nameLength;
    uint32_t folder;
    uint32_t next;
  };
#pragma pack(pop)
  struct FolderText {
    uint64_t offset;
    uint32_t length;
  };

  // A text's offset names its arena block (the high 32 bits) and its place
  // in the block.
  std::string_view Text(uint64_t offset, uint32_t length) const {
    return std::string_view(arena_[offset >> 32].get() + (offset & 0xFFFFFFFFu), length);
  }
  // Stores the text in one piece; its offset.
  uint64_t Store(std::string_view text);

  // The entries live in blocks of kBlockEntries that are never moved: the
  // pool grows by one block at a time, so that its growth never holds the
  // old and the new copy of every entry at once, as a doubling array does
  // (about 15 MB at once, for half a million files).
  static constexpr uint32_t kBlockShift = 10;
  static constexpr uint32_t kBlockEntries = uint32_t{1} << kBlockShift;
  Entry& At(uint32_t i) { return pool_[i >> kBlockShift][i & (kBlockEntries - 1)]; }

  std::vector<uint32_t> heads_;
  std::vector<std::unique_ptr<Entry[]>> pool_;
  std::vector<FolderText> folders_;
  // The arena's blocks, as the pool's never moved: kArenaBlock bytes, or a
  // text's own length for a longer one. The texts are written from the
  // start of block arenaBlock_ on; arenaUsed_ bytes of it are taken.
  static constexpr size_t kArenaBlock = size_t{1} << 16;
  std::vector<std::unique_ptr<char[]>> arena_;
  std::vector<size_t> arenaSizes_;
  uint32_t arenaBlock_ = 0;
  uint64_t arenaUsed_ = 0;
  uint32_t count_ = 0;
  // See KeepSizesAbove: the sizes above `sizesAbove_`, each with its
  // extension in upper case. Few files are that long, so the set stays small.
  uint64_t sizesAbove_ = kWholeReadLimit;
  bool sizesKnown_ = true;
  std::set<std::pair<uint64_t, std::string>> largeSizes_;
  // The folders of the current run in folders_; the last of them is shared
  // by the next entry of the same folder.
  uint32_t folderCount_ = 0;
};

}  // namespace qv
