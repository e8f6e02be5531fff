/*
 * Tests the game-thread task queue, the ticker list and GuardedCall, all of which share
 * process-wide state reached through free functions. Tasks posted with PostToGameThread run in
 * RunPostedTasks, and tickers run in RunTickers with the step they are given. Additions and
 * removals made during a pass, or from another thread, are held until a pass takes them in. Each
 * ticker run is timed into TickerCosts, and anything a ticker throws is caught and logged with its
 * name.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/gamethread.h"
#include "support/log_capture.h"

using namespace bh::core;

namespace {
// Makes the test thread the game thread.
struct OnGameThread {
  // Only the thread recorded here counts as the game thread, as the last test shows.
  OnGameThread() { SetGameThreadId(platform::CurrentThreadId()); }
};
}  // namespace

TEST(GameThread, TasksPostedFromTasksWaitForTheNextPass) {
  OnGameThread game;
  std::vector<std::string> order;
  PostToGameThread([&] {
    order.push_back("a");
    // A task posted while tasks are running is queued for the next RunPostedTasks, not the current
    // one.
    PostToGameThread([&] { order.push_back("c"); });
  });
  PostToGameThread([&] { order.push_back("b"); });
  // An empty task is dropped instead of being queued.
  PostToGameThread(Task());  // ignored
  RunPostedTasks();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  RunPostedTasks();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(GameThread, TickerOrderAdditionsAndRemovals) {
  OnGameThread game;
  std::vector<std::string> order;
  std::int32_t second = 0;
  std::int32_t first = AddTicker("first", [&](float) {
    order.push_back("first");
    // A removal takes effect within the same pass, so a later ticker of that pass is skipped.
    RemoveTicker(second);  // removed by an earlier ticker of the same pass: does not run
  });
  second = AddTicker("second", [&](float) { order.push_back("second"); });
  // An empty function is refused with id 0, while real tickers get increasing ids.
  EXPECT_EQ(AddTicker("empty", TickerFn()), 0);
  EXPECT_GT(second, first);
  // A ticker added from a task runs in the same pass, after the tasks.
  PostToGameThread([&] { AddTicker(nullptr, [&](float) { order.push_back("from-task"); }); });
  RunPostedTasks();
  RunTickers(0.016f);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "from-task"}));
  order.clear();
  RemoveTicker(first);
  // Removing id 0, the id of a refused addition, does nothing.
  RemoveTicker(0);
  RunTickers(0.016f);
  EXPECT_EQ(order, (std::vector<std::string>{"from-task"}));
}

TEST(GameThread, TickersGetTheStep) {
  OnGameThread game;
  std::vector<float> steps;
  AddTicker("step", [&](float s) { steps.push_back(s); });
  RunTickers(0.25f);
  RunTickers(0.0f);
  EXPECT_EQ(steps, (std::vector<float>{0.25f, 0.0f}));
}

TEST(GameThread, RemovingAPendingTickerFromAnotherThreadCancelsIt) {
  OnGameThread game;
  bool ran = false;
  std::thread other([&] {
    std::int32_t id = AddTicker("pending", [&](float) { ran = true; });
    // Removing a ticker before a pass has taken it in cancels it, so it never runs.
    RemoveTicker(id);
  });
  other.join();
  RunTickers(0.1f);
  EXPECT_FALSE(ran);
}

TEST(GameThread, ThrowingTickerIsLoggedEveryPassAndKept) {
  OnGameThread game;
  fwtest::LogCapture capture;
  int runs = 0;
  AddTicker("thrower", [&](float) {
    ++runs;
    throw std::runtime_error("boom");
  });
  RunTickers(0.1f);
  RunTickers(0.1f);
  EXPECT_EQ(runs, 2);
  // The ticker is kept after it throws, so the exception is logged again on each pass.
  EXPECT_EQ(capture.count("[ERR] [gamethread] thrower: C++ exception caught: boom"), 2);
}

TEST(TickerCosts, EachTickerIsTimedAndRemovedOnesDrop) {
  OnGameThread game;
  std::int32_t slow = AddTicker("slow", [](float) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
  std::int32_t quick = AddTicker("quick", [](float) {});
  for (int i = 0; i < 3; ++i) RunTickers(0.016f);
  std::map<std::string, TickerCost> costs;
  for (const auto& c : TickerCosts()) costs[c.name] = c;
  ASSERT_TRUE(costs.count("slow") && costs.count("quick"));
  EXPECT_EQ(costs["slow"].runs, 3u);
  // Three runs of 5 ms sleeps give at least 0.015 s in total, and lastSeconds holds only the
  // latest run.
  EXPECT_GE(costs["slow"].seconds, 0.015);
  EXPECT_GE(costs["slow"].lastSeconds, 0.005);
  EXPECT_LT(costs["quick"].seconds, costs["slow"].seconds);
  RemoveTicker(slow);
  RemoveTicker(quick);
  // Removing a ticker also drops its entry from the cost list.
  for (const auto& c : TickerCosts()) EXPECT_TRUE(c.name != "slow" && c.name != "quick");
}

TEST(GameThread, OnlyTheRecordedThreadIsTheGameThread) {
  // An id of 0 means no game thread is recorded, so no thread counts as one.
  SetGameThreadId(0);
  EXPECT_FALSE(IsGameThread());
  SetGameThreadId(platform::CurrentThreadId());
  EXPECT_TRUE(IsGameThread());
  bool other = true;
  std::thread([&] { other = IsGameThread(); }).join();
  EXPECT_FALSE(other);
}

TEST(GuardedCallThrown, ReportsTheTextOrANonStandardValue) {
  fwtest::LogCapture capture;
  EXPECT_EQ(GuardedCall("t", "std", [] { throw std::logic_error("bad state"); }), GuardResult::Thrown);
  EXPECT_EQ(GuardedCall("t", nullptr, [] { throw 42; }), GuardResult::Thrown);
  EXPECT_EQ(GuardedCall("t", "fine", [] {}), GuardResult::Ok);
  EXPECT_TRUE(capture.contains("[ERR] [t] std: C++ exception caught: bad state"));
  // A null name is logged as "?", and a thrown value that is not a std exception as "(non-std
  // exception)".
  EXPECT_TRUE(capture.contains("[ERR] [t] ?: C++ exception caught: (non-std exception)"));
  // A call that returns normally logs nothing, so exactly two lines appear.
  EXPECT_EQ(capture.lines().size(), 2u);
}
