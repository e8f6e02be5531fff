// The millisecond clock of builds without Windows: the steady clock.
#include <atomic>
#include <chrono>
#include <thread>

#include "core/clock.h"

namespace bh::core {
namespace {
std::uint64_t RealTick() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
void RealSleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
// Atomic pointers let testing::SetClock swap the clock while other threads call TickMs and
// SleepMs.
std::atomic<std::uint64_t (*)()> g_tick{&RealTick};
std::atomic<void (*)(std::uint32_t)> g_sleep{&RealSleep};
}  // namespace

std::uint64_t TickMs() { return g_tick.load()(); }
void SleepMs(std::uint32_t ms) { g_sleep.load()(ms); }

void testing::SetClock(Clock clock) {
  // A null member puts back the real function, so a test can replace only the tick or only the
  // sleep.
  g_tick.store(clock.tickMs ? clock.tickMs : &RealTick);
  g_sleep.store(clock.sleepMs ? clock.sleepMs : &RealSleep);
}

}  // namespace bh::core
