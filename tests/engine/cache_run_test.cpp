// Runs over browser caches: the committed real entries copied into small
// temp trees, changed copies of them, and a written blockfile cache. Each
// run checks what the destination holds against expected.tsv.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/cache/browser_cache.h"
#include "engine/copy_engine.h"
#include "platform/fault_injection.h"
#include "tests/engine/cache_fixture_tools.h"
#include "tests/engine/codec_tools.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

namespace sfs = std::filesystem;
using test::RecordingWindow;
using test::Sha256Hex;
using test::Slurp;
using test::TempTree;

const std::string kFixtures = QV_CACHE_FIXTURES;

struct Expected {
  std::string folder, file, outcome, url, name;
  uint64_t length = 0;
  std::string sha;
};

std::vector<Expected> ReadExpected() {
  std::vector<Expected> rows;
  std::ifstream in(kFixtures + "/expected.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Expected e;
    std::string length;
    std::getline(fields, e.folder, '\t');
    std::getline(fields, e.file, '\t');
    std::getline(fields, e.outcome, '\t');
    std::getline(fields, e.url, '\t');
    std::getline(fields, e.name, '\t');
    std::getline(fields, length, '\t');
    std::getline(fields, e.sha, '\t');
    e.length = length == "-" ? 0 : std::stoull(length);
    rows.push_back(e);
  }
  return rows;
}

// The resources of one fixture folder that a run must leave: name -> sha.
std::map<std::string, std::string> CompleteOf(const std::string& folder) {
  std::map<std::string, std::string> m;
  for (const Expected& e : ReadExpected())
    if (e.folder == folder && e.outcome == "complete") m[e.name] = e.sha;
  return m;
}
int ResourcesOf(const std::string& folder) {
  int n = 0;
  for (const Expected& e : ReadExpected())
    if (e.folder == folder && e.outcome != "not-a-resource") ++n;
  return n;
}

// Every file of the destination, by name, as the SHA-256 of its bytes.
std::map<std::string, std::string> DestShas(const std::string& dest) {
  std::map<std::string, std::string> m;
  for (const auto& f : sfs::directory_iterator(dest))
    m[f.path().filename()] = Sha256Hex(Slurp(f.path()));
  return m;
}

std::string Xattr(const std::string& path, const char* name) {
  char buf[4096];
  const ssize_t n = getxattr(path.c_str(), name, buf, sizeof buf);
  return n < 0 ? std::string("(none)") : std::string(buf, static_cast<size_t>(n));
}

// Whether the temp file system keeps user attributes at all.
bool KeepsUserAttributes(const std::string& dir) {
  const std::string probe = dir + "/.xattr-probe";
  { std::ofstream(probe) << "x"; }
  const bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  sfs::remove(probe);
  return ok;
}

const std::vector<std::string> kTypes = {".png", ".pdf",  ".css", ".svg", ".html",
                                         ".jpg", ".json", ".mp3", ".js",  ".bin"};

struct CacheRun {
  TempTree tree{"qv-cacherun"};
  std::string src = tree.MakeDir("src");
  std::string dest = tree.MakeDir("dest");
  RecordingWindow window;
  CopyEngine engine{window};
  CacheRun() {
    window.texts[Control::Edit1] = src;
    window.texts[Control::Edit2] = dest;
    window.checks[Control::CheckBox1] = true;
    window.memo1 = kTypes;
  }
  // Copies a fixture folder's files (not its subfolders) into `to` under src.
  std::string Take(const std::string& fixture, const std::string& to) {
    const std::string dir = tree.MakeDir("src/" + to);
    for (const auto& f : sfs::directory_iterator(kFixtures + "/" + fixture))
      if (f.is_regular_file()) sfs::copy_file(f.path(), dir + "/" + f.path().filename().string());
    return dir;
  }
  void Run() {
    fault::Disarm disarm;
    engine.StartCopyRun();
  }
};

