// Firefox's DOM cache reader on any record and body: the input gives one
// entry's URL, method, response type, status, headers and its body file,
// which are written as a row into a small database (made by SQLite in
// memory, so that the fuzzer reaches the reader rather than SQLite's own
// parser); the folder of database and body is then classified and read.
// The body alone also goes through the framing decoder, whole and in two
// pieces, which must agree.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>

#include "engine/cache/firefox_dom_cache.h"
#include "engine/cache/snappy_framing.h"
#include "fuzz/cache_fuzz_check.h"

namespace {

constexpr const char* kSchema =
    "CREATE TABLE caches (id INTEGER NOT NULL PRIMARY KEY);"
    "CREATE TABLE storage (namespace INTEGER NOT NULL, key BLOB NULL, cache_id INTEGER NOT NULL);"
    "CREATE TABLE entries (id INTEGER NOT NULL PRIMARY KEY, request_method TEXT NOT NULL, "
    "request_url_no_query TEXT NOT NULL, request_url_query TEXT NOT NULL, request_url_fragment TEXT NOT "
    "NULL, "
    "response_type INTEGER NOT NULL, response_status INTEGER NOT NULL, response_body_id TEXT NULL, "
    "cache_id INTEGER NOT NULL);"
    "CREATE TABLE response_headers (name TEXT NOT NULL, value TEXT NOT NULL, entry_id INTEGER NOT NULL);"
    "INSERT INTO caches VALUES (1), (2);"
    "INSERT INTO storage VALUES (0, x'6100', 1), (1, x'6200', 2);";

constexpr const char* kBodyId = "{0b1d2f3e-4a5b-4c6d-8e7f-0123456789ab}";

void Bind(sqlite3_stmt* st, int i, const std::string& s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// The database bytes for one entry made of the input's parts.
std::string Database(const std::vector<std::string>& p, uint8_t flags) {
  sqlite3* db = nullptr;
  std::string bytes;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return bytes;
  sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO entries VALUES (?1, ?2, ?3, ?4, '', ?5, ?6, ?7, ?8)", -1, &st,
                     nullptr);
  sqlite3_bind_int64(st, 1, (flags & 0x80) ? 4294967296LL + flags : 7);
  Bind(st, 2, p[0]);
  Bind(st, 3, p[1]);
  Bind(st, 4, p[2]);
  sqlite3_bind_int(st, 5, flags & 7);
  const std::string& status = p[3];
  sqlite3_bind_int(st, 6,
                   status.size() >= 2 ? (static_cast<unsigned char>(status[0]) | status[1] << 8) : 200);
  if (flags & 8) sqlite3_bind_null(st, 7);
  else Bind(st, 7, (flags & 16) ? p[3] : std::string(kBodyId));
  sqlite3_bind_int(st, 8, (flags & 32) ? 2 : 1);
  sqlite3_step(st);
  sqlite3_finalize(st);
  // Headers: "name\0value\0" pairs.
  sqlite3_prepare_v2(db, "INSERT INTO response_headers VALUES (?1, ?2, 7)", -1, &st, nullptr);
  std::string_view h = p[4];
  while (!h.empty()) {
    const size_t a = h.find('\0');
    const std::string name(h.substr(0, a));
    h = a == std::string_view::npos ? std::string_view() : h.substr(a + 1);
    const size_t b = h.find('\0');
    const std::string value(h.substr(0, b));
    h = b == std::string_view::npos ? std::string_view() : h.substr(b + 1);
    Bind(st, 1, name);
    Bind(st, 2, value);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_int64 size = 0;
  unsigned char* image = sqlite3_serialize(db, "main", &size, 0);
  if (image) bytes.assign(reinterpret_cast<const char*>(image), static_cast<size_t>(size));
  sqlite3_free(image);
  sqlite3_close(db);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const auto flags = static_cast<uint8_t>(input[0]);
  // method, URL, query, status (2 bytes), headers, body.
  const std::vector<std::string> p = qv::fuzz::Parts(input.substr(1), 6);
  const std::string& body = p[5];

  const uint64_t limit = 1u << 20;
  const qv::cache::SnappyFrameResult whole = qv::cache::DecodeSnappyFrames(body, limit);
  if (whole.status != qv::cache::SnappyFrameDecoder::Status::Ok) {
    FUZZ_CHECK(whole.content.empty(), input);
    FUZZ_CHECK(!whole.detail.empty(), input);
  }
  FUZZ_CHECK(whole.content.size() <= limit, input);
  {
    std::string joined;
    qv::cache::SnappyFrameDecoder d(
        [&](std::string_view piece) {
          joined.append(piece);
          return true;
        },
        limit);
    const size_t cut = body.empty() ? 0 : flags % (body.size() + 1);
    if (d.Feed(std::string_view(body).substr(0, cut)) && d.Feed(std::string_view(body).substr(cut)))
      d.Finish();
    FUZZ_CHECK(d.status() == whole.status, input);
    if (d.status() == qv::cache::SnappyFrameDecoder::Status::Ok)
      FUZZ_CHECK(joined == whole.content, input);
  }

  qv::cache::MemoryFolder folder;
  folder.files["caches.sqlite"] = Database(p, flags);
  folder.files[qv::cache::DomCacheBodyPath(kBodyId, '/')] = body;
  if (flags & 64) folder.files["caches.sqlite"].resize(folder.files["caches.sqlite"].size() / 2);
  qv::fuzz::ExamineFolder(folder, input);
  return 0;
}
