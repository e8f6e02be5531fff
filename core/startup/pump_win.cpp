// The pump pass: the one-millisecond gate, the world clock and the order of
// tasks and tickers. Its state is touched only on the game thread, so it
// needs no lock; busy stops the nested calls that the pass's own engine
// calls (and its tasks' and tickers') make through ProcessEvent.
//
// The gate is asked at every ProcessEvent, tens of thousands of times a
// frame, and closed almost every time. The performance counter is the gate's
// clock, but reading it costs about 100 ns under Wine (a system call), so an
// invariant time-stamp counter, calibrated against it while the pump runs,
// filters the calls first: it answers "closed" only when fewer ticks have
// gone by than a millisecond surely takes, and leaves every other call to
// the performance counter. A wrong estimate costs an extra counter read,
// never a pass earlier or later than the counter alone would give.
#include <windows.h>
#include <intrin.h>

#include <algorithm>
#include <atomic>

#include "core/gamethread.h"
#include "core/startup/pump.h"
#include "engine/calls.h"
#include "engine/objects.h"

namespace bh::core {
namespace {

constexpr float kMaxStepSeconds = 0.25f;
// The time-stamp counter answers only once it has been compared with the
// performance counter over this long (in counter time, thousandths of a second).
constexpr std::uint64_t kCalibrationSpanMs = 100;
// The tick count that closes the gate is this fraction short of a
// millisecond's (1/32: about 3 %), far more than the calibration's error.
constexpr std::uint64_t kMarginShift = 5;
// Once calibrated, an interval between passes whose ticks differ from the
// rate's by more than half the margin starts the calibration again.
// The calibration waits for a pair whose two time-stamp reads, either side
// of the counter read, lie no further apart than 1/kPairTolerance of the span
// (further: the thread was preempted in between).
constexpr std::uint64_t kPairTolerance = 10000;

std::uint64_t PerformanceCounter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart);
}
std::uint64_t PerformanceFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<std::uint64_t>(frequency.QuadPart);
}
std::uint64_t TimeStampCounter() { return __rdtsc(); }

// CPUID 0x80000007 EDX bit 8: the counter runs at one rate in every power
// state, so ticks measure time.
bool InvariantTimeStampCounter() {
  int regs[4] = {};
  __cpuid(regs, 0x80000000);
  if (static_cast<unsigned>(regs[0]) < 0x80000007u) return false;
  __cpuid(regs, 0x80000007);
  return (regs[3] >> 8) & 1;
}

enum class TscUse : std::uint8_t { Undecided, No, Yes };

// A counter read between two time-stamp reads.
struct CalibrationPair {
  std::uint64_t twiceMid = 0;  // the sum of the two time-stamp reads
  std::uint64_t spread = 0;    // their distance, in ticks
  std::uint64_t counter = 0;
};

struct PumpClock {
  std::uint64_t lastPass = 0;  // counter value of the last pass; 0: never
  std::uint64_t frequency = 0;  // counts per second, queried on the first pass
  engine::Object* lastWorld = nullptr;
  float lastWorldTimeSeconds = -1.0f;
  bool busy = false;

  // The time-stamp filter. closedTicks is 0 until calibrated; then a call
  // fewer than closedTicks after lastPassTsc is inside the gate.
  TscUse tscUse = TscUse::Undecided;
  std::uint64_t closedTicks = 0;
  std::uint64_t ticksPerMs = 0;   // the calibrated rate; valid when closedTicks is
  std::uint64_t lastPassTsc = 0;  // read just before the last pass's counter read
  CalibrationPair anchor;         // the calibration's first pair; counter 0: none yet
  CalibrationPair previous;       // the last pass's usable pair
};
constinit PumpClock g_pump;  // game thread only

std::atomic<std::uint64_t (*)()> g_counter{&PerformanceCounter};
std::atomic<std::uint64_t (*)()> g_frequency{&PerformanceFrequency};
std::atomic<std::uint64_t (*)()> g_tsc{nullptr};  // a test's time-stamp counter

// Whether the filter may be used: with the performance counter on an
// invariant time-stamp counter, or with a test's pair of clocks.
bool DecideTscUse() {
  if (g_tsc.load()) return true;
  return g_counter.load() == &PerformanceCounter && InvariantTimeStampCounter();
}

