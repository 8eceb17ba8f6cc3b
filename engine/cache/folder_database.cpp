// SQLite over a FolderSource: a VFS of one connection that serves the
// database file and its -wal file from the folder, reading only.

#include "engine/cache/folder_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qv::cache {

namespace {

// One file that the VFS serves: held whole, or read from the folder as
// asked. A -wal file that is not there is served as an empty file, which
// SQLite takes for a WAL without frames.
struct ServedFile {
  std::string name;  // in the folder; empty for the missing -wal
  uint64_t size = 0;
  bool held = false;
  std::string bytes;
};

}  // namespace

struct FolderDatabase::Files {
  sqlite3_vfs vfs{};
  std::string vfsName;
  FolderSource* folder = nullptr;
  std::string dbName;
  std::string walName;
  ServedFile db;
  ServedFile wal;
  std::string lastError;  // the folder's failure, for the caller
};

namespace {

struct OpenFile {
  sqlite3_file base;  // first: SQLite hands this pointer back
  FolderDatabase::Files* files;
  ServedFile* served;
};

FolderDatabase::Files* FilesOf(sqlite3_vfs* vfs) {
  return static_cast<FolderDatabase::Files*>(vfs->pAppData);
}
OpenFile* Of(sqlite3_file* f) { return reinterpret_cast<OpenFile*>(f); }

int Close(sqlite3_file*) { return SQLITE_OK; }

int Read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  OpenFile* file = Of(f);
  ServedFile& s = *file->served;
  if (amount < 0 || offset < 0) return SQLITE_IOERR_READ;
  const uint64_t at = static_cast<uint64_t>(offset);
  const size_t want = static_cast<size_t>(amount);
  const size_t have = at >= s.size ? 0 : static_cast<size_t>(std::min<uint64_t>(want, s.size - at));
  if (have > 0) {
    if (s.held) {
      std::memcpy(out, s.bytes.data() + at, have);
    } else {
      std::string piece;
      if (!file->files->folder->ReadSharedAt(s.name, at, have, piece) || piece.size() != have) {
        file->files->lastError = "could not read " + s.name + " at " + std::to_string(at);
        return SQLITE_IOERR_READ;
      }
      std::memcpy(out, piece.data(), have);
    }
  }
  if (have < want) {
    // SQLite asks for the rest to be zeros when a read passes the end.
    std::memset(static_cast<char*>(out) + have, 0, want - have);
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int Write(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int Truncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int Sync(sqlite3_file*, int) { return SQLITE_OK; }
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  *size = static_cast<sqlite3_int64>(Of(f)->served->size);
  return SQLITE_OK;
}
// The connection is alone with its copy of the files: locks have nothing
// to exclude.
int Lock(sqlite3_file*, int) { return SQLITE_OK; }
int Unlock(sqlite3_file*, int) { return SQLITE_OK; }
int CheckReservedLock(sqlite3_file*, int* held) {
  *held = 0;
  return SQLITE_OK;
}
int FileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int SectorSize(sqlite3_file*) { return 4096; }
int DeviceCharacteristics(sqlite3_file*) { return 0; }

// Version 1: no shared memory, so SQLite keeps the WAL's index in the
// connection's heap, as it does in exclusive locking mode.
const sqlite3_io_methods kMethods = {1,
                                     Close,
                                     Read,
                                     Write,
                                     Truncate,
                                     Sync,
                                     FileSize,
                                     Lock,
                                     Unlock,
                                     CheckReservedLock,
                                     FileControl,
                                     SectorSize,
                                     DeviceCharacteristics,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

int VfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  FolderDatabase::Files* files = FilesOf(vfs);
  OpenFile* file = Of(f);
  file->base.pMethods = nullptr;
  ServedFile* served = nullptr;
  if (name && files->dbName == name && (flags & SQLITE_OPEN_MAIN_DB)) served = &files->db;
  else if (name && files->walName == name && (flags & SQLITE_OPEN_WAL)) served = &files->wal;
  // A journal or a temporary file would be written: there is none to have.
  if (!served) return SQLITE_CANTOPEN;
  file->files = files;
  file->served = served;
  file->base.pMethods = &kMethods;
  if (outFlags) *outFlags = SQLITE_OPEN_READONLY | (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL));
  return SQLITE_OK;
}

int VfsDelete(sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; }

int VfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  FolderDatabase::Files* files = FilesOf(vfs);
  const bool db = name && files->dbName == name;
  const bool wal = name && files->walName == name && !files->wal.name.empty();
  *result = flags == SQLITE_ACCESS_READWRITE ? 0 : (db || wal) ? 1 : 0;
  return SQLITE_OK;
}

int VfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  const size_t n = std::strlen(name);
  if (n + 1 > static_cast<size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, n + 1);
  return SQLITE_OK;
}

