// Runs over a whole home laid out as the browsers lay it out: every kind of
// cache that the fixtures hold in its own place (Chromium's HTTP, code and
// Cache Storage caches, Firefox's cache2 and DOM cache, a blockfile cache
// under Wine), beside ordinary files, and
// a user pointing at the home or at one of its folders. Each resource must
// reach the destination once, whichever caches hold it and however many
// times.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "engine/copy_engine.h"
#include "platform/fault_injection.h"
#include "tests/engine/cache_expected.h"
#include "tests/engine/cache_fixture_tools.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

namespace sfs = std::filesystem;
using test::ExpectedEntry;
using test::RecordingWindow;
using test::Sha256Hex;
using test::Slurp;
using test::TempTree;

const std::string kFixtures = QV_CACHE_FIXTURES;

// Where each fixture folder lies in a user's home.
struct Kind {
  std::string fixture;  // the folder under the fixtures, copied whole
  std::string place;    // its place under the home
};
const std::vector<Kind> kKinds = {
    {"chromium", ".cache/chromium/Default/Cache/Cache_Data"},
    {"code-cache", ".cache/chromium/Default/Code Cache/js"},
    {"chromium-cachestorage", ".config/chromium/Default/Service Worker"},
    {"firefox", ".cache/mozilla/firefox/abcd1234.default-release/cache2/entries"},
};
// Firefox's DOM cache, whose listing names its entries by their row.
const std::string kDomCacheFixture = "firefox-dom-cache";
const std::string kDomCachePlace =
    ".config/mozilla/firefox/abcd1234.default-release/storage/default/http+++127.0.0.1+33439/cache";
// A blockfile cache written from four of the simple cache's entries, as
// Chrome under Wine keeps it.
const std::string kBlockfilePlace =
    ".wine/drive_c/users/user/AppData/Local/Google/Chrome/User Data/Default/Cache/Cache_Data";
const std::vector<std::string> kBlockfileEntries = {"82b81cdcc73a10cd_0", "b2c4308558c0f932_0",
                                                    "7a7c8e31c6d15a99_0", "30d2d7d5014c5b59_0"};

const std::vector<std::string> kTypes = {".png", ".jpg", ".webp", ".svg", ".mp3", ".pdf",
                                         ".css", ".js",  ".json", ".ttf", ".txt", ".html"};

bool Listed(const std::string& name) {
  const std::string ext = sfs::path(name).extension().string();
  for (const std::string& t : kTypes)
    if (t == ext) return true;
  return false;
}

bool Under(const std::string& path, const std::string& folder) {
  return folder.empty() || path == folder || path.rfind(folder + "/", 0) == 0;
}

struct Home {
  TempTree tree{"qv-cachehome"};
  std::string home = tree.MakeDir("home");
  std::string dest = tree.MakeDir("dest");
  // What the home holds, by place: the resources of each entry, and the
  // ordinary files with an extension on the list.
  struct Item {
    std::string place, sha, outcome, name;
  };
  std::vector<Item> items;

  Home() {
    const std::vector<ExpectedEntry> rows = test::ReadEveryListing(kFixtures);
    for (const Kind& k : kKinds) {
      sfs::create_directories(home + "/" + k.place);
      sfs::copy(kFixtures + "/" + k.fixture, home + "/" + k.place, sfs::copy_options::recursive);
      for (const ExpectedEntry& e : rows)
        if (Under(e.folder, k.fixture))
          items.push_back({k.place + e.folder.substr(k.fixture.size()), e.sha256, e.outcome, e.name});
    }
    sfs::create_directories(home + "/" + kDomCachePlace);
    sfs::copy(kFixtures + "/" + kDomCacheFixture + "/cache", home + "/" + kDomCachePlace,
              sfs::copy_options::recursive);
    {
      // id, outcome, url, name, decoded length, sha256, ...
      std::ifstream in(kFixtures + "/" + kDomCacheFixture + "/expected.tsv");
      std::string line;
      while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
        if (f.size() < 6) throw std::runtime_error("bad row in the DOM cache's listing: " + line);
        items.push_back({kDomCachePlace, f[5], f[1], f[3]});
      }
    }
    // Every kind that the fixtures hold has its place in the home.
    for (const ExpectedEntry& e : rows) {
      bool placed = false;
      for (const Kind& k : kKinds) placed = placed || Under(e.folder, k.fixture);
      if (!placed) ADD_FAILURE() << e.folder << " has no place in the home";
    }
    std::vector<test::BlockfileEntry> entries;
    uint32_t hash = 300;
    for (const std::string& f : kBlockfileEntries) {
      const auto p = test::SplitSimple(Slurp(kFixtures + "/chromium/" + f));
      test::BlockfileEntry e;
      e.key = p.key;
      e.stream0 = p.stream0;
      e.body = p.body;
      e.hash = hash++;
      entries.push_back(e);
      for (const ExpectedEntry& x : rows)
        if (x.folder == "chromium" && x.file == f)
          items.push_back({kBlockfilePlace, x.sha256, x.outcome, x.name});
    }
    tree.MakeDir("home/" + kBlockfilePlace);
    for (const auto& [name, bytes] : test::WriteBlockfile(entries, 64))
      tree.WriteFile("home/" + kBlockfilePlace + "/" + name, bytes);
    // Ordinary files: a picture of the user's own, the browser's settings
    // (no extension, no cache file), and Cache Storage's own index, whose
    // extension makes it an ordinary file like any other.
    Ordinary("Pictures/own.png", "\x89PNG\r\n\x1a\n the user's own picture");
    Ordinary(".config/chromium/Default/Preferences", "{\"profile\":{}}");
    const std::string index =
        "chromium-cachestorage/CacheStorage/8f6388afd1e0890e0634c6519491a563bc482e1a/index.txt";
    items.push_back({".config/chromium/Default/Service Worker/CacheStorage",
                     Sha256Hex(Slurp(kFixtures + "/" + index)), "ordinary", "index.txt"});
  }

  void Ordinary(const std::string& path, const std::string& bytes) {
    tree.WriteFile("home/" + path, bytes);
    items.push_back({sfs::path(path).parent_path().string(), Sha256Hex(bytes), "ordinary",
                     sfs::path(path).filename().string()});
  }
};