TEST(CacheRun, EveryCompleteResourceOfARealCacheOnceUnderItsName) {
  struct Case {
    const char* folder;
    uint64_t failed;  // the sparse entry with a hole
  };
  for (const Case& c : {Case{"chromium", 1}, Case{"firefox", 0}}) {
    SCOPED_TRACE(c.folder);
    CacheRun s;
    s.Take(c.folder, "cache");
    s.Run();
    EXPECT_EQ(DestShas(s.dest), CompleteOf(c.folder));
    // Each resource is examined once; the companions (`_s`, the index
    // files) and the entries that are no resource are not counted.
    EXPECT_EQ(s.window.Count(Control::Label9), ResourcesOf(c.folder));
    EXPECT_EQ(s.window.Count(Control::Label10), static_cast<int>(CompleteOf(c.folder).size()));
    EXPECT_EQ(s.engine.Report().failedEntries, c.failed);
    EXPECT_EQ(s.engine.Report().failedCopies, 0u);
    EXPECT_TRUE(s.window.messages.empty());
    EXPECT_TRUE(s.window.memo2.empty());
    if (KeepsUserAttributes(s.dest)) {
      for (const Expected& e : ReadExpected()) {
        if (e.folder != c.folder || e.outcome != "complete") continue;
        EXPECT_EQ(Xattr(s.dest + "/" + e.name, "user.xdg.origin.url"), e.url) << e.name;
        const std::string type = Xattr(s.dest + "/" + e.name, "user.mime_type");
        EXPECT_NE(type, "(none)") << e.name;
        EXPECT_EQ(type.find(';'), std::string::npos) << e.name << ": " << type;
      }
    }
  }
}

TEST(CacheRun, TheCopiesCarryTheEntryFilesTimes) {
  CacheRun s;
  const std::string dir = s.Take("chromium", "cache");
  const uint64_t when = test::MidnightTicks(2011, 3, 4) + 5550000;
  test::SetFileTimes(dir + "/82b81cdcc73a10cd_0", when, when);
  s.Run();
  const auto st = test::StatOf(s.dest + "/icon.svg");
  EXPECT_EQ(test::TicksFromTimespec(st.st_mtim), when);
}

TEST(CacheRun, AWrittenBlockfileCacheGivesItsResources) {
  const char* files[] = {"82b81cdcc73a10cd_0", "b2c4308558c0f932_0", "7a7c8e31c6d15a99_0",
                         "30d2d7d5014c5b59_0"};
  std::vector<test::BlockfileEntry> entries;
  uint32_t hash = 300;
  for (const char* f : files) {
    const auto p = test::SplitSimple(Slurp(kFixtures + "/chromium/" + f));
    test::BlockfileEntry e;
    e.key = p.key;
    e.stream0 = p.stream0;
    e.body = p.body;
    e.hash = hash++;
    entries.push_back(e);
  }
  entries.back().bodyExternal = true;
  CacheRun s;
  s.tree.MakeDir("src/Cache");
  for (const auto& [name, bytes] : test::WriteBlockfile(entries, 64))
    s.tree.WriteFile("src/Cache/" + name, bytes);
  s.Run();
  std::map<std::string, std::string> want;
  for (const auto& [name, sha] : CompleteOf("chromium"))
    if (name == "icon.svg" || name == "info.json" || name == "zstd.css" || name == "report.pdf")
      want[name] = sha;
  EXPECT_EQ(DestShas(s.dest), want);
  // The index holds four resources; data_0..3 and f_000001 are companions.
  EXPECT_EQ(s.window.Count(Control::Label9), 4);
  EXPECT_EQ(s.engine.Report().failedEntries, 0u);
}

// Two caches of the same site: the same resources under the same names.
TEST(CacheRun, ResourcesOfTwoCachesAreDuplicatesOrNumberedTwins) {
  std::set<std::string> shared;
  const auto chromium = CompleteOf("chromium");
  for (const auto& [name, sha] : CompleteOf("firefox"))
    if (chromium.count(name) && chromium.at(name) == sha) shared.insert(name);
  ASSERT_EQ(shared.size(), 6u);
  struct Case {
    const char* scenario;
    bool contentCheck;
    int duplicates, renamed;
  };
  for (const Case& c : {Case{"content check on", true, 6, 0}, Case{"content check off", false, 0, 6}}) {
    SCOPED_TRACE(c.scenario);
    CacheRun s;
    s.window.checks[Control::CheckBox1] = c.contentCheck;
    s.Take("chromium", "a");
    s.Take("firefox", "b");
    s.Run();
    const auto got = DestShas(s.dest);
    EXPECT_EQ(s.window.Count(Control::Label12), c.duplicates);
    EXPECT_EQ(s.window.Count(Control::Label14), c.renamed);
    for (const std::string& name : shared) {
      EXPECT_EQ(got.count(name), 1u) << name;
      const std::string numbered =
          sfs::path(name).stem().string() + "[1]" + sfs::path(name).extension().string();
      EXPECT_EQ(got.count(numbered), c.contentCheck ? 0u : 1u) << numbered;
      if (got.count(numbered)) {
        EXPECT_EQ(got.at(numbered), got.at(name));
      }
    }
    EXPECT_EQ(got.size(), CompleteOf("chromium").size() + CompleteOf("firefox").size() - c.duplicates);
  }
}

