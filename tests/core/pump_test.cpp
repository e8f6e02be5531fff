// The pump pass against the stand-in's world and clock, with a counter the test moves.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/gamethread.h"
#include "core/startup/pump.h"
#include "engine/objects.h"
#include "support/standin_game.h"
#include "support/log_capture.h"

using namespace bh::core;

namespace {

std::uint64_t g_nowMicroseconds = 1000;
std::uint64_t Now() { return g_nowMicroseconds; }
std::uint64_t MicrosecondsPerSecond() { return 1000000; }
void AdvanceMs(double ms) { g_nowMicroseconds += static_cast<std::uint64_t>(ms * 1000); }

class Pump : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::BootStandin();
    bh::core::testing::SetPumpCounter({&Now, &MicrosecondsPerSecond});
    bh::core::testing::ResetPump();
  }
};

enum class World { Same, New, Missing };
constexpr float kNoTick = -1;

struct Step {
  double advanceMs;
  double worldTime;
  World world;
  int tasksRun;    // during this call
  float tickStep;  // kNoTick: the tickers do not run
};
struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

}  // namespace

TEST_F(Pump, OrderAndTimingRules) {
  using enum World;
  const Scenario scenarios[] = {
      {"the first pass gives step 0", {{1, 10.0, Same, 1, 0}}},
      {"passes are at least 1 ms apart", {{1, 10.0, Same, 1, 0}, {0.5, 10.1, Same, 0, kNoTick}, {0.6, 10.1, Same, 2, 0.1f}}},
      {"an unchanged world time runs nothing",
       {{1, 10.0, Same, 1, 0}, {2, 10.0, Same, 0, kNoTick}, {2, 10.016, Same, 2, 0.016f}}},
      {"steps are limited to 0.25 s", {{1, 10.0, Same, 1, 0}, {2, 10.6, Same, 1, 0.25f}}},
      {"a clock going back gives 0 and restarts from there",
       {{1, 10.0, Same, 1, 0}, {2, 9.0, Same, 1, 0}, {2, 9.1, Same, 1, 0.1f}}},
      {"a new world gives 0", {{1, 10.0, Same, 1, 0}, {2, 3.0, New, 1, 0}, {2, 3.05, Same, 1, 0.05f}}},
      {"no world: tasks only", {{1, 10.0, Same, 1, 0}, {2, 10.5, Missing, 1, kNoTick}, {2, 10.1, Same, 1, 0.1f}}},
  };
  int level = 0;
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    bh::core::testing::ResetPump();
    std::vector<float> steps;
    std::int32_t ticker = AddTicker("probe", [&](float s) { steps.push_back(s); });
    int ran = 0;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      SCOPED_TRACE(i);
      standin::SetViewport(true);
      if (step.world == World::New) standin::ChangeLevel(L"Level_" + std::to_wstring(++level));
      standin::UWorld* world = standin::World().world;
      standin::SetRealTimeSeconds(step.worldTime);
      if (step.world == World::Missing) {
        standin::SetViewport(false);
        standin::SetFallbackWorld(nullptr);
      }
      PostToGameThread([&] { ++ran; });
      AdvanceMs(step.advanceMs);
      int ranBefore = ran;
      steps.clear();
      PumpGameThread();
      EXPECT_EQ(ran - ranBefore, step.tasksRun);
      if (step.tickStep == kNoTick) {
        EXPECT_TRUE(steps.empty());
      } else {
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_NEAR(steps[0], step.tickStep, 1e-4);
      }
      standin::SetFallbackWorld(world);
    }
    RemoveTicker(ticker);
    AdvanceMs(5);
    standin::SetRealTimeSeconds(standin::RealTimeSeconds() + 1);
    PumpGameThread();  // drains what is left before the next scenario
  }
}

TEST_F(Pump, OnlyOnTheGameThreadAndNeverNested) {
  int tasks = 0, ticks = 0;
  PostToGameThread([&] { ++tasks; });
  std::thread([] { PumpGameThread(); }).join();
  EXPECT_EQ(tasks, 0);

  standin::SetRealTimeSeconds(1.0);
  AddTicker("nests", [&](float) {
    ++ticks;
    // The pass's own engine calls reach the pump again through ProcessEvent.
    AdvanceMs(5);
    standin::SetRealTimeSeconds(standin::RealTimeSeconds() + 0.1);
    PostToGameThread([&] { ++tasks; });
    PumpGameThread();
  });
  AdvanceMs(2);
  PumpGameThread();
  EXPECT_EQ(tasks, 1);
  EXPECT_EQ(ticks, 1);
  AdvanceMs(2);
  PumpGameThread();
  EXPECT_EQ(tasks, 2);
  EXPECT_EQ(ticks, 2);
}

TEST_F(Pump, EnginePassCostsOneEngineCallAndGatedCallsNone) {
  standin::SetRealTimeSeconds(5.0);
  AdvanceMs(2);
  PumpGameThread();  // finds the engine and the function once
  std::uint64_t before = standin::ProcessEventCalls();
  AdvanceMs(2);
  PumpGameThread();  // unchanged clock: the world lookup and GetRealTimeSeconds
  EXPECT_EQ(standin::ProcessEventCalls() - before, 1u);
  before = standin::ProcessEventCalls();
  AdvanceMs(0.2);
  PumpGameThread();  // inside the 1 ms gate
  EXPECT_EQ(standin::ProcessEventCalls(), before);
}

