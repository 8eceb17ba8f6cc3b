// A run that only decides: over small trees and the committed real cache
// entries, it names for copying exactly the files that a real run then
// writes, under exactly those names, with the same counters; and it leaves
// the destination as it found it, absent or present.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "engine/run_observer.h"
#include "platform/fault_injection.h"
#include "tests/engine/cache_fixture_tools.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

namespace sfs = std::filesystem;
using test::ReadFile;
using test::RecordingWindow;
using test::TempTree;

// The folder that TakeFixture, WriteBlockfileFromReal and the scenes copying whole fixture trees
// read from; every real cache entry in this file comes from beneath it.
const std::string kFixtures = QV_CACHE_FIXTURES;

// What an observer was told, one line per event.
struct Recorder : RunObserver {
  // Every decision in the order the observer was told it, so that the listing and the real run can
  // be compared line for line.
  std::vector<std::string> decisions;  // "path decision detail"
  std::vector<std::string> copyNames;  // "path -> name", for each copy decided
  std::vector<std::string> placed;     // "path -> name", for each copy made
  std::vector<std::string> failures;
  std::vector<std::string> folders;
  // Copied and CopyFailed are given no source path, so each copy's end is put down to the file
  // last decided for copying. The comparison of copyNames with placed only holds if each copy ends
  // before the next Copy decision is reported.
  std::string lastCopyPath;
  std::set<std::string> kindsCopied;
  // For a Copy decision the detail is the name the copy is to get, which is why copyNames pairs
  // the path with the detail.
  void Decided(const ExaminedFile& f, Decision d, const std::string& detail) override {
    decisions.push_back(f.path + " " + DecisionName(d) + " " + detail);
    if (d == Decision::Copy) {
      kindsCopied.insert(f.kind);
      copyNames.push_back(f.path + " -> " + detail);
      lastCopyPath = f.path;
    }
  }
  // The name here is the one the copy was actually placed under; a decide-only run must never
  // reach this.
  void Copied(const std::string& name, const std::optional<CopyFailure>&) override {
    placed.push_back(lastCopyPath + " -> " + name);
  }
  void CopyFailed(const CopyFailure& f) override {
    failures.push_back(lastCopyPath + " " + CopyStepName(f.step));
  }
  void FolderPassedOver(const std::string& folder, const std::string& reason) override {
    folders.push_back(folder + " " + reason);
  }
};

// Every file under a folder, by path relative to it, with its bytes; empty
// for a folder that is not there.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // A missing folder gives an empty map, so a scene without a destination can check that the
  // listing did not create one.
  std::map<std::string, std::string> m;
  if (!sfs::exists(dir)) return m;
  for (const auto& f : sfs::recursive_directory_iterator(dir)) {
    // Keys are relative to the folder, so two snapshots of the same destination compare equal.
    // Folders map to "(folder)", so a created empty folder also changes the map.
    const std::string rel = sfs::relative(f.path(), dir).string();
    m[rel] = f.is_directory() ? std::string("(folder)") : ReadFile(f.path().string());
  }
  return m;
}

// Whatever the window recorded for these six labels, read the same way after each run so the
// listing's counters can be set against the real run's.
std::vector<int> Counters(RecordingWindow& w) {
  std::vector<int> v;
  for (Control c : {Control::Label9, Control::Label10, Control::Label12, Control::Label13,
                    Control::Label14, Control::Label16})
    v.push_back(w.Count(c));
  return v;
}

// One source tree and the expectations for it. contentCheck sets CheckBox1. destPresent false
// leaves the destination uncreated. kinds is the exact set of ExaminedFile::kind values among the
// Copy decisions; "none" is expected for plain files.
struct Scene {
  const char* name;
  // Builds the source tree (and what the destination holds before).
  std::function<void(const TempTree&, const std::string& src, const std::string& dest)> build;
  bool contentCheck = true;
  bool destPresent = true;
  // The kinds of file among the copies.
  std::set<std::string> kinds = {"none"};
  std::vector<std::string> extensions = {".gif", ".jpg", ".png",  ".svg",  ".mp3", ".pdf",
                                         ".css", ".js",  ".json", ".html", ".bin"};
};

// Only the fixture folder's top-level regular files are copied, not its subfolders. The scenes
// needing a whole tree use sfs::copy with recursive instead.
void TakeFixture(const std::string& fixture, const std::string& to) {
  sfs::create_directories(to);
  for (const auto& f : sfs::directory_iterator(kFixtures + "/" + fixture))
    if (f.is_regular_file()) sfs::copy_file(f.path(), to + "/" + f.path().filename().string());
}

