#include "tests/engine/file_index_forms.h"

#include <cstring>

#include "engine/copier.h"
#include "engine/fingerprint.h"
#include "engine/window_ops.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace qv {

ContentPrint ContentFingerprint(const std::string& fileName) {
  {
    fs::File f = fs::File::Open(fileName, fs::File::Mode::ReadExisting);
    if (!f.valid()) throw Error::FileOpen(fileName, OpenFailureCause(fileName));
    const int64_t size = f.Size();
    if (size < 0) throw Error::ReadShort(ShortReadCause(fileName));
    if (static_cast<uint64_t>(size) > kWholeReadLimit) {
      // A large file is fingerprinted piece by piece: the fingerprint runs
      // on from one piece to the next as over one buffer.
      fs::Buffer piece(kPieceBytes);
      uint32_t h = kFingerprintSeed;
      const PieceRead read =
          ReadInPieces(f, static_cast<uint64_t>(size), piece, [&](const uint8_t* p, size_t n) {
            h = Fingerprint(p, n, h);
            return true;
          });
      if (read != PieceRead::Done) throw Error::ReadShort(ShortReadCause(fileName));
      return ContentPrint{h, static_cast<uint64_t>(size)};
    }
  }
  // The file is read whole and closed before the fingerprint is taken.
  const fs::Buffer buf = fs::ReadWholeFile(fileName);
  return ContentPrint{Fingerprint(buf.data(), buf.size()), buf.size()};
}

bool SameContents(const std::string& firstFile, const std::string& secondFile, WindowOps& window) {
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

bool FindOrAddInIndex(DuplicateIndex& index, const std::string& fileName, const std::string& folder,
                      std::string& twinPath) {
  const ContentPrint print = ContentFingerprint(fileName);
  return index.FindOrAdd(print, fileName, folder, twinPath);
}

}  // namespace qv
