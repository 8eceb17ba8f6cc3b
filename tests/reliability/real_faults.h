#pragma once
// The fixture of the real-fault suites: a run over src into dst under one
// temporary folder, with the promises checked after it.

#include <gtest/gtest.h>

#include "tests/reliability/support.h"
#include "tests/support/tree_check.h"

namespace qv::test {

inline constexpr long long kRealFaultTime = 1650000000;

// A run over src into dst under one temporary folder, with the promises
// checked after it; `changed` names what the test itself changed in the
// source during the run, which the unchanged-source check then leaves out.
class RealFault : public ::testing::Test {
 protected:
  std::string Src() const { return tmp_ / "src"; }
  std::string Dst() const { return tmp_ / "dst"; }

  void SetUp() override {
    MakeDir(Src());
    MakeDir(Dst());
    SetFolders(window_, Src(), Dst());
  }

  // Snapshots for the promises; call once the trees are built.
  void Freeze() {
    srcBefore_ = TreeSnapshot::Take(Src());
    dstBefore_ = TreeSnapshot::Take(Dst());
  }

  Outcome RunAndCheck(const std::vector<std::string>& changed = {}) {
    Outcome o = RunButton(engine_, window_);
    EXPECT_TRUE(o.cwdRestored);
    EXPECT_EQ(o.label11, "コピーを終了しました。");
    EXPECT_TRUE(o.button3);
    EXPECT_FALSE(o.button4);
    EXPECT_EQ(Differences(srcBefore_.Without(changed), TreeSnapshot::Take(Src(), changed)),
              std::vector<std::string>{});
    EXPECT_EQ(CheckCopies(Src(), Dst(), dstBefore_), std::vector<std::string>{});
    return o;
  }

  TempTree tmp_{"qvreal"};
  TracingWindow window_;
  CopyEngine engine_{window_};
  TreeSnapshot srcBefore_, dstBefore_;
};

}  // namespace qv::test