// A blockfile cache written from real entries: two chained in one slot,
// one with its body in an external file, one that repeats another's body.
void WriteBlockfileFromReal(const std::string& to) {
  // Hashes are given from 200 upward, one per entry: 200, 201, 202 and 203.
  std::vector<test::BlockfileEntry> entries;
  uint32_t hash = 200;
  for (const char* file :
       {"82b81cdcc73a10cd_0", "b2c4308558c0f932_0", "30d2d7d5014c5b59_0", "9c5846b571877953_0"}) {
    const test::SimpleParts p = test::SplitSimple(test::Slurp(kFixtures + "/chromium/" + file));
    test::BlockfileEntry e;
    e.key = p.key;
    e.stream0 = p.stream0;
    e.body = p.body;
    e.hash = hash++;
    entries.push_back(e);
  }
  // The second entry takes the first one's hash, so the two are chained in one slot.
  entries[1].hash = entries[0].hash;
  entries[2].bodyExternal = true;
  // The fifth entry is a copy of the fourth under another key and hash, so its body repeats
  // another entry's.
  entries.push_back(entries[3]);
  entries.back().key += "?again";
  entries.back().hash = 300;
  sfs::create_directories(to);
  for (const auto& [name, bytes] : test::WriteBlockfile(entries, 64)) {
    std::ofstream out(to + "/" + name, std::ios::binary);
    out << bytes;
  }
}

