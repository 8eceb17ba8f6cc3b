// Firefox's DOM cache, top to bottom: which files are its own, the listing
// of the entries of `caches.sqlite`, one entry's record, its body, and the
// resource they make.

#include "engine/cache/firefox_dom_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <set>

#include "engine/cache/content_decoding.h"
#include "engine/cache/folder_database.h"
#include "engine/cache/http_response.h"
#include "engine/cache/resource_name.h"
#include "engine/cache/snappy_framing.h"
#include "platform/text.h"

namespace qv::cache {
namespace {

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", as Gecko writes an nsID.
bool IsBracedUuid(std::string_view s) {
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? s[i] != '-' : HexDigit(s[i]) < 0) return false;
  }
  return true;
}

// The database's companions: its -wal and -shm (and a -journal, were the
// database ever in rollback mode), the padding total and the marker of an
// open context.
bool IsCompanionName(std::string_view name) {
  return name == "caches.sqlite-wal" || name == "caches.sqlite-shm" || name == "caches.sqlite-journal" ||
         name == ".padding" || name == "context_open.marker";
}

// A body's file: `{uuid}.final`, or `{uuid}.tmp` while it is being written.
bool IsBodyName(std::string_view name) {
  if (EndsWith(name, ".final")) return IsBracedUuid(name.substr(0, name.size() - 6));
  if (EndsWith(name, ".tmp")) return IsBracedUuid(name.substr(0, name.size() - 4));
  return false;
}

// The first bytes of the database, read as the browser's own file is read:
// shared with it, since it keeps the database open.
std::optional<std::string> DatabaseHead(FolderSource& folder) {
  const std::string name(kDomCacheDatabase);
  const auto size = folder.FileSize(name);
  if (!size) return std::nullopt;
  std::string head;
  if (!folder.ReadSharedAt(name, 0, static_cast<size_t>(std::min<uint64_t>(*size, 16)), head))
    return std::nullopt;
  return head;
}

bool DatabaseBeside(FolderSource& folder) {
  const auto head = DatabaseHead(folder);
  return head && StartsAsSqliteDatabase(*head);
}

// The entries of the page's caches; the chrome-only namespace (1) holds
// what Firefox keeps for itself. An entry of a cache that no name refers to
// any more (deleted while a page still held it) is still the page's.
constexpr const char* kListSql =
    "SELECT id FROM entries WHERE cache_id NOT IN "
    "(SELECT cache_id FROM storage WHERE namespace = 1) ORDER BY id";

constexpr const char* kRecordSql =
    "SELECT request_method, request_url_no_query, request_url_query, request_url_fragment, "
    "response_type, response_status, response_body_id, cache_id FROM entries WHERE id = ?1";

constexpr const char* kChromeCachesSql = "SELECT cache_id FROM storage WHERE namespace = 1";

constexpr const char* kHeadersSql =
    "SELECT name, value FROM response_headers WHERE entry_id = ?1 ORDER BY rowid";

// The statements that read one entry's record, prepared once for all the
// entries of a database.
class DomCacheRows {
 public:
  explicit DomCacheRows(const FolderDatabase& db)
      : db_(db), record_(db, kRecordSql), headers_(db, kHeadersSql) {
    // The caches of the chrome-only namespace, asked once rather than with
    // every entry.
    Statement chrome(db, kChromeCachesSql);
    int rc = SQLITE_ERROR;
    while (chrome.ok() && (rc = chrome.Step()) == SQLITE_ROW) chromeCaches_.insert(chrome.Int(0));
    chromeKnown_ = rc == SQLITE_DONE;
  }