// One pair (time-stamp before, counter, time-stamp after) from a pass's
// counter read. Uncalibrated, the pairs measure the ticks per millisecond
// over the calibration span from the first usable one; calibrated, each
// interval between passes is checked against that rate, and one that
// disagrees (the counter jumped, or this thread moved to a processor whose
// counter is set apart) starts the calibration again. Until it completes
// every call reads the performance counter.
void Calibrate(PumpClock& p, std::uint64_t tscBefore, std::uint64_t counter, std::uint64_t tscAfter) {
  if (tscAfter < tscBefore) return;  // no usable pair
  CalibrationPair pair{tscBefore + tscAfter, tscAfter - tscBefore, counter};
  auto restart = [&] {
    p.anchor = pair;
    p.previous = pair;
    p.closedTicks = 0;
  };
  if (p.anchor.counter == 0) return restart();
  const CalibrationPair& from = p.closedTicks ? p.previous : p.anchor;
  if (counter <= from.counter || pair.twiceMid <= from.twiceMid) return restart();
  std::uint64_t counts = counter - from.counter;
  std::uint64_t twiceTicks = pair.twiceMid - from.twiceMid;
  std::uint64_t uncertainty = pair.spread + from.spread;  // in twiceTicks
  if (p.closedTicks) {
    auto twiceExpected = static_cast<std::uint64_t>(static_cast<unsigned __int128>(counts) * 2000 * p.ticksPerMs /
                                                    p.frequency);
    std::uint64_t slack = (twiceExpected >> (kMarginShift + 1)) + uncertainty;
    if (twiceTicks + slack < twiceExpected || twiceTicks > twiceExpected + slack) return restart();
    p.previous = pair;
    return;
  }
  if (counts * 1000 < kCalibrationSpanMs * p.frequency) return;
  if (uncertainty * kPairTolerance > twiceTicks) return;  // a read preempted: wait for the next pass
  // Ticks per millisecond = ticks / counts * (counts per second) / 1000.
  p.ticksPerMs = static_cast<std::uint64_t>(static_cast<unsigned __int128>(twiceTicks) * p.frequency /
                                            (static_cast<unsigned __int128>(counts) * 2000));
  p.closedTicks = p.ticksPerMs - (p.ticksPerMs >> kMarginShift);
  p.previous = pair;
}

}  // namespace

void PumpGameThread() {
  if (IsGameThread()) PumpOnGameThread();
}

void PumpOnGameThread() {
  PumpClock& p = g_pump;
  if (p.busy) return;
  std::uint64_t tsc = 0;
  std::uint64_t (*readTsc)() = nullptr;
  if (p.tscUse == TscUse::Yes) {
    readTsc = g_tsc.load(std::memory_order_relaxed);
    tsc = readTsc ? readTsc() : __rdtsc();
    if (tsc - p.lastPassTsc < p.closedTicks) return;
  }
  std::uint64_t now = g_counter.load(std::memory_order_relaxed)();
  if (p.frequency == 0) p.frequency = g_frequency.load()();
  if (p.tscUse == TscUse::Undecided) p.tscUse = DecideTscUse() ? TscUse::Yes : TscUse::No;
  if (p.lastPass != 0 && (now - p.lastPass) * 1000 < p.frequency) return;
  p.lastPass = now;
  if (p.tscUse == TscUse::Yes) {
    // The read before the counter's opens the next gate: it can only make
    // the next interval look longer than it is.
    if (tsc == 0) tsc = readTsc ? readTsc() : TimeStampCounter();
    p.lastPassTsc = tsc;
    Calibrate(p, tsc, now, readTsc ? readTsc() : TimeStampCounter());
  }
  p.busy = true;

  engine::Object* world = engine::GetWorld();
  if (!world) {
    RunPostedTasks();
    p.busy = false;
    return;
  }
  float t = engine::GameplayStatics::GetRealTimeSeconds(world);
  if (world != p.lastWorld || t < p.lastWorldTimeSeconds) {
    p.lastWorld = world;
    p.lastWorldTimeSeconds = t;
    RunPostedTasks();
    RunTickers(0.0f);
  } else if (t > p.lastWorldTimeSeconds) {
    float step = std::clamp(t - p.lastWorldTimeSeconds, 0.0f, kMaxStepSeconds);
    p.lastWorldTimeSeconds = t;
    RunPostedTasks();
    RunTickers(step);
  }
  // Unchanged world time: a further ProcessEvent within the same frame.
  p.busy = false;
}

void testing::SetPumpCounter(PumpCounter counter) {
  g_counter.store(counter.now ? counter.now : &PerformanceCounter);
  g_frequency.store(counter.frequency ? counter.frequency : &PerformanceFrequency);
  g_tsc.store(counter.now ? counter.timeStamp : nullptr);
  g_pump.frequency = 0;
  g_pump.tscUse = TscUse::Undecided;
  g_pump.closedTicks = 0;
  g_pump.anchor = {};
}

void testing::ResetPump() { g_pump = PumpClock{}; }

}  // namespace bh::core
