// Start-up: the exported entry, the initialisation thread, the OnReady
// registry and the two start-up waves. The top of the library: the only
// code that includes the other subsystems, to wire them together.
//
// Offers: RegisterOnReady, Start (the body of the exported Fenwarden_Start),
// InitThread.
// Needs: config, log, paths, the game-thread queue (core), engine readiness
// (engine), the detours (hooks), and every module's start-up function.
// Threads: Start on the loader's thread; RegisterOnReady from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace bh::core {

// Before the engine is ready: queued; afterwards: posted to the game thread at once.
void RegisterOnReady(std::function<void()> handler);

// Fenwarden_Start: runs once; a second call returns at once.
void Start(std::int32_t gameThreadId);

// The initialisation thread's body: waits for the engine, installs the
// detours, fires OnReady and confirms the pump.
#if defined(_WIN32)
unsigned long __stdcall InitThread(void* unused);
#endif

namespace testing {
// Fires the OnReady registry as the initialisation thread does; returns the
// number of handlers posted.
std::size_t FireOnReady();
std::size_t PendingOnReadyCount();
bool PumpConfirmed();
}  // namespace testing

}  // namespace bh::core
