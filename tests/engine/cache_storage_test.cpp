// Chromium's Cache Storage: the protobuf walker, the metadata of real
// entries, and real entries whose metadata or body was changed in one
// respect each (the simple cache's CRCs made afresh, so that only the
// change is seen).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cache/browser_cache.h"
#include "engine/cache/chromium_cache_storage.h"
#include "engine/cache/chromium_simple.h"
#include "engine/cache/protobuf_wire.h"
#include "tests/engine/cache_disk_folder.h"
#include "tests/engine/cache_expected.h"
#include "tests/engine/cache_fixture_tools.h"

namespace qv::cache {
namespace {

using test::OutcomeName;

using test::DiskFolder;
using test::JoinSimple;
using test::Sha256Hex;
using test::Slurp;
using test::SplitSimple;

// Every fixture path in this file is built on this root, so moving the fixtures only means
// changing what QV_CACHE_FIXTURES is set to.
const std::string kFixtures = QV_CACHE_FIXTURES;
const std::string kStorage =
    kFixtures + "/chromium-cachestorage/CacheStorage/8f6388afd1e0890e0634c6519491a563bc482e1a";
// Two caches of one origin's Cache Storage sit side by side under kStorage; the tests take
// logo.png and info.json from this one, and cross.png and made-in-worker.txt from kDynamic.
const std::string kStatic = kStorage + "/ffc16a73-e99f-4dd4-b126-9a92a7468444";
const std::string kDynamic = kStorage + "/9dc387a5-48ed-4419-bd89-d7cf9d2c45e3";
// Holds the worker's script entries, whose stream 0 the tests below expect ParseCacheMetadata to
// refuse and whose read ends as NotAResource.
const std::string kScripts = kFixtures + "/chromium-cachestorage/ScriptCache";

// Real entries: logo.png (basic), info.json (stored decoded, headers say
// gzip), cross.png (opaque), made-in-worker.txt (made by the worker).
const std::string kLogo = kStatic + "/fda503eccbf59ba1_0";
const std::string kInfo = kStatic + "/4f97b44a592d6d8e_0";
const std::string kCross = kDynamic + "/e97b3d339503c650_0";
const std::string kMade = kDynamic + "/9bb81da0b8147258_0";

// ----- A writer of the wire format, for changed metadata -----

std::string Varint(uint64_t v) {
  // Base-128 varint, low seven bits first, with the high bit set on every byte but the last: 300
  // gives 0xAC then 0x02, and UINT64_MAX takes ten bytes.
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}
// The tag is the field number shifted left three with wire type 0, so field 1 opens with 0x08.
std::string VarintField(uint32_t number, uint64_t v) {
  return Varint(uint64_t{number} << 3) + Varint(v);
}
// Wire type 2 is length-delimited: BytesField(3, "abc") is 0x1A, 0x03, then the three bytes;
// nesting one call inside another gives a submessage.
std::string BytesField(uint32_t number, const std::string& bytes) {
  return Varint(uint64_t{number} << 3 | 2) + Varint(bytes.size()) + bytes;
}

// The defaults describe one plain 200 GET response for logo.png, so each case changes only what it
// tests; withStatus false leaves the status field out entirely, which is not the same as writing
// 0.
struct Metadata {
  std::string method = "GET";
  int64_t status = 200;
  std::string statusText = "OK";
  uint64_t type = 0;
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "image/png"}};
  std::vector<std::string> urls = {"http://127.0.0.1:33439/img/logo.png"};
  std::string mimeType = "image/png";
  bool withStatus = true;
};

// Builds the response message field by field, then wraps the request as field 1 and the response
// as field 2 of the outer message, which ReadChanged puts in place of the entry's stream 0.
std::string Write(const Metadata& m) {
  std::string response;
  // Left out only when withStatus is false; the "no status at all" case expects Corrupt for this.
  if (m.withStatus) response += VarintField(1, static_cast<uint64_t>(m.status));
  response += BytesField(2, m.statusText) + VarintField(3, m.type);
  for (const auto& [name, value] : m.headers)
    response += BytesField(4, BytesField(1, name) + BytesField(2, value));
  // A constant written the same way into every message, so no case differs from another by this
  // field.
  response += VarintField(6, 13441982615998999);
  // Field 8 repeats once per URL; an empty list writes none, and the tests below expect the last
  // URL to give the name.
  for (const std::string& url : m.urls) response += BytesField(8, url);
  // Field 13 carries the stored MIME type, which the naming test expects to be used when no
  // Content-Type header is given.
  response += VarintField(10, 1) + BytesField(11, "unknown") + BytesField(13, m.mimeType);
  // The request holds only the method and a zero field 4; changing the method to POST is what
  // makes the response no resource.
  const std::string request = BytesField(1, m.method) + VarintField(4, 0);
  return BytesField(1, request) + BytesField(2, response) + VarintField(3, 13441982616001167);
}

