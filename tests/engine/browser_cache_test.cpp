// The cache readers on real entries that Chromium and Firefox wrote (the
// fixtures), and on copies of them changed in one respect each, written to
// a temporary folder.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cache/browser_cache.h"
#include "tests/engine/cache_disk_folder.h"
#include "tests/engine/cache_expected.h"
#include "tests/engine/cache_fixture_tools.h"
#include "tests/support/temp_tree.h"

namespace qv::cache {
namespace {

using test::OutcomeName;

using test::DiskFolder;
using test::TempTree;

// The fixture root. The Chromium and Firefox subfolders hold real entry files, and expected.tsv at
// the root describes them.
const std::string kFixtures = QV_CACHE_FIXTURES;
const std::string kChromium = kFixtures + "/chromium";
const std::string kFirefox = kFixtures + "/firefox";

// The rows of expected.tsv: what each real entry holds, with the body's
// length and SHA-256 as the server sent it once decoded.
using Expected = test::ExpectedEntry;

// Each row names a fixture folder and file along with the outcome, URL, name, length and SHA-256 a
// read must give. Several tests below walk this same list.
std::vector<Expected> ExpectedRows() { return test::ReadExpectedListing(kFixtures, "expected.tsv"); }

// The one entry that a file holds, read.
Resource ReadOnly(FolderSource& folder, const std::string& name) {
  // The file must classify as an entry holding exactly one resource. Otherwise the test fails and
  // an empty Resource comes back, so the caller's checks still run without indexing an empty list.
  const Classification c = Classify(folder, name);
  EXPECT_EQ(c.role, Role::Entry) << name;
  if (c.role != Role::Entry || c.entries.size() != 1) {
    ADD_FAILURE() << name << " is not one entry";
    return Resource{};
  }
  return ReadEntry(folder, c.entries[0]);
}

// Every fixture row is compared with what the reader gives.
TEST(BrowserCache, RealEntriesGiveTheResourcesTheServerSent) {
  const std::vector<Expected> rows = ExpectedRows();
  ASSERT_FALSE(rows.empty());
  for (const Expected& e : rows) {
    SCOPED_TRACE(e.folder + "/" + e.file);
    DiskFolder folder(kFixtures + "/" + e.folder);
    const Resource r = ReadOnly(folder, e.file);
    EXPECT_EQ(OutcomeName(r.outcome), e.outcome) << r.reason;
    EXPECT_EQ(r.url, e.url);
    // A result that is not complete must carry no content and must say why.
    if (e.outcome != "complete") {
      EXPECT_TRUE(r.content.empty());
      EXPECT_FALSE(r.reason.empty());
      continue;
    }
    EXPECT_EQ(r.name, e.name);
    EXPECT_EQ(r.content.size(), e.length);
    EXPECT_EQ(test::Sha256Hex(r.content), e.sha256);
    EXPECT_FALSE(r.mediaType.empty());
    // The media type is the bare type: parameters such as a charset are stripped, so no ';' is
    // left.
    EXPECT_EQ(r.mediaType.find(';'), std::string::npos);
  }
}

// HeldFileSource must give the same results as direct reads while touching the disk less.
// DiskFolder counts its reads, and the comparison rests on those counts.
TEST(BrowserCache, AHeldFileIsReadOnceAndGivesTheSameResults) {
  for (const Expected& e : ExpectedRows()) {
    SCOPED_TRACE(e.folder + "/" + e.file);
    DiskFolder plain(kFixtures + "/" + e.folder);
    const Resource direct = ReadOnly(plain, e.file);
    DiskFolder disk(kFixtures + "/" + e.folder);
    HeldFileSource held(disk);
    const Resource r = ReadOnly(held, e.file);
    EXPECT_EQ(r.outcome, direct.outcome);
    EXPECT_EQ(r.url, direct.url);
    EXPECT_EQ(r.name, direct.name);
    EXPECT_EQ(r.content, direct.content);
    // The entry file once, and the sparse file beside it when there is one.
    const bool sparse = direct.status == 206 && e.folder == "chromium";
    EXPECT_EQ(disk.reads, sparse ? 2 : 1);
    // Reading directly goes back to the file more than once, so holding the file has to save
    // reads.
    EXPECT_GT(plain.reads, disk.reads);
  }
  // A file larger than the held limit is read in pieces, as asked.
  DiskFolder disk(kChromium);
  // A held limit of 100 bytes, smaller than the icon entry, forces piecewise reads that must still
  // give a complete resource.
  HeldFileSource held(disk, 100);
  const Resource r = ReadOnly(held, "82b81cdcc73a10cd_0");
  EXPECT_EQ(r.outcome, Outcome::Complete);
  EXPECT_GT(disk.reads, 1);
}

// Header lookup ignores case: "content-encoding" finds the stored "Content-Encoding". The Chromium
// and Firefox copies of the same gzip JSON decode to identical content.
TEST(BrowserCache, HeadersAndMediaTypeOfARealEntry) {
  DiskFolder chromium(kChromium);
  const Resource c = ReadOnly(chromium, "b2c4308558c0f932_0");  // info.json, gzip
  EXPECT_EQ(c.status, 200);
  EXPECT_EQ(c.mediaType, "application/json");
  EXPECT_EQ(FindHeader(c, "content-encoding").value_or(""), "gzip");
  // The stored Content-Length is the encoded size. The decoded content is what the reader returns.
  EXPECT_EQ(FindHeader(c, "Content-Length").value_or(""), "1453");
  DiskFolder firefox(kFirefox);
  const Resource f = ReadOnly(firefox, "923C4CE1307A446632B13F4648B0F894813D6A9B");
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.mediaType, "application/json");
  EXPECT_EQ(FindHeader(f, "Content-Encoding").value_or(""), "gzip");
  EXPECT_EQ(f.content, c.content);
}

// Sparse data, simple-cache indexes and a code cache's index are recognized as belonging to a
// cache. They are never read as entries, so they list none.
TEST(BrowserCache, CompanionAndBookkeepingFilesAreNotExaminedAlone) {
  const struct {
    std::string folder, file;
  } cases[] = {
      {kChromium, "b8888b9a11ef6d99_s"},  // sparse data of a complete entry
      {kChromium, "d6e87d63f8fe370f_s"},  // sparse data with a hole
      {kChromium, "index"},               // the simple cache's index
      {kChromium + "/index-dir", "the-real-index"},
      {kFixtures + "/code-cache", "index"},
  };
  for (const auto& c : cases) {
    DiskFolder folder(c.folder);
    const Classification k = Classify(folder, c.file);
    EXPECT_EQ(k.role, Role::Companion) << c.file;
    EXPECT_TRUE(k.entries.empty());
  }
}

// Firefox's bookkeeping beside `entries/`: the eviction markers (names as a
// real profile left them) and the index, here written in its current layout
// with two records. Files that only look like them stay ordinary.
TEST(BrowserCache, FirefoxBookkeepingFilesAreCompanionsAndLookAlikesAreNot) {
  // Packs a word most-significant byte first, the order this index layout uses.
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // Builds an index from the version, a fixed word, the dirty word and another fixed word, then an
  // optional fifth word and one 41-byte record per entry. It ends with a final word. For example,
  // version 10 with two records is 16 + 82 + 4 = 102 bytes.
  auto index = [&](uint32_t version, uint32_t dirty, size_t records, bool wideHeader = false) {
    std::string b = be32(version) + be32(1765000000) + be32(dirty) + be32(52);
    // From version 12 on the header has a fifth word.
    if (wideHeader) b += be32(3);
    for (size_t i = 0; i < records; ++i)
      b += std::string(20, static_cast<char>(0x11 * (i + 1))) + std::string(21, '\0');
    return b + be32(0x12345678);
  };
  const struct {
    const char* scenario;
    std::string name, bytes;
    Role role;
  } cases[] = {
      {"an eviction marker", "ce_T151c2VyQ29udGV4dElkPTUs", "", Role::Companion},
      {"an eviction marker with padding", "ce_T151c2VyQ29udGV4dElkPTUsYSw=", "", Role::Companion},
      {"the index, clean", "index", index(0x0A, 0, 2), Role::Companion},
      {"the index, dirty and empty", "index", index(0x0A, 1, 0), Role::Companion},
      {"a marker name holding content", "ce_T151c2VyQ29udGV4dElkPTUs", "x", Role::Ordinary},
      {"a marker name with a character outside base64", "ce_abc.d", "", Role::Ordinary},
      {"the bare prefix", "ce_", "", Role::Ordinary},
      {"the index of version 12, with its 20-byte header", "index", index(0x0C, 0, 2, true),
       Role::Companion},
      {"the index of version 12, empty", "index", index(0x0C, 1, 0, true), Role::Companion},
      {"an index of version 12 with the older 16-byte header", "index", index(0x0C, 0, 2),
       Role::Ordinary},
      {"an index of version 10 with a 20-byte header", "index", index(0x0A, 0, 2, true), Role::Ordinary},
      {"an index of a later version", "index", index(0x0B, 0, 2), Role::Ordinary},
      {"an index of a version beyond the known ones", "index", index(0x0D, 0, 2, true), Role::Ordinary},
      {"an index with a dirty word that is no flag", "index", index(0x0A, 7, 2), Role::Ordinary},
      {"an index one byte short", "index", index(0x0A, 0, 2).substr(1), Role::Ordinary},
      {"the index layout under another name", "index2", index(0x0A, 0, 2), Role::Ordinary},
  };
  // Each case gets its own tree, so an "index" from one case never sits beside another case's
  // files.
  for (const auto& c : cases) {
    TempTree tree("qv-ff-book");
    tree.WriteFile(c.name, c.bytes);
    DiskFolder folder(tree.root());
    const Classification k = Classify(folder, c.name);
    EXPECT_EQ(k.role, c.role) << c.scenario;
    EXPECT_TRUE(k.entries.empty()) << c.scenario;
  }
}

// Files that are not entries, or that fail any structural check, must be ordinary and list no
// entries. A name that does not exist must be unreadable.
TEST(BrowserCache, OrdinaryFilesAreNotEntries) {
  TempTree tree("qv-cache");
  const std::string entry = test::Slurp(kChromium + "/82b81cdcc73a10cd_0");
  const std::string ffEntry = test::Slurp(kFirefox + "/0BF28E216E102413FA5F8708DAD23574102EA260");
  const test::SimpleParts parts = test::SplitSimple(entry);
  std::string wrongVersion = entry;
  // Byte 8 falls in the header word this scenario treats as the version.
  wrongVersion[8] = 6;
  std::string noTail = entry;
  // The final record is 24 bytes long, so this flips a bit in its magic.
  noTail[noTail.size() - 24] ^= 0x01;
  std::string ffBadVersion = test::FirefoxParts{}.data;
  {
    test::FirefoxParts p = test::SplitFirefox(ffEntry);
    // Changes the first byte of the Firefox header, which this scenario treats as the version, and
    // rebuilds the file.
    p.header[0] = 9;
    ffBadVersion = test::JoinFirefox(p);
  }
  std::string ffBadHash = ffEntry;
  ffBadHash[ffBadHash.size() - 20] ^= 0x01;  // inside the elements
  std::string ffNoNul = ffEntry;
  ffNoNul.back() = 'x';  // the trailer no longer names the data size
  const struct {
    const char* scenario;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"text", "just some text in a file\n"},
      {"a PNG", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'p')},
      {"the body of an entry alone", parts.body},
      {"a simple entry cut after its key", entry.substr(0, 24 + parts.key.size() + 10)},
      {"a simple entry of an unknown version", wrongVersion},
      {"a simple entry without its last record", noTail},
      {"a Firefox entry of an unknown version", ffBadVersion},
      {"a Firefox entry whose trailer points elsewhere", ffNoNul},
      {"a Firefox entry whose metadata fails its hash", ffBadHash},
      {"eight zero bytes", std::string(8, '\0')},
      {"a trailer alone", std::string("\0\0\0\4\0\0\0\0", 8)},
  };
  for (const auto& c : cases) {
    // The same name "f" is overwritten for each case.
    tree.WriteFile("f", c.bytes);
    DiskFolder folder(tree.root());
    const Classification k = Classify(folder, "f");
    EXPECT_EQ(k.role, Role::Ordinary) << c.scenario;
    EXPECT_TRUE(k.entries.empty()) << c.scenario;
  }
  DiskFolder folder(tree.root());
  EXPECT_EQ(Classify(folder, "missing").role, Role::Unreadable);
}