// The time-stamp filter in front of the counter: the same passes at the same
// calls with the same steps as the counter alone, with far fewer counter reads
// once calibrated, whatever the time-stamp counter's rate and its jumps.
struct TimeStampCase {
  const char* name;
  std::uint64_t ticksPerMicrosecond;
  std::uint64_t jitterTicks;   // added in a repeating pattern
  std::int64_t jumpTicks;      // added from the middle of the run on (negative: back)
};
TimeStampCase g_tsc;
std::uint64_t g_tscReads = 0, g_counterReads = 0;
bool g_jumped = false;
std::uint64_t CountedNow() { return ++g_counterReads, g_nowMicroseconds; }
std::uint64_t FakeTimeStamp() {
  std::uint64_t jitter = g_tsc.jitterTicks * (++g_tscReads % 5) / 4;
  return g_nowMicroseconds * g_tsc.ticksPerMicrosecond + jitter + (g_jumped ? g_tsc.jumpTicks : 0);
}

TEST_F(Pump, TimeStampFilterGivesTheCounterPasses) {
  const TimeStampCase cases[] = {
      {"3 GHz", 3000, 0, 0},
      {"1 GHz with reads 2 us apart", 1000, 2000, 0},
      {"a slow counter with reads 0.5 us apart", 24, 12, 0},
      {"going back by a second", 3000, 100, -3'000'000'000},
      {"jumping ahead by 10 ms", 3000, 100, 30'000'000},
      {"jumping ahead by a minute", 3000, 100, 180'000'000'000},
  };
  // Call intervals in microseconds: mostly a few (so that some call comes
  // within a few microseconds of every gate opening), sometimes up to 3 ms.
  std::vector<std::uint64_t> intervals;
  std::uint32_t random = 12345;
  for (int i = 0; i < 60000; ++i) {
    random = random * 1103515245u + 12345u;
    std::uint32_t r = random >> 8;
    intervals.push_back(r % 10 == 0 ? r % 3000 : 1 + r % 6);
  }
  const int kCalls = static_cast<int>(intervals.size());
  struct Run {
    std::vector<int> passes;  // call indices at which the tickers ran
    std::vector<float> steps;
    std::uint64_t counterReads = 0;
  };
  auto run = [&](bool filtered) {
    Run r;
    g_nowMicroseconds = 1'000'000;
    g_counterReads = g_tscReads = 0;
    g_jumped = false;
    bh::core::testing::SetPumpCounter({&CountedNow, &MicrosecondsPerSecond, filtered ? &FakeTimeStamp : nullptr});
    bh::core::testing::ResetPump();
    int call = 0;
    std::int32_t ticker = AddTicker("probe", [&](float s) {
      r.passes.push_back(call);
      r.steps.push_back(s);
    });
    for (call = 0; call < kCalls; ++call) {
      g_nowMicroseconds += intervals[call];
      g_jumped = call >= kCalls / 2;
      standin::SetRealTimeSeconds(static_cast<double>(g_nowMicroseconds) / 1e6);
      PumpGameThread();
    }
    RemoveTicker(ticker);
    r.counterReads = g_counterReads;
    return r;
  };
  const Run reference = run(false);
  ASSERT_GT(reference.passes.size(), 500u);
  for (const TimeStampCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_tsc = c;
    const Run filtered = run(true);
    EXPECT_EQ(filtered.passes, reference.passes);
    EXPECT_EQ(filtered.steps, reference.steps);
    // Calls inside the gate after calibration no longer read the counter.
    EXPECT_LT(filtered.counterReads, reference.counterReads * 3 / 4) << filtered.counterReads;
  }
  bh::core::testing::SetPumpCounter({&Now, &MicrosecondsPerSecond});
}

TEST_F(Pump, FaultingTickerOnEngineMemoryIsRemovedAndNothingStaysLocked) {
  fwtest::LogCapture log;
  // An actor whose memory is gone: the ticker's read faults.
  standin::UObject* actor = standin::SpawnActor(standin::ClassNamed(L"BP_Lantern_C"), {}, {});
  standin::DestroyActor(actor);
  standin::CollectGarbage();
  int faults = 0, throws = 0, healthy = 0;
  AddTicker("stale-actor", [&, actor](float) {
    ++faults;
    volatile float glow = standin::FieldAt<float>(actor, 0x240);
    (void)glow;
  });
  AddTicker("thrower", [&](float) {
    ++throws;
    throw std::runtime_error("bad frame");
  });
  AddTicker("healthy", [&](float) { ++healthy; });

  double t = 20.0;
  auto pass = [&] {
    AdvanceMs(2);
    standin::SetRealTimeSeconds(t += 0.016);
    PumpGameThread();
  };
  pass();
  // Another thread posts and registers while the game thread is between passes:
  // the fault left neither the task lock nor the ticker lock held.
  bool posted = false, added = false;
  std::thread([&] {
    PostToGameThread([&] { posted = true; });
    AddTicker("late", [&](float) { added = true; });
  }).join();
  pass();
  pass();
  EXPECT_EQ(faults, 1);
  EXPECT_EQ(throws, 3);
  EXPECT_EQ(healthy, 3);
  EXPECT_TRUE(posted);
  EXPECT_TRUE(added);
  EXPECT_EQ(log.count("[ERR] [gamethread] stale-actor: structured exception 0xC0000005 caught"), 1);
  EXPECT_EQ(log.count("[ERR] [gamethread] ticker 'stale-actor' removed after a structured exception"), 1);
  EXPECT_EQ(log.count("[ERR] [gamethread] thrower: C++ exception caught: bad frame"), 3);
}