// A real entry with its stream 0 (and, when given, its body) replaced,
// read as the run reads it.
Resource ReadChanged(const std::string& entry, const std::string& stream0,
                     const std::string* body = nullptr) {
  // The key is kept as the real entry has it; only stream 0 and, when given, the body change.
  auto parts = SplitSimple(Slurp(entry));
  parts.stream0 = stream0;
  if (body) parts.body = *body;
  // An in-memory folder, so the fixture on disk is never written.
  MemoryFolder folder;
  // Stored under the real file name, so Classify sees the same name it sees for the untouched
  // entry.
  folder.files["fda503eccbf59ba1_0"] = JoinSimple(parts);
  const Classification c = Classify(folder, "fda503eccbf59ba1_0");
  EXPECT_EQ(c.role, Role::Entry);
  EXPECT_EQ(c.format, Format::ChromiumCacheStorage);
  // A failure is recorded and an empty Resource returned, so the caller's own checks then fail
  // instead of indexing past the end.
  if (c.entries.size() != 1) {
    ADD_FAILURE() << "not one entry";
    return {};
  }
  return ReadEntry(folder, c.entries[0]);
}

TEST(ProtoReader, WalksEveryWireTypeAndStopsAtDamage) {
  struct Case {
    const char* scenario;
    std::string bytes;
    int fields;  // read before the end or the damage
    bool damaged;
  };
  // The tags are written by hand: 0x11 is field 2 fixed64 with its 8 bytes, 0x1d field 3 fixed32
  // with 4, 0x0b, 0x0c and 0x0e are wire types 3, 4 and 6, and eleven varint bytes are one more
  // than 64 bits can need.
  const std::vector<Case> cases = {
      {"empty message", "", 0, false},
      {"varint, fixed64, bytes, fixed32",
       VarintField(1, 300) +
           std::string("\x11"
                       "12345678",
                       9) +
           BytesField(3, "abc") +
           std::string("\x1d"
                       "1234",
                       5),
       4, false},
      {"ten-byte varint", VarintField(1, UINT64_MAX), 1, false},
      {"varint of eleven bytes", std::string("\x08") + std::string(10, '\x80') + "\x01", 0, true},
      {"varint cut off", std::string("\x08\x80", 2), 0, true},
      {"length past the end", BytesField(1, "abc").substr(0, 4), 0, true},
      {"length of 2^64 - 1", std::string("\x0a") + Varint(UINT64_MAX), 0, true},
      {"fixed64 cut off",
       std::string("\x09"
                   "1234",
                   5),
       0, true},
      {"field number 0", std::string("\x00\x01", 2), 0, true},
      {"start group", VarintField(1, 1) + "\x0b", 1, true},
      {"end group", "\x0c", 0, true},
      {"wire type 6", "\x0e", 0, true},
      {"a good field, then a cut one", VarintField(1, 1) + BytesField(2, "xyz").substr(0, 3), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    ProtoReader reader(c.bytes);
    ProtoField f;
    int n = 0;
    while (reader.Next(f)) ++n;
    EXPECT_EQ(n, c.fields);
    EXPECT_EQ(reader.Damaged(), c.damaged);
    // Once Next has returned false, it keeps returning false instead of reading on past the
    // damage.
    EXPECT_FALSE(reader.Next(f));  // stays at its end
  }
  // The values themselves.
  const std::string message =
      VarintField(5, 300) + BytesField(7, "abc") + std::string("\x19\x01\0\0\0\0\0\0\x80", 9);
  // 0x19 is field 3 fixed64; its eight bytes are read little-endian, so 01 first and 80 last give
  // 0x8000000000000001.
  ProtoReader reader(message);
  ProtoField f;
  ASSERT_TRUE(reader.Next(f));
  EXPECT_EQ(f.number, 5u);
  EXPECT_EQ(f.type, ProtoField::Type::Varint);
  EXPECT_EQ(f.value, 300u);
  ASSERT_TRUE(reader.Next(f));
  EXPECT_EQ(f.number, 7u);
  EXPECT_EQ(f.type, ProtoField::Type::Bytes);
  EXPECT_EQ(f.bytes, "abc");
  ASSERT_TRUE(reader.Next(f));
  EXPECT_EQ(f.number, 3u);
  EXPECT_EQ(f.type, ProtoField::Type::Fixed64);
  EXPECT_EQ(f.value, 0x8000000000000001ull);
}

// Every entry of the real caches, read as a run reads it (through a held
// source, one read of each file), gives the body the server sent, byte for
// byte, under its name.
TEST(CacheStorage, RealEntriesGiveTheResourcesTheServerSent) {
  // The listing holds twelve rows for all the Cache Storage fixtures, complete ones and others
  // alike.
  const auto rows = test::ReadExpectedListing(kFixtures, "expected-chromium-cachestorage.tsv");
  ASSERT_EQ(rows.size(), 12u);
  for (const test::ExpectedEntry& e : rows) {
    SCOPED_TRACE(e.folder + "/" + e.file);
    DiskFolder disk(kFixtures + "/" + e.folder);
    // Classify and ReadEntry both go through the held source; disk.reads of 1 shows the file was
    // read from disk once for both.
    HeldFileSource held(disk);
    const Classification c = Classify(held, e.file);
    ASSERT_EQ(c.role, Role::Entry);
    ASSERT_EQ(c.entries.size(), 1u);
    const Resource r = ReadEntry(held, c.entries[0]);
    EXPECT_EQ(disk.reads, 1);
    EXPECT_EQ(OutcomeName(r.outcome), e.outcome) << r.reason;
    EXPECT_EQ(r.url, e.url);
    // An entry that is not complete must come with no content and a reason.
    if (e.outcome != "complete") {
      EXPECT_TRUE(r.content.empty());
      EXPECT_FALSE(r.reason.empty());
      continue;
    }
    EXPECT_EQ(r.name, e.name);
    EXPECT_EQ(r.content.size(), e.length);
    EXPECT_EQ(Sha256Hex(r.content), e.sha256);
    // Every complete row is a 200 response.
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.mediaType.empty());
  }
}