// ----- Chromium, changed copies -----

struct ChromiumEdit {
  // The scenario name, the fixture it starts from, and the edit applied to the split parts.
  // Outcome is the result the read must give.
  const char* scenario;
  std::string source;  // fixture file
  std::function<void(test::SimpleParts&)> edit;
  Outcome outcome;
  // When true, the joined file gets CRCs recomputed for the edited bytes. When false, it keeps the
  // real file's CRCs, which then no longer match.
  bool freshCrcs = true;
  bool sameBody = true;  // a complete result still holds the real body
};

// Chromium's stored header block, in which lines are separated by NUL bytes, as the separator
// passed below shows.
std::string RawHeaders(const test::SimpleParts& p) { return test::PickleHeaders(p.stream0); }
void SetRawHeaders(test::SimpleParts& p, const std::string& raw) {
  p.stream0 = test::WithPickleHeaders(p.stream0, raw);
}
void SetHeader(test::SimpleParts& p, const std::string& name, const std::string& value) {
  // Replaces the named header, or adds it, using NUL as the line separator.
  SetRawHeaders(p, test::SetHeader(RawHeaders(p), std::string(1, '\0'), name, value));
}

// windowBits follows zlib's convention: 15 gives zlib-wrapped deflate, -15 raw deflate, and 15 +
// 16 a gzip wrapper. The buffer is at least deflateBound, so a single Z_FINISH call completes the
// stream.
std::string ZlibCompress(const std::string& in, int windowBits) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Quality 9, a 2^22 window, text mode. n starts as the buffer's capacity, comes back as the
// compressed size, and then trims the string.
std::string BrotliCompress(const std::string& in) {
  size_t n = BrotliEncoderMaxCompressedSize(in.size()) + 16;
  std::string out(n, '\0');
  BrotliEncoderCompress(9, 22, BROTLI_MODE_TEXT, in.size(), reinterpret_cast<const uint8_t*>(in.data()),
                        &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// A plain body sent again under a coding: what a server that used it would
// have made Chromium store.
std::function<void(test::SimpleParts&)> Recode(const std::string& coding,
                                               std::function<std::string(const std::string&)> encode) {
  // Content-Length is reset to the encoded size, so that the length check passes and only decoding
  // is tested.
  return [coding, encode](test::SimpleParts& p) {
    p.body = encode(p.body);
    SetHeader(p, "Content-Encoding", coding);
    SetHeader(p, "Content-Length", std::to_string(p.body.size()));
  };
}

// Each case edits one aspect of a real entry, writes it under a fresh name, and checks the
// outcome. Complete copies of the unchanged SVG body must still hash and name as the real icon.
TEST(BrowserCache, ChangedChromiumEntries) {
  const std::string svg = "82b81cdcc73a10cd_0";   // icon.svg, plain
  const std::string json = "b2c4308558c0f932_0";  // info.json, gzip
  const ChromiumEdit cases[] = {
      {"unchanged copy", svg, [](auto&) {}, Outcome::Complete},
      {"truncated flag", svg,
       [](auto& p) {
         p.stream0 = test::WithPickleFlags(p.stream0, test::PickleFlags(p.stream0) | (1u << 12));
       },
       Outcome::Incomplete},
      {"body shorter than its Content-Length", svg, [](auto& p) { p.body.resize(p.body.size() - 10); },
       Outcome::Incomplete},
      {"no Content-Length, shorter body", svg,
       [](auto& p) {
         // Without a Content-Length there is nothing to miss, so the shortened body is complete.
         // It is no longer the real body, though, so sameBody is false.
         p.body.resize(p.body.size() - 10);
         SetRawHeaders(p, test::RemoveHeader(RawHeaders(p), std::string(1, '\0'), "Content-Length"));
       },
       Outcome::Complete, true, false},
      {"body longer than its Content-Length", svg, [](auto& p) { p.body += "trailing"; },
       Outcome::Corrupt},
      {"body fails its CRC", svg, [](auto& p) { p.body[5] ^= 0x20; }, Outcome::Corrupt, false},
      {"headers fail their CRC", svg, [](auto& p) { p.stream0[p.stream0.size() / 2] ^= 0x20; },
       Outcome::Corrupt, false},
      {"CRC not flagged, not checked", svg,
       [](auto& p) {
         p.body[5] ^= 0x20;
         // Clearing bit 0 of the stream-1 record's flags leaves its CRC unchecked, so the wrong
         // body passes as complete.
         p.eof1Flags &= ~1u;
       },
       Outcome::Complete, false, false},
      {"unknown encoding", svg, [](auto& p) { SetHeader(p, "Content-Encoding", "compress"); },
       Outcome::Undecodable},
      {"corrupt gzip", json, [](auto& p) { p.body[p.body.size() / 2] ^= 0x55; }, Outcome::Undecodable},
      {"gzip body cut, length fixed", json,
       [](auto& p) {
         // Halving the body and fixing the length means the length check passes. The gzip stream
         // then ends early, so decoding fails.
         p.body.resize(p.body.size() / 2);
         SetHeader(p, "Content-Length", std::to_string(p.body.size()));
       },
       Outcome::Undecodable},
      {"POST response", svg, [](auto& p) { p.key.replace(0, 4, "1/7/"); }, Outcome::NotAResource},
      {"not an http URL", svg,
       [](auto& p) { p.key = "1/0/_dk_http://127.0.0.1 http://127.0.0.1 ftp://127.0.0.1/x.svg"; },
       Outcome::NotAResource},
      {"key without a network isolation key", svg,
       [](auto& p) { p.key = "1/0/http://127.0.0.1:37167/img/icon.svg"; }, Outcome::Complete},
      {"204", svg,
       [](auto& p) {
         // Swaps in a new status line and keeps everything from the first NUL onward, which is the
         // rest of the headers.
         SetRawHeaders(p, "HTTP/1.1 204 No Content" + RawHeaders(p).substr(RawHeaders(p).find('\0')));
       },
       Outcome::NotAResource},
      {"304", svg,
       [](auto& p) {
         SetRawHeaders(p, "HTTP/1.1 304 Not Modified" + RawHeaders(p).substr(RawHeaders(p).find('\0')));
       },
       Outcome::NotAResource},
      {"404 page", svg,
       [](auto& p) {
         SetRawHeaders(p, "HTTP/1.1 404 Not Found" + RawHeaders(p).substr(RawHeaders(p).find('\0')));
       },
       Outcome::NotAResource},
      {"deflate, zlib form", svg,
       Recode("deflate", [](const std::string& b) { return ZlibCompress(b, 15); }), Outcome::Complete},
      {"deflate, raw form", svg,
       Recode("deflate", [](const std::string& b) { return ZlibCompress(b, -15); }), Outcome::Complete},
      {"br", svg, Recode("br", BrotliCompress), Outcome::Complete},
      {"br, then gzip", svg,
       Recode("br, gzip", [](const std::string& b) { return ZlibCompress(BrotliCompress(b), 15 + 16); }),
       Outcome::Complete},
      {"stream 0 is no response info", svg, [](auto& p) { p.stream0 = std::string(40, 'z'); },
       Outcome::NotAResource},
  };
  const std::string svgSha = "bf32d77142afb0766dd350a901b42fb90dade3321f55b5fb235d5a909fd12fe7";
  for (const ChromiumEdit& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempTree tree("qv-cache");
    const std::string original = test::Slurp(kChromium + "/" + c.source);
    test::SimpleParts p = test::SplitSimple(original);
    // The parts before the edit give the real file's layout, which the CRC offsets below need.
    const test::SimpleParts before = p;
    c.edit(p);
    std::string bytes;
    if (c.freshCrcs) {
      bytes = test::JoinSimple(p);
    } else {
      // The CRCs of the real file stay, now wrong for the changed bytes.
      const size_t eof1 = 24 + before.key.size() + before.body.size();
      auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(original[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(original[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(original[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(original[at + 3])) << 24;
      };
      // The stream-1 record's CRC sits 12 bytes into its record. The stream-0 record is the file's
      // last 24 bytes, so its CRC is 12 bytes from the end.
      bytes = test::JoinSimpleWithCrcs(p, le32(eof1 + 12), le32(original.size() - 12));
    }
    // A fixed entry-style name, so that the name never decides the result.
    tree.WriteFile("0123456789abcdef_0", bytes);
    DiskFolder folder(tree.root());
    const Resource r = ReadOnly(folder, "0123456789abcdef_0");
    EXPECT_EQ(OutcomeName(r.outcome), OutcomeName(c.outcome)) << r.reason;
    if (r.outcome == Outcome::Complete && c.source == svg && c.sameBody) {
      EXPECT_EQ(test::Sha256Hex(r.content), svgSha);
      EXPECT_EQ(r.name, "icon.svg");
    }
    if (r.outcome != Outcome::Complete) {
      EXPECT_TRUE(r.content.empty());
    }
  }
}

// Reads a little-endian word at the given offset.
uint32_t Le32At(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}
// Appends a word in little-endian order.
void PutLe32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Simple-cache files in forms beyond the current entry file: an older response info, a doomed
// name, a stream-2 file and a misplaced record.
TEST(BrowserCache, OtherFormsOfSimpleCacheFiles) {
  const std::string svgSha = "bf32d77142afb0766dd350a901b42fb90dade3321f55b5fb235d5a909fd12fe7";
  const std::string real = test::Slurp(kChromium + "/82b81cdcc73a10cd_0");
  test::SimpleParts p = test::SplitSimple(real);
  TempTree tree("qv-cache");

  // The older response info of Qt WebEngine's Chromium: no extra flags and
  // no third time stamp.
  {
    const std::string& s0 = p.stream0;
    const uint32_t flags = Le32At(s0, 4);
    // The top flag bit announces the extra-flags word that the older form lacks.
    ASSERT_TRUE(flags & 0x80000000u);
    const uint32_t extra = Le32At(s0, 8);
    // The headers start after the 16 bytes at offset 12, plus 8 more when extra flag 4 adds the
    // third time stamp. That gives 36 with the stamp and 28 without.
    const size_t headersAt = 12 + 16 + ((extra & 4) ? 8 : 0);
    std::string old;
    PutLe32(old, 0);
    PutLe32(old, flags & ~0x80000000u);
    old += s0.substr(12, 16);
    old += s0.substr(headersAt);
    const uint32_t payload = static_cast<uint32_t>(old.size() - 4);
    // The leading word is the payload length, meaning everything after that word. It is patched in
    // once the size is known.
    for (int i = 0; i < 4; ++i) old[i] = static_cast<char>((payload >> (8 * i)) & 0xFF);
    test::SimpleParts q = p;
    q.stream0 = old;
    // A key without a network isolation key, which goes with this older form.
    q.key = "1/0/http://127.0.0.1:37167/img/icon.svg";
    tree.WriteFile("aaaaaaaaaaaaaaaa_0", test::JoinSimple(q));
    DiskFolder folder(tree.root());
    const Resource r = ReadOnly(folder, "aaaaaaaaaaaaaaaa_0");
    EXPECT_EQ(r.outcome, Outcome::Complete) << r.reason;
    EXPECT_EQ(test::Sha256Hex(r.content), svgSha);
    EXPECT_EQ(r.url, "http://127.0.0.1:37167/img/icon.svg");
  }
  // A doomed entry keeps its content and is read by content, whatever its
  // name.
  {
    tree.WriteFile("todelete_82b81cdcc73a10cd_0_1", real);
    DiskFolder folder(tree.root());
    const Resource r = ReadOnly(folder, "todelete_82b81cdcc73a10cd_0_1");
    EXPECT_EQ(r.outcome, Outcome::Complete);
    EXPECT_EQ(r.name, "icon.svg");
  }
  // The `_1` file of stream 2: the header and key, one stream, one record.
  {
    // The header and key come from the real file. The data is followed by one 24-byte record: the
    // magic, flags 1 (CRC present), the CRC, the size and a zero word.
    std::string f = real.substr(0, 24 + p.key.size());
    const std::string data = "stream two data";
    f += data;
    f += real.substr(real.size() - 24, 8);  // the record magic
    PutLe32(f, 1);
    PutLe32(f, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                           static_cast<uInt>(data.size()))));
    PutLe32(f, static_cast<uint32_t>(data.size()));
    PutLe32(f, 0);
    tree.WriteFile("82b81cdcc73a10cd_1", f);
    DiskFolder folder(tree.root());
    EXPECT_EQ(Classify(folder, "82b81cdcc73a10cd_1").role, Role::Companion);
  }
  // An entry whose stream 1 record is not where the lengths put it.
  {
    std::string f = real;
    const size_t eof1 = 24 + p.key.size() + p.body.size();
    // Flips the first byte of the stream-1 record's magic, so that the record is not found where
    // the lengths put it.
    f[eof1] ^= 0x01;
    tree.WriteFile("bbbbbbbbbbbbbbbb_0", f);
    DiskFolder folder(tree.root());
    const Resource r = ReadOnly(folder, "bbbbbbbbbbbbbbbb_0");
    EXPECT_EQ(r.outcome, Outcome::Corrupt);
  }
}

// A partial MP3 entry whose content lives in range records in its "_s" file. Rebuilt variants
// check assembly, gaps, damage and a mismatched key.
TEST(BrowserCache, ChromiumSparseEntries) {
  const std::string mp3 = "b8888b9a11ef6d99";
  const std::string mp3Sha = "4f43b716fe76a14ab68ca600438fc911d07cb5ea06ba59bd2b50d6b17256d658";
  const std::string entry = test::Slurp(kChromium + "/" + mp3 + "_0");
  const std::string sparse = test::Slurp(kChromium + "/" + mp3 + "_s");
  const test::SimpleParts parts = test::SplitSimple(entry);
  // The sparse file repeats the entry's header and key, and its range records start at this
  // offset.
  const size_t records = 24 + parts.key.size();
  // The real file holds its data in records after the key; split the first
  // record in two and the whole is still there.
  auto le64 = [&](const std::string& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  // The first range must start at 0, or the split below would misplace the bytes.
  ASSERT_EQ(le64(sparse, records + 8), 0u);
  const uint64_t firstLength = le64(sparse, records + 16);
  // Builds a range record: the record magic, a 64-bit offset, a 64-bit length, the CRC and a zero
  // word (a 32-byte header), followed by the data.
  auto record = [&](uint64_t offset, const std::string& data) {
    std::string r = sparse.substr(records, 8);  // the record magic
    for (int i = 0; i < 8; ++i) r.push_back(static_cast<char>((offset >> (8 * i)) & 0xFF));
    const uint64_t n = data.size();
    for (int i = 0; i < 8; ++i) r.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    r.append(4, '\0');
    return r + data;
  };
  const std::string data = sparse.substr(records + 32, firstLength);
  const std::string rest = sparse.substr(records + 32 + firstLength);
  const std::string head = sparse.substr(0, records);
  std::string badCrc = sparse;
  // Byte 100 of the first range's data, past its 32-byte record header.
  badCrc[records + 32 + 100] ^= 0x01;

  const struct {
    const char* scenario;
    std::string sparse;  // empty: no `_s` file
    Outcome outcome;
  } cases[] = {
      {"real sparse file", sparse, Outcome::Complete},
      {"ranges split and given out of order",
       head + record(1000, data.substr(1000)) + record(0, data.substr(0, 1000)) + rest,
       Outcome::Complete},
      {"overlapping ranges",
       head + record(0, data.substr(0, 1500)) + record(1000, data.substr(1000)) + rest,
       Outcome::Complete},
      {"a range missing in the middle",
       head + record(0, data.substr(0, 1000)) + record(2000, data.substr(2000)) + rest,
       Outcome::Incomplete},
      {"the last bytes missing", head + record(0, data.substr(0, data.size() - 1)) + rest,
       Outcome::Incomplete},
      {"a range fails its CRC", badCrc, Outcome::Corrupt},
      {"a record cut short", sparse.substr(0, sparse.size() - 5), Outcome::Corrupt},
      {"no sparse file", "", Outcome::Incomplete},
      {"sparse file of another key", std::string(sparse).replace(24 + 4, 1, "X"), Outcome::Corrupt},
  };
  // The cases that split at 1000 and 2000 assume the first range is longer than 2000 bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempTree tree("qv-cache");
    tree.WriteFile(mp3 + "_0", entry);
    if (!c.sparse.empty()) tree.WriteFile(mp3 + "_s", c.sparse);
    DiskFolder folder(tree.root());
    const Resource r = ReadOnly(folder, mp3 + "_0");
    EXPECT_EQ(OutcomeName(r.outcome), OutcomeName(c.outcome)) << r.reason;
    if (c.outcome == Outcome::Complete) {
      EXPECT_EQ(test::Sha256Hex(r.content), mp3Sha);
      EXPECT_EQ(r.name, "sound.mp3");
    }
    if (!c.sparse.empty()) {
      // Any "_s" file present must count as a companion, even a damaged one.
      EXPECT_EQ(Classify(folder, mp3 + "_s").role, Role::Companion);
    }
  }
}

// Classify only records where an entry is. ReadEntry goes back to the file, so deleting it in
// between gives unreadable rather than stale content.
TEST(BrowserCache, AnEntryFileGoneBeforeItIsReadIsUnreadable) {
  TempTree tree("qv-cache");
  tree.WriteFile("82b81cdcc73a10cd_0", test::Slurp(kChromium + "/82b81cdcc73a10cd_0"));
  tree.WriteFile("0BF28E216E102413FA5F8708DAD23574102EA260",
                 test::Slurp(kFirefox + "/0BF28E216E102413FA5F8708DAD23574102EA260"));
  DiskFolder folder(tree.root());
  const Classification a = Classify(folder, "82b81cdcc73a10cd_0");
  const Classification b = Classify(folder, "0BF28E216E102413FA5F8708DAD23574102EA260");
  ASSERT_EQ(a.entries.size(), 1u);
  ASSERT_EQ(b.entries.size(), 1u);
  ASSERT_TRUE(test::RemoveTree(tree.Path("82b81cdcc73a10cd_0")));
  ASSERT_TRUE(test::RemoveTree(tree.Path("0BF28E216E102413FA5F8708DAD23574102EA260")));
  EXPECT_EQ(ReadEntry(folder, a.entries[0]).outcome, Outcome::Unreadable);
  EXPECT_EQ(ReadEntry(folder, b.entries[0]).outcome, Outcome::Unreadable);
}

// ----- Firefox, changed copies -----

TEST(BrowserCache, ChangedFirefoxEntries) {
  const std::string svg = "0BF28E216E102413FA5F8708DAD23574102EA260";
  const std::string script = "259CC5CFB41CC097B0C25966084E9C8C916C28A2";  // brotli.js with alt-data
  const std::string svgSha = "bf32d77142afb0766dd350a901b42fb90dade3321f55b5fb235d5a909fd12fe7";
  using Parts = test::FirefoxParts;
  // Gives a reference to the response-head element, so an edit rewrites the headers in place.
  auto headers = [](Parts& p) -> std::string& { return *test::Element(p, "response-head"); };
  const struct {
    const char* scenario;
    std::string source;
    std::function<void(Parts&)> edit;
    Outcome outcome;
    // When false, the real file's chunk hashes are put back after joining, so they no longer match
    // the edited data.
    bool rehash = true;
  } cases[] = {
      {"unchanged copy", svg, [](Parts&) {}, Outcome::Complete},
      {"older one-word trailer", svg, [](Parts& p) { p.twoWordTrailer = false; }, Outcome::Complete},
      {"encrypted", svg, [](Parts& p) { p.encrypted = true; }, Outcome::Encrypted},
      {"body shorter than its Content-Length", svg, [](Parts& p) { p.data.resize(p.data.size() - 9); },
       Outcome::Incomplete},
      {"data fails its chunk hash", svg, [](Parts& p) { p.data[3] ^= 0x10; }, Outcome::Corrupt, false},
      {"POST response", svg, [](Parts& p) { p.key = "~1763," + p.key; }, Outcome::NotAResource},
      {"anonymous and private tags", svg, [](Parts& p) { p.key = "a,p," + p.key; }, Outcome::Complete},
      {"no response-head", svg,
       [](Parts& p) {
         std::erase_if(p.elements, [](const auto& e) { return e.first == "response-head"; });
       },
       Outcome::NotAResource},
      {"unknown encoding", svg,
       [&](Parts& p) { headers(p) = test::SetHeader(headers(p), "\r\n", "Content-Encoding", "x-foo"); },
       Outcome::Undecodable},
      {"corrupt gzip", script, [](Parts& p) { p.data[200] ^= 0x55; }, Outcome::Undecodable},
      {"alt-data offset past the data", script,
       [](Parts& p) { *test::Element(p, "alt-data") = "1;999999999,javascript/x"; }, Outcome::Corrupt},
      {"alt-data removed: the bytecode stays in the body", script,
       [](Parts& p) { std::erase_if(p.elements, [](const auto& e) { return e.first == "alt-data"; }); },
       Outcome::Corrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const std::string original = test::Slurp(kFirefox + "/" + c.source);
    Parts p = test::SplitFirefox(original);
    c.edit(p);
    std::string bytes = test::JoinFirefox(p);
    if (!c.rehash) {
      // The real file's hashes stay, now wrong for the changed bytes.
      const Parts unchanged = test::SplitFirefox(original);
      const std::string rebuilt = test::JoinFirefox(unchanged);
      // The swap below is valid only if splitting and joining give the same bytes and the edit
      // kept the size.
      ASSERT_EQ(rebuilt, original);
      ASSERT_EQ(bytes.size(), original.size());
      const size_t d = p.data.size();
      // After the data comes a 4-byte word and 2 bytes for each 262144-byte chunk, rounded up. For
      // example, 1000 bytes of data make 1 chunk and 6 bytes.
      const size_t hashes = 4 + 2 * ((d + 262143) / 262144);
      bytes.replace(d, hashes, original.substr(d, hashes));
    }
    TempTree tree("qv-cache");
    tree.WriteFile(c.source, bytes);
    DiskFolder folder(tree.root());
    const Resource r = ReadOnly(folder, c.source);
    EXPECT_EQ(OutcomeName(r.outcome), OutcomeName(c.outcome)) << r.reason;
    if (r.outcome == Outcome::Complete && c.source == svg) {
      EXPECT_EQ(test::Sha256Hex(r.content), svgSha);
      EXPECT_EQ(r.name, "icon.svg");
    }
  }
}

// Every fixture is split and joined again by the format-specific tools.
TEST(BrowserCache, TheFixtureToolsRebuildRealFilesExactly) {
  // The changed copies above rest on this: taken apart and put together
  // unchanged, a real file is byte for byte the same.
  for (const Expected& e : ExpectedRows()) {
    const std::string bytes = test::Slurp(kFixtures + "/" + e.folder + "/" + e.file);
    if (e.folder == "firefox") {
      EXPECT_EQ(test::JoinFirefox(test::SplitFirefox(bytes)), bytes) << e.file;
    } else {
      EXPECT_EQ(test::JoinSimple(test::SplitSimple(bytes)), bytes) << e.file;
    }
  }
}

TEST(BrowserCache, KeyForms) {
  // Starts as true, so the next check shows that the call clears it for a GET.
  bool post = true;
  EXPECT_EQ(ChromiumKeyUrl(
                "1/0/_dk_http://127.0.0.1 http://127.0.0.1 http://127.0.0.1:44439/img/logo.png", &post),
            "http://127.0.0.1:44439/img/logo.png");
  EXPECT_FALSE(post);
  // With a network isolation key, the URL is the last space-separated field after the "_dk_"
  // prefix.
  EXPECT_EQ(ChromiumKeyUrl("1/0/_dk_s_cn_ http://a.test http://b.test https://c.test/x", &post),
            "https://c.test/x");
  EXPECT_EQ(ChromiumKeyUrl("1/0/http://127.0.0.1:37167/img/logo.png", &post),
            "http://127.0.0.1:37167/img/logo.png");
  EXPECT_EQ(ChromiumKeyUrl("1/42/http://h/form", &post), "http://h/form");
  EXPECT_TRUE(post);
  // Keys that do not start with "1/", a number and "/" give an empty URL.
  EXPECT_EQ(ChromiumKeyUrl("no slashes", &post), "");
  EXPECT_EQ(ChromiumKeyUrl("x/0/http://h/", &post), "");
  EXPECT_EQ(
      FirefoxKeyUrl("O^partitionKey=%28http%2C127.0.0.1%29,:http://127.0.0.1:44439/img/logo.png", &post),
      "http://127.0.0.1:44439/img/logo.png");
  EXPECT_FALSE(post);
  EXPECT_EQ(FirefoxKeyUrl(":about:home", &post), "about:home");
  // Tags before ",:" may contain doubled commas, and the URL still comes out after the tag list.
  EXPECT_EQ(FirefoxKeyUrl("O^a=1,,2,a,:http://h/x", &post), "http://h/x");
  EXPECT_EQ(FirefoxKeyUrl("a,~1234,:http://h/post", &post), "http://h/post");
  EXPECT_TRUE(post);
  // With no ",:" ending the tags, no URL is found.
  EXPECT_EQ(FirefoxKeyUrl("Ono end", &post), "");
}

}  // namespace
}  // namespace qv::cache