  DomCacheRecordResult Read(int64_t id) {
    DomCacheRecordResult out;
    if (!record_.ok() || !headers_.ok() || !chromeKnown_) {
      out.reason = "the database has no entries or headers table: " + db_.LastError();
      return out;
    }
    DomCacheRecord r;
    r.id = id;
    record_.Reset();
    sqlite3_bind_int64(record_.handle(), 1, id);
    int rc = record_.Step();
    if (rc != SQLITE_ROW) {
      out.reason = rc == SQLITE_DONE ? "no entry " + std::to_string(id)
                                     : "the entry cannot be read: " + db_.LastError();
      return out;
    }
    r.method = record_.Bytes(0).value_or("");
    r.url =
        record_.Bytes(1).value_or("") + record_.Bytes(2).value_or("") + record_.Bytes(3).value_or("");
    r.responseType = static_cast<int>(record_.Int(4));
    r.status = static_cast<int>(record_.Int(5));
    r.bodyId = record_.Bytes(6);
    r.chromeOnly = chromeCaches_.count(record_.Int(7)) != 0;
    record_.Reset();
    headers_.Reset();
    sqlite3_bind_int64(headers_.handle(), 1, id);
    while ((rc = headers_.Step()) == SQLITE_ROW)
      r.headers.emplace_back(headers_.Bytes(0).value_or(""), headers_.Bytes(1).value_or(""));
    headers_.Reset();
    if (rc != SQLITE_DONE) {
      out.reason = "the headers cannot be read: " + db_.LastError();
      return out;
    }
    out.record = std::move(r);
    return out;
  }

 private:
  const FolderDatabase& db_;
  Statement record_;
  Statement headers_;
  std::set<int64_t> chromeCaches_;
  bool chromeKnown_ = false;
};

constexpr size_t kOneEntryHoldLimit = size_t{64} * 1024;

// The database as the classification opened it, with its statements, for
// the reading of its entries through the same folder.
struct DomCacheSession : EntrySession {
  FolderSource* folder = nullptr;
  FolderDatabase db;
  std::optional<DomCacheRows> rows;  // made once the database is open
  DomCacheSession(FolderSource& f, FolderDatabase d) : folder(&f), db(std::move(d)) {
    if (db.ok()) rows.emplace(db);
  }
};

}  // namespace

bool IsDomCacheFileName(std::string_view name) {
  return name == kDomCacheDatabase || IsCompanionName(name) || IsBodyName(name);
}

Classification RecogniseFirefoxDomCache(FileProbe& file) {
  Classification c;
  const std::string& name = file.name();
  FolderSource& folder = file.folder();
  if (IsBodyName(name)) {
    // A body belongs to the rows of the database above it and is read from
    // there; on its own it is passed by. Its first bytes say that it is one
    // (a body being written may still be empty).
    // The head alone is read, shared (a body being written is open in the
    // browser), rather than the whole body held for a later read: the body
    // is read from its entry.
    const bool empty = file.size() == 0;
    std::string head;
    if (!empty &&
        !folder.ReadSharedAt(name, 0, static_cast<size_t>(std::min<uint64_t>(file.size(), 10)), head)) {
      c.role = Role::Unreadable;
      return c;
    }
    if (!(StartsAsSnappyFrames(head) || (empty && EndsWith(name, ".tmp")))) return c;
    c.role = Role::Companion;
    c.format = Format::FirefoxDomCache;
    return c;
  }
  if (IsCompanionName(name)) {
    if (!DatabaseBeside(folder)) return c;
    c.role = Role::Companion;
    c.format = Format::FirefoxDomCache;
    return c;
  }
  if (name != kDomCacheDatabase) return c;

  const auto head = DatabaseHead(folder);
  if (!head) {
    c.role = Role::Unreadable;
    return c;
  }
  if (!StartsAsSqliteDatabase(*head)) return c;
  c.role = Role::Entry;
  c.format = Format::FirefoxDomCache;
  // A database that cannot be read is one failed entry: how many it holds
  // cannot be told.
  const EntryRef whole{Format::FirefoxDomCache, name, 0, nullptr};
  auto session = std::make_shared<DomCacheSession>(folder, FolderDatabase::Open(folder, name));
  if (!session->db.ok()) {
    c.entries.push_back(whole);
    return c;
  }
  {
    Statement list(session->db, kListSql);
    if (!list.ok()) {
      // Another program's database of the same name: not a DOM cache.
      return Classification{};
    }
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) {
      const int64_t id = list.Int(0);
      // Ids are numbered from 1; one beyond what the place of an entry
      // holds is a failed entry.
      if (id <= 0 || id > std::numeric_limits<uint32_t>::max()) c.entries.push_back(whole);
      else c.entries.push_back({Format::FirefoxDomCache, name, static_cast<uint32_t>(id), session});
    }
    if (rc != SQLITE_DONE) c.entries.push_back(whole);
  }
  return c;
}