// Every file of the destination as the SHA-256 of its bytes, with how many
// files hold it.
std::map<std::string, int> DestContents(const std::string& dest) {
  std::map<std::string, int> m;
  for (const auto& f : sfs::directory_iterator(dest)) ++m[Sha256Hex(Slurp(f.path()))];
  return m;
}

TEST(CacheHomeRun, EveryResourceOfEveryKindOnceWhereverTheRunStarts) {
  // The folder the run starts from, under the home: it must give what lies
  // under it, of every kind.
  const std::vector<const char*> sources = {
      "",  // the whole home
      ".config/chromium",
      ".config/chromium/Default/Service Worker/CacheStorage",
      ".cache",  // the HTTP caches only: Cache Storage lies in .config
      ".cache/mozilla/firefox/abcd1234.default-release",
      ".config/mozilla/firefox/abcd1234.default-release",  // a profile: its DOM cache
  };
  for (const std::string from : sources) {
    SCOPED_TRACE("source ~/" + from);
    Home h;
    const std::string source = from.empty() ? h.home : h.home + "/" + from;
    std::map<std::string, int> want;
    int taken = 0, failed = 0;
    for (const Home::Item& i : h.items) {
      if (!Under(i.place, from)) continue;
      if (i.outcome == "complete" || i.outcome == "ordinary") {
        if (!Listed(i.name)) continue;
        want[i.sha] = 1;
        ++taken;
      } else if (i.outcome != "not-a-resource") {
        ++failed;
      }
    }
    ASSERT_GT(want.size(), 3u);
    RecordingWindow window;
    CopyEngine engine{window};
    window.texts[Control::Edit1] = source;
    window.texts[Control::Edit2] = h.dest;
    window.checks[Control::CheckBox1] = true;
    window.memo1 = kTypes;
    {
      fault::Disarm disarm;
      engine.StartCopyRun();
    }
    EXPECT_EQ(DestContents(h.dest), want);
    // Each resource or file met more than once is a duplicate each time after
    // the first.
    EXPECT_EQ(window.Count(Control::Label12), taken - static_cast<int>(want.size()));
    EXPECT_EQ(window.Count(Control::Label16), 0);
    EXPECT_EQ(engine.Report().failedEntries, static_cast<uint64_t>(failed));
    EXPECT_TRUE(window.messages.empty());
  }
}

// The whole home again: the resources that only the Cache API's stores hold
// (Chromium's Cache Storage and Firefox's DOM cache, both in the profiles),
// none of the HTTP caches, come from them under their own names.
TEST(CacheHomeRun, ResourcesOnlyTheCacheApiStoresHoldComeFromThem) {
  Home h;
  std::set<std::string> elsewhere;
  for (const Home::Item& i : h.items)
    if (i.outcome == "complete" && i.place.rfind(".config/", 0) != 0) elsewhere.insert(i.sha);
  std::map<std::string, std::string> only;  // name -> sha
  for (const Home::Item& i : h.items)
    if (i.outcome == "complete" && i.place.rfind(".config/", 0) == 0 && !elsewhere.count(i.sha) &&
        Listed(i.name))
      only[i.name] = i.sha;
  ASSERT_GE(only.size(), 5u);  // photo.jpg, logo.png, pic.webp, glyph.ttf, cross.png, ...
  RecordingWindow window;
  CopyEngine engine{window};
  window.texts[Control::Edit1] = h.home;
  window.texts[Control::Edit2] = h.dest;
  window.checks[Control::CheckBox1] = true;
  window.memo1 = kTypes;
  {
    fault::Disarm disarm;
    engine.StartCopyRun();
  }
  for (const auto& [name, sha] : only) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(sfs::exists(h.dest + "/" + name));
    EXPECT_EQ(Sha256Hex(Slurp(h.dest + "/" + name)), sha);
  }
}

}  // namespace
}  // namespace qv