// Each scene is run twice on the same tree: first as a listing, then for real. The listing must
// leave the destination unchanged, and the real run must do exactly what the listing named.
TEST(DecideOnlyRun, NamesForCopyingExactlyWhatARealRunWritesAndWritesNothing) {
  const std::vector<Scene> scenes = {
      {"ordinary files of common names, some already in the destination",
       [](const TempTree& t, const std::string&, const std::string&) {
         t.WriteFile("src/a/logo[1].gif", "one");
         t.WriteFile("src/b/logo[1].gif", "two");
         t.WriteFile("src/c/logo[2].gif", "three");
         t.WriteFile("src/c/logo[3].gif", "one");  // the content of a/logo[1].gif
         t.WriteFile("src/c/notes.txt", "text");
         t.WriteFile("src/c/photo.JPG", "jpeg");
         t.WriteFile("dest/logo.gif", "in the destination");
         t.WriteFile("dest/old/photo.jpg", "jpeg");  // photo.JPG's content
       }},
      {"the same tree without the content check",
       [](const TempTree& t, const std::string&, const std::string&) {
         t.WriteFile("src/a/logo[1].gif", "one");
         t.WriteFile("src/b/logo[1].gif", "one");
         t.WriteFile("src/b/logo.gif", "one");
         t.WriteFile("dest/logo.gif", "x");
         t.WriteFile("dest/logo[2].gif", "x");
       },
       false},
      {"a destination that is not there yet",
       [](const TempTree& t, const std::string&, const std::string&) {
         t.WriteFile("src/x[1].png", "p1");
         t.WriteFile("src/sub/x[2].png", "p2");
         t.WriteFile("src/sub/x[3].png", "p1");
       },
       true, false},
      {"a real Chromium simple cache",
       [](const TempTree&, const std::string& src, const std::string&) {
         TakeFixture("chromium", src + "/Cache_Data");
       },
       true,
       true,
       {"chromium-simple"}},
      {"a real Firefox cache2",
       [](const TempTree&, const std::string& src, const std::string&) {
         TakeFixture("firefox", src + "/entries");
       },
       true,
       true,
       {"firefox-cache2"}},
      {"both caches together, with names taken in the destination",
       [](const TempTree& t, const std::string& src, const std::string&) {
         TakeFixture("chromium", src + "/chromium");
         TakeFixture("firefox", src + "/firefox");
         TakeFixture("code-cache", src + "/code");
         t.WriteFile("dest/icon.svg", "another icon");
         t.WriteFile("dest/sound.mp3", "another sound");
       },
       true,
       true,
       {"chromium-simple", "firefox-cache2"}},
      {"a blockfile cache made of real entries, a name taken in the destination",
       [](const TempTree& t, const std::string& src, const std::string&) {
         WriteBlockfileFromReal(src + "/blockfile");
         t.WriteFile("dest/report.pdf", "another report");
       },
       true,
       true,
       {"chromium-blockfile"}},
      {"a real Firefox DOM cache (Cache Storage), its bodies in their morgue",
       [](const TempTree&, const std::string& src, const std::string&) {
         sfs::copy(kFixtures + "/firefox-dom-cache/cache", src + "/cache", sfs::copy_options::recursive);
       },
       true,
       true,
       {"firefox-dom-cache"}},
      {"a real Chromium Cache Storage and its script cache",
       [](const TempTree&, const std::string& src, const std::string&) {
         sfs::copy(kFixtures + "/chromium-cachestorage", src + "/Service Worker",
                   sfs::copy_options::recursive);
       },
       true,
       true,
       {"chromium-cache-storage"}},
      {"a real WebKitGTK network cache and Cache Storage in a program's cache folder",
       [](const TempTree&, const std::string& src, const std::string&) {
         sfs::copy(kFixtures + "/webkit-http", src + "/app", sfs::copy_options::recursive);
         sfs::copy(kFixtures + "/webkit-cachestorage", src + "/app", sfs::copy_options::recursive);
       },
       true,
       true,
       {"webkit-network-cache", "webkit-cache-storage"}},
      {"both caches without the content check",
       [](const TempTree&, const std::string& src, const std::string&) {
         TakeFixture("chromium", src + "/chromium");
         TakeFixture("firefox", src + "/firefox");
       },
       false,
       true,
       {"chromium-simple", "firefox-cache2"}},
  };
  // Every scene gets its own temporary tree, so no scene sees another's copies.
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    TempTree tree("qv-decide");
    const std::string src = tree.MakeDir("src");
    const std::string dest = tree.Path("dest");
    if (scene.destPresent) tree.MakeDir("dest");
    scene.build(tree, src, dest);
    // Taken before either run; it is empty when destPresent is false.
    const auto before = Snapshot(dest);

    // Builds a fresh window and engine for each call, so the listing and the real run share
    // nothing but the tree on disk. HeldResourceLimit is set to the same value in both runs.
    auto runOnce = [&](bool decideOnly, Recorder& seen, RecordingWindow& window) {
      window.texts[Control::Edit1] = src;
      window.texts[Control::Edit2] = dest;
      window.checks[Control::CheckBox1] = scene.contentCheck;
      window.memo1 = scene.extensions;
      CopyEngine engine(window);
      engine.Observer = &seen;
      engine.DecideOnly = decideOnly;
      // Resources longer than this are decoded into a pending file of the
      // destination in a real run: the listing must make none.
      engine.HeldResourceLimit = 1024;
      fault::Disarm disarm;
      // Calls are counted from here. In a listing, none of the operations that create, write,
      // place or time a file or folder may be reached. A real run must place at least one file.
      fault::StartTrace();
      engine.StartCopyRun();
      if (decideOnly) {
        for (fault::Op op : {fault::Op::OpenWrite, fault::Op::CreateUnnamed, fault::Op::Write,
                             fault::Op::Place, fault::Op::SetTimes, fault::Op::CreateFolder})
          EXPECT_EQ(fault::Calls(op), 0) << fault::OpName(op);
      } else {
        EXPECT_GT(fault::Calls(fault::Op::Place), 0);
      }
      return engine.Report();
    };

    Recorder listed, copied;
    RecordingWindow listWindow, runWindow;
    // The listing runs first, so the real run starts from the destination the scene built.
    runOnce(true, listed, listWindow);
    EXPECT_EQ(Snapshot(dest), before);
    // Catches a listing that creates the destination when it was absent, even if the folder is
    // left empty.
    EXPECT_EQ(sfs::exists(dest), scene.destPresent);
    EXPECT_TRUE(listed.placed.empty());
    EXPECT_EQ(listed.kindsCopied, scene.kinds);
    // Fatal, so that a scene whose listing names nothing cannot pass the comparisons below
    // trivially.
    ASSERT_FALSE(listed.copyNames.empty());

    const RunReport report = runOnce(false, copied, runWindow);
    EXPECT_EQ(report.failedCopies, 0u);
    // The same decisions, file for file, and each copy under the name that
    // the listing gave it.
    EXPECT_EQ(listed.decisions, copied.decisions);
    // The names the listing decided must be the names the real run placed, in the same order.
    EXPECT_EQ(listed.copyNames, copied.placed);
    EXPECT_EQ(Counters(listWindow), Counters(runWindow));
    EXPECT_EQ(listWindow.memo2, runWindow.memo2);
    // What the run added to the destination is exactly those names.
    auto after = Snapshot(dest);
    // after[path] inserts an empty entry for a file the run removed, so a deleted or changed file
    // fails here. Erasing leaves only what the run added.
    for (const auto& [path, bytes] : before) {
      EXPECT_EQ(after[path], bytes) << path;
      after.erase(path);
    }
    std::vector<std::string> added, named;
    for (const auto& [path, bytes] : after) added.push_back(path);
    // The copy name is whatever follows the last " -> ", as written by Recorder::Decided.
    for (const std::string& c : listed.copyNames) named.push_back(c.substr(c.rfind(" -> ") + 4));
    // Sorted to match added, which comes out of the std::map in path order.
    std::sort(named.begin(), named.end());
    EXPECT_EQ(added, named);
  }
}