DomCacheRecordResult ReadDomCacheRecord(FolderSource& folder, const std::string& database, int64_t id) {
  // One entry needs a few pages of the database: they are read as asked
  // rather than the whole file held, unless the file is small.
  const FolderDatabase db = FolderDatabase::Open(folder, database, kOneEntryHoldLimit);
  if (!db.ok()) {
    DomCacheRecordResult out;
    out.failure = Outcome::Unreadable;
    out.reason = "the database cannot be read: " + db.error();
    return out;
  }
  return ReadDomCacheRecord(db, id);
}

DomCacheRecordResult ReadDomCacheRecord(const FolderDatabase& db, int64_t id) {
  DomCacheRows rows(db);
  return rows.Read(id);
}

std::string DomCacheBodyPath(std::string_view bodyId, char separator) {
  if (!IsBracedUuid(bodyId)) return {};
  const int last = HexDigit(bodyId[35]) * 16 + HexDigit(bodyId[36]);
  std::string path = "morgue";
  path += separator;
  path += std::to_string(last);
  path += separator;
  path += bodyId;
  path += ".final";
  return path;
}

DomCacheBodyResult ReadDomCacheBody(FolderSource& folder, std::string_view bodyId, uint64_t limit,
                                    const std::function<bool(std::string_view)>& sink) {
  DomCacheBodyResult out;
  const std::string path = DomCacheBodyPath(bodyId, folder.Separator());
  if (path.empty()) {
    out.outcome = Outcome::Corrupt;
    out.reason = "a body id that is no uuid";
    return out;
  }
  const auto size = folder.FileSize(path);
  if (!size) {
    out.outcome = Outcome::Unreadable;
    out.reason = "the body " + path + " is not there";
    return out;
  }
  SnappyFrameDecoder decoder(sink, limit);
  constexpr size_t kPiece = size_t{256} * 1024;
  std::string piece;
  for (uint64_t at = 0; at < *size; at += kPiece) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, *size - at));
    if (!folder.ReadAt(path, at, n, piece)) {
      out.outcome = Outcome::Unreadable;
      out.reason = "the body " + path + " cannot be read";
      return out;
    }
    if (!decoder.Feed(piece)) break;
  }
  if (decoder.status() == SnappyFrameDecoder::Status::Ok) decoder.Finish();
  out.length = decoder.produced();
  switch (decoder.status()) {
    case SnappyFrameDecoder::Status::Ok: return out;
    case SnappyFrameDecoder::Status::Truncated: out.outcome = Outcome::Incomplete; break;
    case SnappyFrameDecoder::Status::TooLarge: out.outcome = Outcome::Undecodable; break;
    case SnappyFrameDecoder::Status::NotFramed:
    case SnappyFrameDecoder::Status::Corrupt:
    case SnappyFrameDecoder::Status::Stopped: out.outcome = Outcome::Corrupt; break;
  }
  out.reason = "the body " + path + ": " + decoder.detail();
  return out;
}

namespace {

// A body as a stream: its file read in pieces, the snappy framing undone
// chunk by chunk, the decoded bytes given as they come; the length, where
// the headers tell it, checked at the end.
class DomCacheBody : public ByteSource {
 public:
  DomCacheBody(FolderSource& folder, std::string path, uint64_t size, uint64_t limit,
               std::optional<uint64_t> declared)
      : folder_(folder),
        path_(std::move(path)),
        size_(size),
        declared_(declared),
        decoder_(
            [this](std::string_view p) {
              out_.append(p);
              return true;
            },
            limit) {}

