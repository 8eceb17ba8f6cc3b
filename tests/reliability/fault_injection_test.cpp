// Every operation of a run, made to fail one at a time through the seam in
// the file-system layer. A first run records the operations in order; each
// one is then made to fail in a fresh copy of the same tree, and the run
// must end in the outcome its step names while the promises hold: the
// source tree is unchanged, nothing outside the destination is written, and
// every file in the destination is a faithful copy of its source.
//
// Where an outcome is "as if the entry were not there", the run is compared
// with a fault-free run over a tree that lacks that entry: the comparison
// needs no knowledge of the counters' arithmetic.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <tuple>

#include "platform/fault_injection.h"
#include "tests/reliability/support.h"
#include "tests/support/tree_check.h"

namespace qv::test {
namespace {

using fault::Op;

constexpr long long kTime = 1600000000;  // 2020-09-13, the fixtures' last-write time

// The tree of every scenario. Names are unique across the tree so that an
// operation's subject tells which entry it concerns.
//   src/a.jpg      same bytes as dst/old.jpg: a duplicate of it
//   src/b.gif      copied
//   src/note.txt   an extension not in the list
//   src/sub/c.bmp  copied
//   dst/old.jpg
const std::map<std::string, std::string> kRelOf = {
    {"a.jpg", "src/a.jpg"}, {"b.gif", "src/b.gif"},     {"note.txt", "src/note.txt"},
    {"sub", "src/sub"},     {"c.bmp", "src/sub/c.bmp"}, {"old.jpg", "dst/old.jpg"},
};

struct Scenario {
  const char* name;
  bool contentCheck;
  bool destExists;
  bool drop;  // a drop of src/sub and src/b.gif instead of the run button
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// An entry left out of the tree (or a folder left empty), for the runs that
// tell what a passed-over entry must look like.
struct Mutation {
  std::string absent;
  std::string emptied;
  bool operator<(const Mutation& o) const {
    return std::tie(absent, emptied) < std::tie(o.absent, o.emptied);
  }
};

void Build(const std::string& root, const Scenario& sc, const Mutation& m) {
  RemoveTree(root);
  MakeDir(root);
  auto want = [&](const std::string& rel) {
    if (!m.absent.empty() && (rel == m.absent || rel.rfind(m.absent + "/", 0) == 0)) return false;
    if (!m.emptied.empty() && rel.rfind(m.emptied + "/", 0) == 0) return false;
    return true;
  };
  const std::string same = "the same picture bytes";
  if (want("src")) MakeDir(root + "/src");
  if (want("src/a.jpg")) WriteFile(root + "/src/a.jpg", same, kTime);
  if (want("src/b.gif")) WriteFile(root + "/src/b.gif", "GIF89a other bytes", kTime + 1);
  if (want("src/note.txt")) WriteFile(root + "/src/note.txt", "a note", kTime + 2);
  if (want("src/sub")) MakeDir(root + "/src/sub");
  if (want("src/sub/c.bmp")) WriteFile(root + "/src/sub/c.bmp", "BM deeper bytes", kTime + 3);
  if (sc.destExists && want("dst")) {
    MakeDir(root + "/dst");
    if (want("dst/old.jpg")) WriteFile(root + "/dst/old.jpg", same, kTime - 100);
  }
}

// The destination by path, with what makes each file itself.
using DestView = std::map<std::string, std::tuple<uint64_t, uint64_t, int64_t>>;
DestView ViewOf(const std::string& dest) {
  DestView v;
  const TreeSnapshot snap = TreeSnapshot::Take(dest);
  for (const auto& [rel, n] : snap.nodes())
    if (!rel.empty()) v[rel] = {n.size, n.hash, n.mtimeNs};
  return v;
}

struct RunResult {
  Outcome outcome;
  DestView dest;
  std::vector<fault::Event> trace;
};

enum class Expect {
  NoEffect,       // the run goes exactly as without the fault
  SourceMissing,  // "コピー元ディレクトリが存在しません。", nothing walked
  CreateFailed,   // "ディレクトリの作成に失敗しました。", nothing walked
  ErrorOpen,      // the run ends with the stream's open failure for `about`
  ErrorRead,      // the run ends with the stream's read failure
  CompareFailed,  // "ファイル比較で失敗"; `about` is taken as different and copied
  CopyFailed,     // the copy of `about` is given up silently, leaving nothing
  TimesLost,      // the copy of `about` is kept with its bytes, without its times
  AsIfAbsent,     // the run goes as if `about` were not in the tree
  AsIfEmptied,    // the run goes as if the folder `about` were empty
};

const char* ExpectName(Expect e) {
  switch (e) {
    case Expect::NoEffect: return "no effect";
    case Expect::SourceMissing: return "source missing";
    case Expect::CreateFailed: return "creation failed";
    case Expect::ErrorOpen: return "run ends: open error";
    case Expect::ErrorRead: return "run ends: read error";
    case Expect::CompareFailed: return "comparison failed";
    case Expect::CopyFailed: return "silent failed copy";
    case Expect::TimesLost: return "copy kept without its times";
    case Expect::AsIfAbsent: return "passed over";
    case Expect::AsIfEmptied: return "folder passed over";
  }
  return "?";
}

struct Point {
  Op op;
  int64_t n;  // the n-th call of op in the run
  std::string subject;
  Expect expect;
  std::string about;
};

class FaultSweep : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override { root_ = tmp_ / "t"; }
  void TearDown() override { fault::Reset(); }