// Drives one decide-only run with the size, age and extension filters on. Each expected reason is
// then looked for among the recorded decision lines.
TEST(DecideOnlyRun, TellsWhyEachFileWasLeftOut) {
  TempTree tree("qv-decide-why");
  const std::string src = tree.MakeDir("src");
  const std::string dest = tree.MakeDir("dest");
  tree.WriteFile("src/small.gif", "ab");
  // old.gif is dated 2001, before the 2010 date set on the window below.
  tree.WriteFile("src/old.gif", "old enough", test::MidnightTicks(2001, 1, 1));
  tree.WriteFile("src/notes.txt", "text");
  tree.WriteFile("src/noext", "plain");
  tree.WriteFile("src/kept.gif", "kept gif");
  tree.WriteFile("src/again.gif", "kept gif");
  TakeFixture("chromium", src + "/cache");
  RecordingWindow window;
  window.texts[Control::Edit1] = src;
  window.texts[Control::Edit2] = dest;
  // With Edit3 at 3 and CheckBox2 and CheckBox3 on, the two-byte small.gif is expected as
  // too-small and old.gif as too-old.
  window.texts[Control::Edit3] = "3";
  window.checks[Control::CheckBox1] = true;
  window.checks[Control::CheckBox2] = true;
  window.checks[Control::CheckBox3] = true;
  window.date = DateTime{2010, 1, 1, 0, 0, 0};
  // .jpg, .css and .txt are left off the list, so files and resources of those kinds are expected
  // as skipped-extension.
  window.memo1 = {".gif", ".png", ".mp3", ".bin"};
  CopyEngine engine(window);
  Recorder seen;
  engine.Observer = &seen;
  engine.DecideOnly = true;
  engine.StartCopyRun();
  auto has = [&](const std::string& line) {
    for (const std::string& d : seen.decisions)
      if (d == line) return true;
    return false;
  };
  struct Case {
    std::string line;
  };
  const std::string sep(1, '/');
  for (const Case& c : {
           Case{src + "/small.gif too-small "},
           Case{src + "/old.gif too-old "},
           Case{src + "/notes.txt skipped-extension .txt"},
           Case{src + "/noext skipped-extension "},
           Case{src + "/cache/7a7c8e31c6d15a99_0 skipped-extension .css"},
           Case{src + "/cache/7ad65f3b41348404_0 not-a-resource "},
           Case{src + "/cache/1d665b340ef213bb_0 copy thumb.png"},
       }) {
    // A case ending in a space is matched only as a prefix, since the text after the decision word
    // is not fixed by this test.
    if (c.line.back() == ' ') {
      // Only the word is known ahead: the reader's reason follows.
      bool found = false;
      for (const std::string& d : seen.decisions)
        if (d.rfind(c.line, 0) == 0) found = true;
      EXPECT_TRUE(found) << c.line;
    } else {
      EXPECT_TRUE(has(c.line)) << c.line;
    }
  }
  // The two equal gifs: the first is copied, the second is its duplicate.
  const bool keptFirst = has(src + "/kept.gif copy kept.gif");
  EXPECT_TRUE(keptFirst ? has(src + "/again.gif duplicate-of " + src + "/kept.gif")
                        : has(src + "/kept.gif duplicate-of " + src + "/again.gif"));
  // The sparse entry with a hole is a failed entry with the reader's reason.
  bool failedEntry = false;
  // The failed-entry line must carry some reason after the prefix, not the bare word alone.
  for (const std::string& d : seen.decisions)
    if (d.rfind(src + "/cache/d6e87d63f8fe370f_0 failed-entry ", 0) == 0 &&
        d.size() > (src + "/cache/d6e87d63f8fe370f_0 failed-entry ").size())
      failedEntry = true;
  EXPECT_TRUE(failedEntry);
}

}  // namespace
}  // namespace qv
