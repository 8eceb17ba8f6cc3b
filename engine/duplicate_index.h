#pragma once
// The duplicate index: every file met so far in a run, placed in one of
// 65,536 chains by the low 16 bits of its content fingerprint. Within a
// chain an earlier file of the same size and extension is a twin; the caller
// then compares the two files byte by byte.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class WindowOps;

struct ContentPrint {
  uint32_t fingerprint = 0;
  uint64_t size = 0;
};

// Reads the file whole and fingerprints it. Throws the file stream's
// failures (qv::Error) after closing the file.
ContentPrint ContentFingerprint(const std::string& fileName);

// True only when both files could be read whole and hold the same bytes.
// Any failure shows "ファイル比較で失敗" through the window and gives false.
bool SameContents(const std::string& firstFile, const std::string& secondFile,
                  WindowOps& window);

class DuplicateIndex {
 public:
  static constexpr uint32_t kBucketCount = 65536;

  DuplicateIndex();

  // Empties the index: the count and the 65,536 heads, nothing else.
  void Reset();

  // Looks the file up. True when a twin is registered, whose path (folder,
  // separator, name) is written to `twinPath`; false when the file has been
  // registered under `fileName` and `folder`. Throws what ContentFingerprint
  // throws, leaving the index unchanged.
  bool FindOrAddInIndex(const std::string& fileName, const std::string& folder,
                        std::string& twinPath);

  // Registers or looks up an already fingerprinted file; the part of
  // FindOrAddInIndex after the read.
  bool FindOrAdd(const ContentPrint& print, std::string_view fileName,
                 std::string_view folder, std::string& twinPath);

  uint32_t IndexCount() const { return count_; }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Names and folders live in one arena; consecutive entries of one folder
  // share its text.
  struct Entry {
    uint64_t size;
    uint64_t nameOffset;
    uint64_t folderOffset;
    uint32_t nameLength;
    uint32_t folderLength;
    uint32_t next;
  };

  std::string_view Text(uint64_t offset, uint32_t length) const {
    return std::string_view(arena_.data() + offset, length);
  }
  uint64_t Store(std::string_view text);

  std::vector<uint32_t> heads_;
  std::vector<Entry> pool_;
  std::vector<char> arena_;
  uint64_t arenaUsed_ = 0;
  uint32_t count_ = 0;
  // The last folder stored, for sharing its text.
  uint64_t lastFolderOffset_ = 0;
  uint32_t lastFolderLength_ = 0;
  bool haveLastFolder_ = false;
};

}  // namespace qv
