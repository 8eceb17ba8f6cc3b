// The part of the file-system layer that is the same on every system: what
// the objects do with their own state when they move or end, the buffer,
// and the whole-file read that is built on File.

#include "platform/fs.h"

#include <cstdint>
#include <new>
#include <utility>

#include "platform/error.h"

namespace qv::fs {

// A moved-from listing has nothing left to give, and gives it up at once.
ReadAhead::ReadAhead(ReadAhead&& other) noexcept
    : dir_(std::move(other.dir_)),
      pausedAt_(std::exchange(other.pausedAt_, -1)),
      cachedInARow_(other.cachedInARow_),
      toPassOver_(other.toPassOver_),
      workers_(other.workers_),
      folder_(std::move(other.folder_)),
      earlier_(std::move(other.earlier_)) {}

// The listing that is replaced takes its hints back from the workers first.
ReadAhead& ReadAhead::operator=(ReadAhead&& other) noexcept {
  if (this != &other) {
    Drain();
    dir_ = std::move(other.dir_);
    pausedAt_ = std::exchange(other.pausedAt_, -1);
    cachedInARow_ = other.cachedInARow_;
    toPassOver_ = other.toPassOver_;
    workers_ = other.workers_;
    folder_ = std::move(other.folder_);
    earlier_ = std::move(other.earlier_);
  }
  return *this;
}

ReadAhead::~ReadAhead() { Drain(); }

// A File is closed through Close, never by its owner alone: the layer may
// keep a record of the files that it holds.
File::File(File&& other) noexcept
    : handle_(std::move(other.handle_)),
      openSize_(std::exchange(other.openSize_, -1)),
      openWriteNs_(other.openWriteNs_),
      openChangeNs_(other.openChangeNs_),
      openMaybeSparse_(other.openMaybeSparse_),
      failure_(other.failure_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::move(other.handle_);
    openSize_ = std::exchange(other.openSize_, -1);
    openWriteNs_ = other.openWriteNs_;
    openChangeNs_ = other.openChangeNs_;
    openMaybeSparse_ = other.openMaybeSparse_;
    failure_ = other.failure_;
  }
  return *this;
}

File::~File() { Close(); }

File File::Refused(Step step, int code) {
  File f;
  f.failure_ = Failure{step, code};
  return f;
}

// A pending file that is replaced or ends is discarded, never left behind.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : handle_(std::move(other.handle_)),
      folder_(other.folder_),
      hiddenName_(std::move(other.hiddenName_)),
      written_(other.written_),
      shortOfEnd_(other.shortOfEnd_),
      failure_(other.failure_) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    Discard();
    handle_ = std::move(other.handle_);
    folder_ = other.folder_;
    hiddenName_ = std::move(other.hiddenName_);
    written_ = other.written_;
    shortOfEnd_ = other.shortOfEnd_;
    failure_ = other.failure_;
  }
  return *this;
}

PendingFile::~PendingFile() { Discard(); }

PendingFile PendingFile::Refused(Step step, int code) {
  PendingFile f;
  f.failure_ = Failure{step, code};
  return f;
}

const char* StepName(Step step) {
  switch (step) {
    case Step::None: return "none";
    case Step::Open: return "open";
    case Step::Read: return "read";
    case Step::ChangedWhileRead: return "changed-while-read";
    case Step::Create: return "create";
    case Step::Write: return "write";
    case Step::Place: return "place";
    case Step::Times: return "times";
  }
  return "none";
}

Buffer::Buffer(size_t size) : size_(size) {
  data_.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  if (!data_) throw Error::OutOfMemory();
}

Buffer ReadWholeFile(const std::string& name) {
  File f = File::Open(name, File::Mode::ReadExisting);
  if (!f.valid()) throw Error::FileOpen(name, OpenFailureCause(name));
  const int64_t size = f.Size();
  if (size < 0) throw Error::ReadShort(ShortReadCause(name));
  // A length that no buffer of this process can hold (a 32-bit process and
  // a file of 4 GiB or more) is a failure to get the memory, never a
  // buffer of the length cut short.
  if (static_cast<uint64_t>(size) > SIZE_MAX) throw Error::OutOfMemory();
  Buffer buf(static_cast<size_t>(size));
  if (!f.ReadExact(buf.data(), buf.size())) throw Error::ReadShort(ShortReadCause(name));
  return buf;
}

}  // namespace qv::fs
