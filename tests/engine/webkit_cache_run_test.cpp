// Runs over WebKitGTK's stores laid out as a program's cache folder
// (`~/.cache/<program>/WebKitCache`, `.../CacheStorage`), made from the
// committed real records, with each `-blob` file a hard link into `Blobs/`
// as WebKit makes it.

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "engine/copy_engine.h"
#include "platform/fault_injection.h"
#include "tests/engine/cache_fixture_tools.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

namespace sfs = std::filesystem;
using test::RecordingWindow;
using test::Sha256Hex;
using test::Slurp;
using test::TempTree;

const std::string kFixtures = QV_CACHE_FIXTURES;
const std::string kResources =
    "WebKitCache/Version 17/Records/955CCDE64F5382314ABE5CCB2AE72F3DE382691A/Resource";
const std::string kIconSvg = "5E4FB66035F5534540D7834F9B1730BE9754C018";
const std::string kInfoJson = "E94DE3405D142FFA5A8E89D11FA59B9F4EDD9367";

struct Expected {
  std::string kind, url, name, sha;
  bool complete = false;
};

// The resources of the fixture stores, from webkit-expected.tsv.
std::vector<Expected> Resources() {
  std::vector<Expected> rows;
  std::ifstream in(kFixtures + "/webkit-expected.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, '\t')) f.push_back(cell);
    if (f.at(2) == "not-a-resource") continue;
    rows.push_back({f[0].substr(0, f[0].find('/')), f[3], f[4], f[6], f[2] == "complete"});
  }
  return rows;
}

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

const std::vector<std::string> kTypes = {".png",  ".pdf", ".css", ".svg", ".html", ".jpg",
                                         ".json", ".mp3", ".js",  ".txt", ".bin"};

struct WebKitRun {
  TempTree tree{"qv-webkitrun"};
  std::string src = tree.MakeDir("src");
  std::string dest = tree.MakeDir("dest");
  std::string app = tree.MakeDir("src/home/.cache/app");
  RecordingWindow window;
  CopyEngine engine{window};
  WebKitRun() {
    window.texts[Control::Edit1] = src;
    window.texts[Control::Edit2] = dest;
    window.checks[Control::CheckBox1] = true;
    window.memo1 = kTypes;
  }
  // Both stores under the program's cache folder, every `-blob` file a hard
  // link of the `Blobs/` file of the same bytes.
  void TakeStores() {
    sfs::copy(kFixtures + "/webkit-http", app, sfs::copy_options::recursive);
    sfs::copy(kFixtures + "/webkit-cachestorage", app, sfs::copy_options::recursive);
    const std::string blobs = app + "/WebKitCache/Version 17/Blobs";
    for (const auto& f : sfs::directory_iterator(app + "/" + kResources)) {
      const std::string name = f.path().filename();
      if (name.size() < 5 || name.substr(name.size() - 5) != "-blob") continue;
      const std::string bytes = Slurp(f.path());
      bool linked = false;
      for (const auto& b : sfs::directory_iterator(blobs)) {
        if (Slurp(b.path()) != bytes) continue;
        sfs::remove(f.path());
        sfs::create_hard_link(b.path(), f.path());
        linked = true;
      }
      if (!linked) throw std::runtime_error("no blob for " + name);
    }
  }
  void Run() {
    fault::Disarm disarm;
    engine.StartCopyRun();
  }
};

