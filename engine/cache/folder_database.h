#pragma once
// An SQLite database of a cache folder, opened for reading through the
// folder's FolderSource: SQLite reaches the database file and its -wal file
// only through a VFS of this module, which reads them and writes nothing.
// So a reading leaves the folder as it was (no -shm, no -journal, no
// checkpoint), works while the browser has the database open, and sees the
// rows that are still only in the -wal file: the WAL's index is built in the
// connection's own memory (exclusive locking mode), never in a shared file.
//
// The -wal file is read before the database file, and each of them is held
// whole in memory when it is small, so that a browser's checkpoint between
// the two reads leaves a consistent pair: the -wal's pages lie over the
// database's, whatever the database already took of them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cache/browser_cache.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qv::cache {

class FolderDatabase {
 public:
  // Opens `name` (and `name`-wal when it is there) of `folder`. The folder
  // must outlive the database. Files up to `holdLimit` bytes are read once
  // and held; larger ones are read page by page.
  static FolderDatabase Open(FolderSource& folder, const std::string& name,
                             size_t holdLimit = size_t{4} * 1024 * 1024);

  FolderDatabase(FolderDatabase&&) noexcept;
  FolderDatabase& operator=(FolderDatabase&&) noexcept;
  ~FolderDatabase();

  // True when the database opened; error() says why not.
  bool ok() const { return db_ != nullptr; }
  const std::string& error() const { return error_; }
  sqlite3* handle() const { return db_; }

  // The last error of the connection, as SQLite words it.
  std::string LastError() const;

  struct Files;  // the VFS and the files it serves

 private:
  FolderDatabase() = default;
  void Close();

  std::unique_ptr<Files> files_;
  sqlite3* db_ = nullptr;
  std::string error_;
};

// One prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(const FolderDatabase& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* handle() const { return stmt_; }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  // Ready to be bound and stepped again.
  void Reset();
  int64_t Int(int column) const;
  // A text or blob column's bytes; nullopt when it is NULL.
  std::optional<std::string> Bytes(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// True when `head` begins as an SQLite 3 database file does.
bool StartsAsSqliteDatabase(std::string_view head);

}  // namespace qv::cache
