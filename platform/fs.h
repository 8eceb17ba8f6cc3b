#pragma once
// The file-system layer that the copy engine calls. Paths are byte strings
// in the system's code page, with the system's separator. Nothing here
// throws except the whole-file stream read at the end, which reports the
// file stream's failures.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/time.h"

namespace qv::fs {

// The attribute word of a file or folder.
enum : uint32_t {
  kAttrReadOnly = 1,
  kAttrHidden = 2,
  kAttrSystem = 4,
  kAttrVolume = 8,
  kAttrDirectory = 16,
  kAttrArchive = 32,
  kAttrNormal = 128,
  kInvalidAttributes = 0xFFFFFFFFu,
};

// The process's current folder, as an absolute path with no final separator
// except at the root. Empty optional when it cannot be read.
std::optional<std::string> GetCurrentDirectory();
bool SetCurrentDirectory(const std::string& path);
// The longest current-folder path that the system reports at once; for a
// longer one the query climbs through every folder above, which costs time
// in proportion to the depth.
size_t CurrentDirectoryQueryLimit();

// True when the path names its file from the top of the system's tree, not
// from the current folder.
bool IsAbsolutePath(std::string_view path);
// `path` taken against the folder `base` when it is relative; an absolute
// path stands as it is.
std::string ResolveAgainst(std::string_view base, std::string_view path);

// What tells one file or folder from every other on the system, however it
// is reached: the same folder under two paths (a link, a bind mount) has one
// identity.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};
// The identity of the folder that the path names (links followed); empty
// when it cannot be read.
std::optional<FileId> IdentifyFolder(const std::string& path);

// A handle on the current folder, to return to it later even when its path
// is longer than the system lets a path be.
class SavedFolder {
 public:
  static std::optional<SavedFolder> Capture();
  SavedFolder(SavedFolder&& other) noexcept;
  SavedFolder& operator=(SavedFolder&& other) noexcept;
  SavedFolder(const SavedFolder&) = delete;
  SavedFolder& operator=(const SavedFolder&) = delete;
  ~SavedFolder();
  // Makes the saved folder current again. The result may be ignored.
  bool Restore() const;

 private:
  explicit SavedFolder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// kInvalidAttributes when the path cannot be queried.
uint32_t GetFileAttributes(const std::string& path);
bool DirectoryExists(const std::string& path);
// True when the path names an entry that is not a folder.
bool FileExists(const std::string& path);
// Creates the last folder of the path only.
bool CreateDir(const std::string& path);

// What a listing tells of one entry.
struct DirEntry {
  enum class Kind {
    File,    // a regular file, or a link to one
    Folder,  // a folder (never a link to one)
    Other,   // anything that must not be opened or walked: FIFOs, sockets,
             // devices, links to folders, links that lead nowhere
  };
  std::string name;
  Kind kind = Kind::Other;
  uint32_t attributes = 0;
  int64_t size = 0;
  FileTime lastWrite;
};

// A listing of the current folder in the file system's order, "." and ".."
// included.
class DirListing {
 public:
  static std::optional<DirListing> OpenCurrent();
  DirListing(DirListing&& other) noexcept;
  DirListing& operator=(DirListing&& other) noexcept;
  DirListing(const DirListing&) = delete;
  DirListing& operator=(const DirListing&) = delete;
  ~DirListing();
  // Fills `entry` with the next entry; false at the end of the listing.
  bool Next(DirEntry& entry);

 private:
  explicit DirListing(void* dir) : dir_(dir) {}
  void* dir_ = nullptr;
};

// Describes one file by path, as a listing would.
std::optional<DirEntry> Describe(const std::string& path);

// An open file. Both modes deny sharing: the open fails while any other
// descriptor of the file is open, in this process or another, and a later
// open elsewhere waits until this one is closed.
class File {
 public:
  enum class Mode {
    ReadExisting,   // read only, the file must exist
    CreateAlways,   // read and write; an existing file is emptied
  };
  // Opens the file; an invalid File when the open fails. `created` tells,
  // for CreateAlways, whether the file was made by this open.
  static File Open(const std::string& path, Mode mode, bool* created = nullptr);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool valid() const { return fd_ >= 0; }
  // The file's length; -1 when it cannot be read.
  int64_t Size() const;
  // Reads or writes exactly n bytes, in as many pieces as the system needs;
  // false when fewer bytes could be moved.
  bool ReadExact(void* buffer, size_t n);
  bool WriteExact(const void* buffer, size_t n);
  // Creation, last-access and last-write times.
  bool GetTimes(FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) const;
  // Sets the last-access and last-write times; the creation time cannot be
  // set on this system and is ignored.
  bool SetTimes(const FileTime& creation, const FileTime& lastAccess,
                const FileTime& lastWrite);
  // Closes the file; false when the system reported a failure on close.
  bool Close();

 private:
  explicit File(int fd, int64_t size = -1) : fd_(fd), openSize_(size) {}
  int fd_ = -1;
  // The length of a file opened for reading, as the open found it; the
  // open denies sharing, so it stays true while the file is open.
  int64_t openSize_ = -1;
};

bool RemoveFile(const std::string& path);

// A byte buffer obtained without clearing it. At least one byte is taken
// even for an empty file, as the whole-file reads expect.
class Buffer {
 public:
  Buffer() = default;
  // Throws Error::OutOfMemory when the memory cannot be obtained.
  explicit Buffer(size_t size);
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

// The file stream's whole-file read: opens the file for reading with all
// sharing denied, reads it whole into one buffer and closes it. Throws
// Error::FileOpen(name) when the file cannot be opened, Error::ReadShort()
// when it delivers fewer bytes than its length, Error::OutOfMemory() when
// no buffer can be had. The file is closed before anything is thrown.
Buffer ReadWholeFile(const std::string& name);

}  // namespace qv::fs
