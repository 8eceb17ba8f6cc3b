#include "engine/duplicate_index.h"

#include <cstring>

#include "engine/fingerprint.h"
#include "engine/window_ops.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace qv {

ContentPrint ContentFingerprint(const std::string& fileName) {
  // The file is read whole and closed before the fingerprint is taken.
  const fs::Buffer buf = fs::ReadWholeFile(fileName);
  return ContentPrint{Fingerprint(buf.data(), buf.size()), buf.size()};
}

bool SameContents(const std::string& firstFile, const std::string& secondFile,
                  WindowOps& window) {
  bool same = false;
  bool failed = false;
  try {
    // Both files are read completely before anything is compared.
    const fs::Buffer a = fs::ReadWholeFile(firstFile);
    const fs::Buffer b = fs::ReadWholeFile(secondFile);
    if (a.size() != b.size()) same = false;
    else same = a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0;
  } catch (...) {
    failed = true;
  }
  if (failed) {
    // The buffers are already released here; the message box waits with
    // nothing held open.
    window.ShowMessage("ファイル比較で失敗");
    return false;
  }
  return same;
}

DuplicateIndex::DuplicateIndex() : heads_(kBucketCount, kNone) {}

void DuplicateIndex::Reset() {
  count_ = 0;
  for (uint32_t& h : heads_) h = kNone;
  // The arena is overwritten from its start by the next run; its old texts
  // are never reachable once every head is empty.
  arenaUsed_ = 0;
  haveLastFolder_ = false;
}

uint64_t DuplicateIndex::Store(std::string_view text) {
  if (arena_.size() < arenaUsed_ + text.size()) {
    size_t grown = arena_.size() < 4096 ? 4096 : arena_.size() * 2;
    while (grown < arenaUsed_ + text.size()) grown *= 2;
    arena_.resize(grown);
  }
  const uint64_t offset = arenaUsed_;
  if (!text.empty()) std::memcpy(arena_.data() + offset, text.data(), text.size());
  arenaUsed_ += text.size();
  return offset;
}

bool DuplicateIndex::FindOrAddInIndex(const std::string& fileName,
                                      const std::string& folder,
                                      std::string& twinPath) {
  const ContentPrint print = ContentFingerprint(fileName);
  return FindOrAdd(print, fileName, folder, twinPath);
}

bool DuplicateIndex::FindOrAdd(const ContentPrint& print, std::string_view fileName,
                               std::string_view folder, std::string& twinPath) {
  const std::string ext = text::ExtractFileExt(fileName);
  const uint32_t bucket = print.fingerprint % kBucketCount;

  uint32_t last = kNone;
  for (uint32_t i = heads_[bucket]; i != kNone; i = pool_[i].next) {
    const Entry& e = pool_[i];
    last = i;
    if (e.size != print.size) continue;
    const std::string_view name = Text(e.nameOffset, e.nameLength);
    if (!text::SameTextAsciiCaseBlind(text::ExtractFileExt(name), ext)) continue;
    twinPath.assign(Text(e.folderOffset, e.folderLength));
    twinPath += text::PathSeparator();
    twinPath.append(name);
    return true;
  }

  // No twin: the file is linked in at the end of its chain, so that chains
  // keep registration order and a lookup always meets the oldest twin.
  if (count_ == kNone - 1) throw Error(Error::Kind::OutOfMemory, "メモリが不足しています");
  Entry e{};
  e.size = print.size;
  e.next = kNone;
  // Texts are stored before the entry is linked, so that a failure to grow
  // the arena leaves the index as it was.
  const uint64_t arenaBefore = arenaUsed_;
  try {
    if (haveLastFolder_ && Text(lastFolderOffset_, lastFolderLength_) == folder) {
      e.folderOffset = lastFolderOffset_;
    } else {
      e.folderOffset = Store(folder);
    }
    e.folderLength = static_cast<uint32_t>(folder.size());
    e.nameOffset = Store(fileName);
    e.nameLength = static_cast<uint32_t>(fileName.size());
    if (count_ < pool_.size()) pool_[count_] = e;
    else pool_.push_back(e);
  } catch (const std::bad_alloc&) {
    arenaUsed_ = arenaBefore;
    throw Error::OutOfMemory();
  }
  lastFolderOffset_ = e.folderOffset;
  lastFolderLength_ = e.folderLength;
  haveLastFolder_ = true;
  if (last == kNone) heads_[bucket] = count_;
  else pool_[last].next = count_;
  ++count_;
  return false;
}

}  // namespace qv
