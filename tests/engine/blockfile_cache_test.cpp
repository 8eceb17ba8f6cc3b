// Chromium's blockfile cache, written by the tests' own writer in the
// published layout from the keys, response info and bodies of real simple
// cache entries (the same data that a blockfile cache stores).

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/cache/browser_cache.h"
#include "tests/engine/cache_disk_folder.h"
#include "tests/engine/cache_fixture_tools.h"
#include "tests/support/temp_tree.h"

namespace qv::cache {
namespace {

using test::BlockfileEntry;
using test::DiskFolder;
using test::TempTree;

// The fixture folder of real simple-cache entry files that FromReal takes apart to feed the
// blockfile writer.
const std::string kChromium = std::string(QV_CACHE_FIXTURES) + "/chromium";

// A fixture entry file, the resource name a read of it must give, and the hex SHA-256 of its
// decoded content.
struct Source {
  std::string file, name, sha256;
};
// Real entries of sizes that land in each kind of block.
const Source kSources[] = {
    {"82b81cdcc73a10cd_0", "icon.svg",
     "bf32d77142afb0766dd350a901b42fb90dade3321f55b5fb235d5a909fd12fe7"},
    {"b2c4308558c0f932_0", "info.json",
     "2ada375b15ef6a25d202117fae16e96855059deab3f6c51a43d2595f21b303ae"},
    {"7a7c8e31c6d15a99_0", "zstd.css",
     "b53c58572a84c2ea042c63bf93a016493d7e88f2777d8e497be6f9277c74fc63"},
    {"4738b2e2accf6feb_0", "noext.png",
     "1bf6e9299669e41cc9dc02863d3e8599aa58283f22c35932d5eae9fe618d64d6"},
    {"86c551f77462317a_0", "index.html",
     "3529f102e5a9a6e925d094fd2c480aeda3bb0ca6c6d3c6ec2fc0b860fd413575"},
    {"30d2d7d5014c5b59_0", "report.pdf",
     "3017a3d9867b979e307c87ecd816b638886bf00fdf8d5a4b7bc264cd4aea469b"},
};

// Splits a real simple-cache entry file into its key, stream 0 (the response info) and body, and
// carries them over unchanged into one blockfile entry. The hash decides where the writer places
// the entry, so equal hashes put entries into one chain.
BlockfileEntry FromReal(const std::string& file, uint32_t hash) {
  const test::SimpleParts p = test::SplitSimple(test::Slurp(kChromium + "/" + file));
  BlockfileEntry e;
  e.key = p.key;
  e.stream0 = p.stream0;
  e.body = p.body;
  e.hash = hash;
  return e;
}

// Writes each name-to-bytes pair that WriteBlockfile returned as a file in the temporary tree. The
// names are the cache's own, such as "index" and "data_1".
void WriteAll(const TempTree& tree, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) tree.WriteFile(name, bytes);
}

// Six real entries written with a 64-slot table, so that one index covers a chain of three, a
// separately stored key and an external body. Every entry has to come out complete, and each one
// exactly once.
TEST(BlockfileCache, EveryEntryOfTheIndexComesOut) {
  std::vector<BlockfileEntry> entries;
  for (size_t i = 0; i < std::size(kSources); ++i)
    entries.push_back(FromReal(kSources[i].file, 100 + static_cast<uint32_t>(i)));
  entries[1].hash = entries[0].hash;  // a chain of two in one slot
  entries[2].hash = entries[0].hash;  // and a third
  entries[3].keyElsewhere = true;     // the key in a block of its own
  entries[5].bodyExternal = true;     // the body in f_000001
  TempTree tree("qv-blockfile");
  WriteAll(tree, test::WriteBlockfile(entries, 64));
  DiskFolder folder(tree.root());
  const Classification c = Classify(folder, "index");
  ASSERT_EQ(c.role, Role::Entry);
  EXPECT_EQ(c.format, Format::ChromiumBlockfile);
  // Entries reached only by following the chain still count, so a reader that stopped at the
  // slot's head would list four, not six.
  ASSERT_EQ(c.entries.size(), std::size(kSources));
  std::set<std::string> names;
  for (const EntryRef& ref : c.entries) {
    const Resource r = ReadEntry(folder, ref);
    ASSERT_EQ(r.outcome, Outcome::Complete) << r.reason << " " << r.url;
    bool found = false;
    // Matching by name rather than by position keeps the check independent of the order in which
    // the index lists entries.
    for (const Source& s : kSources)
      if (s.name == r.name) {
        found = true;
        EXPECT_EQ(test::Sha256Hex(r.content), s.sha256) << s.name;
      }
    EXPECT_TRUE(found) << r.name;
    names.insert(r.name);
  }
  // Six distinct names show that no entry was listed twice in place of another.
  EXPECT_EQ(names.size(), std::size(kSources));
  // The block files and the external file belong to the index.
  for (const char* part : {"data_0", "data_1", "data_2", "data_3", "f_000001"})
    EXPECT_EQ(Classify(folder, part).role, Role::Companion) << part;
}

// Without a table size, the writer uses the default. The index is then a 368-byte header followed
// by 65536 four-byte slots: 368 + 262144 = 262512 bytes.
TEST(BlockfileCache, TheDefaultTableSizeOfARealIndex) {
  TempTree tree("qv-blockfile");
  WriteAll(tree, test::WriteBlockfile({FromReal(kSources[0].file, 0xABCDEF)}));
  DiskFolder folder(tree.root());
  EXPECT_EQ(*folder.FileSize("index"), 368u + 4u * 65536u);
  const Classification c = Classify(folder, "index");
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(ReadEntry(folder, c.entries[0]).name, "icon.svg");
}

// Block files and an external file count as companions only beside a recognized blockfile index.
// Without one, each of them is an ordinary file.
TEST(BlockfileCache, PartsWithoutTheirIndexAreOrdinaryFiles) {
  std::vector<BlockfileEntry> entries = {FromReal(kSources[5].file, 1)};
  entries[0].bodyExternal = true;
  TempTree tree("qv-blockfile");
  auto files = test::WriteBlockfile(entries, 64);
  // The index is dropped from the writer's output before anything is written, so only the parts
  // reach the disk.
  files.erase("index");
  WriteAll(tree, files);
  DiskFolder folder(tree.root());
  for (const char* part : {"data_0", "data_1", "data_2", "data_3", "f_000001"})
    EXPECT_EQ(Classify(folder, part).role, Role::Ordinary) << part;
  // An "index" that is not a blockfile index makes nothing a companion.
  tree.WriteFile("index", "not an index");
  // An "index" that fails recognition gives no data file an owner, so data_1 stays ordinary as
  // well.
  EXPECT_EQ(Classify(folder, "index").role, Role::Ordinary);
  EXPECT_EQ(Classify(folder, "data_1").role, Role::Ordinary);
}

// Six entries at hashes 1 to 6, one per slot. The sparse child at hash 3 is never listed, which
// leaves five references in slot order, with outcomes for hashes 1, 2, 4, 5 and 6.
TEST(BlockfileCache, EntriesThatAreNotWholeResources) {
  std::vector<BlockfileEntry> entries;
  entries.push_back(FromReal(kSources[0].file, 1));
  entries.back().state = 1;  // evicted
  entries.push_back(FromReal(kSources[1].file, 2));
  entries.back().flags = 1;  // parent of sparse children
  entries.push_back(FromReal(kSources[2].file, 3));
  entries.back().flags = 2;  // a sparse child: part of its parent, not listed
  // The child's key is built around its parent's key in the range form, so the reader can tell it
  // apart as a piece of the parent.
  entries.back().key = "Range_" + entries.back().key + ":1a2b:0";
  // A fixture outside kSources, used here because it holds a redirect rather than a resource.
  entries.push_back(FromReal("7ad65f3b41348404_0", 4));  // the real 301
  entries.push_back(FromReal(kSources[3].file, 5));
  entries.back().body.resize(100);  // shorter than its Content-Length
  entries.push_back(FromReal(kSources[4].file, 6));
  // Sets bit 12 of the response info's flags while keeping the others. The changed-copies test
  // calls this bit the truncated flag.
  entries.back().stream0 = test::WithPickleFlags(entries.back().stream0,
                                                 test::PickleFlags(entries.back().stream0) | (1u << 12));
  TempTree tree("qv-blockfile");
  WriteAll(tree, test::WriteBlockfile(entries, 64));
  DiskFolder folder(tree.root());
  const Classification c = Classify(folder, "index");
  ASSERT_EQ(c.entries.size(), 5u);
  std::vector<Outcome> outcomes;
  for (const EntryRef& ref : c.entries) outcomes.push_back(ReadEntry(folder, ref).outcome);
  EXPECT_EQ(outcomes,
            (std::vector<Outcome>{Outcome::NotAResource, Outcome::Incomplete, Outcome::NotAResource,
                                  Outcome::Incomplete, Outcome::Incomplete}));
}

// Two entries with hash 1 share one chain, and the external-body PDF sits alone at hash 2. Each
// block below damages its own copy of the good files, so the damages never add up.
TEST(BlockfileCache, DamagedCachesArePassedOverWithoutHarm) {
  std::vector<BlockfileEntry> entries = {FromReal(kSources[0].file, 1), FromReal(kSources[1].file, 1),
                                         FromReal(kSources[5].file, 2)};
  entries[2].bodyExternal = true;
  const auto good = test::WriteBlockfile(entries, 64);
  auto setLe32 = [](std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto le32 = [](const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  // Slot 1 of the table (368 + 4 * 1) holds the address of the hash-1 chain's head; zero there
  // would mean an empty slot.
  const uint32_t first = le32(good.at("index"), 368 + 4 * 1);
  ASSERT_NE(first, 0u);

  {  // A chain that leads back to its start ends there.
    auto files = good;
    // The low 16 bits of an address pick a 256-byte block of data_1 after its 8192-byte header.
    // The word 4 bytes into that entry holds the next address in the chain, here the second
    // entry's.
    const uint32_t second = le32(files.at("data_1"), 8192 + (first & 0xFFFF) * 256 + 4);
    ASSERT_NE(second, 0u);
    // Points the second entry back at the first, which makes a loop. The reader has to end the
    // walk on the repeated address and still report the chain's two entries plus slot 2.
    setLe32(files.at("data_1"), 8192 + (second & 0xFFFF) * 256 + 4, first);
    TempTree tree("qv-blockfile");
    WriteAll(tree, files);
    DiskFolder folder(tree.root());
    const Classification c = Classify(folder, "index");
    EXPECT_EQ(c.entries.size(), 3u);
  }
  {  // An address beyond the data file.
    auto files = good;
    // The upper 16 bits stay and the block becomes 0x7000. The offset is then 8192 + 28672 * 256 =
    // 7348224, far past the end of data_1.
    setLe32(files.at("index"), 368 + 4 * 1, (first & 0xFFFF0000u) | 0x7000);
    TempTree tree("qv-blockfile");
    WriteAll(tree, files);
    DiskFolder folder(tree.root());
    const Classification c = Classify(folder, "index");
    ASSERT_EQ(c.entries.size(), 2u);  // the lost chain, reported once, and slot 2
    EXPECT_EQ(ReadEntry(folder, c.entries[0]).outcome, Outcome::Corrupt);
    EXPECT_EQ(ReadEntry(folder, c.entries[1]).outcome, Outcome::Complete);
  }
  {  // The external file gone.
    auto files = good;
    // Only the PDF, the third listed, keeps its body in f_000001, so only it turns corrupt.
    files.erase("f_000001");
    TempTree tree("qv-blockfile");
    WriteAll(tree, files);
    DiskFolder folder(tree.root());
    const Classification c = Classify(folder, "index");
    ASSERT_EQ(c.entries.size(), 3u);
    EXPECT_EQ(ReadEntry(folder, c.entries[2]).outcome, Outcome::Corrupt);
    EXPECT_EQ(ReadEntry(folder, c.entries[0]).outcome, Outcome::Complete);
  }
  {  // An index one word short is no index.
    auto files = good;
    // Four bytes short, the file no longer has the size of a 368-byte header plus 64 four-byte
    // slots (624 bytes). It is rejected as an index, and data_1 loses its owner with it.
    files.at("index").resize(files.at("index").size() - 4);
    TempTree tree("qv-blockfile");
    WriteAll(tree, files);
    DiskFolder folder(tree.root());
    EXPECT_EQ(Classify(folder, "index").role, Role::Ordinary);
    EXPECT_EQ(Classify(folder, "data_1").role, Role::Ordinary);
  }
}

}  // namespace
}  // namespace qv::cache
