// The pump pass: runs the posted tasks, then the tickers, at most once per
// world frame. The dispatch detour calls it at every ProcessEvent (the
// start-up wiring hands it to the detours).
//
// Offers: PumpGameThread; testing hooks for its clock.
// Needs: the game-thread queue and tickers (core), the world and its
// real-time clock (engine).
// Threads: the game thread; elsewhere it returns at once.
#pragma once

#include <cstdint>

namespace bh::core {

// One pump pass, at most once per world frame: called at every ProcessEvent
// on the game thread (elsewhere it returns at once; so does a nested call).
// Passes are at least 1 ms apart; the step is the change of the world's real
// time, limited to 0.25 s, and 0 after a world change or a clock going back.
// Without a world only the posted tasks run.
void PumpGameThread();

namespace testing {
// The pump's high-resolution counter and its frequency (counts per second);
// null fields restore the performance counter.
struct PumpCounter {
  std::uint64_t (*now)();
  std::uint64_t (*frequency)();
};
void SetPumpCounter(PumpCounter counter);
// Forgets the last pass, world and world time, as before the first pass.
void ResetPump();
}  // namespace testing

}  // namespace bh::core