  std::string Src() const { return Child(root_, "src"); }
  std::string Dst() const { return Child(root_, "dst"); }

  // `timesLost` names the copy whose times the fault keeps from being set.
  RunResult Run(const Mutation& m, Op op = Op::kCount, int64_t n = 0, bool sticky = false,
                const std::string& timesLost = "") {
    const Scenario& sc = GetParam();
    Build(root_, sc, m);
    const TreeSnapshot srcBefore = TreeSnapshot::Take(Src());
    const TreeSnapshot outsideBefore = TreeSnapshot::Take(root_, {"dst"});
    const TreeSnapshot dstBefore = TreeSnapshot::Take(Dst());

    TracingWindow w;
    SetFolders(w, Src(), Dst());
    w.checks[Control::CheckBox1] = sc.contentCheck;
    CopyEngine engine(w);
    RunResult r;
    {
      fault::Disarm disarm;
      fault::StartTrace();
      if (op != Op::kCount) fault::Arm(op, n, EIO, sticky);
      r.outcome = sc.drop ? RunDrop(engine, w, {Child(Src(), "sub"), Child(Src(), "b.gif")})
                          : RunButton(engine, w);
      r.trace = fault::Trace();
    }
    r.dest = ViewOf(Dst());

    // The promises, whatever failed.
    EXPECT_EQ(Differences(srcBefore, TreeSnapshot::Take(Src())), std::vector<std::string>{})
        << "the source tree changed";
    EXPECT_EQ(Differences(outsideBefore, TreeSnapshot::Take(root_, {"dst"})), std::vector<std::string>{})
        << "something outside the destination changed";
    std::vector<std::string> wrongCopies = CheckCopies(Src(), Dst(), dstBefore);
    if (!timesLost.empty()) {
      // The one copy whose times could not be set is whole but carries the
      // times of its making.
      std::erase_if(wrongCopies, [&](const std::string& why) {
        return why == "last-write time differs: " + Dst() + "/" + timesLost ||
               why == "last-access time differs: " + Dst() + "/" + timesLost;
      });
    }
    EXPECT_EQ(wrongCopies, std::vector<std::string>{});
    // A dropped file leaves its folder current, as the drop of a file does.
    if (sc.drop) {
      EXPECT_TRUE(r.outcome.cwdRestored || CurrentDir() == Src());
    } else {
      EXPECT_TRUE(r.outcome.cwdRestored);
    }
    if (sc.destExists && !(m.absent == "dst/old.jpg" || m.absent == "dst" || m.emptied == "dst")) {
      const TreeSnapshot after = TreeSnapshot::Take(Dst());
      EXPECT_EQ(after.nodes().count("old.jpg"), 1u);
      if (after.nodes().count("old.jpg")) {
        EXPECT_EQ(after.nodes().at("old.jpg").hash, dstBefore.nodes().at("old.jpg").hash)
            << "a file that was in the destination changed";
      }
    }
    EXPECT_TRUE(r.outcome.button3) << "the run button stays disabled";
    if (!sc.drop) {
      EXPECT_EQ(r.outcome.label11, "コピーを終了しました。");
      EXPECT_FALSE(r.outcome.button4);
    }
    return r;
  }