TEST(WebKitCacheRun, AProgramsCacheFolderGivesEveryResourceOnce) {
  const std::vector<Expected> resources = Resources();
  std::map<std::string, int> copiesOf;  // sha -> resources holding it
  for (const Expected& e : resources)
    if (e.complete) ++copiesOf[e.sha];
  ASSERT_EQ(copiesOf.size(), 9u);
  struct Case {
    const char* scenario;
    bool contentCheck;
    std::vector<std::string> list;
    size_t files;
    int duplicates;
  };
  std::vector<std::string> withEmpty = kTypes;
  withEmpty.push_back("");
  const Case cases[] = {
      {"content check on", true, kTypes, 9 + 1, 3},
      {"content check off", false, kTypes, 12 + 1, 0},
      {"an empty line on the list", true, withEmpty, 9 + 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    WebKitRun s;
    s.window.checks[Control::CheckBox1] = c.contentCheck;
    s.window.memo1 = c.list;
    s.TakeStores();
    s.tree.WriteFile("src/home/z.png", "an ordinary picture");
    s.Run();
    const auto got = DestShas(s.dest);
    EXPECT_EQ(got.size(), c.files);
    // Each body once with the content check, each resource once without;
    // no file of the stores' own (salts, blobs, lists) among them.
    std::map<std::string, int> shas;
    for (const auto& [name, sha] : got) ++shas[sha];
    for (const auto& [sha, n] : copiesOf) EXPECT_EQ(shas[sha], c.contentCheck ? 1 : n) << sha;
    EXPECT_EQ(got.count("z.png"), 1u);
    for (const auto& [name, sha] : got) EXPECT_NE(sfs::path(name).extension(), "") << name;
    // The resources and the ordinary file are examined; the companions and
    // the records that are no resource are not counted.
    EXPECT_EQ(s.window.Count(Control::Label9), static_cast<int>(resources.size()) + 1);
    // With the content check, copy-one.jpg and copy-two.jpg share their
    // body, and info.json and report.pdf are in both stores: each later one
    // is a duplicate of a twin that is read again from its record.
    EXPECT_EQ(s.window.Count(Control::Label12), c.duplicates);
    EXPECT_EQ(s.window.Count(Control::Label16), 0);
    EXPECT_EQ(got.count("copy-one.jpg") + got.count("copy-two.jpg"), c.contentCheck ? 1u : 2u);
    EXPECT_EQ(s.engine.Report().failedEntries, 1u);  // the range
    EXPECT_EQ(s.engine.Report().failedCopies, 0u);
    EXPECT_TRUE(s.window.messages.empty());
    EXPECT_TRUE(s.window.memo2.empty());
    for (const Expected& e : resources) {
      if (!e.complete || !got.count(e.name) || got.at(e.name) != e.sha) continue;
      const std::string xurl = Xattr(s.dest + "/" + e.name, "user.xdg.origin.url");
      if (xurl == "(none)") continue;  // a file system without user attributes
      if (shas[e.sha] == 1 && copiesOf[e.sha] == 1) {
        EXPECT_EQ(xurl, e.url) << e.name;
      }
      EXPECT_EQ(Xattr(s.dest + "/" + e.name, "user.mime_type").find(';'), std::string::npos);
    }
  }
}

// A record that cannot give its whole resource is a failed entry: never
// written, never taken for an ordinary file, never the end of the run.
TEST(WebKitCacheRun, RecordsThatCannotBeReadWholeAreFailedEntries) {
  std::unique_ptr<test::HeldOpen> held;
  auto cut = [](const std::string& file, size_t by) {
    return [=](const std::string& dir, RecordingWindow&) {
      const std::string bytes = Slurp(dir + "/" + file);
      std::ofstream(dir + "/" + file, std::ios::binary | std::ios::trunc)
          << bytes.substr(0, bytes.size() > by ? bytes.size() - by : 0);
    };
  };
  auto holdDuringRun = [&](const std::string& file) {
    return [&, file](const std::string& dir, RecordingWindow& w) {
      held = std::make_unique<test::HeldOpen>(dir + "/" + file);
      w.onPaint = [&](int, Control what) {
        if (what == Control::Label9) held.reset();
      };
    };
  };
  struct Case {
    const char* scenario;
    std::string record;
    std::function<void(const std::string& dir, RecordingWindow& w)> meanwhile;
    uint64_t failed;
  };
  const Case cases[] = {
      {"unchanged inline record", kIconSvg, nullptr, 0},
      {"unchanged blob record", kInfoJson, nullptr, 0},
      {"inline record cut by 1", kIconSvg, cut(kIconSvg, 1), 1},
      {"inline record cut by 16", kIconSvg, cut(kIconSvg, 16), 1},
      {"inline record cut by 1000", kIconSvg, cut(kIconSvg, 1000), 1},
      {"blob record cut by 8", kInfoJson, cut(kInfoJson, 8), 1},
      {"the blob cut by 1", kInfoJson, cut(kInfoJson + "-blob", 1), 1},
      {"the blob cut by 4,000,000", kInfoJson, cut(kInfoJson + "-blob", 4000000), 1},
      {"inline record held by another opener", kIconSvg, holdDuringRun(kIconSvg), 1},
      {"blob record held by another opener", kInfoJson, holdDuringRun(kInfoJson), 1},
      {"the blob held by another opener", kInfoJson, holdDuringRun(kInfoJson + "-blob"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    WebKitRun s;
    const std::string store = s.tree.MakeDir("src/home/.cache/app/WebKitCache/Version 17");
    const std::string dir = s.tree.MakeDir("src/home/.cache/app/" + kResources);
    sfs::copy_file(kFixtures + "/webkit-http/WebKitCache/Version 17/salt", store + "/salt");
    const std::string from = kFixtures + "/webkit-http/" + kResources + "/" + c.record;
    sfs::copy_file(from, dir + "/" + c.record);
    if (sfs::exists(from + "-blob")) sfs::copy_file(from + "-blob", dir + "/" + c.record + "-blob");
    s.tree.WriteFile("src/home/z.png", "an ordinary picture");
    s.window.memo1.push_back("");
    fault::Disarm disarm;
    if (c.meanwhile) c.meanwhile(dir, s.window);
    s.engine.StartCopyRun();
    held.reset();
    const auto names = test::SortedNames(s.dest);
    EXPECT_EQ(names.size(), c.failed ? 1u : 2u);
    EXPECT_EQ(names.back(), "z.png");
    EXPECT_EQ(s.window.Count(Control::Label9), 2);
    EXPECT_EQ(s.engine.Report().failedEntries, c.failed);
    EXPECT_EQ(s.engine.Report().failedCopies, 0u);
    EXPECT_TRUE(s.window.memo2.empty());
    EXPECT_TRUE(s.window.messages.empty());
    EXPECT_EQ(s.window.Caption(Control::Label11), "コピーを終了しました。");
  }
}

}  // namespace
}  // namespace qv
