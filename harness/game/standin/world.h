// The stand-in world: imitates the engine's world as code loaded into the
// game finds it — the engine object's chain down to the player character
// (engine → game viewport → world → game instance → local player → player
// controller → character), one world object per loaded map, actors spawned
// the engine's way (deferred, then finished), the real-time clock, frames
// that tick every actor through ProcessEvent, and a worker thread that calls
// ProcessEvent off the game thread.
//
// Offers: the world chain (WorldView), switching the viewport and the world,
// loading a map, the real-time clock, frames and per-frame extensions, actor
// spawning and destruction, actors' locations and components.
// Needs: engine.h (booted); the engine library (library.h) for the classes it
// instantiates, and the game (brackenhold.h) for the player it spawns.
// Threads: game thread, except the worker thread's own calls and the counters.
//
// This header also brings library.h and brackenhold.h, so a test that boots
// the stand-in reaches everything with this one include.
#pragma once

#include <functional>
#include <string>

#include "standin/engine.h"

namespace standin {

struct WorldView {
  UEngine* engine = nullptr;
  UGameViewportClient* viewport = nullptr;
  UWorld* world = nullptr;
  UGameInstance* gameInstance = nullptr;
  ULocalPlayer* localPlayer = nullptr;
  APlayerController* controller = nullptr;
  UObject* character = nullptr;
};
// The world as it stands now (what the engine's fields point at).
WorldView World();

// Detaches or restores the engine's game viewport (the readiness probe's last step).
void SetViewport(bool present);
// The global world pointer at its fixed offset.
void SetFallbackWorld(UWorld* world);
UWorld* FallbackWorld();
// Loads a new map: a new world object (real time from 0) takes the old one's
// place in the viewport and the global pointer; the old one is destroyed.
UWorld* ChangeLevel(const std::wstring& mapName);

// The current world's real-time clock (never paused or dilated), seconds.
void SetRealTimeSeconds(double seconds);
double RealTimeSeconds();
bool GamePaused();

// One engine frame: the clock moves by realSeconds, then every ticking actor
// gets ReceiveTick (its delta scaled by its custom time dilation; with the
// game on, none while the game is paused: its widgets tick instead) and the
// frame's events, all through ProcessEvent, then the frame extensions run.
void RunFrame(double realSeconds);
std::uint64_t FrameCount();
// Code to run at the end of every frame (window, Steam, game rules).
void AddFrameExtension(std::function<void()> extension);

// Actors: the engine's own spawn path (deferred, then finished). Every
// actor starts with custom time dilation 1; characters get their capsule
// (0x290), mesh (0x280) and walking movement component (0x288).
UObject* SpawnActor(UClass* cls, FVector location, FRotator rotation);
// An actor placed in a map: its name is fixed by the map, not counted.
UObject* SpawnActorNamed(UClass* cls, std::wstring_view name, FVector location, FRotator rotation);
FVector ActorLocation(const UObject* actor);
FRotator ActorRotation(const UObject* actor);
void SetActorLocation(UObject* actor, FVector location);
void SetActorRotation(UObject* actor, FRotator rotation);
// Actors tick only while the game is not paused, unless this is set.
void SetTickWhenPaused(UObject* actor, bool tick);
// Every finished actor not yet freed, in spawn order (pending-kill ones included).
std::vector<UObject*> Actors();
// In the object array and not pending kill.
bool IsLive(const UObject* object);
// Called after K2_TeleportTo and the game's own teleports move an actor.
void AddTeleportObserver(std::function<void(UObject*)> observer);
UObject* RootComponent(const UObject* actor);
std::vector<UObject*> Components(const UObject* actor);
// A new component of cls owned by actor (own pages, like every spawned part).
UObject* AddComponent(UObject* actor, UClass* cls, const std::wstring& name);
bool ActorFinished(const UObject* actor);  // false while a deferred spawn is not finished
// Destroys an actor as K2_DestroyActor does (pending kill; freed at the next collection).
void DestroyActor(UObject* actor);

// A thread that calls ProcessEvent every millisecond or so, as the engine's
// other threads do. Stop joins it.
void StartWorkerThread();
void StopWorkerThread();
std::uint64_t WorkerCalls();
std::uint32_t WorkerThreadId();  // 0 when not running

// How many ReceiveTick bodies ran (all actors, all frames).
std::uint64_t TickBodiesRun();

}  // namespace standin

#include "standin/brackenhold.h"
#include "standin/library.h"