  const RunResult& Oracle(const Mutation& m) {
    auto it = oracles_.find(m);
    if (it == oracles_.end()) it = oracles_.emplace(m, Run(m)).first;
    return it->second;
  }

  // Names what a failure of each recorded operation must lead to.
  std::vector<Point> Annotate(const std::vector<fault::Event>& trace) const {
    const Scenario& sc = GetParam();
    std::vector<Point> points;
    std::map<Op, int64_t> calls;
    // A drop reads no source folder: its first setup query is the
    // destination's.
    int setupQueries = sc.drop ? 1 : 0;
    bool setup = true;
    bool copying = false;
    int opensOfFile = 0;
    std::string file;          // the file being decided on
    std::string lastOpenRole;  // "print", "compare" or "copy"
    std::string listedFolder;  // the folder entered last
    std::map<std::string, int> itemQueries;
    bool droppedFile = false;
    for (const fault::Event& e : trace) {
      if (!e.note.empty()) {
        // Counter captions mark the steps of the decision on one file.
        auto is = [&](const char* label) {
          const std::string p = std::string("caption ") + label + " ";
          return e.note.rfind(p, 0) == 0 && e.note != p + "0";
        };
        if (is("Label9")) {
          copying = false;
          opensOfFile = 0;
          droppedFile = false;
        } else if (is("Label10")) {
          copying = true;
        } else if (is("Label13")) {
          opensOfFile = 0;
        }
        continue;
      }
      Point p{e.op, ++calls[e.op], e.subject, Expect::NoEffect, ""};
      const std::string& s = e.subject;
      auto rel = [&](const std::string& name) {
        const auto it = kRelOf.find(name);
        return it == kRelOf.end() ? std::string() : it->second;
      };
      switch (e.op) {
        case Op::QueryAttributes:
          if (setup) {
            ++setupQueries;
            if (setupQueries == 1) p.expect = Expect::SourceMissing;
            // A destination that is there but seems missing is found there
            // when its creation fails; a new destination's parent that
            // seems missing is found there the same way, and the
            // destination is made in it.
            else p.expect = Expect::NoEffect;
            if (setupQueries == (sc.destExists ? 2 : 3)) setup = false;
          } else if (s.rfind(Child(Dst(), ""), 0) == 0) {
            p.expect = Expect::NoEffect;  // the target name's existence test: a free name
          } else if (s == Child(Src(), "sub") || s == Child(Src(), "b.gif")) {
            // A dropped item's attribute query, then for a file the folder
            // test: an unreadable item is walked as a folder, which cannot
            // be entered when it is a file.
            const int k = ++itemQueries[s];
            p.expect = s.ends_with("b.gif") && k == 1 ? Expect::AsIfAbsent : Expect::NoEffect;
            p.about = "src/b.gif";
          } else if (s == "." || s == "..") {
            p.expect = Expect::NoEffect;
          } else {
            p.expect = Expect::AsIfAbsent;  // a listing entry that cannot be queried
            p.about = rel(s);
          }
          break;
        case Op::CreateFolder: p.expect = Expect::CreateFailed; break;
        case Op::ChangeFolder:
          setup = false;
          if (s == Src() || s == Dst()) {
            p.expect = Expect::AsIfEmptied;
            p.about = s == Src() ? "src" : "dst";
            listedFolder = p.about;
          } else if (s == Child(Src(), "")) {
            // The folder of a dropped file.
            p.expect = Expect::AsIfAbsent;
            p.about = "src/b.gif";
            droppedFile = true;
          } else {
            p.expect = Expect::AsIfAbsent;
            p.about = s == Child(Src(), "sub") ? "src/sub" : rel(s);
            listedFolder = p.about;
          }
          break;
        case Op::OpenListing:
          p.expect = Expect::AsIfEmptied;
          p.about = listedFolder;
          break;
        case Op::QueryFolder:
          // A walk that cannot read the folder's path names it from what it
          // entered; a dropped file whose folder cannot be named is left.
          p.expect = droppedFile ? Expect::AsIfAbsent : Expect::NoEffect;
          p.about = droppedFile ? "src/b.gif" : "";
          break;
        case Op::OpenRead:
          if (copying) {
            lastOpenRole = "copy";
            p.expect = Expect::CopyFailed;
            p.about = s;
          } else if (opensOfFile++ == 0) {
            lastOpenRole = "print";
            file = s;
            p.expect = Expect::ErrorOpen;
            p.about = s;
          } else {
            lastOpenRole = "compare";
            p.expect = Expect::CompareFailed;
            p.about = file;
          }
          break;
        case Op::Read:
          p.expect = lastOpenRole == "copy"      ? Expect::CopyFailed
                     : lastOpenRole == "compare" ? Expect::CompareFailed
                                                 : Expect::ErrorRead;
          p.about = file;
          if (lastOpenRole == "copy") p.about = points.empty() ? "" : LastCopySource(points);
          break;
        case Op::OpenWrite:
        case Op::Write:
        case Op::Place:
          p.expect = Expect::CopyFailed;
          p.about = LastCopySource(points);
          break;
        case Op::GetTimes:
          // The plain query answers where the detailed one is refused;
          // without one, the copy is kept without its times.
          if (TimeQueryHasASecondForm()) {
            p.expect = Expect::NoEffect;
          } else {
            p.expect = Expect::TimesLost;
            p.about = LastCopySource(points);
          }
          break;
        case Op::SetTimes:
          p.expect = Expect::TimesLost;
          p.about = LastCopySource(points);
          break;
        case Op::CreateUnnamed:
          // A pending file with a hidden name instead.
          p.expect = Expect::NoEffect;
          break;
        case Op::KernelCopy:
          // The copy goes on through a buffer instead.
          p.expect = Expect::NoEffect;
          break;
        case Op::OpenFolder:
          // The destination cannot be reached: the run stops as for a
          // destination that cannot be made.
          p.expect = Expect::CreateFailed;
          setup = false;
          break;
        case Op::kCount: break;
      }
      points.push_back(p);
    }
    return points;
  }

