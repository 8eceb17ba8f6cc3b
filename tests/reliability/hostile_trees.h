#pragma once
// What the hostile-tree suites share: the run over src into dst with its
// promises checked, and the map from each copy to the source of its bytes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>

#include "tests/reliability/support.h"
#include "tests/support/tree_check.h"

namespace qv::test {

inline constexpr long long kTime = 1700000000;

// Maps each copy to the source file with the same bytes; every source in
// these tests holds bytes of its own.
inline SourceOf ByContent(const std::string& sourceRoot, const std::string& destRoot) {
  auto bySum = std::make_shared<std::map<uint64_t, std::string>>();
  auto links = std::make_shared<std::vector<std::string>>();
  const TreeSnapshot src = TreeSnapshot::Take(sourceRoot);
  for (const auto& [rel, n] : src.nodes()) {
    if (n.type == NodeInfo::Type::File) (*bySum)[n.hash] = sourceRoot + "/" + rel;
    if (n.type == NodeInfo::Type::Link) links->push_back(sourceRoot + "/" + rel);
  }
  return [bySum, links, destRoot](const std::string& rel) -> std::optional<std::string> {
    const TreeSnapshot one = TreeSnapshot::Take(destRoot + "/" + rel);
    const auto it = bySum->find(one.nodes().at("").hash);
    if (it != bySum->end()) return it->second;
    // A link to a file is copied as the file it leads to.
    const std::string bytes = ReadFile(destRoot + "/" + rel);
    for (const std::string& l : *links) {
      struct stat st;
      if (stat(l.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ReadFile(l) == bytes) return l;
    }
    return std::nullopt;
  };
}

class Hostile : public ::testing::Test {
 protected:
  std::string Src() const { return tmp_ / "src"; }
  std::string Dst() const { return tmp_ / "dst"; }
  void SetUp() override {
    MakeDir(Src());
    SetFolders(window_, Src(), Dst());
  }
  void Freeze() {
    srcBefore_ = TreeSnapshot::Take(Src());
    outsideBefore_ = TreeSnapshot::Take(tmp_.root(), {"src", "dst"});
  }
  // Runs and checks the promises: source unchanged, nothing outside the
  // destination written, every copy faithful to the source of its bytes.
  Outcome RunAndCheck(size_t* copies = nullptr) {
    const TreeSnapshot dstBefore = TreeSnapshot::Take(Dst());
    Outcome o = RunButton(engine_, window_);
    EXPECT_FALSE(o.error) << *o.error;
    EXPECT_TRUE(o.cwdRestored);
    EXPECT_EQ(o.label11, "コピーを終了しました。");
    EXPECT_EQ(Differences(srcBefore_, TreeSnapshot::Take(Src())), std::vector<std::string>{});
    EXPECT_EQ(Differences(outsideBefore_, TreeSnapshot::Take(tmp_.root(), {"src", "dst"})),
              std::vector<std::string>{});
    EXPECT_EQ(CheckCopies(Src(), Dst(), dstBefore, copies, ByContent(Src(), Dst())),
              std::vector<std::string>{});
    return o;
  }

  TempTree tmp_{"qvhostile"};
  TracingWindow window_;
  CopyEngine engine_{window_};
  TreeSnapshot srcBefore_, outsideBefore_;
};

}  // namespace qv::test
