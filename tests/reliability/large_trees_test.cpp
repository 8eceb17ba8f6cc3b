// A wide tree: a hundred thousand files in one folder, with duplicates and
// many fingerprint-bucket collisions among them, checked against an
// independent model of the index and copied file by file.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "tests/reliability/index_model.h"
#include "tests/reliability/support.h"
#include "tests/support/tree_check.h"

namespace qv::test {
namespace {

TEST(LargeTrees, HundredThousandFilesInOneFolderAreAllExaminedAndCopied) {
  TempTree tmp("qvlarge");
  const std::string src = tmp / "src", dst = tmp / "dst";
  MakeDir(src);
  constexpr int kFiles = 100000;
  std::mt19937 rng(12345);
  std::vector<std::string> contents;
  std::map<std::string, std::string> bytesOf;
  for (int i = 0; i < kFiles; ++i) {
    std::string bytes;
    if (i % 4 == 3) {
      bytes = contents[rng() % contents.size()];  // an earlier file's bytes again
    } else {
      // Short texts of one length collide in the 16-bit buckets often, so
      // that chains grow and twins with other bytes are met.
      bytes = "content " + std::to_string(i);
    }
    contents.push_back(bytes);
    const std::string name = "f" + std::to_string(i) + (i % 3 == 0 ? ".JPG" : ".jpg");
    WriteFile(src + "/" + name, bytes, 1600000000 + i);
    bytesOf[name] = bytes;
  }
  IndexModel model;
  for (const std::string& name : IndexModel::ListingOrder(src)) model.Take(name, bytesOf[name]);

  const TreeSnapshot before = TreeSnapshot::Take(src);
  TracingWindow w;
  SetFolders(w, src, dst);
  CopyEngine engine(w);
  const Outcome o = RunButton(engine, w);
  EXPECT_FALSE(o.error);
  EXPECT_TRUE(o.messages.empty());
  EXPECT_TRUE(o.cwdRestored);
  EXPECT_EQ(o.counters.at(Control::Label9), std::to_string(kFiles));
  EXPECT_EQ(o.counters.at(Control::Label12), std::to_string(model.duplicates));
  EXPECT_EQ(o.counters.at(Control::Label16), std::to_string(model.twins));
  EXPECT_EQ(o.counters.at(Control::Label10), std::to_string(model.copied));
  EXPECT_EQ(engine.Index().IndexCount(), model.registered);
  EXPECT_GT(model.duplicates, 10000u);
  EXPECT_GT(model.twins, 1000u) << "the tree was meant to make twins with other bytes";
  EXPECT_EQ(Differences(before, TreeSnapshot::Take(src)), std::vector<std::string>{});
  size_t copies = 0;
  EXPECT_EQ(CheckCopies(src, dst, TreeSnapshot{}, &copies), std::vector<std::string>{});
  EXPECT_EQ(copies, model.copied);
}

}  // namespace
}  // namespace qv::test
