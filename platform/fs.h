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
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/handle.h"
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
  SavedFolder(SavedFolder&&) noexcept = default;
  SavedFolder& operator=(SavedFolder&&) noexcept = default;
  // Makes the saved folder current again. The result may be ignored.
  bool Restore() const;

 private:
  explicit SavedFolder(OwnedHandle handle) : handle_(std::move(handle)) {}
  explicit SavedFolder(std::string path) : path_(std::move(path)) {}
  // A handle on the folder where the system can make a handle current;
  // else the folder's full path, in a form that no length limit stops.
  OwnedHandle handle_;
  std::string path_;
};

// kInvalidAttributes when the path cannot be queried.
uint32_t GetFileAttributes(const std::string& path);
bool DirectoryExists(const std::string& path);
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

// The system's own state of an open listing, and what ends it; each system
// defines them.
struct ListingState;
struct ListingCloser {
  void operator()(ListingState* state) const noexcept;
};
using OwnedListing = std::unique_ptr<ListingState, ListingCloser>;

// A listing of the current folder in the file system's order, "." and ".."
// included.
class DirListing {
 public:
  static std::optional<DirListing> OpenCurrent();
  DirListing(DirListing&&) noexcept = default;
  DirListing& operator=(DirListing&&) noexcept = default;
  // Fills `entry` with the next entry; false at the end of the listing.
  bool Next(DirEntry& entry);
  // True once Next has ended the listing because the system could not read
  // it further (a read error), not because it was at its end.
  bool Failed() const { return failed_; }

 private:
  explicit DirListing(OwnedListing state) : state_(std::move(state)) {}
  OwnedListing state_;
  bool failed_ = false;
};

// What the read-ahead's workers share with the listing that hands them
// names.
struct HintFolder;

// A second listing of the current folder, read only to warn the system of
// the files that are about to be read, so that the disk works on the next
// files while the run decides on the present one. What it does is a hint:
// it goes around the fault seam, takes no lock or lease (no descriptor of
// it is open once Hint returns), leaves every time of the files as it was,
// and whether it works or not changes nothing that a run does or reports.
class ReadAhead {
 public:
  // Empty where the system offers no such hint or the folder cannot be
  // listed again. `workers` is how many threads do the listing's hints (0:
  // the caller of Hint does it itself, before Hint returns). Whichever it
  // is, nothing that a run does or reports changes: a worker opens a file
  // only while no open for reading through File::Open is being made (an
  // open that denies sharing never finds a worker's descriptor), never a
  // file that such an open holds, and holds its descriptor only to start
  // the read.
  static std::optional<ReadAhead> OpenCurrent(int workers);
  ReadAhead(ReadAhead&& other) noexcept;
  ReadAhead& operator=(ReadAhead&& other) noexcept;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();
  // The next entry's name in the listing's order ("." and ".." included,
  // as DirListing gives them); `regularFile` tells whether the listing
  // itself marks it as a plain file (never a link). False at the end.
  bool Next(std::string& name, bool& regularFile);
  // Asks the system to start reading the first kHintBytes of the file
  // `name` of the listed folder in the background, and returns at once.
  // Where the system tells what it holds cached, a folder whose files are
  // found cached one after another is only sampled, so that a warm run
  // pays next to nothing for the hints.
  void Hint(const std::string& name);
  static constexpr int64_t kHintBytes = int64_t{4} << 20;
  // Where the listing has workers (see OpenCurrent), Hint only
  // hands the name to them and returns; they look the file up, wait for
  // the disk where it must be read, and start its read, while the caller
  // goes on. Drain takes back the hints of this listing that no worker has
  // begun and waits for those begun; the end of the listing's life drains
  // it, so that no worker is left at work on the folder after it.
  void Drain();
  // Lets the listing go while the walk is in a subfolder, so that a deep
  // tree holds no more descriptors than it did without the read-ahead (the
  // hints already handed to workers are still given, within a bounded
  // number of names waiting); the next Next, with the listed folder current
  // again, goes on from where it stood.
  void Pause();