TEST(CacheStorage, MetadataOfRealEntries) {
  // cross.png was fetched cross-origin, so its stored response type is Opaque.
  const auto cross = ParseCacheMetadata(SplitSimple(Slurp(kCross)).stream0);
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->requestMethod, "GET");
  EXPECT_EQ(cross->status, 200);
  EXPECT_EQ(cross->statusText, "OK");
  EXPECT_EQ(cross->responseType, static_cast<uint64_t>(CacheResponseType::Opaque));
  EXPECT_EQ(cross->headers.size(), 8u);
  // The third header in stored order, not looked up by name.
  EXPECT_EQ(cross->headers.at(2), (std::pair<std::string, std::string>{"Content-Length", "1288"}));
  EXPECT_EQ(cross->urlList, std::vector<std::string>{"http://localhost:33439/img/cross.png"});
  EXPECT_EQ(cross->mimeType, "image/png");

  // The response made in the worker has an empty status text and no URL list, and still parses.
  const auto made = ParseCacheMetadata(SplitSimple(Slurp(kMade)).stream0);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->status, 200);
  EXPECT_EQ(made->statusText, "");
  EXPECT_EQ(made->responseType, static_cast<uint64_t>(CacheResponseType::Default));
  EXPECT_TRUE(made->urlList.empty());

  // The script cache's stream 0 is a pickle, which is no CacheMetadata.
  EXPECT_FALSE(ParseCacheMetadata(SplitSimple(Slurp(kScripts + "/2cc80dabc69f58b6_0")).stream0));
}

// The same _0 name is a Cache Storage entry in a cache folder but a simple cache entry in the
// script cache; the _1 side file and both index files are only companions.
TEST(CacheStorage, TheFilesOfACacheAndOfTheScriptCache) {
  struct Case {
    std::string folder, file;
    Role role;
    Format format;
  };
  const std::vector<Case> cases = {
      {kStatic, "fda503eccbf59ba1_0", Role::Entry, Format::ChromiumCacheStorage},
      {kDynamic, "bad1e809fd163bd6_1", Role::Companion, Format::ChromiumSimple},  // V8's side data
      {kDynamic, "index", Role::Companion, Format::ChromiumSimple},
      {kDynamic, "index-dir/the-real-index", Role::Companion, Format::ChromiumSimple},
      {kScripts, "2cc80dabc69f58b6_0", Role::Entry, Format::ChromiumSimple},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    DiskFolder folder(c.folder);
    const Classification got = Classify(folder, c.file);
    EXPECT_EQ(got.role, c.role);
    EXPECT_EQ(got.format, c.format);
  }
  // A worker's script is no resource: its key is a number.
  DiskFolder scripts(kScripts);
  // The entry is found and read, but its outcome is NotAResource with no content.
  const Classification c = Classify(scripts, "2cc80dabc69f58b6_0");
  ASSERT_EQ(c.entries.size(), 1u);
  const Resource r = ReadEntry(scripts, c.entries[0]);
  EXPECT_EQ(r.outcome, Outcome::NotAResource);
  EXPECT_TRUE(r.content.empty());
}