// A resource and an ordinary file of the same bytes and extension are
// twins, whichever comes first: the twin's content is read again, from its
// entry when it is a resource.
TEST(CacheRun, AResourceAndAnOrdinaryFileAreTwinsBothWays) {
  const std::string svg = Slurp(kFixtures + "/chromium/82b81cdcc73a10cd_0");
  for (bool resourceFirst : {true, false}) {
    SCOPED_TRACE(resourceFirst ? "resource first" : "ordinary file first");
    CacheRun s;
    const std::string cache = s.tree.MakeDir("src/cache");
    s.tree.WriteFile("src/cache/82b81cdcc73a10cd_0", svg);
    s.tree.MakeDir("src/plain");
    const std::string plain = s.tree.Path("src/plain/copy.svg");
    // The bytes as the server sent them: those of the resource.
    {
      cache::MemoryFolder m;
      m.files["e"] = svg;
      const cache::Resource r = cache::ReadEntry(m, cache::Classify(m, "e").entries.at(0));
      ASSERT_EQ(r.outcome, cache::Outcome::Complete);
      std::ofstream(plain, std::ios::binary | std::ios::trunc) << r.content;
    }
    const std::vector<std::string> items =
        resourceFirst ? std::vector<std::string>{cache, plain} : std::vector<std::string>{plain, cache};
    {
      fault::Disarm disarm;
      s.engine.DropRun(items);
    }
    EXPECT_EQ(s.window.Count(Control::Label9), 2);
    EXPECT_EQ(s.window.Count(Control::Label12), 1);
    EXPECT_EQ(s.window.Count(Control::Label10), 1);
    EXPECT_TRUE(s.window.messages.empty());
    EXPECT_EQ(test::SortedNames(s.dest),
              std::vector<std::string>{resourceFirst ? "icon.svg" : "copy.svg"});
  }
}

TEST(CacheRun, TheFiltersWeighTheDecodedSizeAndTheEntryFilesDate) {
  CacheRun s;
  const std::string dir = s.Take("chromium", "cache");
  // info.json is kept gzip-compressed, far below its decoded 9,692 bytes.
  ASSERT_LT(sfs::file_size(dir + "/b2c4308558c0f932_0"), 9692u);
  s.window.checks[Control::CheckBox2] = true;
  s.window.texts[Control::Edit3] = "2400";
  s.window.checks[Control::CheckBox3] = true;
  s.window.date = DateTime{2010, 1, 1};
  const uint64_t old = test::MidnightTicks(2009, 12, 31);
  test::SetFileTimes(dir + "/7a7c8e31c6d15a99_0", old, old);  // zstd.css
  s.Run();
  EXPECT_EQ(test::SortedNames(s.dest),
            (std::vector<std::string>{"index.html", "info.json", "sound.mp3"}));
}