 private:
  explicit ReadAhead(OwnedListing dir) : dir_(std::move(dir)) {}
  OwnedListing dir_;
  // Where a paused listing stood; -1 when it is not paused.
  long pausedAt_ = -1;
  // Files found cached in a row, and hints still to pass over.
  int cachedInARow_ = 0;
  int toPassOver_ = 0;
  // How many workers give the hints (see OpenCurrent).
  int workers_ = 0;
  // The listed folder as the workers see it, while hints are handed to
  // them; the forms of it that earlier pauses left to the workers, whose
  // hints still to come the end of the listing takes back.
  std::shared_ptr<HintFolder> folder_;
  std::vector<std::weak_ptr<HintFolder>> earlier_;
};

// How many names the workers have looked up since the process began, for the
// tests and benchmarks that show them at work.
uint64_t ReadAheadWorkerLookups();
// Where the workers find files cached, the hints are sampled (one in
// sixteen, given on the caller's thread) until a file is found not cached.
// Off, every hint goes to the workers: for the tests of the workers, whose
// files are always cached. On by default.
void SetReadAheadSampling(bool on);

// True when the system itself marks the folder at `path` as hidden from the
// user, as a folder chooser shows folders: the hidden or system attribute
// on Windows. POSIX systems mark nothing so (a leading dot is only a
// listing's convention, and every browser cache lies under such a folder),
// so there it is never true.
bool HiddenFromChooser(const std::string& path);

// Describes one file by path, as a listing would.
std::optional<DirEntry> Describe(const std::string& path);

// The length of the file at `path` when Describe would call it a file (a
// plain file, or a link to one); nullopt for anything else and for a failed
// query. It asks nothing of the attribute word, which a length needs not.
std::optional<int64_t> FileLength(const std::string& path);

// What tells one version of a file from another: its length and its
// last-write and change times, as an open found them.
struct FileVersion {
  int64_t size = -1;
  int64_t writeNs = 0;
  int64_t changeNs = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// An open file, for reading. The open denies sharing: it fails while any
// other descriptor of the file is open, in this process or another, and a
// later open elsewhere waits until this one is closed, where the system
// lets a reader keep writers out (see Unchanged for where it does not).
// Files are written only as pending files (below).
class File {
 public:
  enum class Mode {
    ReadExisting,  // read only, the file must exist
    // Read only, sharing the file with the program that keeps it open and
    // writes it (a browser's database): other opens, for writing too, go
    // on meanwhile. For files whose reader checks what it read by the
    // format's own means; Unchanged says nothing of such an open.
    ReadShared,
  };
  // Opens the file; an invalid File when the open fails.
  static File Open(const std::string& path, Mode mode);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  bool valid() const { return handle_.valid(); }
  // The file's length; -1 when it cannot be read.
  int64_t Size() const;
  // Reads exactly n bytes, in as many pieces as the system needs; false
  // when fewer bytes could be read.
  bool ReadExact(void* buffer, size_t n);
  // Reads exactly n bytes from `offset` on, leaving the position that
  // ReadExact reads from where it was; false when fewer bytes could be read.
  bool ReadAt(uint64_t offset, void* buffer, size_t n);
  // True when the file's length and its last-write and change times are
  // still those that the open of an existing file found: nothing wrote to
  // it, cut it or changed it while it was open. Where no lease or lock can
  // keep writers out, this is what tells a read of one version from a read
  // that mixed two. False for a file not opened with ReadExisting, and for
  // a file that stated a length of 0 at its open but gives bytes when read
  // (the files of /proc): its length tells nothing of its content, so no
  // read of it can be known to be whole.
  bool Unchanged() const;
  // The version that the open of an existing file found; a size of -1 for
  // a file not so opened.
  FileVersion OpenVersion() const;
  // Creation, last-access and last-write times. Where the system's detailed
  // query is refused, the plain one answers (the creation time is then the
  // last-write time).
  bool GetTimes(FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) const;
  // Closes the file; false when the system reported a failure on close.
  bool Close();
  // The last step that failed on this file (its open, for a File that Open
  // could not open; a read; a read that found the file changed through
  // Unchanged; its times), with the system's code; Step::None while nothing
  // has failed. A copy into a pending file that fails on the reading side
  // is recorded here too.
  const Failure& LastFailure() const { return failure_; }