// The body is the page's, decoded before it was stored: the headers'
// Content-Encoding and wire Content-Length must not be acted on.
TEST(CacheStorage, AStoredBodyIsNeverDecodedAgain) {
  // info.json's stored body is already decoded although its headers name gzip.
  DiskFolder folder(kStatic);
  const Classification c = Classify(folder, "4f97b44a592d6d8e_0");
  ASSERT_EQ(c.entries.size(), 1u);
  const Resource r = ReadEntry(folder, c.entries[0]);
  ASSERT_EQ(r.outcome, Outcome::Complete) << r.reason;
  // The gzip header and its Content-Length of 1453 stay on the resource, but the 9692 content
  // bytes are the stored body as it stands.
  EXPECT_EQ(FindHeader(r, "Content-Encoding").value_or(""), "gzip");
  EXPECT_EQ(FindHeader(r, "Content-Length").value_or(""), "1453");
  EXPECT_EQ(r.content.size(), 9692u);
  EXPECT_EQ(r.content, SplitSimple(Slurp(kInfo)).body);
  EXPECT_EQ(r.mediaType, "application/json");

  // A body that is itself gzip bytes, stored under a gzip header, is kept
  // as those bytes: the page received it so.
  const std::string gzipBytes(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
  Metadata m;
  m.headers = {{"Content-Type", "application/gzip"}, {"Content-Encoding", "gzip"}};
  m.urls = {"http://127.0.0.1:33439/files/empty.gz"};
  // The body is replaced too, so the gzip bytes become the entry's stored body.
  const Resource g = ReadChanged(kLogo, Write(m), &gzipBytes);
  ASSERT_EQ(g.outcome, Outcome::Complete) << g.reason;
  EXPECT_EQ(g.content, gzipBytes);
  // The name comes from the last segment of the URL's path.
  EXPECT_EQ(g.name, "empty.gz");
}

TEST(CacheStorage, WhichResponsesAreResources) {
  struct Case {
    const char* scenario;
    Metadata metadata;
    Outcome outcome;
  };
  // Starts each case from the default Metadata and applies one change to it.
  auto with = [](auto change) {
    Metadata m;
    change(m);
    return m;
  };
  // Any 2xx status but 204 with a GET is a resource, and so is a response type the reader does not
  // know, such as 9; network errors, opaque redirects, other statuses and POST are not; a missing
  // status is damage, not a non-resource.
  const std::vector<Case> cases = {
      {"basic 200", Metadata{}, Outcome::Complete},
      {"cors 200", with([](Metadata& m) { m.type = 1; }), Outcome::Complete},
      {"made by the page", with([](Metadata& m) {
         m.type = 2;
         m.statusText = "";
         m.urls.clear();
       }),
       Outcome::Complete},
      {"opaque", with([](Metadata& m) { m.type = 4; }), Outcome::Complete},
      {"a newer response type", with([](Metadata& m) { m.type = 9; }), Outcome::Complete},
      {"203", with([](Metadata& m) { m.status = 203; }), Outcome::Complete},
      {"network error", with([](Metadata& m) {
         m.type = 3;
         m.status = 0;
       }),
       Outcome::NotAResource},
      {"opaque redirect", with([](Metadata& m) {
         m.type = 5;
         m.status = 0;
       }),
       Outcome::NotAResource},
      {"301", with([](Metadata& m) { m.status = 301; }), Outcome::NotAResource},
      {"204", with([](Metadata& m) { m.status = 204; }), Outcome::NotAResource},
      {"404", with([](Metadata& m) { m.status = 404; }), Outcome::NotAResource},
      {"500", with([](Metadata& m) { m.status = 500; }), Outcome::NotAResource},
      {"status 0", with([](Metadata& m) { m.status = 0; }), Outcome::NotAResource},
      {"negative status", with([](Metadata& m) { m.status = -1; }), Outcome::NotAResource},
      {"POST", with([](Metadata& m) { m.method = "POST"; }), Outcome::NotAResource},
      {"no status at all", with([](Metadata& m) { m.withStatus = false; }), Outcome::Corrupt},
  };
  // Only stream 0 changes, so every complete case must still give logo.png's body.
  const std::string logo = SplitSimple(Slurp(kLogo)).body;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const Resource r = ReadChanged(kLogo, Write(c.metadata));
    EXPECT_EQ(r.outcome, c.outcome) << r.reason;
    if (c.outcome == Outcome::Complete) {
      EXPECT_EQ(r.content, logo);
      EXPECT_EQ(r.name, "logo.png");
      EXPECT_EQ(r.mediaType, "image/png");
    } else {
      EXPECT_TRUE(r.content.empty());
      EXPECT_FALSE(r.reason.empty());
    }
  }
}

