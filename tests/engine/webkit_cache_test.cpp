// The readers of WebKit's network cache and Cache Storage on the records
// that WebKitGTK wrote (the fixtures), and on copies of them changed in one
// respect each, in a temporary copy of the store.

#include <gtest/gtest.h>
#include <nettle/sha1.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cache/browser_cache.h"
#include "engine/cache/sha1.h"
#include "engine/cache/webkit_record.h"
#include "tests/engine/cache_disk_folder.h"
#include "tests/engine/cache_expected.h"
#include "tests/engine/cache_fixture_tools.h"
#include "tests/engine/webkit_record_tools.h"
#include "tests/support/temp_tree.h"

namespace qv::cache {
namespace {

using test::OutcomeName;

namespace sfs = std::filesystem;
using test::DiskFolder;
using test::Slurp;
using test::TempTree;
using test::WebKitRecordParts;

// The fixture root; every folder named below is relative to it and joined with "/".
const std::string kFixtures = QV_CACHE_FIXTURES;
// The network cache's version folder; its "salt" file is the one that rewritten network-cache
// records are hashed with (Salt(kHttp)).
const std::string kHttp = "webkit-http/WebKitCache/Version 17";
// The folder of Resource records; every edit in ChangedRecordsOfTheNetworkCache is made here.
const std::string kResources = kHttp + "/Records/955CCDE64F5382314ABE5CCB2AE72F3DE382691A/Resource";
const std::string kOrigin = "webkit-cachestorage/CacheStorage/A546FA7E3B098625FEB68590BDA017D302B49ECE";
// kStatic and kDynamic are two caches under one "Version 16" store, and that store's salt serves
// both.
const std::string kStatic =
    kOrigin +
    "/Version 16/Records/565D00EC926843C86EDBA0ABF3055854039A4605/f192fcba-6b23-4325-ba88-359ec7e44027";
const std::string kDynamic =
    kOrigin +
    "/Version 16/Records/565D00EC926843C86EDBA0ABF3055854039A4605/e5a24b9b-1d49-47a0-8421-128cb183c13c";

// Records of the fixtures, by what they hold.
const std::string kIconSvg = "5E4FB66035F5534540D7834F9B1730BE9754C018";     // inline
// "-blob" marks a record whose body is in a separate file named record + "-blob"; "gzip named"
// marks headers that name gzip although the stored body is decoded.
const std::string kInfoJson = "E94DE3405D142FFA5A8E89D11FA59B9F4EDD9367";    // -blob, gzip named
const std::string kCopyOne = "6425407F79FAC17E9565B821AA9EEB7C76FB7CD7";     // -blob shared
const std::string kRangeBin = "E4949C87DD07EA00FE692BE51F06697023266DB0";    // 206, bytes=0-65535
const std::string kRedirect = "82DF47B776A1CD3DFE6F1C8EBAD9010B0BEA2BC8";    // 301
const std::string kCrossPng = "3991ED0C623FA7DB0DD7286060E8F7B1687424CE";    // opaque, inline
const std::string kWorkerTxt = "6CD558A1927D45B190E262AAABBB0E1567B0D6E8";   // new Response()
const std::string kStaticInfo = "38DE1B2AD231E66D1C6905BC86D832D4386AAEEA";  // -blob, gzip named

using Expected = test::ExpectedEntry;

// One row per fixture record: folder, file, expected outcome, url, name, length and SHA-256 of the
// content.
std::vector<Expected> ExpectedRows() {
  return test::ReadExpectedListing(kFixtures, "webkit-expected.tsv");
}

// Requires exactly one entry. On any other result it adds a gtest failure and returns a default
// Resource, so the caller fails on its field checks instead of indexing an empty list.
Resource ReadOnly(FolderSource& folder, const std::string& name) {
  const Classification c = Classify(folder, name);
  EXPECT_EQ(c.role, Role::Entry) << name;
  if (c.role != Role::Entry || c.entries.size() != 1) {
    ADD_FAILURE() << name << " is not one entry";
    return Resource{};
  }
  return ReadEntry(folder, c.entries[0]);
}

// Lower-case hex, high nibble first: byte 0xA9 gives "a9". This matches the form of the reference
// digests.
std::string Hex(const Sha1::Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

TEST(WebKitCache, Sha1GivesTheStandardsDigestsWhateverThePieces) {
  struct Case {
    std::string input, digest;
  };
  // Fixed reference digests, from the empty input up to a million 'a's that span many 64-byte
  // blocks.
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // On failure the input size is printed, not the input, which can be a million bytes.
  for (const Case& c : cases) EXPECT_EQ(Hex(Sha1::Of(c.input)), c.digest) << c.input.size();
  // Lengths about the block and padding boundaries, added in uneven pieces.
  std::string bytes;
  // Fixed, varying bytes; the value wraps modulo 256 when cast to char.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7 + 3);
  // 55/56/57 straddle the last length at which the 0x80 pad and the 8-byte length still fit one
  // block (55+1+8 = 64). 63/64/65 and 119/120/128 sit at the one- and two-block edges.
  for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
    const std::string s = bytes.substr(0, n);
    Sha1 h;
    // 13-byte pieces never line up with 64-byte blocks, so Add must carry partial blocks across
    // calls. For example, n = 64 is fed as 13, 13, 13, 13, 12.
    for (size_t at = 0; at < n; at += 13) h.Add(std::string_view(s).substr(at, 13));
    // nettle's SHA-1 over the whole string serves as the reference.
    sha1_ctx ref;
    sha1_init(&ref);
    sha1_update(&ref, s.size(), reinterpret_cast<const uint8_t*>(s.data()));
    Sha1::Digest want;
    sha1_digest(&ref, want.size(), want.data());
    EXPECT_EQ(h.Finish(), want) << n;
  }
}

TEST(WebKitCache, RealRecordsGiveTheResourcesTheServerSent) {
  const std::vector<Expected> rows = ExpectedRows();
  ASSERT_EQ(rows.size(), 15u);
  for (const Expected& e : rows) {
    SCOPED_TRACE(e.folder + "/" + e.file);
    // Each fixture is read twice, straight from the DiskFolder and through a HeldFileSource
    // wrapped around it, and both reads must match the same row.
    for (bool held : {false, true}) {
      DiskFolder disk(kFixtures + "/" + e.folder);
      HeldFileSource heldSource(disk);
      FolderSource& folder = held ? static_cast<FolderSource&>(heldSource) : disk;
      const Resource r = ReadOnly(folder, e.file);
      EXPECT_EQ(OutcomeName(r.outcome), e.outcome) << r.reason;
      EXPECT_EQ(r.url, e.url);
      // For a row that is not complete, only the outcome, the url, empty content and a non-empty
      // reason are checked.
      if (e.outcome != "complete") {
        EXPECT_TRUE(r.content.empty());
        EXPECT_FALSE(r.reason.empty());
        continue;
      }
      EXPECT_EQ(r.name, e.name);
      EXPECT_EQ(r.content.size(), e.length);
      EXPECT_EQ(test::Sha256Hex(r.content), e.sha256);
      EXPECT_FALSE(r.mediaType.empty());
      // The media type holds no ';', so no parameter such as a charset is carried in it.
      EXPECT_EQ(r.mediaType.find(';'), std::string::npos);
    }
  }
}

// The trap of both stores: the headers still name the coding that the
// browser undid before it stored the body.
TEST(WebKitCache, BodiesStoredDecodedUnderACodingHeaderAreTakenAsStored) {
  struct Case {
    std::string folder, file, coding;
    // The size of the "-blob" file on disk. The content must equal that file byte for byte, so the
    // reader must not gunzip it despite Content-Encoding.
    size_t storedLength;
  };
  const Case cases[] = {{kResources, kInfoJson, "gzip", 9692},
                        {kStatic, kStaticInfo, "gzip", 9692},
                        {kDynamic, "49B5EE844130D99643640E6CE3136D30245C0C16", "gzip", 20606}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    DiskFolder folder(kFixtures + "/" + c.folder);
    const Resource r = ReadOnly(folder, c.file);
    ASSERT_EQ(r.outcome, Outcome::Complete) << r.reason;
    EXPECT_EQ(FindHeader(r, "Content-Encoding"), std::optional<std::string>(c.coding));
    EXPECT_EQ(sfs::file_size(kFixtures + "/" + c.folder + "/" + c.file + "-blob"), c.storedLength);
    EXPECT_EQ(r.content, Slurp(kFixtures + "/" + c.folder + "/" + c.file + "-blob"));
  }
}

// Bookkeeping files of both stores and "-blob" body files must be Companion and yield no entries.
TEST(WebKitCache, CompanionAndBookkeepingFilesAreNotExaminedAlone) {
  const struct {
    std::string folder, file;
  } cases[] = {
      {kHttp, "salt"},
      {kResources, kInfoJson + "-blob"},
      {kResources, kCopyOne + "-blob"},
      {kHttp + "/Blobs", "636E60DCD56CD271CBA260D5A4005EC2922CCF8A"},
      {kHttp + "/Blobs", "645726008144F8FDA7A873CA9F5CE5B2D51F40CB"},
      {kHttp + "/Blobs", "EF338E5B20646422710C09CB5C64D44041F1B3A1"},
      {"webkit-cachestorage/CacheStorage", "salt"},
      {kOrigin, "salt"},
      {kOrigin, "origin"},
      {kOrigin, "cacheslist"},
      {kOrigin, "estimatedsize"},
      {kOrigin + "/Version 16", "salt"},
      {kStatic, kStaticInfo + "-blob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + "/" + c.file);
    DiskFolder folder(kFixtures + "/" + c.folder);
    const Classification got = Classify(folder, c.file);
    EXPECT_EQ(got.role, Role::Companion);
    EXPECT_TRUE(got.entries.empty());
  }
}

// Files that look like a store's, in a folder that is no store's: nothing
// of them is taken for an entry or passed over as a companion.
TEST(WebKitCache, LookAlikesInOrdinaryFoldersAreOrdinary) {
  // Real store bytes, placed below into a folder that belongs to no store.
  const std::string record = Slurp(kFixtures + "/" + kResources + "/" + kIconSvg);
  const std::string blob = Slurp(kFixtures + "/" + kResources + "/" + kInfoJson + "-blob");
  const struct {
    const char* scenario;
    std::string name, bytes;
  } cases[] = {
      {"a file named salt", "salt", "12345678"},
      {"a record's name over other bytes", kIconSvg, "not a record at all, nor near it"},
      {"a record cut inside its metadata", kIconSvg, record.substr(0, 60)},
      {"a body file without its record", kInfoJson + "-blob", blob},
      {"a blob without its store", "636E60DCD56CD271CBA260D5A4005EC2922CCF8A", blob},
      {"an origin file without a salt", "origin", Slurp(kFixtures + "/" + kOrigin + "/origin")},
      {"a caches list without a salt", "cacheslist", Slurp(kFixtures + "/" + kOrigin + "/cacheslist")},
      {"a size without a salt", "estimatedsize", "158386"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    // A fresh temp tree per case, so one scenario's file never affects another's classification.
    TempTree tree("qv-webkit");
    tree.MakeDir("a/b/c/plain");
    tree.WriteFile("a/b/c/plain/" + c.name, c.bytes);
    DiskFolder folder(tree.Path("a/b/c/plain"));
    EXPECT_EQ(Classify(folder, c.name).role, Role::Ordinary);
  }
}

// A record away from its store is known by its checksum; without the salt
// its hashes cannot be checked, and it is a failed entry.
TEST(WebKitCache, ARecordAwayFromItsStoreIsAFailedEntry) {
  // One inline record and one with a blob; only the record file is copied, so no salt is in reach.
  for (const std::string& file : {kIconSvg, kInfoJson}) {
    SCOPED_TRACE(file);
    TempTree tree("qv-webkit");
    tree.WriteFile("alone/" + file, Slurp(kFixtures + "/" + kResources + "/" + file));
    DiskFolder folder(tree.Path("alone"));
    const Resource r = ReadOnly(folder, file);
    EXPECT_EQ(r.outcome, Outcome::Unreadable);
    // The reason must name the missing salt.
    EXPECT_NE(r.reason.find("salt"), std::string::npos) << r.reason;
  }
}

// A copy of both fixture stores in a temp tree, to be changed.
struct Stores {
  // Declared as a member, so the tree exists before the constructor body copies into it.
  TempTree tree{"qv-webkit"};
  // Each Stores copies the whole fixture root, so an edit never reaches the fixtures or another
  // case.
  Stores() { sfs::copy(kFixtures, tree.root(), sfs::copy_options::recursive); }
  std::string Path(const std::string& folder, const std::string& file) const {
    return tree.Path(folder + "/" + file);
  }
  std::string Read(const std::string& folder, const std::string& file) const {
    return Slurp(Path(folder, file));
  }
  void Write(const std::string& folder, const std::string& file, const std::string& bytes) const {
    // trunc replaces the file, so a shorter string leaves a shorter file; the cut edits rely on
    // this.
    std::ofstream(Path(folder, file), std::ios::binary | std::ios::trunc) << bytes;
  }
  // Passed to JoinWebKitRecord so that rewritten records hash as this store's records do.
  std::string Salt(const std::string& store) const { return Read(store, "salt"); }
};

std::string Gzip(const std::string& data) {
  z_stream z{};
  // windowBits 15+16 makes zlib write a gzip wrapper instead of a zlib one; level 9.
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // Sized from deflateBound plus 64 bytes, so one deflate call with Z_FINISH is expected to
  // finish. total_out then trims the result.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(WebKitCache, ChangedRecordsOfTheNetworkCache) {
  using Edit = std::function<void(Stores&)>;
  const std::string& dir = kResources;
  // Drops `by` bytes from the end, or empties the file when `by` is at least its size. Cutting
  // 100000 empties it.
  auto cut = [&](const std::string& file, size_t by) {
    return Edit([=](Stores& s) {
      const std::string bytes = s.Read(dir, file);
      s.Write(dir, file, bytes.substr(0, bytes.size() > by ? bytes.size() - by : 0));
    });
  };
  // Toggles the low bit of the byte at where(bytes). at() throws std::out_of_range for a position
  // past the end.
  auto flip = [&](const std::string& file, std::function<size_t(const std::string&)> where) {
    return Edit([=](Stores& s) {
      std::string bytes = s.Read(dir, file);
      bytes.at(where(bytes)) ^= 0x01;
      s.Write(dir, file, bytes);
    });
  };
  // Rewrites a record, checksum and hashes made afresh.
  auto rejoin = [&](const std::string& file, std::function<void(WebKitRecordParts&)> edit) {
    // SplitWebKitRecord does not fill headerHash or bodyHash, so the join derives them from the
    // network cache's salt unless the edit sets one.
    return Edit([=](Stores& s) {
      const std::string blobPath = s.Path(dir, file + "-blob");
      const std::string blob = sfs::exists(blobPath) ? Slurp(blobPath) : std::string();
      WebKitRecordParts p = test::SplitWebKitRecord(s.Read(dir, file), blob);
      edit(p);
      s.Write(dir, file, test::JoinWebKitRecord(p, s.Salt(kHttp)));
      // A non-inline body is written back to its "-blob" file, the file the reader opens.
      if (!p.bodyInline) s.Write(dir, file + "-blob", p.body);
    });
  };
  // Edits the decoded response inside the record header; rejoin then recomputes the header hash
  // and the checksum.
  auto response = [&](const std::string& file, std::function<void(test::WebKitResponseParts&)> edit) {
    return rejoin(file, [=](WebKitRecordParts& p) {
      auto r = test::SplitWebKitResponse(p.header);
      edit(r);
      p.header = test::JoinWebKitResponse(r);
    });
  };
  struct Case {
    const char* scenario;
    std::string file;
    Edit edit;
    Outcome outcome;
  };
  // Cut by 810, the inline record keeps 3 bytes, so it is 813 bytes long. That cut and the emptied
  // file are expected to be Corrupt, while smaller cuts are expected to be Incomplete.
  const Case cases[] = {
      {"unchanged, rewritten by the tools", kIconSvg, rejoin(kIconSvg, [](WebKitRecordParts&) {}),
       Outcome::Complete},
      {"inline record cut by 1", kIconSvg, cut(kIconSvg, 1), Outcome::Incomplete},
      {"inline record cut by 8", kIconSvg, cut(kIconSvg, 8), Outcome::Incomplete},
      {"inline record cut by 100", kIconSvg, cut(kIconSvg, 100), Outcome::Incomplete},
      {"inline record cut by 400", kIconSvg, cut(kIconSvg, 400), Outcome::Incomplete},
      {"inline record cut to 3 bytes", kIconSvg, cut(kIconSvg, 810), Outcome::Corrupt},
      {"inline record emptied", kIconSvg, cut(kIconSvg, 100000), Outcome::Corrupt},
      {"blob record cut by 1", kInfoJson, cut(kInfoJson, 1), Outcome::Incomplete},
      {"blob record cut by 24", kInfoJson, cut(kInfoJson, 24), Outcome::Incomplete},
      {"blob record cut by 600", kInfoJson, cut(kInfoJson, 600), Outcome::Corrupt},
      {"a byte of the key changed", kIconSvg, flip(kIconSvg, [](const std::string&) { return 40; }),
       Outcome::Corrupt},
      {"a byte of the header changed", kIconSvg,
       flip(kIconSvg, [](const std::string& b) { return b.find("image/svg"); }), Outcome::Corrupt},
      {"a byte of the inline body changed", kIconSvg,
       flip(kIconSvg, [](const std::string& b) { return b.size() - 10; }), Outcome::Corrupt},
      {"a byte of the blob changed", kInfoJson, Edit([&](Stores& s) {
         std::string blob = s.Read(dir, kInfoJson + "-blob");
         blob[100] ^= 0x01;
         s.Write(dir, kInfoJson + "-blob", blob);
       }),
       Outcome::Corrupt},
      {"the blob cut by 1", kInfoJson, Edit([&](Stores& s) {
         const std::string blob = s.Read(dir, kInfoJson + "-blob");
         s.Write(dir, kInfoJson + "-blob", blob.substr(0, blob.size() - 1));
       }),
       Outcome::Incomplete},
      {"the blob gone", kInfoJson,
       Edit([&](Stores& s) { sfs::remove(s.Path(dir, kInfoJson + "-blob")); }), Outcome::Incomplete},
      {"the salt gone", kIconSvg, Edit([&](Stores& s) { sfs::remove(s.Path(kHttp, "salt")); }),
       Outcome::Unreadable},
      {"another salt", kIconSvg, Edit([&](Stores& s) { s.Write(kHttp, "salt", "87654321"); }),
       Outcome::Corrupt},
      {"another storage version", kIconSvg,
       rejoin(kIconSvg, [](WebKitRecordParts& p) { p.version = 18; }), Outcome::Undecodable},
      {"a header hash that is not the header's", kIconSvg,
       rejoin(kIconSvg, [](WebKitRecordParts& p) { p.headerHash = std::string(20, 'x'); }),
       Outcome::Corrupt},
      {"an error response", kIconSvg,
       response(kIconSvg, [](test::WebKitResponseParts& r) { r.status = 404; }), Outcome::NotAResource},
      {"the redirect", kRedirect, Edit([](Stores&) {}), Outcome::NotAResource},
      {"a body shorter than its Content-Length", kIconSvg,
       response(kIconSvg,
                [](test::WebKitResponseParts& r) { test::SetWebKitHeader(r, "Content-Length", "160"); }),
       Outcome::Incomplete},
      {"a body longer than its Content-Length", kIconSvg,
       response(kIconSvg,
                [](test::WebKitResponseParts& r) { test::SetWebKitHeader(r, "Content-Length", "158"); }),
       Outcome::Corrupt},
      {"a range that is the whole resource", kRangeBin,
       response(kRangeBin,
                [](test::WebKitResponseParts& r) {
                  // The 206 fixture's range then covers the whole 65536-byte resource, so it
                  // counts as Complete.
                  test::SetWebKitHeader(r, "Content-Range", "bytes 0-65535/65536");
                }),
       Outcome::Complete},
      {"a range that does not start at 0", kRangeBin,
       response(kRangeBin,
                [](test::WebKitResponseParts& r) {
                  // Byte 0 is missing, so the resource is only partly held.
                  test::SetWebKitHeader(r, "Content-Range", "bytes 1-65536/65537");
                }),
       Outcome::Incomplete},
      {"a 206 without a Content-Range", kRangeBin,
       response(kRangeBin,
                [](test::WebKitResponseParts& r) {
                  // Renamed rather than removed, so the header count and order stay as they were.
                  for (auto& [n, v] : r.headers)
                    if (n == "Content-Range") n = "X-Was-Content-Range";
                }),
       Outcome::Incomplete},
  };
  // Even broken records must still classify as exactly one entry. A Complete one has an empty
  // reason; any other has no content and a non-empty reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Stores s;
    c.edit(s);
    DiskFolder folder(s.tree.Path(dir));
    const Classification cl = Classify(folder, c.file);
    ASSERT_EQ(cl.role, Role::Entry);
    ASSERT_EQ(cl.entries.size(), 1u);
    const Resource r = ReadEntry(folder, cl.entries[0]);
    EXPECT_EQ(OutcomeName(r.outcome), OutcomeName(c.outcome)) << r.reason;
    if (r.outcome == Outcome::Complete) {
      EXPECT_TRUE(r.reason.empty());
    } else {
      EXPECT_TRUE(r.content.empty());
      EXPECT_FALSE(r.reason.empty());
    }
  }
}

// A body that the browser did keep coded (the headers name the coding and
// give its length on the wire) is decoded; one stored decoded is not.
TEST(WebKitCache, ABodyStillCodedIsDecodedOnce) {
  Stores s;
  const std::string content = s.Read(kResources, kInfoJson + "-blob");
  // The decoded blob is re-gzipped, so the stored body is coded and Content-Length (set below)
  // gives its coded size.
  const std::string coded = Gzip(content);
  // The record is not inline, so the coded bytes become p.body and the body hash is computed over
  // them.
  WebKitRecordParts p = test::SplitWebKitRecord(s.Read(kResources, kInfoJson), coded);
  auto r = test::SplitWebKitResponse(p.header);
  test::SetWebKitHeader(r, "Content-Length", std::to_string(coded.size()));
  p.header = test::JoinWebKitResponse(r);
  s.Write(kResources, kInfoJson, test::JoinWebKitRecord(p, s.Salt(kHttp)));
  s.Write(kResources, kInfoJson + "-blob", coded);
  DiskFolder folder(s.tree.Path(kResources));
  const Resource got = ReadOnly(folder, kInfoJson);
  ASSERT_EQ(got.outcome, Outcome::Complete) << got.reason;
  // The body must equal the original decoded bytes, so it was gunzipped exactly once.
  EXPECT_EQ(got.content, content);
  EXPECT_EQ(got.name, "info.json");
}

TEST(WebKitCache, ChangedRecordsOfTheCacheStorage) {
  using Edit = std::function<void(Stores&)>;
  // The Version 16 store, whose salt hashes both kStatic and kDynamic records.
  const std::string store = kOrigin + "/Version 16";
  struct Case {
    const char* scenario;
    std::string folder, file;
    Edit edit;
    Outcome outcome;
  };
  auto cut = [](const std::string& folder, const std::string& file, size_t by) {
    return Edit([=](Stores& s) {
      const std::string bytes = s.Read(folder, file);
      s.Write(folder, file, bytes.substr(0, bytes.size() - by));
    });
  };
  // Passes no blob, so it is used only on kCrossPng, which is inline.
  auto rejoin = [&](const std::string& folder, const std::string& file,
                    std::function<void(WebKitRecordParts&)> edit) {
    return Edit([=](Stores& s) {
      WebKitRecordParts p = test::SplitWebKitRecord(s.Read(folder, file));
      edit(p);
      s.Write(folder, file, test::JoinWebKitRecord(p, s.Salt(store)));
    });
  };
  const Case cases[] = {
      {"unchanged, rewritten by the tools", kDynamic, kCrossPng,
       rejoin(kDynamic, kCrossPng, [](WebKitRecordParts&) {}), Outcome::Complete},
      {"opaque response cut by 1", kDynamic, kCrossPng, cut(kDynamic, kCrossPng, 1),
       Outcome::Incomplete},
      {"opaque response cut by 1000", kDynamic, kCrossPng, cut(kDynamic, kCrossPng, 1000),
       Outcome::Incomplete},
      {"the worker's response cut by 16", kDynamic, kWorkerTxt, cut(kDynamic, kWorkerTxt, 16),
       Outcome::Incomplete},
      {"blob record cut by 1", kStatic, kStaticInfo, cut(kStatic, kStaticInfo, 1), Outcome::Incomplete},
      {"the blob cut by 1", kStatic, kStaticInfo, cut(kStatic, kStaticInfo + "-blob", 1),
       Outcome::Incomplete},
      {"the version folder's salt gone", kStatic, kStaticInfo,
       Edit([&](Stores& s) { sfs::remove(s.Path(store, "salt")); }), Outcome::Unreadable},
      {"a header without a response", kDynamic, kCrossPng,
       rejoin(kDynamic, kCrossPng, [](WebKitRecordParts& p) { p.header = p.header.substr(0, 80); }),
       Outcome::Corrupt},
      {"a record of the network cache's version", kDynamic, kCrossPng,
       rejoin(kDynamic, kCrossPng, [](WebKitRecordParts& p) { p.version = 17; }), Outcome::Corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Stores s;
    c.edit(s);
    DiskFolder folder(s.tree.Path(c.folder));
    const Classification cl = Classify(folder, c.file);
    ASSERT_EQ(cl.role, Role::Entry);
    ASSERT_EQ(cl.entries.size(), 1u);
    const Resource r = ReadEntry(folder, cl.entries[0]);
    EXPECT_EQ(OutcomeName(r.outcome), OutcomeName(c.outcome)) << r.reason;
    // Complete exactly when the reason is empty, in both directions.
    EXPECT_EQ(r.outcome == Outcome::Complete, r.reason.empty());
    if (r.outcome != Outcome::Complete) {
      EXPECT_TRUE(r.content.empty());
    }
  }
}

// The split and join tools must reproduce every fixture byte for byte; only then do the edit
// tests' outcomes come from the edit alone.
TEST(WebKitCache, TheToolsRebuildRealRecordsExactly) {
  for (const Expected& e : ExpectedRows()) {
    SCOPED_TRACE(e.file);
    const std::string dir = kFixtures + "/" + e.folder;
    const std::string file = Slurp(dir + "/" + e.file);
    const std::string blobPath = dir + "/" + e.file + "-blob";
    const std::string blob = sfs::exists(blobPath) ? Slurp(blobPath) : std::string();
    // Three folders up from the record's folder is the store that holds the salt. For example,
    // kStatic rises to kOrigin + "/Version 16".
    const std::string store = sfs::path(dir).parent_path().parent_path().parent_path().string();
    const WebKitRecordParts p = test::SplitWebKitRecord(file, blob);
    EXPECT_EQ(test::JoinWebKitRecord(p, Slurp(store + "/salt")), file);
    // Response headers are split only for network-cache Resource records.
    if (p.version == webkit::kNetworkCacheVersion && p.type == std::optional<std::string>("Resource")) {
      EXPECT_EQ(test::JoinWebKitResponse(test::SplitWebKitResponse(p.header)), p.header);
    }
  }
}

}  // namespace
}  // namespace qv::cache