 private:
  friend class PendingFile;
  // An invalid File that remembers why it is one.
  static File Refused(Step step, int code);
  // Records a failure and answers false, for the failing paths.
  bool Failed(Step step, int code) const {
    failure_ = Failure{step, code};
    return false;
  }
  File(OwnedHandle handle, int64_t size) : handle_(std::move(handle)), openSize_(size) {}
  OwnedHandle handle_;
  // The length of a file opened for reading, as the open found it.
  int64_t openSize_ = -1;
  // Its last-write and change times at the open, in nanoseconds.
  int64_t openWriteNs_ = 0;
  int64_t openChangeNs_ = 0;
  // False when the open found every byte of the length stored (as many
  // blocks as the length needs): such a file has no holes for a copy to
  // keep, and its copy need not look for them.
  bool openMaybeSparse_ = true;
  mutable Failure failure_;
};

// A folder held open for as long as the object lives. Files are tested and
// created in it by their bare names through the handle, never through its
// path again: once open, the object is bound to the folder itself, so that
// a folder moved away, or its path swapped for a link or another folder,
// cannot send a file anywhere else.
class Folder {
 public:
  // Opens the folder that the path names (a link to a folder is followed
  // here, once, and never later). Empty when it cannot be opened.
  static std::optional<Folder> Open(const std::string& path);
  Folder(Folder&&) noexcept = default;
  Folder& operator=(Folder&&) noexcept = default;

  // The path text that the folder was opened by, for messages and traces.
  const std::string& path() const { return path_; }
  // Its identity (see FileId); empty when it cannot be read.
  std::optional<FileId> Identity() const;
  // True when an entry of this name stands in the folder and is not a
  // folder; a link is followed to what it leads to. A failed query answers
  // false. `name` is one name, without a separator.
  bool FileExists(const std::string& name) const;
  // Removes the pending files (see PendingFile) that a run which ended
  // without cleaning up (killed, or the machine stopped) left in this
  // folder, and nothing else: a file counts as such a leftover only when its
  // name is one that PendingFile::Create makes (which no copy ever takes)
  // and it carries the mark that Create gives a pending file and Place
  // takes away (where the file system keeps no such mark, nothing is
  // removed). A pending file that another run is still writing is never
  // touched. Returns how many were removed.
  int RemoveAbandonedPending() const;
  // What the folder's file system refused of the ways of putting a copy in
  // place that never replace anything, with the system's own words, once
  // the layer had to fall back on the last one (see PendingFile::Place);
  // empty while nothing was refused.
  const std::string& PlacementNote() const { return placementNote_; }

 private:
  friend class PendingFile;
  Folder(OwnedHandle handle, std::string path) : handle_(std::move(handle)), path_(std::move(path)) {}
  OwnedHandle handle_;
  std::string path_;
  // Which ways of placing a file the file system was found to refuse, so
  // that later files go straight to the one that works.
  mutable unsigned refused_ = 0;
  mutable std::string placementNote_;
};

// A file being written in a folder where no one sees it under any final
// name, until it is put in place whole. Whatever ends the writing before
// that (a failure, a stop, the end of the program, a kill) leaves nothing
// under a final name: either the file has no name at all, or it has a
// hidden name of its own (beginning with kPendingPrefix) that
// Folder::RemoveAbandonedPending recognises, held locked while it is
// written so that no other run removes it then.
class PendingFile {
 public:
  // The hidden name's start, for a pending file that needs a name.
  static constexpr const char* kPendingPrefix = ".quorvex-pending-";

