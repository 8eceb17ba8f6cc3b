// Runs over a real Cache Storage cache beside changed copies of its entries
// that cannot give their resource: those are failed entries, never written,
// not even with an empty line on the extension list (which takes every
// extensionless ordinary file).

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/copy_engine.h"
#include "platform/fault_injection.h"
#include "tests/engine/cache_expected.h"
#include "tests/engine/cache_fixture_tools.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

namespace sfs = std::filesystem;
using test::JoinSimple;
using test::JoinSimpleWithCrcs;
using test::RecordingWindow;
using test::Sha256Hex;
using test::Slurp;
using test::SplitSimple;
using test::TempTree;

const std::string kFixtures = QV_CACHE_FIXTURES;
const std::string kStaticCache =
    "chromium-cachestorage/CacheStorage/8f6388afd1e0890e0634c6519491a563bc482e1a/"
    "ffc16a73-e99f-4dd4-b126-9a92a7468444";

TEST(CacheStorageRun, EntriesThatCannotGiveTheirResourceAreFailedEntries) {
  TempTree tree{"qv-csrun"};
  const std::string src = tree.MakeDir("src");
  const std::string dest = tree.MakeDir("dest");
  sfs::copy(kFixtures + "/" + kStaticCache, src, sfs::copy_options::recursive);
  std::map<std::string, std::string> want;  // name -> sha
  for (const auto& e : test::ReadExpectedListing(kFixtures, "expected-chromium-cachestorage.tsv"))
    if (e.folder == kStaticCache && e.outcome == "complete") want[e.name] = e.sha256;
  ASSERT_EQ(want.size(), 8u);

  // Changed copies of logo.png's entry, each under a name of its own.
  const auto logo = SplitSimple(Slurp(kFixtures + "/" + kStaticCache + "/fda503eccbf59ba1_0"));
  struct Damage {
    const char* file;
    std::string bytes;
  };
  auto cutMetadata = logo;
  cutMetadata.stream0.resize(cutMetadata.stream0.size() / 2);
  auto shortBody = logo;
  shortBody.body.resize(shortBody.body.size() - 100);
  const std::vector<Damage> damaged = {
      {"00000000000000a1_0", JoinSimple(cutMetadata)},             // metadata cut short
      {"00000000000000a2_0", JoinSimpleWithCrcs(logo, 12345, 0)},  // body fails its CRC
      {"00000000000000a3_0", JoinSimple(shortBody)},               // short of its length
  };
  for (const Damage& d : damaged) tree.WriteFile(std::string("src/") + d.file, d.bytes);

  RecordingWindow window;
  CopyEngine engine{window};
  window.texts[Control::Edit1] = src;
  window.texts[Control::Edit2] = dest;
  window.checks[Control::CheckBox1] = true;
  window.memo1 = {"", ".png", ".jpg", ".webp", ".mp3", ".css", ".json", ".pdf", ".ttf"};
  {
    fault::Disarm disarm;
    engine.StartCopyRun();
  }
  std::map<std::string, std::string> got;
  for (const auto& f : sfs::directory_iterator(dest))
    got[f.path().filename()] = Sha256Hex(Slurp(f.path()));
  EXPECT_EQ(got, want);
  EXPECT_EQ(engine.Report().failedEntries, damaged.size());
  EXPECT_EQ(window.Count(Control::Label9), static_cast<int>(want.size() + damaged.size()));
  EXPECT_EQ(window.Count(Control::Label10), static_cast<int>(want.size()));
}

}  // namespace
}  // namespace qv