TEST(CacheStorage, TheNameComesFromTheResponsesUrlAndType) {
  struct Case {
    const char* scenario;
    Metadata metadata;
    std::string url, name, mediaType;
  };
  auto with = [](auto change) {
    Metadata m;
    change(m);
    return m;
  };
  // The request URL the default metadata carries; the cases expect it whenever the URL list gives
  // no http URL.
  const std::string key = "http://127.0.0.1:33439/img/logo.png";
  // The last URL of the list wins, so after a redirect the name is latest.png; with no
  // Content-Type, the extension comes from the stored MIME type, so "pic" becomes "pic.png"; a
  // Content-Disposition filename overrides the URL.
  const std::vector<Case> cases = {
      {"the fetched URL", Metadata{}, key, "logo.png", "image/png"},
      {"after a redirect, the last URL",
       with([](Metadata& m) { m.urls.push_back("http://127.0.0.1:33439/img/v2/latest.png"); }),
       "http://127.0.0.1:33439/img/v2/latest.png", "latest.png", "image/png"},
      {"no URL list: the request's", with([](Metadata& m) { m.urls.clear(); }), key, "logo.png",
       "image/png"},
      {"a URL list that is no http(s)", with([](Metadata& m) { m.urls = {"blob:abc"}; }), key,
       "logo.png", "image/png"},
      {"no Content-Type: the stored MIME type", with([](Metadata& m) {
         m.headers.clear();
         m.urls = {"http://127.0.0.1:33439/img/pic"};
       }),
       "http://127.0.0.1:33439/img/pic", "pic.png", "image/png"},
      {"Content-Disposition", with([](Metadata& m) {
         m.headers.push_back({"Content-Disposition", "attachment; filename=\"kept.png\""});
       }),
       key, "kept.png", "image/png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const Resource r = ReadChanged(kLogo, Write(c.metadata));
    ASSERT_EQ(r.outcome, Outcome::Complete) << r.reason;
    EXPECT_EQ(r.url, c.url);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.mediaType, c.mediaType);
  }
}