// The entries that cannot give a whole resource are passed over, never
// written and never the end of the run; an ordinary file beside them is
// copied as ever.
TEST(CacheRun, EntriesThatCannotBeReadWholeArePassedOver) {
  using test::SimpleParts;
  const std::string svgFile = kFixtures + "/chromium/82b81cdcc73a10cd_0";
  auto chromium = [&](std::function<void(SimpleParts&)> edit) {
    SimpleParts p = test::SplitSimple(Slurp(svgFile));
    edit(p);
    return test::JoinSimple(p);
  };
  struct Case {
    const char* scenario;
    std::map<std::string, std::string> files;  // the cache folder's files
    // Set up before the run, with the window of the run.
    // Left empty by the cases that need nothing done.
    std::function<void(const std::string& dir, RecordingWindow& w)> meanwhile = {};
  };
  const std::string mp3 = "b8888b9a11ef6d99";
  const std::string mp3Entry = Slurp(kFixtures + "/chromium/" + mp3 + "_0");
  const std::string mp3Sparse = Slurp(kFixtures + "/chromium/" + mp3 + "_s");
  std::unique_ptr<test::HeldOpen> held;
  const Case cases[] = {
      {"truncated", {{"82b81cdcc73a10cd_0", chromium([](SimpleParts& p) {
                        p.stream0 =
                            test::WithPickleFlags(p.stream0, test::PickleFlags(p.stream0) | (1u << 12));
                      })}}},
      {"corrupt (fails its CRC)",
       {{"82b81cdcc73a10cd_0",
         [&] {
           // The body changed after its CRC was written.
           const SimpleParts p = test::SplitSimple(Slurp(svgFile));
           std::string file = test::JoinSimple(p);
           const size_t at = file.find(p.body);
           file[at + 5] ^= 0x20;
           return file;
         }()}}},
      {"unknown encoding", {{"82b81cdcc73a10cd_0", chromium([](SimpleParts& p) {
                               p.stream0 = test::WithPickleHeaders(
                                   p.stream0,
                                   test::SetHeader(test::PickleHeaders(p.stream0), std::string(1, '\0'),
                                                   "Content-Encoding", "compress"));
                             })}}},
      {"encrypted",
       {{"0BF28E216E102413FA5F8708DAD23574102EA260",
         [] {
           auto p = test::SplitFirefox(
               Slurp(kFixtures + "/firefox/0BF28E216E102413FA5F8708DAD23574102EA260"));
           p.encrypted = true;
           return test::JoinFirefox(p);
         }()}}},
      {"sparse with a hole",
       {{"d6e87d63f8fe370f_0", Slurp(kFixtures + "/chromium/d6e87d63f8fe370f_0")},
        {"d6e87d63f8fe370f_s", Slurp(kFixtures + "/chromium/d6e87d63f8fe370f_s")}}},
      {"sparse data held by another opener",
       {{mp3 + "_0", mp3Entry}, {mp3 + "_s", mp3Sparse}},
       [&](const std::string& dir, RecordingWindow& w) {
         // Held from the read of the entry file until the resource has been
         // counted, as a browser holds the file it writes.
         fault::OnCall(fault::Op::OpenRead, [&, dir, mp3](std::string_view subject) {
           if (subject == mp3 + "_0") held = std::make_unique<test::HeldOpen>(dir + "/" + mp3 + "_s");
         });
         w.onPaint = [&](int, Control what) {
           if (what == Control::Label9) held.reset();
         };
       }},
      {"sparse data removed meanwhile",
       {{mp3 + "_0", mp3Entry}, {mp3 + "_s", mp3Sparse}},
       [&](const std::string& dir, RecordingWindow&) {
         fault::OnCall(fault::Op::OpenRead, [dir, mp3](std::string_view subject) {
           // Once the entry file has been read, its sparse data goes.
           if (subject == mp3 + "_0") unlink((dir + "/" + mp3 + "_s").c_str());
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    CacheRun s;
    const std::string dir = s.tree.MakeDir("src/cache");
    for (const auto& [name, bytes] : c.files) s.tree.WriteFile("src/cache/" + name, bytes);
    s.tree.WriteFile("src/z.png", "an ordinary picture");
    fault::Disarm disarm;
    if (c.meanwhile) c.meanwhile(dir, s.window);
    s.engine.StartCopyRun();
    held.reset();
    EXPECT_EQ(test::SortedNames(s.dest), std::vector<std::string>{"z.png"});
    EXPECT_EQ(s.window.Count(Control::Label9), 2);
    EXPECT_EQ(s.window.Count(Control::Label10), 1);
    EXPECT_EQ(s.engine.Report().failedEntries, 1u);
    EXPECT_EQ(s.engine.Report().failedCopies, 0u);
    EXPECT_TRUE(s.window.messages.empty());
    EXPECT_EQ(s.window.Caption(Control::Label11), "コピーを終了しました。");
  }
}

// With the entries read raw, entry files are the ordinary files they were:
// with an empty line on the list every one is copied as it lies.
// A resource whose Content-Disposition names it under the pending files'
// prefix is stored under the changed name and is still there after the
// next run.
TEST(CacheRun, ANameUnderThePendingPrefixIsStoredChangedAndKept) {
  CacheRun r;
  using test::SimpleParts;
  SimpleParts p = test::SplitSimple(Slurp(kFixtures + "/chromium/82b81cdcc73a10cd_0"));
  p.stream0 = test::WithPickleHeaders(
      p.stream0,
      test::SetHeader(test::PickleHeaders(p.stream0), std::string(1, '\0'), "Content-Disposition",
                      "attachment; filename=\".quorvex-pending-1-1-1.png\""));
  const std::string dir = r.tree.MakeDir("src/cache");
  { std::ofstream(dir + "/82b81cdcc73a10cd_0", std::ios::binary) << test::JoinSimple(p); }
  r.Run();
  EXPECT_EQ(r.engine.Report().failedEntries, 0u);
  const std::map<std::string, std::string> first = DestShas(r.dest);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first.begin()->first, "_quorvex-pending-1-1-1.png");
  r.Run();
  EXPECT_EQ(DestShas(r.dest), first);
}

TEST(CacheRun, RawEntriesAreCopiedAsTheyLie) {
  CacheRun s;
  const std::string dir = s.Take("chromium", "cache");
  s.engine.ReadCacheEntries = false;
  s.window.memo1 = {""};
  s.Run();
  std::map<std::string, std::string> want;
  for (const auto& f : sfs::directory_iterator(dir))
    want[f.path().filename()] = Sha256Hex(Slurp(f.path()));
  EXPECT_EQ(DestShas(s.dest), want);
  EXPECT_EQ(s.window.Count(Control::Label9), static_cast<int>(want.size()));
  EXPECT_EQ(s.engine.Report().failedEntries, 0u);

  // Read as entries, with the same list, nothing of the cache is taken raw.
  CacheRun t;
  t.Take("chromium", "cache");
  t.window.memo1 = {""};
  t.Run();
  EXPECT_TRUE(test::SortedNames(t.dest).empty());
  EXPECT_EQ(t.window.Count(Control::Label9), ResourcesOf("chromium"));
}

// Every name in a folder, hidden ones included: a pending file left over
// would show here.
std::vector<std::string> EveryName(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& f : sfs::directory_iterator(dir)) names.push_back(f.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The real icon entry with another body, stored under the coding given
// (and a Content-Length that fits it).
std::string IconEntryWithBody(const std::string& wire, const std::string& coding) {
  using test::SimpleParts;
  SimpleParts p = test::SplitSimple(Slurp(kFixtures + "/chromium/82b81cdcc73a10cd_0"));
  p.body = wire;
  std::string raw = test::PickleHeaders(p.stream0);
  const std::string nul(1, '\0');
  raw = coding.empty() ? test::RemoveHeader(raw, nul, "Content-Encoding")
                       : test::SetHeader(raw, nul, "Content-Encoding", coding);
  raw = test::SetHeader(raw, nul, "Content-Length", std::to_string(wire.size()));
  p.stream0 = test::WithPickleHeaders(p.stream0, raw);
  return test::JoinSimple(p);
}

// A body past the decode limit is a failed entry, whatever its coding and
// however deep the layers: its pending file goes, and nothing of it is left
// in the destination. Under the limit the same bodies are copied whole,
// through their pending file when they are too long to be held.
TEST(CacheRun, ABodyPastTheDecodeLimitIsAFailedEntryThatLeavesNothing) {
  using test::Encoded;
  using test::EncodedZeros;
  struct Case {
    const char* scenario;
    std::string wire;
    std::string coding;
    uint64_t decoded;  // the length it decodes to
  };
  const uint64_t limit = 2u << 20;
  const std::string stored(3u << 20, '\0');
  const Case cases[] = {
      {"a gzip bomb", EncodedZeros(32u << 20, "gzip"), "gzip", 32u << 20},
      {"a br bomb", EncodedZeros(32u << 20, "br"), "br", 32u << 20},
      {"a zstd bomb", EncodedZeros(32u << 20, "zstd"), "zstd", 32u << 20},
      {"two gzip layers", Encoded(Encoded(stored, "gzip", 0), "gzip"), "gzip, gzip", stored.size()},
      {"gzip under the limit", EncodedZeros(limit, "gzip"), "gzip", limit},
      {"br just under the limit", EncodedZeros(limit - 1, "br"), "br", limit - 1},
      {"two layers under the limit", Encoded(Encoded(std::string(limit / 2, '\0'), "gzip", 0), "gzip"),
       "gzip, gzip", limit / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    CacheRun s;
    s.engine.DecodedLimit = limit;
    s.engine.HeldResourceLimit = 64u << 10;
    s.tree.MakeDir("src/cache");
    s.tree.WriteFile("src/cache/82b81cdcc73a10cd_0", IconEntryWithBody(c.wire, c.coding));
    s.Run();
    EXPECT_EQ(s.window.Count(Control::Label9), 1);
    EXPECT_EQ(s.engine.Report().failedCopies, 0u);
    if (c.decoded > limit) {
      EXPECT_EQ(s.engine.Report().failedEntries, 1u);
      EXPECT_EQ(s.window.Count(Control::Label10), 0);
      EXPECT_TRUE(EveryName(s.dest).empty());
    } else {
      EXPECT_EQ(s.engine.Report().failedEntries, 0u);
      ASSERT_EQ(EveryName(s.dest), std::vector<std::string>{"icon.svg"});
      EXPECT_EQ(Sha256Hex(Slurp(s.dest + "/icon.svg")), Sha256Hex(std::string(c.decoded, '\0')));
    }
  }
}

// A coded body that ends before its coded stream does fails as it is
// decoded, however far the decoding got; and so does one whose stored bytes
// fail their CRC after a long decoded part was written.
TEST(CacheRun, ABodyThatFailsPartWayIsAFailedEntryThatLeavesNothing) {
  using test::Encoded;
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "row " + std::to_string(i * 7 % 1009) + "\n";
  const std::string gz = Encoded(text, "gzip");
  struct Case {
    const char* scenario;
    std::string file;
  };
  std::string badCrc = IconEntryWithBody(text, "");
  badCrc[badCrc.find(text) + text.size() - 3] ^= 0x20;
  const Case cases[] = {
      {"gzip cut at its middle", IconEntryWithBody(gz.substr(0, gz.size() / 2), "gzip")},
      {"zstd without its last byte",
       IconEntryWithBody(Encoded(text, "zstd").substr(0, Encoded(text, "zstd").size() - 1), "zstd")},
      {"a long plain body that fails its CRC at its end", badCrc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    CacheRun s;
    s.engine.HeldResourceLimit = 4096;
    s.tree.MakeDir("src/cache");
    s.tree.WriteFile("src/cache/82b81cdcc73a10cd_0", c.file);
    s.Run();
    EXPECT_EQ(s.window.Count(Control::Label9), 1);
    EXPECT_EQ(s.engine.Report().failedEntries, 1u);
    EXPECT_TRUE(EveryName(s.dest).empty());
  }
}

// Resources too long to be held go through their pending files: they are
// copied byte for byte, and the duplicate check still finds their twins,
// among the destination's files and among the resources of another cache.
TEST(CacheRun, ResourcesTooLongToBeHeldAreStillComparedWithTheirTwins) {
  CacheRun s;
  s.engine.HeldResourceLimit = 16;
  s.Take("chromium", "one");
  s.Take("chromium", "two");
  s.Run();
  const auto want = CompleteOf("chromium");
  EXPECT_EQ(DestShas(s.dest), want);
  EXPECT_EQ(s.window.Count(Control::Label12), static_cast<int>(want.size()));
  EXPECT_EQ(s.window.Count(Control::Label16), 0);
  EXPECT_TRUE(s.window.messages.empty());
  // Again into the same destination: every resource is a duplicate of the
  // copy made the first time.
  CacheRun t;
  t.engine.HeldResourceLimit = 16;
  t.window.texts[Control::Edit2] = s.dest;
  t.window.texts[Control::Edit1] = s.src;
  t.Run();
  EXPECT_EQ(DestShas(s.dest), want);
  EXPECT_EQ(t.window.Count(Control::Label12), 2 * static_cast<int>(want.size()));
  EXPECT_EQ(t.window.Count(Control::Label10), 0);
  EXPECT_TRUE(t.window.messages.empty());
}

// A key longer than any a browser keeps is not taken into memory: the
// entry is a failed one.
TEST(CacheRun, AnEntryWhoseKeyIsLongerThanAnyBrowserKeepsIsAFailedEntry) {
  using test::SimpleParts;
  SimpleParts p = test::SplitSimple(Slurp(kFixtures + "/chromium/82b81cdcc73a10cd_0"));
  p.key += std::string(9u << 20, 'k');
  CacheRun s;
  s.tree.MakeDir("src/cache");
  s.tree.WriteFile("src/cache/82b81cdcc73a10cd_0", test::JoinSimple(p));
  s.Run();
  EXPECT_EQ(s.window.Count(Control::Label9), 1);
  EXPECT_EQ(s.engine.Report().failedEntries, 1u);
  EXPECT_TRUE(EveryName(s.dest).empty());
}

// A cache2 index of the given version, with no records: the header (16
// bytes up to version 10, 20 from 11 on) and the hash.
std::string Cache2Index(uint32_t version) {
  std::string b;
  auto be32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>(v >> (8 * i)));
  };
  be32(version);
  be32(1765000000);  // time stamp
  be32(0);           // not dirty
  be32(12);          // kilobytes written
  if (version > 10) be32(0);
  be32(0x5eed5eed);  // the hash
  return b;
}

// No entry of a cache is lost uncounted: a file that is an entry by its own
// head (a Chromium entry's), or that lies in a folder whose index makes it a
// cache's, and that cannot give a whole resource (cut short, held open by
// another program, its end records damaged) is a failed entry, never an
// ordinary file, never copied as it lies, not even with the empty
// extension on the list.
TEST(CacheRun, NoEntryOfACacheIsLostUncounted) {
  using test::SimpleParts;
  const std::string icon = Slurp(kFixtures + "/chromium/82b81cdcc73a10cd_0");
  std::string longBody;
  for (int i = 0; longBody.size() < (5u << 20); ++i) longBody += "line " + std::to_string(i) + "\n";
  const std::string longChromium = IconEntryWithBody(longBody, "");
  const std::string ffName = "0BF28E216E102413FA5F8708DAD23574102EA260";
  const std::string firefox = Slurp(kFixtures + "/firefox/" + ffName);
  std::string longFirefox;
  {
    test::FirefoxParts p = test::SplitFirefox(firefox);
    p.data = longBody;
    std::string* head = test::Element(p, "response-head");
    *head = test::SetHeader(*head, "\r\n", "Content-Length", std::to_string(longBody.size()));
    longFirefox = test::JoinFirefox(p);
  }
  // Where each kind lies: the folder of the entry, the bookkeeping beside
  // it, and the entry file's name.
  struct Kind {
    const char* name;
    std::map<std::string, std::string> bookkeeping;  // path under src -> bytes
    std::string folder;                              // of the entry, under src
    std::string file;
    std::vector<std::string> entries;  // the entry files, short and long
    std::vector<size_t> cuts;
    bool byHead;  // known by its head alone (no index beside it)
    std::vector<std::string> damagedEnds;
  };
  auto flip = [](std::string b, size_t fromEnd) {
    b[b.size() - fromEnd] ^= 0x01;
    return b;
  };
  const SimpleParts iconParts = test::SplitSimple(icon);
  const size_t eof1 = icon.size() - 24 - iconParts.stream0.size() - 24 - iconParts.keySha.size();
  std::string eof1Damaged = icon;
  eof1Damaged[eof1] ^= 0x01;
  const std::vector<size_t> chromiumCuts = {1, 8, 16, 24, 100, 1000, 4000000};
  const std::vector<size_t> firefoxCuts = {1, 100, 4000000};
  std::string ffTrailer = firefox;
  ffTrailer.back() = 'x';
  const Kind kinds[] = {
      {"Chromium simple cache beside its index",
       {{"Cache_Data/index", Slurp(kFixtures + "/chromium/index")}},
       "Cache_Data",
       "82b81cdcc73a10cd_0",
       {icon, longChromium},
       chromiumCuts,
       false,
       {flip(icon, 24), eof1Damaged}},
      {"Chromium entry alone (by its head)",
       {},
       "elsewhere",
       "82b81cdcc73a10cd_0",
       {icon, longChromium},
       chromiumCuts,
       true,
       {flip(icon, 24), eof1Damaged}},
      {"Firefox cache2, index version 12",
       {{"cache2/index", Cache2Index(12)}},
       "cache2/entries",
       ffName,
       {firefox, longFirefox},
       firefoxCuts,
       false,
       {ffTrailer, flip(firefox, 20)}},
      {"Firefox cache2, index version 10",
       {{"cache2/index", Cache2Index(10)}},
       "cache2/doomed",
       ffName,
       {firefox, longFirefox},
       firefoxCuts,
       false,
       {ffTrailer}},
  };
  std::unique_ptr<test::HeldOpen> held;
  for (const Kind& k : kinds) {
    struct Case {
      std::string scenario;
      std::string bytes;
      bool hold = false;
    };
    std::vector<Case> cases;
    for (const std::string& e : k.entries)
      for (size_t cut : k.cuts) {
        // Cut by that many bytes where the entry is that long; by its head
        // only while the head is left.
        if (cut >= e.size() || (k.byHead && e.size() - cut < 8)) continue;
        cases.push_back({"cut by " + std::to_string(cut) + " of " + std::to_string(e.size()),
                         e.substr(0, e.size() - cut)});
      }
    if (!k.byHead) cases.push_back({"held open by another program", k.entries[0], true});
    for (size_t i = 0; i < k.damagedEnds.size(); ++i)
      cases.push_back({"end records damaged, #" + std::to_string(i + 1), k.damagedEnds[i]});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.name) + ": " + c.scenario);
      CacheRun s;
      std::vector<std::string> list = kTypes;
      list.push_back("");
      s.window.memo1 = list;
      for (const auto& [path, bytes] : k.bookkeeping) {
        s.tree.MakeDir("src/" + sfs::path(path).parent_path().string());
        s.tree.WriteFile("src/" + path, bytes);
      }
      s.tree.MakeDir("src/" + k.folder);
      s.tree.WriteFile("src/" + k.folder + "/" + k.file, c.bytes);
      if (c.hold) held = std::make_unique<test::HeldOpen>(s.src + "/" + k.folder + "/" + k.file);
      s.Run();
      held.reset();
      EXPECT_EQ(s.engine.Report().failedEntries, 1u);
      EXPECT_EQ(s.window.Count(Control::Label9), 1);
      EXPECT_EQ(s.window.Count(Control::Label10), 0);
      EXPECT_TRUE(EveryName(s.dest).empty());
      EXPECT_TRUE(s.window.memo2.empty());
    }
  }
}

// The other side of the rule: a file without an extension in a folder that
// no index makes a cache's is an ordinary file, copied as it lies when the
// empty extension is on the list, whatever its folder is called, and an
// entry of a cache whose index is damaged is still read from its own
// structure.
TEST(CacheRun, AnOrdinaryFileInAnOrdinaryFolderIsNeverTakenForAnEntry) {
  struct Case {
    const char* scenario;
    std::map<std::string, std::string> files;  // under src
    std::vector<std::string> dest;
  };
  const std::string icon = Slurp(kFixtures + "/chromium/82b81cdcc73a10cd_0");
  const Case cases[] = {
      {"a note in a plain folder", {{"notes/README", "some text"}}, {"README"}},
      {"a note in a folder named entries", {{"cache2/entries/README", "some text"}}, {"README"}},
      {"beside an index that is no cache's",
       {{"cache2/index", "an index of my own"},
        {"cache2/entries/README", "some text"},
        {"cache2/README", "more text"}},
       {"README", "README[1]", "index"}},
      {"an entry beside a damaged index",
       {{"Cache/index", std::string(24, 'x')}, {"Cache/82b81cdcc73a10cd_0", icon}},
       {"icon.svg", "index"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    CacheRun s;
    std::vector<std::string> list = kTypes;
    list.push_back("");
    s.window.memo1 = list;
    for (const auto& [path, bytes] : c.files) {
      s.tree.MakeDir("src/" + sfs::path(path).parent_path().string());
      s.tree.WriteFile("src/" + path, bytes);
    }
    s.Run();
    EXPECT_EQ(s.engine.Report().failedEntries, 0u);
    EXPECT_EQ(EveryName(s.dest), c.dest);
  }
}

}  // namespace
}  // namespace qv
