// Firefox's DOM cache: the real cache that Firefox wrote (its database, and
// a database with entries only in its -wal), changed copies of it in temp
// trees, and runs over a profile-like tree.

#include <gtest/gtest.h>
#include <snappy.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/cache/browser_cache.h"
#include "engine/cache/firefox_dom_cache.h"
#include "engine/cache/snappy_framing.h"
#include "engine/copy_engine.h"
#include "platform/fault_injection.h"
#include "tests/engine/cache_disk_folder.h"
#include "tests/engine/cache_fixture_tools.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

namespace sfs = std::filesystem;
using test::DiskFolder;
using test::RecordingWindow;
using test::Sha256Hex;
using test::Slurp;
using test::TempTree;

// QV_CACHE_FIXTURES is a path given at build time. kCache is read in place or copied, and
// kWalDatabase supplies the second database that CopyCache can swap in.
const std::string kFixtures = QV_CACHE_FIXTURES;
const std::string kCache = kFixtures + "/firefox-dom-cache/cache";
const std::string kWalDatabase = kFixtures + "/firefox-dom-cache-wal";

// One row of expected.tsv. outcome is compared with "complete" and "not-a-resource", sha is a
// SHA-256 in hex, and name is the file name a run writes.
struct Expected {
  uint32_t id = 0;
  std::string outcome, url, name;
  uint64_t length = 0;
  std::string sha;
};

// Blank lines and lines starting with '#' are skipped. Fields are split on tabs in the order id,
// outcome, url, name, length, sha. A row without a numeric id or length makes stoul or stoull
// throw, failing the test.
std::vector<Expected> ReadExpected() {
  std::vector<Expected> rows;
  std::ifstream in(kFixtures + "/firefox-dom-cache/expected.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Expected e;
    std::string id, length;
    std::getline(fields, id, '\t');
    std::getline(fields, e.outcome, '\t');
    std::getline(fields, e.url, '\t');
    std::getline(fields, e.name, '\t');
    std::getline(fields, length, '\t');
    std::getline(fields, e.sha, '\t');
    e.id = static_cast<uint32_t>(std::stoul(id));
    e.length = std::stoull(length);
    rows.push_back(e);
  }
  return rows;
}

// Lists the entry addresses in Classify's order. For this format ReadEntry is given a row id as
// the address, so these are the database's ids.
std::vector<uint32_t> Ids(const cache::Classification& c) {
  std::vector<uint32_t> ids;
  for (const cache::EntryRef& e : c.entries) ids.push_back(e.address);
  return ids;
}

// Every file below `root`, by path, as the SHA-256 of its bytes.
std::map<std::string, std::string> TreeShas(const std::string& root) {
  std::map<std::string, std::string> m;
  // Directories are skipped. Comparing two such maps catches any file added, removed or rewritten,
  // such as a -shm, a -journal or a checkpointed database.
  for (const auto& f : sfs::recursive_directory_iterator(root))
    if (f.is_regular_file()) m[sfs::relative(f.path(), root).string()] = Sha256Hex(Slurp(f.path()));
  return m;
}

// A copy of the real cache folder in a temp tree; with `walDatabase`, its
// database is the one whose last three entries are only in its -wal.
std::string CopyCache(const TempTree& tree, const std::string& to, bool walDatabase) {
  const std::string dir = tree.Path(to);
  // The parents are created first because sfs::copy makes only the last folder of dir.
  sfs::create_directories(sfs::path(dir).parent_path());
  sfs::copy(kCache, dir, sfs::copy_options::recursive);
  if (walDatabase) {
    // The fixture's -wal goes first. It belongs to the database being replaced, and copy_file
    // without overwrite would fail if it were still there.
    sfs::remove(dir + "/caches.sqlite-wal");
    sfs::copy_file(kWalDatabase + "/caches.sqlite", dir + "/caches.sqlite",
                   sfs::copy_options::overwrite_existing);
    sfs::copy_file(kWalDatabase + "/caches.sqlite-wal", dir + "/caches.sqlite-wal");
  }
  return dir;
}

// Runs SQL on a database of a temp tree (never on a fixture).
void Change(const std::string& database, const std::string& sql) {
  // sqlite3_open creates the file when it is missing, as the foreign case relies on. The error
  // text is copied before sqlite3_free, and the assert comes after sqlite3_close so the handle is
  // released either way.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  const std::string error = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << error;
}