  // Starts an empty pending file in the folder; invalid when it cannot be
  // made. The folder must outlive the pending file.
  static PendingFile Create(const Folder& folder);

  PendingFile() = default;
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  // Discards a file that was not put in place.
  ~PendingFile();

  bool valid() const { return handle_.valid(); }
  // Appends exactly n bytes, in as many pieces as the system needs; false
  // when fewer could be written. Where the file system keeps holes, a block
  // of the file that would hold only zeros is left as a hole instead of
  // being written, so that a sparse source stays sparse.
  bool WriteExact(const void* buffer, size_t n);
  // Appends the next n bytes of `source`, from where its reading stands.
  // The holes of a sparse source stay holes where the destination keeps
  // them. Where the system can copy between the two files itself, the bytes never
  // pass through this process (and a file system that can share blocks
  // between files shares them); where it refuses, they go through a buffer
  // of a bounded size. False when fewer than n bytes could be copied: it
  // fails wherever a read of the source or a write of this file would.
  bool CopyFrom(File& source, int64_t n);
  // Sets the last-access and last-write times, and the creation time where
  // the system lets it be set (not on Linux, where it is ignored).
  bool SetTimes(const FileTime& creation, const FileTime& lastAccess, const FileTime& lastWrite);
  // Gives the file an extended attribute of the user's own namespace
  // (`user.` names); false where the file system or the system refuses it.
  bool SetExtendedAttribute(const std::string& name, std::string_view value);

  enum class Placed {
    Done,         // the file stands under the name, whole; it is closed
    NameTaken,    // something (a file, a folder, a link) stands under the
                  // name already and was left as it is; the file is still
                  // pending and can be placed under another name
    NameRefused,  // the file system takes no file of that name (a character
                  // or an ending that it refuses); the file is still pending
    Failed,       // the file could not be put in place; it is still pending
  };
  // Puts the file in place under `name` in its folder without ever
  // replacing anything standing under that name: in one step where the file
  // system offers one (a link of a file without a name, a rename that never
  // replaces, a second link). Where it offers none (FAT and exFAT through
  // FUSE), the name is first reserved by creating an empty file under it
  // that must not exist yet, and the pending file is renamed over that
  // reservation; this leaves one window, between the reservation's check
  // and the rename, in which a program that removed the reservation and put
  // a file of its own there would see that file replaced.
  Placed Place(const std::string& name);
  // Removes the pending file and everything written into it.
  void Discard();
  // The last step that failed on this file (its creation, for a
  // PendingFile that Create could not make; a write; its times; its
  // placing, whatever Place answered other than Done), with the system's
  // code; Step::None while nothing has failed.
  const Failure& LastFailure() const { return failure_; }

 private:
  // An invalid PendingFile that remembers why it is one.
  static PendingFile Refused(Step step, int code);
  bool Failed(Step step, int code) {
    failure_ = Failure{step, code};
    return false;
  }
  Placed Failed(Placed placed, int code) {
    failure_ = Failure{Step::Place, code};
    return placed;
  }
  PendingFile(OwnedHandle handle, const Folder* folder, std::string hiddenName)
      : handle_(std::move(handle)), folder_(folder), hiddenName_(std::move(hiddenName)) {}
  // Gives the file the length that its writes reached, where the last of
  // them was left as a hole (see WriteExact).
  bool Settle();
  OwnedHandle handle_;
  const Folder* folder_ = nullptr;
  // Empty for a file that has no name while it is written.
  std::string hiddenName_;
  // Where the writes stand, and whether the file is shorter than that (its
  // end is a hole still to be made part of it).
  uint64_t written_ = 0;
  bool shortOfEnd_ = false;
  Failure failure_;
};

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