int VfsRandomness(sqlite3_vfs*, int n, char* out) {
  std::memset(out, 0, static_cast<size_t>(n));
  return n;
}
int VfsSleep(sqlite3_vfs*, int microseconds) { return microseconds; }
int VfsCurrentTime(sqlite3_vfs*, double* now) {
  // No time is asked of a reading connection that matters; this is 1970.
  *now = 2440587.5;
  return SQLITE_OK;
}
int VfsGetLastError(sqlite3_vfs*, int, char*) { return 0; }

// Reads the named file into `served`: whole when it is small.
bool Serve(FolderSource& folder, const std::string& name, size_t holdLimit, ServedFile& served,
           std::string& error) {
  const auto size = folder.FileSize(name);
  if (!size) {
    error = "cannot query " + name;
    return false;
  }
  served.name = name;
  served.size = *size;
  if (*size <= holdLimit) {
    if (!folder.ReadSharedAt(name, 0, static_cast<size_t>(*size), served.bytes)) {
      error = "cannot read " + name;
      return false;
    }
    served.held = true;
  }
  return true;
}

std::atomic<uint64_t> vfsCount{0};

}  // namespace

bool StartsAsSqliteDatabase(std::string_view head) {
  return head.substr(0, 16) == std::string_view("SQLite format 3\0", 16);
}

FolderDatabase FolderDatabase::Open(FolderSource& folder, const std::string& name, size_t holdLimit) {
  FolderDatabase d;
  auto files = std::make_unique<Files>();
  files->folder = &folder;
  files->dbName = name;
  files->walName = name + "-wal";
  // The -wal first: see the header.
  if (folder.FileSize(files->walName)) {
    if (!Serve(folder, files->walName, holdLimit, files->wal, d.error_)) return d;
  }
  if (!Serve(folder, name, holdLimit, files->db, d.error_)) return d;

  files->vfsName = "quorvex-folder-" + std::to_string(++vfsCount);
  sqlite3_vfs& v = files->vfs;
  v.iVersion = 1;
  v.szOsFile = sizeof(OpenFile);
  v.mxPathname = 1024;
  v.zName = files->vfsName.c_str();
  v.pAppData = files.get();
  v.xOpen = VfsOpen;
  v.xDelete = VfsDelete;
  v.xAccess = VfsAccess;
  v.xFullPathname = VfsFullPathname;
  v.xRandomness = VfsRandomness;
  v.xSleep = VfsSleep;
  v.xCurrentTime = VfsCurrentTime;
  v.xGetLastError = VfsGetLastError;
  if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) {
    d.error_ = "cannot register the reading VFS";
    return d;
  }
  d.files_ = std::move(files);

  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY, d.files_->vfsName.c_str());
  if (rc != SQLITE_OK) {
    d.error_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    d.Close();
    return d;
  }
  d.db_ = db;
  // Exclusive locking mode before the first read, so that a WAL database
  // opens with its index in this connection's memory, and no checkpoint
  // when it closes.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  char* message = nullptr;
  // A page cache of up to 16 MiB: the entries of a large database are read
  // in order, their pages once each.
  if (sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA query_only=1; PRAGMA cache_size=-16384;",
                   nullptr, nullptr, &message) != SQLITE_OK) {
    d.error_ = message ? message : "cannot set the locking mode";
    sqlite3_free(message);
    d.Close();
    return d;
  }
  // The first read of the schema tells a database from any other file.
  if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, &message) != SQLITE_OK) {
    d.error_ = message ? message : "cannot read the schema";
    if (!d.files_->lastError.empty()) d.error_ += " (" + d.files_->lastError + ")";
    sqlite3_free(message);
    d.Close();
    return d;
  }
  return d;
}

FolderDatabase::FolderDatabase(FolderDatabase&& o) noexcept
    : files_(std::move(o.files_)), db_(o.db_), error_(std::move(o.error_)) {
  o.db_ = nullptr;
}

FolderDatabase& FolderDatabase::operator=(FolderDatabase&& o) noexcept {
  if (this != &o) {
    Close();
    files_ = std::move(o.files_);
    db_ = o.db_;
    error_ = std::move(o.error_);
    o.db_ = nullptr;
  }
  return *this;
}

FolderDatabase::~FolderDatabase() { Close(); }

void FolderDatabase::Close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  if (files_) sqlite3_vfs_unregister(&files_->vfs);
  files_.reset();
}

std::string FolderDatabase::LastError() const {
  std::string e = db_ ? sqlite3_errmsg(db_) : error_;
  if (files_ && !files_->lastError.empty()) e += " (" + files_->lastError + ")";
  return e;
}

Statement::Statement(const FolderDatabase& db, const char* sql) {
  if (db.handle()) sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::Reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<std::string> Statement::Bytes(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  const void* p = sqlite3_column_blob(stmt_, column);
  const int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

}  // namespace qv::cache
