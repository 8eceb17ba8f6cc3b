// The copy workers on their own: tasks are applied on the run's thread in
// the order they were handed over, whatever order their work ends in; a
// key stays held until its task is applied; a failed work fails its task at
// its turn. Every wait here is on an event of the test's own making, never
// on time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy_workers.h"

namespace qv {
namespace {

TEST(CopyWorkers, TasksAreAppliedInTheOrderHandedOverWhateverOrderTheirWorkEnds) {
  // The first task's work waits for the last one's, so that the work ends
  // in the reverse order on any scheduling.
  for (const int threads : {2, 4, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    CopyWorkers pool(threads, 16);
    const int tasks = threads;
    std::vector<std::promise<void>> ended(static_cast<size_t>(tasks));
    std::vector<std::shared_future<void>> endedSeen;
    for (auto& p : ended) endedSeen.push_back(p.get_future().share());
    std::vector<int> workOrder;
    std::mutex workOrderLock;
    std::vector<int> applied;
    const std::thread::id run = std::this_thread::get_id();
    std::atomic<bool> appliedElsewhere{false};
    for (int i = 0; i < tasks; ++i) {
      CopyWorkers::Task t;
      t.work = [&, i] {
        if (i + 1 < tasks) endedSeen[static_cast<size_t>(i + 1)].wait();
        {
          std::lock_guard<std::mutex> hold(workOrderLock);
          workOrder.push_back(i);
        }
        ended[static_cast<size_t>(i)].set_value();
      };
      t.apply = [&, i] {
        if (std::this_thread::get_id() != run) appliedElsewhere = true;
        applied.push_back(i);
      };
      pool.Submit(std::move(t));
    }
    pool.ApplyAll();
    std::vector<int> forward, backward;
    for (int i = 0; i < tasks; ++i) {
      forward.push_back(i);
      backward.push_back(tasks - 1 - i);
    }
    EXPECT_EQ(workOrder, backward);
    EXPECT_EQ(applied, forward);
    EXPECT_FALSE(appliedElsewhere);
    EXPECT_TRUE(pool.Idle());
  }
}

TEST(CopyWorkers, AKeyIsHeldUntilItsTaskIsAppliedAndApplyThroughStopsThere) {
  CopyWorkers pool(2, 16);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::string> applied;
  auto task = [&](std::string name, bool waits) {
    CopyWorkers::Task t;
    t.work = [released, waits] {
      if (waits) released.wait();
    };
    t.apply = [&applied, name] { applied.push_back(name); };
    t.keys = {"name:" + name};
    return t;
  };
  pool.Submit(task("a", false));
  pool.Submit(task("b", false));
  pool.Submit(task("c", true));
  EXPECT_TRUE(pool.Holds("name:a"));
  EXPECT_TRUE(pool.Holds("name:c"));
  EXPECT_FALSE(pool.Holds("name:d"));
  // The task of "b" and every task before it are applied, and no later one,
  // though the third one's work is still held back.
  pool.ApplyThrough("name:b");
  EXPECT_EQ(applied, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(pool.Holds("name:a"));
  EXPECT_FALSE(pool.Holds("name:b"));
  EXPECT_TRUE(pool.Holds("name:c"));
  EXPECT_FALSE(pool.Idle());
  // A key that no task holds applies nothing.
  pool.ApplyThrough("name:zzz");
  EXPECT_EQ(applied.size(), 2u);
  release.set_value();
  pool.ApplyAll();
  EXPECT_EQ(applied, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(pool.Holds("name:c"));
}

TEST(CopyWorkers, ApplyOldestTakesTheFrontTaskAloneWaitingForItsWork) {
  CopyWorkers pool(4, 16);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<int> applied;
  for (int i = 0; i < 3; ++i) {
    CopyWorkers::Task t;
    // The first task's work ends only once the test lets it, from a
    // second thread that the apply below waits for.
    t.work = [released, i] {
      if (i == 0) released.wait();
    };
    t.apply = [&applied, i] { applied.push_back(i); };
    pool.Submit(std::move(t));
  }
  std::thread releaser([&] { release.set_value(); });
  pool.ApplyOldest();
  releaser.join();
  EXPECT_EQ(applied, (std::vector<int>{0}));
  pool.ApplyOldest();
  EXPECT_EQ(applied, (std::vector<int>{0, 1}));
  pool.ApplyAll();
  pool.ApplyOldest();
  EXPECT_EQ(applied, (std::vector<int>{0, 1, 2}));
}

TEST(CopyWorkers, AFailedWorkFailsItsTaskAtItsTurnAfterTheTasksBeforeIt) {
  CopyWorkers pool(3, 16);
  std::vector<int> applied;
  for (int i = 0; i < 5; ++i) {
    CopyWorkers::Task t;
    t.work = [i] {
      if (i == 2) throw std::runtime_error("work failed");
    };
    t.apply = [&applied, i] { applied.push_back(i); };
    pool.Submit(std::move(t));
  }
  EXPECT_THROW(pool.ApplyAll(), std::runtime_error);
  EXPECT_EQ(applied, (std::vector<int>{0, 1}));
  // The tasks after it are still there, and are applied as usual.
  pool.ApplyAll();
  EXPECT_EQ(applied, (std::vector<int>{0, 1, 3, 4}));
}

TEST(CopyWorkers, NoMoreThanTheBoundAreInFlight) {
  // With a bound of 2, handing over a third task applies the first; the
  // work of every task is let through at once.
  CopyWorkers pool(2, 2);
  std::vector<int> applied;
  for (int i = 0; i < 5; ++i) {
    CopyWorkers::Task t;
    t.work = [] {};
    t.apply = [&applied, i] { applied.push_back(i); };
    pool.Submit(std::move(t));
    EXPECT_EQ(applied.size(), i < 2 ? 0u : static_cast<size_t>(i - 1)) << "task " << i;
  }
  pool.ApplyAll();
  EXPECT_EQ(applied, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(CopyWorkers, ApplyFinishedAppliesOnlyTheFrontTasksWhoseWorkIsDone) {
  CopyWorkers pool(2, 16);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> firstDone;
  std::vector<int> applied;
  CopyWorkers::Task first;
  first.work = [&] { firstDone.set_value(); };
  first.apply = [&] { applied.push_back(0); };
  CopyWorkers::Task held;
  held.work = [released] { released.wait(); };
  held.apply = [&] { applied.push_back(1); };
  CopyWorkers::Task after;
  after.work = [] {};
  after.apply = [&] { applied.push_back(2); };
  pool.Submit(std::move(first));
  pool.Submit(std::move(held));
  pool.Submit(std::move(after));
  firstDone.get_future().wait();
  // The first one's work has ended; the apply may still find its slot
  // marked done only once the worker is back in the pool, so it is asked
  // until it has been applied, which the held second task cannot pass.
  while (applied.empty()) pool.ApplyFinished();
  EXPECT_EQ(applied, (std::vector<int>{0}));
  release.set_value();
  pool.ApplyAll();
  EXPECT_EQ(applied, (std::vector<int>{0, 1, 2}));
}

TEST(CopyWorkers, TheDefaultIsTheCoresAtMostEight) {
  const int n = CopyWorkers::DefaultCount();
  const unsigned cores = std::thread::hardware_concurrency();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, CopyWorkers::kMostDefault);
  if (cores > 0) {
    EXPECT_EQ(n, static_cast<int>(std::min<unsigned>(cores, 8)));
  }
}

}  // namespace
}  // namespace qv