  bool Read(char* out, size_t capacity, size_t& got) override {
    got = 0;
    while (at_ == out_.size()) {
      out_.clear();
      at_ = 0;
      if (ended_) return true;
      if (read_ < size_) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kSourcePieceBytes, size_ - read_));
        if (!folder_.ReadAt(path_, read_, n, piece_))
          return Fail(SourceFault::Kind::Unreadable, "the body " + path_ + " cannot be read");
        read_ += n;
        if (!decoder_.Feed(piece_)) return Failure();
      } else {
        if (!decoder_.Finish()) return Failure();
        ended_ = true;
        if (declared_ && *declared_ != decoder_.produced())
          return Fail(decoder_.produced() < *declared_ ? SourceFault::Kind::Incomplete
                                                       : SourceFault::Kind::Corrupt,
                      "the body holds " + std::to_string(decoder_.produced()) + " of " +
                          std::to_string(*declared_) + " bytes");
      }
    }
    got = std::min(capacity, out_.size() - at_);
    std::copy_n(out_.data() + at_, got, out);
    at_ += got;
    return true;
  }

 private:
  bool Failure() {
    SourceFault::Kind kind = SourceFault::Kind::Corrupt;
    if (decoder_.status() == SnappyFrameDecoder::Status::Truncated) kind = SourceFault::Kind::Incomplete;
    if (decoder_.status() == SnappyFrameDecoder::Status::TooLarge) kind = SourceFault::Kind::TooLarge;
    return Fail(kind, "the body " + path_ + ": " + decoder_.detail());
  }

  FolderSource& folder_;
  std::string path_;
  uint64_t size_;
  std::optional<uint64_t> declared_;
  SnappyFrameDecoder decoder_;
  std::string piece_;
  std::string out_;
  size_t at_ = 0;
  uint64_t read_ = 0;
  bool ended_ = false;
};

}  // namespace

Resource ReadFirefoxDomCache(FolderSource& folder, const EntryRef& entry, const ReadLimits& limits) {
  if (entry.address == 0) {
    const FolderDatabase db = FolderDatabase::Open(folder, entry.file);
    return Failed(Outcome::Unreadable,
                  "the database cannot be read: " +
                      (db.ok() ? std::string("its entries cannot be listed") : db.error()));
  }
  auto* session = dynamic_cast<DomCacheSession*>(entry.session.get());
  DomCacheRecordResult read = session && session->folder == &folder && session->rows
                                  ? session->rows->Read(entry.address)
                                  : ReadDomCacheRecord(folder, entry.file, entry.address);
  if (!read.record) return Failed(read.failure, read.reason);
  const DomCacheRecord& rec = *read.record;

  Resource r;
  r.url = rec.url;
  r.headers = rec.headers;
  r.mediaType = MediaType(Header(r.headers, "Content-Type").value_or(""));
  const auto type = static_cast<DomResponseType>(rec.responseType);
  const bool opaque = type == DomResponseType::Opaque;
  // An opaque response's status is hidden from the page; its body is whole.
  r.status = opaque ? 0 : rec.status;
  auto notAResource = [&](std::string reason) {
    r.outcome = Outcome::NotAResource;
    r.reason = std::move(reason);
    return std::move(r);
  };
  const bool http = IsHttpUrl(r.url);
  if (rec.chromeOnly) return notAResource("Firefox's own entry (a service worker's script)");
  if (!http) return notAResource("the URL is not http(s)");
  if (!text::SameTextAsciiCaseBlind(rec.method, "GET"))
    return notAResource("a " + rec.method + " response");
  if (type == DomResponseType::Error || type == DomResponseType::OpaqueRedirect)
    return notAResource("an error or redirect response");
  if (!opaque) {
    if (rec.status < 200 || rec.status == 204 || rec.status == 205 ||
        (rec.status >= 300 && rec.status < 400))
      return notAResource("a response without a body (" + std::to_string(rec.status) + ")");
    if (rec.status >= 400) return notAResource("an error response (" + std::to_string(rec.status) + ")");
  }
  if (!rec.bodyId) return notAResource("a response without a body");
  // The Cache API takes no range responses; one found here is a part.
  if (!opaque && rec.status == 206) return Failed(Outcome::Incomplete, "a range response");

  // The body is kept as the page read it: decoded, whatever the headers
  // still say of the wire. It is read as a stream when the resource is.
  const std::string path = DomCacheBodyPath(*rec.bodyId, folder.Separator());
  if (path.empty()) return Failed(Outcome::Corrupt, "a body id that is no uuid");
  const auto size = folder.FileSize(path);
  if (!size) return Failed(Outcome::Unreadable, "the body " + path + " is not there");
  // The stored Content-Length is the wire's: it tells the body's length
  // only where no coding was applied.
  std::optional<uint64_t> declared;
  if (!opaque && IsIdentity(JoinedHeader(r.headers, "Content-Encoding")))
    if (const auto cl = Header(r.headers, "Content-Length")) declared = Decimal(*cl);
  r.body = std::make_unique<DomCacheBody>(folder, path, *size, limits.decodedLimit, declared);
  r.timesFile = path;
  r.outcome = Outcome::Complete;
  return r;
}

}  // namespace qv::cache