std::string BodyPath(const std::string& dir, uint32_t id) {
  sqlite3* db = nullptr;
  // Opened with immutable=1 and read-only, so reading a body id makes no lock or side file in the
  // copied cache.
  EXPECT_EQ(sqlite3_open_v2(("file:" + dir + "/caches.sqlite?immutable=1").c_str(), &db,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT response_body_id FROM entries WHERE id = ?1", -1, &st, nullptr);
  sqlite3_bind_int(st, 1, static_cast<int>(id));
  std::string body;
  // With no row for id, body stays empty and the path is built from an empty body id.
  if (sqlite3_step(st) == SQLITE_ROW) body = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return dir + "/" + cache::DomCacheBodyPath(body, '/');
}

TEST(DomCache, TheRealCacheGivesEachOfThePagesResourcesByteExact) {
  DiskFolder folder(kCache);
  // Classify marks the database file as the cache's entry file and lists the entries it will give.
  const cache::Classification c = cache::Classify(folder, "caches.sqlite");
  ASSERT_EQ(c.role, cache::Role::Entry);
  EXPECT_EQ(c.format, cache::Format::FirefoxDomCache);
  // Entry 1 is the service worker's script in the chrome-only namespace.
  EXPECT_EQ(Ids(c), (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  const std::vector<Expected> expected = ReadExpected();
  ASSERT_EQ(expected.size(), 12u);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.url);
    const cache::Resource r =
        cache::ReadEntry(folder, {cache::Format::FirefoxDomCache, "caches.sqlite", e.id});
    // Rows marked not-a-resource are checked only for their outcome. Every other row must read
    // Complete with the exact url, name, length and hash.
    if (e.outcome == "not-a-resource") {
      EXPECT_EQ(r.outcome, cache::Outcome::NotAResource);
      continue;
    }
    ASSERT_EQ(r.outcome, cache::Outcome::Complete) << r.reason;
    EXPECT_EQ(r.url, e.url);
    EXPECT_EQ(r.name, e.name);
    EXPECT_EQ(r.content.size(), e.length);
    EXPECT_EQ(Sha256Hex(r.content), e.sha);
  }
}

TEST(DomCache, StoredHeadersKeepTheWiresCodingButTheBodyIsTakenAsStored) {
  DiskFolder folder(kCache);
  // info.json: stored decoded while its headers say gzip and 1453 bytes.
  const cache::Resource r =
      cache::ReadEntry(folder, {cache::Format::FirefoxDomCache, "caches.sqlite", 6});
  ASSERT_EQ(r.outcome, cache::Outcome::Complete) << r.reason;
  // The stored header still says gzip, yet content is the 9692 bytes as stored, neither decoded
  // nor re-encoded.
  EXPECT_EQ(cache::FindHeader(r, "content-encoding").value_or(""), "gzip");
  EXPECT_EQ(r.content.size(), 9692u);
  EXPECT_EQ(r.mediaType, "application/json");
  EXPECT_EQ(r.status, 200);
  // The opaque response from another site: its status is hidden, its body whole.
  const cache::Resource cross =
      cache::ReadEntry(folder, {cache::Format::FirefoxDomCache, "caches.sqlite", 10});
  ASSERT_EQ(cross.outcome, cache::Outcome::Complete) << cross.reason;
  // The cross-site entry reads as Complete with status 0: a hidden status does not stop the body
  // from being taken.
  EXPECT_EQ(cross.status, 0);
  EXPECT_EQ(cross.content.size(), 1288u);
}

TEST(DomCache, EntriesStillOnlyInTheWalAreSeenAndNothingIsWrittenBesideTheDatabase) {
  struct Case {
    const char* scenario;
    bool keepWal;
    std::vector<uint32_t> ids;
  };
  // Both cases start from the database whose last entries live only in its -wal. Entries 10 to 12
  // are listed only when Classify reads the -wal.
  const std::vector<Case> cases = {
      {"with its -wal", true, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      // Without it, the database file alone lacks the three entries.
      {"without its -wal", false, {2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempTree tree("qv-domcache");
    const std::string dir = CopyCache(tree, "cache", true);
    if (!c.keepWal) sfs::remove(dir + "/caches.sqlite-wal");
    // Taken after the -wal is removed, so the comparison below sees only what the reading changed.
    const auto before = TreeShas(dir);
    DiskFolder folder(dir);
    const cache::Classification cl = cache::Classify(folder, "caches.sqlite");
    ASSERT_EQ(cl.role, cache::Role::Entry);
    EXPECT_EQ(Ids(cl), c.ids);
    for (const cache::EntryRef& e : cl.entries) {
      const cache::Resource r = cache::ReadEntry(folder, e);
      EXPECT_EQ(r.outcome, cache::Outcome::Complete) << e.address << ": " << r.reason;
    }
    // No -shm, no -journal, no checkpoint into the database, no change.
    EXPECT_EQ(TreeShas(dir), before);
  }
}

// Roles depend on what lies beside a file. The -wal and .padding of a real cache database are
// companions, and so is a body file found through its row, while the same names in a folder
// without that database are ordinary. An empty .tmp is a companion even there.
TEST(DomCache, TheFilesOfTheCacheAreCompanionsAndLookAlikesAreNot) {
  TempTree tree("qv-domcache");
  const std::string dir = CopyCache(tree, "cache", true);
  const std::string other = tree.MakeDir("other");
  tree.WriteFile("other/.padding", std::string(8, '\0'));
  tree.WriteFile("other/caches.sqlite-wal", "not a wal");
  tree.WriteFile("other/{0b1d2f3e-4a5b-4c6d-8e7f-0123456789ab}.final", "an ordinary file");
  tree.WriteFile("other/{0b1d2f3e-4a5b-4c6d-8e7f-0123456789ab}.tmp", "");
  // A file named caches.sqlite whose bytes are not a database is ordinary.
  tree.WriteFile("other/caches.sqlite", "SQLite format 2 but not really");
  const std::string body = BodyPath(dir, 2);
  const std::string bodyFolder = sfs::path(body).parent_path().string();
  const std::string bodyName = sfs::path(body).filename().string();
  struct Case {
    std::string folder, name;
    cache::Role role;
  };
  const std::vector<Case> cases = {
      {dir, "caches.sqlite-wal", cache::Role::Companion},
      {dir, ".padding", cache::Role::Companion},
      {bodyFolder, bodyName, cache::Role::Companion},
      {other + "/", ".padding", cache::Role::Ordinary},
      {other, "caches.sqlite-wal", cache::Role::Ordinary},
      {other, "{0b1d2f3e-4a5b-4c6d-8e7f-0123456789ab}.final", cache::Role::Ordinary},
      // A body being written is still empty.
      {other, "{0b1d2f3e-4a5b-4c6d-8e7f-0123456789ab}.tmp", cache::Role::Companion},
      {other, "caches.sqlite", cache::Role::Ordinary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.name);
    DiskFolder folder(c.folder);
    EXPECT_EQ(cache::Classify(folder, c.name).role, c.role);
  }
  // Another program's SQLite database of that name holds no entries.
  const std::string foreign = tree.MakeDir("foreign");
  // sqlite3_open inside Change creates this file, so it is a genuine SQLite database with none of
  // the cache's tables.
  Change(foreign + "/caches.sqlite", "CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  DiskFolder folder(foreign);
  EXPECT_EQ(cache::Classify(folder, "caches.sqlite").role, cache::Role::Ordinary);
  // ClassifiedByName answers from the name alone, without a folder: the database name and .final
  // body names can be cache files, while other names are not.
  EXPECT_TRUE(cache::ClassifiedByName("caches.sqlite"));
  EXPECT_TRUE(cache::ClassifiedByName("{0b1d2f3e-4a5b-4c6d-8e7f-0123456789ab}.final"));
  EXPECT_FALSE(cache::ClassifiedByName("{0b1d2f3e-4a5b-4c6d-8e7f-0123456789ab}.png"));
  EXPECT_FALSE(cache::ClassifiedByName("places.sqlite"));
}

// Each case damages only entry 2 in a fresh copy. That entry must fail with the stated outcome, a
// reason and no content, and every other entry must still read Complete.
TEST(DomCache, DamagedEntriesAreFailedEntriesAndTheRestStillRead) {
  struct Case {
    std::string scenario;
    std::function<void(const std::string& dir)> damage;
    cache::Outcome outcome;  // of entry 2 (photo.jpg)
  };
  // Returns a damage step that shortens entry 2's body file by the given number of bytes.
  auto cutBody = [](size_t bytes) {
    return [bytes](const std::string& dir) {
      const std::string path = BodyPath(dir, 2);
      sfs::resize_file(path, sfs::file_size(path) - bytes);
    };
  };
  const std::vector<Case> cases = {
      {"body file gone", [](const std::string& dir) { sfs::remove(BodyPath(dir, 2)); },
       cache::Outcome::Unreadable},
      {"body cut by 1 byte", cutBody(1), cache::Outcome::Incomplete},
      {"body cut by 100 bytes", cutBody(100), cache::Outcome::Incomplete},
      {"body cut to its identifier",
       [](const std::string& dir) { sfs::resize_file(BodyPath(dir, 2), 10); },
       cache::Outcome::Incomplete},
      {"body with a changed byte",
       [](const std::string& dir) {
         std::string b = Slurp(BodyPath(dir, 2));
         // XOR with 0x20 flips a single bit in the middle of the body, leaving its length alone.
         b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x20);
         std::ofstream(BodyPath(dir, 2), std::ios::binary) << b;
       },
       cache::Outcome::Corrupt},
      {"body that is not framed",
       [](const std::string& dir) { std::ofstream(BodyPath(dir, 2), std::ios::binary) << "encrypted?"; },
       cache::Outcome::Corrupt},
      {"row whose body id is no uuid",
       [](const std::string& dir) {
         Change(dir + "/caches.sqlite", "UPDATE entries SET response_body_id = 'x' WHERE id = 2");
       },
       cache::Outcome::Corrupt},
      {"identity body shorter than its Content-Length",
       [](const std::string& dir) {
         // A Content-Length far above the stored body's length makes an otherwise sound body count
         // as cut short.
         Change(dir + "/caches.sqlite",
                "UPDATE response_headers SET value = '99999' WHERE entry_id = 2 AND name = "
                "'Content-Length'");
       },
       cache::Outcome::Incomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempTree tree("qv-domcache");
    const std::string dir = CopyCache(tree, "cache", false);
    c.damage(dir);
    DiskFolder folder(dir);
    const cache::Classification cl = cache::Classify(folder, "caches.sqlite");
    // Damage to a body or a row never removes the entry from the listing, so all 11 entries are
    // still read.
    ASSERT_EQ(cl.entries.size(), 11u);
    for (const cache::EntryRef& e : cl.entries) {
      const cache::Resource r = cache::ReadEntry(folder, e);
      if (e.address == 2) {
        EXPECT_EQ(r.outcome, c.outcome) << r.reason;
        EXPECT_FALSE(r.reason.empty());
        EXPECT_TRUE(r.content.empty());
      } else {
        EXPECT_EQ(r.outcome, cache::Outcome::Complete) << e.address << ": " << r.reason;
      }
    }
  }
}

// Each case damages the database file itself, yet Classify must still call it the entry file. At
// least one listed entry must then fail to read, so the damage shows up in the count.
TEST(DomCache, ADatabaseThatCannotBeReadIsOneFailedEntry) {
  struct Case {
    std::string scenario;
    std::function<void(const std::string& path)> damage;
  };
  const std::vector<Case> cases = {
      {"cut to its first page", [](const std::string& p) { sfs::resize_file(p, 4096); }},
      {"cut to half its length",
       [](const std::string& p) { sfs::resize_file(p, sfs::file_size(p) / 2); }},
      {"schema page overwritten",
       [](const std::string& p) {
         std::string b = Slurp(p);
         // Bytes from offset 100 to the end of the first 4096-byte page are overwritten. The
         // 100-byte SQLite file header is left as it was.
         for (size_t i = 100; i < 4096; ++i) b[i] = '\x5a';
         std::ofstream(p, std::ios::binary) << b;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempTree tree("qv-domcache");
    const std::string dir = CopyCache(tree, "cache", false);
    c.damage(dir + "/caches.sqlite");
    DiskFolder folder(dir);
    const cache::Classification cl = cache::Classify(folder, "caches.sqlite");
    ASSERT_EQ(cl.role, cache::Role::Entry);
    ASSERT_GE(cl.entries.size(), 1u);
    // However much of it could be listed, no entry is taken from a damaged
    // database without its failure being counted.
    size_t failed = 0;
    for (const cache::EntryRef& e : cl.entries)
      if (cache::ReadEntry(folder, e).outcome != cache::Outcome::Complete) ++failed;
    EXPECT_GE(failed, 1u);
  }
}

// Each case changes one column of entry 3 so that it no longer describes a plain GET over http
// with a response body. ReadEntry must answer NotAResource, not report a failure.
TEST(DomCache, RowsThatAreNoResourcesArePassedOver) {
  struct Case {
    std::string scenario;
    std::string sql;  // on entry 3 (logo.png)
  };
  const std::vector<Case> cases = {
      {"redirect", "UPDATE entries SET response_status = 301 WHERE id = 3"},
      {"error status", "UPDATE entries SET response_status = 404 WHERE id = 3"},
      {"no content", "UPDATE entries SET response_status = 204 WHERE id = 3"},
      {"network error", "UPDATE entries SET response_type = 3, response_status = 0 WHERE id = 3"},
      {"opaque redirect", "UPDATE entries SET response_type = 5, response_status = 0 WHERE id = 3"},
      {"no body", "UPDATE entries SET response_body_id = NULL WHERE id = 3"},
      {"not http", "UPDATE entries SET request_url_no_query = 'blob:x' WHERE id = 3"},
      {"a POST", "UPDATE entries SET request_method = 'POST' WHERE id = 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempTree tree("qv-domcache");
    const std::string dir = CopyCache(tree, "cache", false);
    Change(dir + "/caches.sqlite", c.sql);
    DiskFolder folder(dir);
    const cache::Resource r =
        cache::ReadEntry(folder, {cache::Format::FirefoxDomCache, "caches.sqlite", 3});
    EXPECT_EQ(r.outcome, cache::Outcome::NotAResource) << r.reason;
  }
}

// ----- Runs -----

const std::vector<std::string> kTypes = {".jpg", ".png", ".webp", ".ttf", ".json",
                                         ".mp3", ".css", ".pdf",  ".js",  ".txt"};

// Members are built in declaration order: tree comes before src and dest, which use it, and window
// before engine. Edit1 is the source, Edit2 the destination, and Memo1 the listed types.
struct DomCacheRun {
  TempTree tree{"qv-domcacherun"};
  std::string src = tree.MakeDir("src");
  std::string dest = tree.MakeDir("dest");
  RecordingWindow window;
  CopyEngine engine{window};
  DomCacheRun() {
    window.texts[Control::Edit1] = src;
    window.texts[Control::Edit2] = dest;
    window.checks[Control::CheckBox1] = true;
    window.memo1 = kTypes;
  }
  void Run() {
    fault::Disarm disarm;
    engine.StartCopyRun();
  }
  // Only the top level of dest is read, as file name to SHA-256, so outputs are compared by
  // content alone.
  std::map<std::string, std::string> Dest() const {
    std::map<std::string, std::string> m;
    for (const auto& f : sfs::directory_iterator(dest))
      m[f.path().filename()] = Sha256Hex(Slurp(f.path()));
    return m;
  }
};

// The name and hash of every row marked complete: what a run over one cache should leave in dest.
std::map<std::string, std::string> CompleteResources() {
  std::map<std::string, std::string> m;
  for (const Expected& e : ReadExpected())
    if (e.outcome == "complete") m[e.name] = e.sha;
  return m;
}

// Each setup must yield exactly the complete resources, with no failed entry or copy, and leave
// src byte for byte as it was. The .metadata-v2 file is met as an ordinary file whose extension is
// not listed.
TEST(DomCacheRun, AProfileTreeGivesEveryResourceOnceAndIsLeftAsItWas) {
  struct Case {
    const char* scenario;
    bool walDatabase;
    bool heldByBrowser;  // the database and its -wal open elsewhere, as a running Firefox keeps them
  };
  for (const Case& c :
       {Case{"database with its -wal", true, false}, Case{"database alone", false, false},
        Case{"database and -wal held open by the browser", true, true}}) {
    SCOPED_TRACE(c.scenario);
    DomCacheRun s;
    const std::string dir =
        CopyCache(s.tree, "src/profile/storage/default/http+++127.0.0.1+33439/cache", c.walDatabase);
    s.tree.WriteFile("src/profile/storage/default/http+++127.0.0.1+33439/.metadata-v2", "meta");
    const auto before = TreeShas(s.src);
    std::optional<test::HeldOpen> db, wal;
    // Both files stay open through the whole run, and the run must still read them.
    if (c.heldByBrowser) {
      db.emplace(dir + "/caches.sqlite");
      wal.emplace(dir + "/caches.sqlite-wal");
      ASSERT_TRUE(db->ok() && wal->ok());
    }
    s.Run();
    EXPECT_EQ(s.Dest(), CompleteResources());
    EXPECT_EQ(s.engine.Report().failedEntries, 0u);
    EXPECT_EQ(s.engine.Report().failedCopies, 0u);
    EXPECT_EQ(s.window.Count(Control::Label9), 12);  // 11 resources and .metadata-v2
    EXPECT_EQ(s.window.Count(Control::Label10), 11);
    // The database, its companions and the bodies are nobody's extensions.
    EXPECT_EQ(s.window.memo2, (std::vector<std::string>{".metadata-v2"}));
    EXPECT_EQ(TreeShas(s.src), before);
  }
}

TEST(DomCacheRun, TwoCopiesOfACacheAndAnOrdinaryTwinGiveEachContentOnce) {
  DomCacheRun s;
  // The resources of the second cache meet those of the first, which are
  // read again from their entries to be compared; the ordinary file meets
  // photo.jpg, whichever comes first.
  CopyCache(s.tree, "src/one/cache", true);
  // The first copy has the -wal database and the second the fixture's own. The same contents
  // arrive by two routes, plus kept-photo.jpg as an ordinary file.
  CopyCache(s.tree, "src/two/cache", false);
  DiskFolder folder(kCache);
  const cache::Resource photo =
      cache::ReadEntry(folder, {cache::Format::FirefoxDomCache, "caches.sqlite", 2});
  ASSERT_EQ(photo.outcome, cache::Outcome::Complete);
  s.tree.WriteFile("src/kept-photo.jpg", photo.content);
  s.Run();
  auto expected = CompleteResources();
  const auto dest = s.Dest();
  // One photo, under whichever name came first.
  EXPECT_EQ(dest.size(), expected.size());
  EXPECT_EQ(s.window.Count(Control::Label10), 11);
  EXPECT_EQ(s.window.Count(Control::Label12), 12);
  EXPECT_EQ(s.window.Count(Control::Label16), 0);
  EXPECT_EQ(s.engine.Report().failedEntries, 0u);
  std::set<std::string> shas;
  for (const auto& [name, sha] : dest) shas.insert(sha);
  std::set<std::string> want;
  for (const auto& [name, sha] : expected) want.insert(sha);
  EXPECT_EQ(shas, want);
}

// Entry 7's body loses its last 100 bytes. The run must omit that resource, count one failed
// entry, and add nothing to Memo2, because a failed entry is not a refused extension.
TEST(DomCacheRun, ADamagedBodyIsAFailedEntryAndNeverWritten) {
  DomCacheRun s;
  const std::string dir = CopyCache(s.tree, "src/cache", false);
  const std::string body = BodyPath(dir, 7);  // sound.mp3
  sfs::resize_file(body, sfs::file_size(body) - 100);
  s.Run();
  auto expected = CompleteResources();
  expected.erase("sound.mp3");
  EXPECT_EQ(s.Dest(), expected);
  EXPECT_EQ(s.engine.Report().failedEntries, 1u);
  EXPECT_TRUE(s.window.memo2.empty());
}

TEST(DomCacheRun, RawEntriesTakeTheFilesAsTheyLie) {
  DomCacheRun s;
  CopyCache(s.tree, "src/cache", false);
  // With ReadCacheEntries off, the cache's files are copied as they lie. Listing .sqlite and
  // .final in Memo1 takes the database and the body files, 13 copies in all.
  s.engine.ReadCacheEntries = false;
  s.window.memo1 = {".sqlite", ".final"};
  s.Run();
  // The database and the eleven bodies, under their own names.
  EXPECT_EQ(s.window.Count(Control::Label10), 13);
  EXPECT_EQ(s.Dest().count("caches.sqlite"), 1u);
}

// Body files get an old time, photo.jpg's body a recent one, and the shared database a newer one
// still. Each output must carry its own body's time, not the database's. With a cutoff between old
// and recent, only photo.jpg passes the date filter.
TEST(DomCacheRun, EachCopyCarriesItsBodyFilesTimesAndTheDateFilterWeighsThem) {
  struct Case {
    const char* scenario;
    bool dateFilter;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"times only", false, {}},
      {"date filter", true, {"photo.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    DomCacheRun s;
    const std::string dir = CopyCache(s.tree, "src/cache", false);
    const uint64_t old = test::MidnightTicks(2009, 12, 31);
    // Adds a fraction of a second past midnight, so the check on st_mtim covers precision below
    // one second.
    const uint64_t recent = test::MidnightTicks(2011, 3, 4) + 5550000;
    // Every regular file under morgue is set to the old time before photo.jpg's body is set apart.
    for (const auto& f : sfs::recursive_directory_iterator(dir + "/morgue"))
      if (f.is_regular_file()) test::SetFileTimes(f.path().string(), old, old);
    test::SetFileTimes(BodyPath(dir, 2), recent, recent);  // photo.jpg
    // The database, which every entry shares, is newer than every body.
    test::SetFileTimes(dir + "/caches.sqlite", recent + 100000000, recent + 100000000);
    if (c.dateFilter) {
      s.window.checks[Control::CheckBox3] = true;
      s.window.date = DateTime{2010, 1, 1};
    }
    s.Run();
    if (c.dateFilter) {
      EXPECT_EQ(test::SortedNames(s.dest), c.names);
      continue;
    }
    EXPECT_EQ(test::TicksFromTimespec(test::StatOf(s.dest + "/photo.jpg").st_mtim), recent);
    EXPECT_EQ(test::TicksFromTimespec(test::StatOf(s.dest + "/logo.png").st_mtim), old);
  }
}

// ----- The snappy framing format -----

std::string Chunk(uint8_t type, const std::string& data) {
  // One framing chunk: a type byte, the data length as three little-endian bytes, then the data.
  std::string c(1, static_cast<char>(type));
  const auto n = static_cast<uint32_t>(data.size());
  c += static_cast<char>(n & 0xFF);
  c += static_cast<char>((n >> 8) & 0xFF);
  c += static_cast<char>((n >> 16) & 0xFF);
  return c + data;
}

// Writes v as four little-endian bytes.
std::string Le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// The stream-identifier chunk that a framed stream must begin with, as the NotFramed cases show.
const std::string kIdentifier("\xff\x06\x00\x00sNaPpY", 10);

std::string Compressed(const std::string& data, bool gecko = false) {
  std::string block;
  snappy::Compress(data.data(), data.size(), &block);
  // A type 0x00 chunk holds a masked CRC-32C of the uncompressed data followed by the snappy
  // block. gecko switches to MaskedGeckoCrc32c, which the decoder must also accept.
  return Chunk(0x00, Le32(gecko ? cache::MaskedGeckoCrc32c(data) : cache::MaskedCrc32c(data)) + block);
}

std::string Uncompressed(const std::string& data) {
  // A type 0x01 chunk holds a masked CRC-32C followed by the data as is.
  return Chunk(0x01, Le32(cache::MaskedCrc32c(data)) + data);
}

TEST(SnappyFrames, ChunksAreCheckedAndJoined) {
  using S = cache::SnappyFrameDecoder::Status;
  const std::string a(70000 / 2, 'a');
  const std::string text = "the quick brown fox jumps over the lazy dog, again and again and again";
  struct Case {
    std::string scenario;
    std::string stream;
    S status;
    std::string content;
  };
  std::string badCrc = Uncompressed(text);
  // Byte 5 lies in the CRC field, bytes 4 to 7 after the chunk head, so flipping one of its bits
  // makes the check fail.
  badCrc[5] = static_cast<char>(badCrc[5] ^ 1);
  // 0x80 and 0xFE chunks are passed over, while the reserved 0x02 is Corrupt. 65537 bytes is one
  // more than an uncompressed chunk may hold. The cuts at 12 and 25 bytes end after the 10-byte
  // identifier, inside a chunk's head and inside its data.
  const std::vector<Case> cases = {
      {"compressed, standard CRC", kIdentifier + Compressed(text), S::Ok, text},
      {"compressed, Firefox's CRC", kIdentifier + Compressed(text, true), S::Ok, text},
      {"uncompressed", kIdentifier + Uncompressed(text), S::Ok, text},
      {"several chunks and a repeated identifier",
       kIdentifier + Compressed(a) + kIdentifier + Uncompressed(text) + Compressed(a), S::Ok,
       a + text + a},
      {"skippable and padding chunks",
       kIdentifier + Chunk(0x80, "xyz") + Uncompressed(text) + Chunk(0xFE, "\0\0"), S::Ok, text},
      {"only the identifier", kIdentifier, S::Ok, ""},
      {"empty", "", S::NotFramed, ""},
      {"no identifier", Uncompressed(text), S::NotFramed, ""},
      {"wrong CRC", kIdentifier + badCrc, S::Corrupt, ""},
      {"reserved chunk type", kIdentifier + Chunk(0x02, "xx"), S::Corrupt, ""},
      {"compressed block that does not decompress", kIdentifier + Chunk(0x00, Le32(0) + "\x05\xff"),
       S::Corrupt, ""},
      {"uncompressed chunk shorter than its CRC", kIdentifier + Chunk(0x01, "ab"), S::Corrupt, ""},
      {"uncompressed chunk of more than 65536 bytes",
       kIdentifier +
           Chunk(0x01, Le32(cache::MaskedCrc32c(std::string(65537, 'z'))) + std::string(65537, 'z')),
       S::Corrupt, ""},
      {"cut in a chunk's head", (kIdentifier + Uncompressed(text)).substr(0, 12), S::Truncated, ""},
      {"cut in a chunk's data", (kIdentifier + Compressed(text)).substr(0, 25), S::Truncated, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const cache::SnappyFrameResult whole = cache::DecodeSnappyFrames(c.stream, 1 << 20);
    EXPECT_EQ(whole.status, c.status) << whole.detail;
    EXPECT_EQ(whole.content, c.content);
    // Every result other than Ok must explain itself in detail.
    if (c.status != S::Ok) {
      EXPECT_FALSE(whole.detail.empty());
    }
    // Fed a byte at a time, the decoder comes to the same end.
    std::string pieces;
    cache::SnappyFrameDecoder d(
        [&](std::string_view p) {
          pieces.append(p);
          return true;
        },
        1 << 20);
    for (char ch : c.stream)
      if (!d.Feed(std::string_view(&ch, 1))) break;
    // Finish is called only while the status is still Ok, ending the stream so that a chunk left
    // incomplete can be reported.
    if (d.status() == S::Ok) d.Finish();
    EXPECT_EQ(d.status(), c.status);
    if (c.status == S::Ok) {
      EXPECT_EQ(pieces, c.content);
    }
  }
}

TEST(SnappyFrames, TheOutputIsBoundedAndTheSinkCanStop) {
  using S = cache::SnappyFrameDecoder::Status;
  const std::string a(60000, 'a');
  // The two chunks decode to 120000 bytes in all. A limit of 100000 is exceeded, while a limit of
  // 120000 is met exactly and allowed.
  const std::string stream = kIdentifier + Compressed(a) + Compressed(a);
  EXPECT_EQ(cache::DecodeSnappyFrames(stream, 100000).status, S::TooLarge);
  EXPECT_EQ(cache::DecodeSnappyFrames(stream, 120000).status, S::Ok);
  int calls = 0;
  // The sink returns false on its first call, so decoding stops after that one piece and Feed
  // reports false with status Stopped.
  cache::SnappyFrameDecoder d([&](std::string_view) { return ++calls < 1; }, 1 << 20);
  EXPECT_FALSE(d.Feed(stream));
  EXPECT_EQ(d.status(), S::Stopped);
  EXPECT_EQ(calls, 1);
}

TEST(SnappyFrames, Crc32cOfTheStandardsExample) {
  EXPECT_EQ(cache::Crc32c("123456789"), 0xE3069283u);
  // CRC-32C of empty input is 0.
  EXPECT_EQ(cache::Crc32c(""), 0u);
}

}  // namespace
}  // namespace qv
