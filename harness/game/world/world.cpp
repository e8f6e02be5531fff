// The world: the engine object's chain down to the player character, levels
// (a world per map), actors and their spawning, the clock, frames, fillers
// that bring the object array to a game's size, and the worker thread.
//
// [SECTION] Actors and spawning
// [SECTION] The world chain
// [SECTION] Frames and the clock
// [SECTION] Boot
#include <windows.h>

#include <atomic>
#include <cmath>

#include "standin/brackenhold.h"
#include "standin/brackenhold_layout.h"
#include "standin/internal.h"
#include "standin/world.h"

namespace standin {
namespace {

struct WorldModel {
  UEngine* engine = nullptr;
  // SetViewport switches engine->gameViewport between this pointer and null, so this is the
  // pointer that is put back when the viewport is reattached.
  UGameViewportClient* viewport = nullptr;  // kept while detached
  UGameInstance* gameInstance = nullptr;
  ULocalPlayer* localPlayer = nullptr;
  APlayerController* controller = nullptr;
  UObject* audioDevice = nullptr;
  UFunction* pumpAudio = nullptr;
  // Only FinishSpawn appends here, so an actor from SpawnDeferred that is never finished is never
  // ticked.
  std::vector<UObject*> actors;  // ticking candidates, in spawn order
  std::vector<std::function<void()>> frameExtensions;
  std::vector<std::function<void(UObject*)>> teleportObservers;
  std::uint64_t frames = 0;
  // Atomic with relaxed increments, so counting needs no lock; TickBodiesRun and WorkerCalls read
  // these.
  std::atomic<std::uint64_t> tickBodies{0};
  std::atomic<std::uint64_t> workerCalls{0};
  // Set by StopWorkerThread and polled on each pass of the worker loop, which ends within about a
  // millisecond.
  std::atomic<bool> workerStop{false};
  HANDLE worker = nullptr;
  DWORD workerId = 0;
};
// Allocated once and never deleted here, so it stays valid through static destruction at process
// exit while the worker thread or free listeners may still reach it.
WorldModel& Model() {
  static WorldModel* model = new WorldModel();
  return *model;
}

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// Free listener, registered first in BuildWorld. It drops every reference the model and the actor
// states hold to a freed object: the ticking list, the controller's character, its owner's
// component list and root, and attach links in both directions.
void OnFree(UObject* o) {
  WorldModel& m = Model();
  std::erase(m.actors, o);
  if (m.controller && m.controller->character == o) m.controller->character = nullptr;
  // An object whose outer has actor state is that actor's component. Extra is used rather than
  // ActorOf so that a non-actor outer gets no actor state created.
  if (o->outer && detail::Extra(o->outer).actor) {
    detail::ActorState& owner = *detail::Extra(o->outer).actor;
    std::erase(owner.components, o);
    if (owner.root == o) owner.root = nullptr;
  }
  if (detail::Extra(o).actor) {
    detail::ActorState& self = *detail::Extra(o).actor;
    if (self.attachParent && detail::Extra(self.attachParent).actor)
      std::erase(detail::Extra(self.attachParent).actor->attachChildren, o);
    // Children keep no pointer to the freed parent; their own attach state survives.
    for (UObject* child : self.attachChildren)
      if (detail::Extra(child).actor) detail::Extra(child).actor->attachParent = nullptr;
  }
}

// Half of the first 32 script functions get a second ProcessInternal, so that
// no address has a majority among them. Extra script functions make sure
// there are 32.
void SplitFuncVote() {
  // Defines 32 script functions on a probe class, so the walk below finds at least 32 non-native
  // script functions.
  UClass* probe = DefineClass({L"BP_VoteProbe_C", ClassNamed(L"Object"), Package(L"/Game/Debug/BP_VoteProbe"), 0x30, 0, true});
  for (int i = 0; i < 32; ++i) DefineScript(probe, L"Probe_" + std::to_wstring(i), {}, {});
  auto second = reinterpret_cast<NativeEntry>(ImageBase() + rva::kSplitVoteProcessInternal);
  FChunkedFixedUObjectArray& a = ObjectArray();
  int seen = 0;
  // Walks the object array in index order and counts only functions that are non-native and have
  // an entry point.
  for (std::int32_t i = 0; i < a.numElements && seen < 32; ++i) {
    UObject* o = ItemAt(i)->object;
    if (!o || o->cls != detail::Core().function) continue;
    auto* fn = static_cast<UFunction*>(o);
    if ((fn->functionFlags & kFuncNative) || !fn->func) continue;
    // The post-increment replaces the 2nd, 4th, … 32nd match: seen 0 keeps its entry and seen 1
    // gets the second one. That gives 16 of each.
    if (seen++ % 2) fn->func = second;
  }
}

// ---------------------------------------------------------------- [SECTION] The world chain

UWorld* NewWorld(const std::wstring& mapName) {
  // Each map gets its own package, /Game/Maps/<map>, and the world object is named after the map.
  UObject* package = Package(L"/Game/Maps/" + mapName);
  auto* world = static_cast<UWorld*>(NewObject(ClassNamed(L"World"), package, mapName));
  // Creates the world state now, so the clock and the pause flag exist before the first frame.
  detail::WorldStateOf(world);
  world->gameInstance = Model().gameInstance;
  return world;
}

// The order matters. The world is published before the controller and the character are spawned,
// because SpawnDeferred takes CurrentWorld. Without options.viewport the engine has no viewport,
// and CurrentWorld then finds the world only through the published pointer.
void BuildWorldChain(const BootOptions& options) {
  WorldModel& m = Model();
  UObject* transient = Package(L"/Engine/Transient");
  m.engine = static_cast<UEngine*>(NewObject(ClassNamed(L"GameEngine"), transient, L""));
  m.gameInstance = static_cast<UGameInstance*>(NewObject(ClassNamed(L"GameInstance"), m.engine, L""));
  m.viewport = static_cast<UGameViewportClient*>(NewObject(ClassNamed(L"GameViewportClient"), m.engine, L""));
  UWorld* world = NewWorld(L"Brackenhold_Hold");
  m.viewport->world = world;
  if (options.viewport) m.engine->gameViewport = m.viewport;
  detail::PublishWorldPointer(world);

  m.localPlayer = static_cast<ULocalPlayer*>(NewObject(ClassNamed(L"LocalPlayer"), m.engine, L""));
  // Room for 4 players from the engine allocator, with one in use (count 1, max 4).
  m.gameInstance->localPlayers.data = static_cast<ULocalPlayer**>(detail::EngineAlloc(sizeof(ULocalPlayer*) * 4));
  m.gameInstance->localPlayers.data[0] = m.localPlayer;
  m.gameInstance->localPlayers.count = 1;
  m.gameInstance->localPlayers.max = 4;

  m.controller = static_cast<APlayerController*>(SpawnActor(ClassNamed(L"PlayerController"), {}, {}));
  m.localPlayer->playerController = m.controller;
  // The camera manager is spawned 160 units above the origin and hangs off the controller.
  game::As<game::APlayerControllerFields>(m.controller)->cameraManager =
      SpawnActor(ClassNamed(L"PlayerCameraManager"), {0, 0, 160}, {});
  SpawnPlayerCharacter();

  // StartWorkerThread does nothing until this device exists. Its PumpAudio function is looked up
  // once here.
  m.audioDevice = NewObject(ClassNamed(L"AudioDevice"), transient, L"");
  m.pumpAudio = FunctionNamed(m.audioDevice->cls, L"PumpAudio");
}

// Creates objects that cannot be found by name, cycling through 5 classes and 64 packages, until
// the live count reaches total. For n = 7 that is SoundWave in Pack_7. If the count is already at
// total, nothing is created.
void AddFillers(std::int32_t total) {
  const wchar_t* classes[] = {L"Texture2D", L"Material", L"SoundWave", L"AnimSequence", L"StaticMesh"};
  UClass* fillerClasses[5];
  for (int i = 0; i < 5; ++i) fillerClasses[i] = ClassNamed(classes[i]);
  UObject* packages[64];
  for (int i = 0; i < 64; ++i) packages[i] = Package(L"/Game/Content/Pack_" + std::to_wstring(i));
  for (std::int32_t n = 0; LiveObjectCount() < total; ++n)
    NewObject(fillerClasses[n % 5], packages[n % 64], L"", {.findable = false});
}

}  // namespace

// ---------------------------------------------------------------- [SECTION] Actors and spawning

detail::ActorState& detail::ActorOf(const UObject* o) {
  // Creates actor state on first use, so any accessor below called on a non-actor gives it state.
  ObjectExtra& extra = Extra(o);
  if (!extra.actor) extra.actor = std::make_unique<ActorState>();
  return *extra.actor;
}

detail::WorldState& detail::WorldStateOf(const UWorld* w) {
  ObjectExtra& extra = Extra(w);
  if (!extra.world) extra.world = std::make_unique<WorldState>();
  return *extra.world;
}

// Uses the viewport's world while the engine has a viewport. Otherwise it uses the published world
// pointer, which is null before boot.
UWorld* detail::CurrentWorld() {
  WorldModel& m = Model();
  if (m.engine && m.engine->gameViewport && m.engine->gameViewport->world) return m.engine->gameViewport->world;
  return FallbackWorld();
}

// Walks the outer chain: an actor's outer is its world, and a component's outer is its actor. An
// object outside any world gets the current one.
UWorld* detail::WorldOf(const UObject* o) {
  UClass* worldClass = ClassNamed(L"World");
  for (const UObject* p = o; p; p = p->outer)
    if (IsA(p, worldClass)) return const_cast<UWorld*>(static_cast<const UWorld*>(p));
  return detail::CurrentWorld();
}

// Converts a quaternion to degrees. Within 0.0000005 of ±0.5, pitch is fixed at ±90 instead of
// going through asin. Example: the quaternion (0, 0, 0.7071, 0.7071) from TransformOf(yaw 90)
// gives yawY = 1 and yawX = 0, which is yaw 90, with pitch and roll 0.
FRotator detail::RotatorFromQuat(const FQuat& q) {
  double singularity = q.z * q.x - q.w * q.y;
  double yawY = 2.0 * (q.w * q.z + q.x * q.y);
  double yawX = 1.0 - 2.0 * (q.y * q.y + q.z * q.z);
  double pitch = singularity < -0.4999995 ? -90.0 : singularity > 0.4999995 ? 90.0 : std::asin(2.0 * singularity) / kDegToRad;
  double yaw = std::atan2(yawY, yawX) / kDegToRad;
  double roll = std::atan2(-2.0 * (q.w * q.x + q.y * q.z), 1.0 - 2.0 * (q.x * q.x + q.y * q.y)) / kDegToRad;
  return FRotator{static_cast<float>(pitch), static_cast<float>(yaw), static_cast<float>(roll)};
}

// The component is listed in the owner's actor state before InitComponent runs. Its outer is the
// owner, which OnFree relies on to unlist it.
UObject* detail::NewComponent(UClass* cls, UObject* owner, std::wstring_view name) {
  UObject* component = NewObject(cls, owner, name, {.pagedMemory = true});
  detail::ActorOf(owner).components.push_back(component);
  detail::InitComponent(component);
  return component;
}

// The actor is created but its spawn is not finished (no tick, no root placement).
UObject* detail::SpawnDeferred(UClass* cls, const FTransform& transform, std::wstring_view name) {
  UWorld* world = detail::CurrentWorld();
  // Returns null for a null class, when there is no current world, or when cls lacks the actor
  // cast flag or is not itself a class.
  if (!cls || !world || !(cls->castFlags & kCastActor) || !IsA(cls, detail::Core().cls)) return nullptr;
  UObject* actor = NewObject(cls, world, name, {.pagedMemory = true});
  // Dilation starts at 1, so RunFrame's scaling of montage time and tick delta leaves them
  // unchanged until it is set.
  game::As<game::AActorFields>(actor)->customTimeDilation = 1.0f;
  detail::ActorState& state = detail::ActorOf(actor);
  state.location = transform.translation;
  state.rotation = RotatorFromQuat(transform.rotation);
  state.scale = transform.scale;
  // Unfinished actors are neither in the ticking list nor ticked by RunFrame until FinishSpawn.
  state.finished = false;
  // Characters come with their capsule, mesh and movement, as their class defaults build them.
  if (IsA(cls->defaultObject, ClassNamed(L"Character"))) {
    auto* character = game::As<game::ACharacterFields>(actor);
    state.root = character->capsule = NewComponent(ClassNamed(L"CapsuleComponent"), actor, L"CollisionCylinder");
    character->mesh = NewComponent(ClassNamed(L"SkeletalMeshComponent"), actor, L"CharacterMesh0");
    character->movement = game::As<game::UCharacterMovementFields>(
        NewComponent(ClassNamed(L"CharacterMovementComponent"), actor, L"CharMoveComp"));
    character->movement->movementMode = game::kMoveWalking;
  } else if (IsA(cls->defaultObject, ClassNamed(L"SkeletalMeshActor"))) {
    state.root = reinterpret_cast<ASkeletalMeshActorFields*>(actor)->skeletalMeshComponent =
        NewComponent(ClassNamed(L"SkeletalMeshComponent"), actor, L"SkeletalMeshComponent0");
  } else {
    state.root = NewComponent(ClassNamed(L"SceneComponent"), actor, L"DefaultSceneRoot");
  }
  // Runs after the root and the default components exist.
  detail::Construct(actor);
  return actor;
}

UObject* detail::FinishSpawn(UObject* actor, const FTransform& transform) {
  // Uses Extra, not ActorOf, so that an object with no actor state is rejected instead of being
  // given state.
  if (!actor || !detail::Extra(actor).actor) return nullptr;
  detail::ActorState& state = detail::ActorOf(actor);
  // A second call on a finished actor changes nothing and returns it, so an actor is listed only
  // once. Scale is not reapplied here.
  if (!state.finished) {
    state.location = transform.translation;
    state.rotation = RotatorFromQuat(transform.rotation);
    state.finished = true;
    Model().actors.push_back(actor);
  }
  return actor;
}

FTransform detail::TransformOf(FVector location, FRotator rotation) {
  double cp = std::cos(rotation.pitch * kDegToRad / 2), sp = std::sin(rotation.pitch * kDegToRad / 2);
  double cy = std::cos(rotation.yaw * kDegToRad / 2), sy = std::sin(rotation.yaw * kDegToRad / 2);
  double cr = std::cos(rotation.roll * kDegToRad / 2), sr = std::sin(rotation.roll * kDegToRad / 2);
  FTransform t{};
  t.rotation = FQuat{static_cast<float>(cr * sp * sy - sr * cp * cy), static_cast<float>(-cr * sp * cy - sr * cp * sy),
                     static_cast<float>(cr * cp * sy - sr * sp * cy), static_cast<float>(cr * cp * cy + sr * sp * sy)};
  t.translation = location;
  t.scale = FVector{1, 1, 1};
  return t;
}

void detail::NotifyTeleport(UObject* actor) {
  // Observers run in the order they were added.
  for (auto& observer : Model().teleportObservers) observer(actor);
}

void detail::CountTickBody() { Model().tickBodies.fetch_add(1, std::memory_order_relaxed); }
void detail::CountWorkerCall() { Model().workerCalls.fetch_add(1, std::memory_order_relaxed); }


UObject* SpawnActor(UClass* cls, FVector location, FRotator rotation) { return SpawnActorNamed(cls, {}, location, rotation); }

UObject* SpawnActorNamed(UClass* cls, std::wstring_view name, FVector location, FRotator rotation) {
  FTransform t = detail::TransformOf(location, rotation);
  UObject* actor = detail::SpawnDeferred(cls, t, name);
  // A failed SpawnDeferred passes null here, and FinishSpawn returns null for it.
  if (!detail::FinishSpawn(actor, t)) return nullptr;
  detail::ActorOf(actor).rotation = rotation;  // as asked, not the round trip through the quaternion
  return actor;
}

void SetActorLocation(UObject* actor, FVector location) { detail::ActorOf(actor).location = location; }
void SetActorRotation(UObject* actor, FRotator rotation) { detail::ActorOf(actor).rotation = rotation; }
void SetTickWhenPaused(UObject* actor, bool tick) { detail::ActorOf(actor).tickWhenPaused = tick; }
std::vector<UObject*> Actors() { return Model().actors; }
// The slot at the object's index must still hold this very object and must not be pending kill, so
// a slot reused by another object fails the check.
bool IsLive(const UObject* object) {
  FUObjectItem* item = object ? ItemAt(object->index) : nullptr;
  return item && item->object == object && !(item->flags & kItemPendingKill);
}
void AddTeleportObserver(std::function<void(UObject*)> observer) {
  Model().teleportObservers.push_back(std::move(observer));
}

FVector ActorLocation(const UObject* actor) { return detail::ActorOf(actor).location; }
FRotator ActorRotation(const UObject* actor) { return detail::ActorOf(actor).rotation; }
UObject* RootComponent(const UObject* actor) { return detail::ActorOf(actor).root; }
std::vector<UObject*> Components(const UObject* actor) { return detail::ActorOf(actor).components; }
UObject* AddComponent(UObject* actor, UClass* cls, const std::wstring& name) { return detail::NewComponent(cls, actor, name); }
bool ActorFinished(const UObject* actor) { return detail::ActorOf(actor).finished; }

void DestroyActor(UObject* actor) {
  if (!actor) return;
  // Iterates a copy, because destroying a component can change the actor's list (OnFree erases
  // freed components from it).
  for (UObject* component : std::vector<UObject*>(detail::ActorOf(actor).components)) detail::DestroyComponent(component);
  MarkPendingKill(actor);
}

// ---------------------------------------------------------------- [SECTION] The world chain (public)

WorldView World() {
  // Before boot only the empty view comes back. The character is read through the controller, so
  // it becomes null once OnFree clears it.
  WorldModel& m = Model();
  WorldView v;
  v.engine = m.engine;
  if (!m.engine) return v;
  v.viewport = m.engine->gameViewport;
  v.world = detail::CurrentWorld();
  v.gameInstance = m.gameInstance;
  v.localPlayer = m.localPlayer;
  v.controller = m.controller;
  v.character = m.controller ? m.controller->character : nullptr;
  return v;
}

void SetViewport(bool present) {
  WorldModel& m = Model();
  // Detaching leaves the viewport's world in place; CurrentWorld then falls back to the published
  // pointer.
  if (m.engine) m.engine->gameViewport = present ? m.viewport : nullptr;
}

void SetFallbackWorld(UWorld* world) { detail::PublishWorldPointer(world); }
// The published pointer is read from a fixed offset in the image, and only once boot has run and
// the object array has chunks.
UWorld* FallbackWorld() { return Booted() && ObjectArray().chunks ? *AtRva<UWorld*>(rva::kWorldPointer) : nullptr; }

// Both the viewport and the published pointer switch, so CurrentWorld gets the new world with or
// without the viewport attached. The clock is per world, so RealTimeSeconds starts again at 0.
UWorld* ChangeLevel(const std::wstring& mapName) {
  WorldModel& m = Model();
  UWorld* world = NewWorld(mapName);
  m.viewport->world = world;
  detail::PublishWorldPointer(world);
  return world;
}

// ---------------------------------------------------------------- [SECTION] Frames and the clock

void SetRealTimeSeconds(double seconds) {
  if (UWorld* world = detail::CurrentWorld()) detail::WorldStateOf(world).realTime = seconds;
}
double RealTimeSeconds() {
  UWorld* world = detail::CurrentWorld();
  return world ? detail::WorldStateOf(world).realTime : 0.0;
}
bool GamePaused() {
  UWorld* world = detail::CurrentWorld();
  return world && detail::WorldStateOf(world).paused;
}

// Order per frame: count, advance the current world's clock, tick the actors, tick the meshes,
// then the frame extensions. Extensions therefore see this frame's actor state.
void RunFrame(double realSeconds) {
  WorldModel& m = Model();
  ++m.frames;
  if (UWorld* world = detail::CurrentWorld()) detail::WorldStateOf(world).realTime += realSeconds;
  float delta = static_cast<float>(realSeconds);
  // Paused, actors stand still (unless they tick when paused); the bare
  // world, which has no widget that would tick meanwhile, ticks them anyway.
  bool paused = GamePaused() && Options().gameplay;
  // A copy: ticks may spawn or destroy actors.
  std::vector<UObject*> actors = m.actors;
  for (UObject* actor : actors) {
    // Skips actors freed or pending kill since the copy was taken.
    if (!IsLive(actor)) continue;
    detail::ActorState& state = detail::ActorOf(actor);
    if (!state.tickEnabled || !state.finished || (paused && !state.tickWhenPaused)) continue;
    // Montages play on the actor's own clock.
    if (state.montageLeft > 0) {
      // Montage time uses the actor's dilation too. With delta 0.016 and dilation 0.5, 0.008 s
      // comes off, and the montage clears once it reaches 0.
      state.montageLeft -= delta * game::As<game::AActorFields>(actor)->customTimeDilation;
      if (state.montageLeft <= 0) state.montage = nullptr;
    }
    UFunction* tick = FunctionNamed(actor->cls, L"ReceiveTick");
    // A ReceiveTick with a super counts as a Blueprint tick even when its own script is empty.
    if (!tick || (!tick->super && detail::Info(tick).script.empty())) continue;  // no Blueprint tick
    // An actor's tick sees its own clock: the frame's time times its dilation.
    float actorDelta = delta * game::As<game::AActorFields>(actor)->customTimeDilation;
    // ReceiveTick's parameters: 16 zeroed bytes with the float delta at the start.
    std::uint8_t params[16] = {};
    std::memcpy(params, &actorDelta, sizeof actorDelta);
    ProcessEvent(actor, tick, params);
  }
  detail::TickMeshes(delta, paused);
  for (auto& extension : m.frameExtensions) extension();
}

std::uint64_t FrameCount() { return Model().frames; }
// Extensions are never removed and run on every RunFrame, after all the ticks.
void AddFrameExtension(std::function<void()> extension) { Model().frameExtensions.push_back(std::move(extension)); }
std::uint64_t TickBodiesRun() { return Model().tickBodies.load(); }

void StartWorkerThread() {
  WorldModel& m = Model();
  // Does nothing while a worker runs or before BuildWorldChain has made the audio device.
  if (m.worker || !m.audioDevice) return;
  m.workerStop = false;
  m.worker = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        WorldModel& w = Model();
        while (!w.workerStop.load()) {
          // Calls PumpAudio about once a millisecond until workerStop is set.
          ProcessEvent(w.audioDevice, w.pumpAudio, nullptr);
          Sleep(1);
        }
        return 0;
      },
      nullptr, 0, &m.workerId);
}

void StopWorkerThread() {
  WorldModel& m = Model();
  // Waits for the worker to return, then clears the handle and the id, so StartWorkerThread can
  // start a new one.
  if (!m.worker) return;
  m.workerStop = true;
  WaitForSingleObject(m.worker, INFINITE);
  CloseHandle(m.worker);
  m.worker = nullptr;
  m.workerId = 0;
}

std::uint64_t WorkerCalls() { return Model().workerCalls.load(); }
std::uint32_t WorkerThreadId() { return Model().workerId; }

// ---------------------------------------------------------------- [SECTION] Boot

void detail::BuildWorld(const BootOptions& options) {
  // The listener comes first, so objects freed during boot are already unlinked. Classes come
  // before the chain that instantiates them, and fillers come last, so objectCount counts
  // everything built before them.
  AddFreeListener(&OnFree);
  DefineEngineLibrary();
  DefineGameClasses(options);
  BuildWorldChain(options);
  PopulateGame(options);
  if (options.splitFuncVote) SplitFuncVote();
  AddFillers(options.objectCount);
}

}  // namespace standin
