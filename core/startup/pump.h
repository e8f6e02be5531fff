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
// The same pass for a caller known to be on the game thread: the dispatch
// detour, which has just checked (the check is a tenth of the detour's cost).
void PumpOnGameThread();

namespace testing {
// The pump's high-resolution counter and its frequency (counts per second);
// null fields restore the performance counter. A test's counter is read at
// every call unless timeStamp is given too: then timeStamp stands in for the
// processor's invariant time-stamp counter that filters the calls between
// passes (with the performance counter, the real one does when the
// processor has it).
struct PumpCounter {
  std::uint64_t (*now)();
  std::uint64_t (*frequency)();
  std::uint64_t (*timeStamp)() = nullptr;
};
void SetPumpCounter(PumpCounter counter);
// Forgets the last pass, world and world time, as before the first pass.
void ResetPump();
}  // namespace testing

}  // namespace bh::core