TEST(CacheStorage, BodiesShorterThanTheirResponseSaid) {
  const std::string logo = SplitSimple(Slurp(kLogo)).body;
  // length is the real body's size in decimal, and more is one byte beyond it, so a body claiming
  // more is one byte short.
  const std::string length = std::to_string(logo.size());
  const std::string more = std::to_string(logo.size() + 1);
  struct Case {
    const char* scenario;
    int64_t status;
    uint64_t type;
    std::vector<std::pair<std::string, std::string>> headers;
    Outcome outcome;
  };
  // A Content-Length that the body does not reach makes it Incomplete, opaque or not; it is not
  // checked when a Content-Encoding is present or when the page built the response (type 2); a 206
  // is Complete only when its Content-Range covers bytes 0 to size minus 1 of that same total.
  const std::vector<Case> cases = {
      {"the length it declares", 200, 0, {{"Content-Length", length}}, Outcome::Complete},
      {"short of its length", 200, 0, {{"Content-Length", more}}, Outcome::Incomplete},
      {"opaque, short of its length", 200, 4, {{"Content-Length", more}}, Outcome::Incomplete},
      {"coded: the wire's length says nothing",
       200,
       0,
       {{"Content-Length", "12"}, {"Content-Encoding", "br"}},
       Outcome::Complete},
      {"made by the page, which sets its own headers",
       200,
       2,
       {{"Content-Length", more}},
       Outcome::Complete},
      {"206 of the whole",
       206,
       0,
       {{"Content-Range", "bytes 0-" + std::to_string(logo.size() - 1) + "/" + length}},
       Outcome::Complete},
      {"206 of a part", 206, 0, {{"Content-Range", "bytes 0-99/" + length}}, Outcome::Incomplete},
      {"206 from the middle",
       206,
       0,
       {{"Content-Range", "bytes 1-" + length + "/" + more}},
       Outcome::Incomplete},
      {"206 without a range", 206, 0, {}, Outcome::Incomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Metadata m;
    m.status = c.status;
    m.type = c.type;
    m.headers = c.headers;
    // Each case starts from the defaults, so the URL and MIME type stay logo.png's.
    const Resource r = ReadChanged(kLogo, Write(m));
    EXPECT_EQ(r.outcome, c.outcome) << r.reason;
    if (c.outcome == Outcome::Complete) EXPECT_EQ(Sha256Hex(r.content), Sha256Hex(logo));
    else EXPECT_TRUE(r.content.empty());
  }
}

// An entry whose metadata cannot be read cannot give its resource: it is a
// failed entry, never taken for an HTTP cache entry nor passed by.
TEST(CacheStorage, DamagedMetadataIsAFailedEntry) {
  const std::string real = SplitSimple(Slurp(kLogo)).stream0;
  struct Case {
    const char* scenario;
    std::string stream0;
  };
  // Each stream 0 is damaged in one way: cut short, empty, missing the response, a response or
  // header whose bytes are no valid message (the header claims 9 bytes and has 3), the status
  // written as bytes instead of a varint, or plain HTTP text.
  const std::vector<Case> cases = {
      {"cut by one byte", real.substr(0, real.size() - 1)},
      {"cut in half", real.substr(0, real.size() / 2)},
      {"empty", ""},
      {"no response", BytesField(1, BytesField(1, "GET"))},
      {"a response that is no message", BytesField(2, "\xff\xff\xff")},
      {"a header that is no message", BytesField(2, VarintField(1, 200) + BytesField(4,
                                                                                     "\x0a\x09"
                                                                                     "abc"))},
      {"the status as bytes", BytesField(2, BytesField(1, "200"))},
      {"text", "HTTP/1.1 200 OK\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const Resource r = ReadChanged(kLogo, c.stream0);
    // All of these must be Corrupt, a failed entry, and not NotAResource, which would pass the
    // entry by.
    EXPECT_EQ(r.outcome, Outcome::Corrupt) << r.reason;
    EXPECT_TRUE(r.content.empty());
    EXPECT_FALSE(r.reason.empty());
  }
}

// Chromium once keyed the HTTP cache's GET entries by their bare URL too;
// such an entry keeps a pickled response info, and is read as the simple
// cache's reader reads it, never taken for damaged Cache Storage.
TEST(CacheStorage, AnHttpCacheEntryWithABareUrlKeyIsTheSimpleCachesToRead) {
  // A real HTTP cache entry, whose key begins with "1/0/" and ends with its URL after the last
  // space.
  auto parts = SplitSimple(Slurp(kFixtures + "/chromium/82b81cdcc73a10cd_0"));  // icon.svg
  ASSERT_EQ(parts.key.rfind("1/0/", 0), 0u);
  // Keeping only the text after the last space leaves the bare URL as the key.
  parts.key = parts.key.substr(parts.key.rfind(' ') + 1);
  ASSERT_EQ(parts.key, "http://127.0.0.1:40349/img/icon.svg");
  MemoryFolder folder;
  folder.files["82b81cdcc73a10cd_0"] = JoinSimple(parts);
  const Classification c = Classify(folder, "82b81cdcc73a10cd_0");
  ASSERT_EQ(c.entries.size(), 1u);
  const Resource r = ReadEntry(folder, c.entries[0]);
  // The same file read directly by the simple cache's reader, as the expected result.
  const Resource simple =
      ReadChromiumSimple(folder, {Format::ChromiumSimple, "82b81cdcc73a10cd_0", 0}, {});
  // The entry is not refused as damaged Cache Storage; it gives the same outcome, reason and
  // content as the simple reader, field by field.
  EXPECT_NE(r.outcome, Outcome::Corrupt) << r.reason;
  EXPECT_EQ(r.outcome, simple.outcome);
  EXPECT_EQ(r.reason, simple.reason);
  EXPECT_EQ(r.content, simple.content);
}

}  // namespace
}  // namespace qv::cache