  static std::string LastCopySource(const std::vector<Point>& points) {
    for (auto it = points.rbegin(); it != points.rend(); ++it)
      if (it->op == Op::OpenRead && it->expect == Expect::CopyFailed) return it->about;
    return "";
  }

  TempTree tmp_{"qvfault"};
  std::string root_;
  std::map<Mutation, RunResult> oracles_;
};

void ExpectSameRun(const RunResult& got, const RunResult& want, const std::string& what) {
  EXPECT_EQ(got.outcome.error, want.outcome.error) << what;
  EXPECT_EQ(got.outcome.messages, want.outcome.messages) << what;
  EXPECT_EQ(got.outcome.Counters(), want.outcome.Counters()) << what;
  EXPECT_EQ(got.outcome.memo2, want.outcome.memo2) << what;
  EXPECT_EQ(got.outcome.label11, want.outcome.label11) << what;
  // The file that lay in the destination before the run is left out: a
  // tree without it is how some expected runs are made, and that it stays
  // unchanged is checked with every run.
  DestView a = got.dest, b = want.dest;
  a.erase("old.jpg");
  b.erase("old.jpg");
  EXPECT_EQ(a, b) << what;
}

// Counts for the whole suite, printed at its end.
int g_points = 0;
int g_survived = 0;

TEST_P(FaultSweep, EveryOperationFailingOnceEndsAsItsStepSays) {
  const Scenario& sc = GetParam();
  const RunResult base = Oracle({});
  ASSERT_FALSE(base.outcome.error) << *base.outcome.error;
  ASSERT_TRUE(base.outcome.messages.empty());
  const std::vector<Point> points = Annotate(base.trace);
  ASSERT_GT(points.size(), 10u);
  std::map<Expect, int> seen;

  for (const Point& p : points) {
    const std::string what = std::string(sc.name) + ": " + fault::OpName(p.op) + " #" +
                             std::to_string(p.n) + " (" + p.subject + ") -> " + ExpectName(p.expect) +
                             " " + p.about;
    SCOPED_TRACE(what);
    const int failuresBefore =
        ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    const int64_t injectedBefore = fault::Injected();
    const RunResult r =
        Run({}, p.op, p.n, false, p.expect == Expect::TimesLost ? p.about : std::string());
    EXPECT_EQ(fault::Injected(), injectedBefore + 1) << "the fault did not fire";
    const Outcome& o = r.outcome;
    const Outcome& b = base.outcome;
    auto counter = [](const Outcome& x, Control c) { return std::stoi(x.counters.at(c)); };

    switch (p.expect) {
      case Expect::NoEffect: ExpectSameRun(r, base, what); break;
      case Expect::SourceMissing:
      case Expect::CreateFailed:
        EXPECT_FALSE(o.error);
        EXPECT_EQ(o.messages, std::vector<std::string>{p.expect == Expect::SourceMissing
                                                           ? "コピー元ディレクトリが存在しません。"
                                                           : "ディレクトリの作成に失敗しました。"});
        for (const auto& [c, v] : o.counters) EXPECT_EQ(v, "0") << ControlName(c);
        EXPECT_LE(r.dest.size(), sc.destExists ? 1u : 0u) << "nothing may be copied";
        break;
      case Expect::ErrorOpen:
        ASSERT_TRUE(o.error);
        EXPECT_EQ(*o.error, "ファイル " + p.about + " は開けません");
        EXPECT_TRUE(o.messages.empty());
        if (p.about != "old.jpg") {
          EXPECT_EQ(r.dest.count(p.about), 0u);
        }
        break;
      case Expect::ErrorRead:
        ASSERT_TRUE(o.error);
        EXPECT_EQ(*o.error, "ストリームからの読み込みエラー");
        EXPECT_TRUE(o.messages.empty());
        if (p.about != "old.jpg") {
          EXPECT_EQ(r.dest.count(p.about), 0u);
        }
        break;
      case Expect::CompareFailed:
        EXPECT_FALSE(o.error);
        EXPECT_EQ(o.messages, std::vector<std::string>{"ファイル比較で失敗"});
        EXPECT_EQ(counter(o, Control::Label16), counter(b, Control::Label16) + 1);
        EXPECT_EQ(counter(o, Control::Label12), counter(b, Control::Label12) - 1);
        EXPECT_EQ(counter(o, Control::Label10), counter(b, Control::Label10) + 1);
        EXPECT_EQ(r.dest.count(p.about), 1u) << "a file that could not be compared is copied";
        break;
      case Expect::CopyFailed: {
        RunResult want = base;
        ASSERT_EQ(want.dest.erase(p.about), 1u) << "the baseline copied " << p.about;
        ExpectSameRun(r, want, what);
        break;
      }
      case Expect::TimesLost: {
        // The same bytes under the same name; only the time may differ.
        RunResult got = r, want = base;
        ASSERT_EQ(got.dest.count(p.about), 1u) << "the copy without its times was not kept";
        ASSERT_EQ(want.dest.count(p.about), 1u);
        std::get<2>(got.dest[p.about]) = 0;
        std::get<2>(want.dest[p.about]) = 0;
        ExpectSameRun(got, want, what);
        break;
      }
      case Expect::AsIfAbsent:
      case Expect::AsIfEmptied: {
        ASSERT_FALSE(p.about.empty());
        Mutation m;
        (p.expect == Expect::AsIfAbsent ? m.absent : m.emptied) = p.about;
        ExpectSameRun(r, Oracle(m), what);
        break;
      }
    }
    // The operation that failed is the one the first run recorded there.
    int64_t k = 0;
    bool matched = false;
    for (const fault::Event& e : r.trace)
      if (e.note.empty() && e.op == p.op && ++k == p.n) matched = e.subject == p.subject;
    EXPECT_TRUE(matched) << "the run took another course before the fault";

    ++g_points;
    ++seen[p.expect];
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() ==
        failuresBefore)
      ++g_survived;
  }
  std::string summary;
  for (const auto& [e, n] : seen) summary += std::string(ExpectName(e)) + " " + std::to_string(n) + "; ";
  std::printf("[%s] %zu fault points: %s\n", sc.name, points.size(), summary.c_str());
  // Each outcome that the scenario can reach was reached by some fault.
  if (sc.contentCheck && sc.destExists && !sc.drop) {
    for (Expect e : {Expect::SourceMissing, Expect::CreateFailed, Expect::ErrorOpen, Expect::ErrorRead,
                     Expect::CompareFailed, Expect::CopyFailed, Expect::AsIfAbsent, Expect::AsIfEmptied,
                     Expect::NoEffect})
      EXPECT_GT(seen[e], 0) << ExpectName(e);
  }
}

// A fault that stays, as a disk that has filled up: from the n-th write (or
// creation) on, every copy fails and leaves nothing; the run itself goes on
// to its end as before.
TEST_P(FaultSweep, EveryCopyFromTheNthOnFailingLeavesOnlyWholeCopies) {
  const RunResult base = Oracle({});
  const std::vector<Point> points = Annotate(base.trace);
  for (Op op : {Op::OpenWrite, Op::Write, Op::Place}) {
    std::vector<std::string> sources;  // the copy of each call, in order
    for (const Point& p : points)
      if (p.op == op) sources.push_back(p.about);
    for (size_t n = 1; n <= sources.size(); ++n) {
      SCOPED_TRACE(std::string(fault::OpName(op)) + " from #" + std::to_string(n));
      const RunResult r = Run({}, op, static_cast<int64_t>(n), /*sticky=*/true);
      RunResult want = base;
      for (size_t i = n - 1; i < sources.size(); ++i) want.dest.erase(sources[i]);
      ExpectSameRun(r, want, "sticky");
      ++g_points;
      if (!::testing::Test::HasFailure()) ++g_survived;
    }
  }
}

// A file system without unnamed files: every pending file takes a hidden
// name, and the run goes exactly as before, leaving no hidden name behind.
TEST_P(FaultSweep, WithoutUnnamedFilesEveryCopyTakesAHiddenNameAndLeavesNone) {
  const RunResult base = Oracle({});
  const RunResult r = Run({}, Op::CreateUnnamed, 1, /*sticky=*/true);
  ExpectSameRun(r, base, "no unnamed files");
  if (!GetParam().destExists) {
    EXPECT_GT(base.dest.size(), 0u);
  }
  for (const auto& [rel, info] : r.dest)
    EXPECT_EQ(rel.find(".quorvex-pending-"), std::string::npos) << rel;
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweep,
                         ::testing::Values(Scenario{"content-check", true, true, false},
                                           Scenario{"no-content-check-new-destination", false, false,
                                                    false},
                                           Scenario{"content-check-new-destination", true, false, false},
                                           Scenario{"drop", true, true, true},
                                           Scenario{"drop-new-destination", true, false, true}),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

class Summary : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf("fault points injected: %d, survived: %d\n", g_points, g_survived);
  }
};
const auto* const kSummary = ::testing::AddGlobalTestEnvironment(new Summary);

}  // namespace
}  // namespace qv::test
