// The engine library: the engine's classes (engine, world chain, actors,
// components, characters, controllers, assets, function libraries) and their
// functions with the engine's parameter blocks, each behaving as far as the
// game and the library under test rely on it.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "standin/brackenhold_layout.h"
#include "standin/internal.h"
#include "standin/library.h"
#include "standin/world.h"

namespace standin {

std::wstring detail::StringOf(const FString& s) {
  // count includes the terminator: count 6 gives 5 characters. A count of 1 or less, or no data,
  // gives an empty string.
  if (!s.data || s.count <= 0) return L"";
  return std::wstring(s.data, static_cast<std::size_t>(s.count - 1));
}

namespace {

using O = UObject*;
using C = UClass*;
constexpr std::uint32_t kLibrary = detail::kLibraryFunction;
constexpr std::uint32_t kMember = detail::kMemberFunction;

// Atomic because natives read it and SetActiveSaveSlot writes it, possibly from different threads.
std::atomic<std::int32_t> g_activeSaveSlot{0};
ViewCamera g_view;  // game thread

// Perspective as the engine projects: x forward, y right, z up; false behind the camera.
bool Project(const ViewCamera& view, FVector at, FVector2D& screen) {
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  double cy = std::cos(view.rotation.yaw * kRad), sy = std::sin(view.rotation.yaw * kRad);
  double cp = std::cos(view.rotation.pitch * kRad), sp = std::sin(view.rotation.pitch * kRad);
  double dx = at.x - view.location.x, dy = at.y - view.location.y, dz = at.z - view.location.z;
  double forward = dx * cp * cy + dy * cp * sy + dz * sp;
  double right = -dx * sy + dy * cy;
  double up = -dx * sp * cy - dy * sp * sy + dz * cp;
  // A point less than 0.001 in front of the camera gives false and leaves screen unchanged.
  if (forward <= 1e-3) return false;
  double scale = (view.width / 2.0) / std::tan(view.fovDegrees / 2.0 * kRad);
  screen = FVector2D{static_cast<float>(view.width / 2.0 + right / forward * scale),
                     static_cast<float>(view.height / 2.0 - up / forward * scale)};
  return true;
}

// Loaders are keyed by asset path without any ':' sub path, and the map is never freed.
std::unordered_map<std::wstring, std::function<UObject*()>>& Assets() {
  static auto* assets = new std::unordered_map<std::wstring, std::function<UObject*()>>();
  return *assets;
}

// Returns the asset path name's text, with ':' and the sub path added when the sub path is not
// empty; LoadAsset splits on that ':'.
std::wstring SoftPath(const FSoftObjectPtr& ref) {
  if (ref.assetPathName == FName{0, 0}) return L"";
  std::wstring path = NameText(ref.assetPathName);
  std::wstring sub = detail::StringOf(ref.subPath);
  if (!sub.empty()) path += L":" + sub;
  return path;
}

// Resets the hit and sets time 1 with location, impact point and trace end all at the final
// position.
void FillHit(FHitResult& hit, const FVector& at) {
  hit = FHitResult{};
  hit.time = 1.0f;
  hit.location = hit.impactPoint = hit.traceEnd = at;
}

// Each class is defined after its parent, because DefineEngineClass looks the parent up by name
// with ClassNamed.
void DefineEngineClasses() {
  detail::DefineEngineClass(L"Engine", L"Object", 0xE00);
  detail::DefineEngineClass(L"GameEngine", L"Engine", 0xE80);
  detail::DefineEngineClass(L"GameViewportClient", L"Object", 0x340);
  detail::DefineEngineClass(L"World", L"Object", 0x780);
  detail::DefineEngineClass(L"GameInstance", L"Object", 0x1B0);
  detail::DefineEngineClass(L"Player", L"Object", 0x48);
  detail::DefineEngineClass(L"LocalPlayer", L"Player", 0x258);
  detail::DefineEngineClass(L"AudioDevice", L"Object", 0x60);
  // Only Actor, ActorComponent and SceneComponent are given cast flags here; their subclasses pass
  // none.
  detail::DefineEngineClass(L"Actor", L"Object", 0x228, kCastActor);
  detail::DefineEngineClass(L"Pawn", L"Actor", 0x288);
  detail::DefineEngineClass(L"Character", L"Pawn", 0x4C8);
  detail::DefineEngineClass(L"Controller", L"Actor", 0x2A0);
  detail::DefineEngineClass(L"PlayerController", L"Controller", 0x570);
  detail::DefineEngineClass(L"PlayerCameraManager", L"Actor", 0x2740);
  detail::DefineEngineClass(L"SkeletalMeshActor", L"Actor", kSkeletalMeshActorSize);
  detail::DefineEngineClass(L"ActorComponent", L"Object", 0xB0, kCastActorComponent);
  detail::DefineEngineClass(L"SceneComponent", L"ActorComponent", 0x1F0, kCastSceneComponent);
  detail::DefineEngineClass(L"PrimitiveComponent", L"SceneComponent", 0x430);
  detail::DefineEngineClass(L"ShapeComponent", L"PrimitiveComponent", 0x460);
  detail::DefineEngineClass(L"CapsuleComponent", L"ShapeComponent", 0x470);
  detail::DefineEngineClass(L"MeshComponent", L"PrimitiveComponent", 0x460);
  detail::DefineEngineClass(L"StaticMeshComponent", L"MeshComponent", 0x4B0);
  detail::DefineEngineClass(L"SkinnedMeshComponent", L"MeshComponent", kSkinnedMeshComponentSize);
  detail::DefineEngineClass(L"SkeletalMeshComponent", L"SkinnedMeshComponent", kSkeletalMeshComponentSize);
  detail::DefineEngineClass(L"PoseableMeshComponent", L"SkinnedMeshComponent", kPoseableMeshComponentSize);
  detail::DefineEngineClass(L"MovementComponent", L"ActorComponent", 0xF8);
  detail::DefineEngineClass(L"NavMovementComponent", L"MovementComponent", 0x130);
  detail::DefineEngineClass(L"PawnMovementComponent", L"NavMovementComponent", 0x138);
  detail::DefineEngineClass(L"CharacterMovementComponent", L"PawnMovementComponent", 0xB10);
  detail::DefineEngineClass(L"BlueprintFunctionLibrary", L"Object", 0x28);
  detail::DefineEngineClass(L"GameplayStatics", L"BlueprintFunctionLibrary", 0x28);
  detail::DefineEngineClass(L"KismetSystemLibrary", L"BlueprintFunctionLibrary", 0x28);
  detail::DefineEngineClass(L"KismetStringLibrary", L"BlueprintFunctionLibrary", 0x28);
  // BlueprintGameplayTagLibrary and UserWidget name their own package, and the other classes pass
  // none.
  detail::DefineEngineClass(L"BlueprintGameplayTagLibrary", L"BlueprintFunctionLibrary", 0x28, 0, L"/Script/GameplayTags");
  detail::DefineEngineClass(L"GameModeBase", L"Actor", 0x2C0);
  detail::DefineEngineClass(L"UserWidget", L"Object", 0x260, 0, L"/Script/UMG");
  detail::DefineEngineClass(L"StreamableRenderAsset", L"Object", 0x58);
  detail::DefineEngineClass(L"StaticMesh", L"StreamableRenderAsset", 0x168);
  detail::DefineEngineClass(L"SkeletalMesh", L"StreamableRenderAsset", 0x3E0);
  detail::DefineEngineClass(L"AnimationAsset", L"Object", 0x50);
  detail::DefineEngineClass(L"AnimSequenceBase", L"AnimationAsset", 0x80);
  detail::DefineEngineClass(L"AnimSequence", L"AnimSequenceBase", 0x100);
  detail::DefineEngineClass(L"AnimCompositeBase", L"AnimSequenceBase", 0x90);
  detail::DefineEngineClass(L"AnimMontage", L"AnimCompositeBase", 0x2B0);
  detail::DefineEngineClass(L"MaterialInterface", L"Object", 0x88);
  detail::DefineEngineClass(L"Material", L"MaterialInterface", 0x5E0);
  detail::DefineEngineClass(L"Texture2D", L"Object", 0x180);
  detail::DefineEngineClass(L"SoundWave", L"Object", 0x2C0);

  // GameInstance: the game's save slot in use (SetActiveSaveSlot).
  DefineNative(ClassNamed(L"GameInstance"), L"GetActiveSaveSlotIndex", {Ret<std::int32_t>()},
               [](Call& c) { c.Ret<std::int32_t>() = g_activeSaveSlot.load(); }, kMember);

  // Actor
  UClass* actor = ClassNamed(L"Actor");
  // The body is empty and carries event flags, so a same-named script declared on a subclass,
  // found first by FunctionNamed, takes over.
  DefineScript(actor, L"ReceiveTick", {In<float>(L"DeltaSeconds")}, {}, 0, kFuncEvent | kFuncBlueprintEvent);
  DefineNative(actor, L"K2_DestroyActor", {}, [](Call& c) { DestroyActor(c.self); }, kMember);
  // Location, rotation, root, collision and tick state live in detail::ActorOf, not in the
  // object's memory.
  DefineNative(actor, L"K2_GetActorLocation", {Ret<FVector>()}, [](Call& c) { c.Ret<FVector>() = detail::ActorOf(c.self).location; },
               kMember);
  DefineNative(actor, L"K2_GetActorRotation", {Ret<FRotator>()},
               [](Call& c) { c.Ret<FRotator>() = detail::ActorOf(c.self).rotation; }, kMember);
  DefineNative(actor, L"K2_GetRootComponent", {Ret<O>()}, [](Call& c) { c.Ret<O>() = detail::ActorOf(c.self).root; }, kMember);
  // Arg indexes follow declaration order: 0 location, 1 rotation, 2 sweep, 3 hit, 4 teleport. The
  // move always happens and returns true; sweeping only fills the hit.
  DefineNative(actor, L"K2_SetActorLocationAndRotation",
               {In<FVector>(L"NewLocation"), In<FRotator>(L"NewRotation"), In<bool>(L"bSweep"),
                Out<FHitResult>(L"SweepHitResult"), In<bool>(L"bTeleport"), Ret<bool>()},
               [](Call& c) {
                 detail::ActorState& s = detail::ActorOf(c.self);
                 s.location = c.Arg<FVector>(0);
                 s.rotation = c.Arg<FRotator>(1);
                 if (c.Arg<bool>(2)) FillHit(c.Arg<FHitResult>(3), s.location);
                 c.Ret<bool>() = true;
               },
               kMember);
  DefineNative(actor, L"K2_TeleportTo", {In<FVector>(L"DestLocation"), In<FRotator>(L"DestRotation"), Ret<bool>()},
               [](Call& c) {
                 detail::ActorOf(c.self).location = c.Arg<FVector>(0);
                 detail::ActorOf(c.self).rotation = c.Arg<FRotator>(1);
                 c.Ret<bool>() = true;
                 // The notification is sent after the new position and the return value are in
                 // place.
                 detail::NotifyTeleport(c.self);
               },
               kMember);
  // Owner and instigator are read from the object's field layout through game::AActorFields,
  // unlike the location.
  DefineNative(actor, L"GetOwner", {Ret<O>()}, [](Call& c) { c.Ret<O>() = game::As<game::AActorFields>(c.self)->owner; },
               kMember);
  DefineNative(actor, L"GetInstigator", {Ret<O>()},
               [](Call& c) { c.Ret<O>() = game::As<game::AActorFields>(c.self)->instigator; }, kMember);
  DefineNative(actor, L"SetActorEnableCollision", {In<bool>(L"bNewActorEnableCollision")},
               [](Call& c) { detail::ActorOf(c.self).collision = c.Arg<bool>(0); }, kMember);
  DefineNative(actor, L"SetActorTickEnabled", {In<bool>(L"bEnabled")},
               [](Call& c) { detail::ActorOf(c.self).tickEnabled = c.Arg<bool>(0); }, kMember);

  DefineNative(ClassNamed(L"ActorComponent"), L"SetComponentTickEnabled", {In<bool>(L"bEnabled")},
               [](Call& c) { detail::ActorOf(c.self).tickEnabled = c.Arg<bool>(0); }, kMember);

  detail::DefineMeshFunctions();

  // The game's characters stand on capsules of half height 90; the bare
  // world's test character on 88.
  DefineNative(ClassNamed(L"CapsuleComponent"), L"GetScaledCapsuleHalfHeight", {Ret<float>()},
               [](Call& c) { c.Ret<float>() = Options().gameplay ? 90.0f : 88.0f; }, kMember);

  UClass* movement = ClassNamed(L"CharacterMovementComponent");
  DefineNative(movement, L"DisableMovement", {},
               [](Call& c) {
                 auto* m = game::As<game::UCharacterMovementFields>(c.self);
                 // Unlike SetMovementMode, this also zeroes the velocity.
                 m->movementMode = game::kMoveNone;
                 m->velocity = {};
               },
               kMember);
  DefineNative(movement, L"SetMovementMode", {In<std::uint8_t>(L"NewMovementMode"), In<std::uint8_t>(L"NewCustomMode")},
               [](Call& c) {
                 auto* m = game::As<game::UCharacterMovementFields>(c.self);
                 m->movementMode = c.Arg<std::uint8_t>(0);
                 m->customMovementMode = c.Arg<std::uint8_t>(1);
               },
               kMember);

  UClass* character = ClassNamed(L"Character");
  // Every montage is 1.5 s long at rate 1; it plays on the actor's own clock.
  DefineNative(character, L"GetCurrentMontage", {Ret<O>()},
               [](Call& c) {
                 detail::ActorState& s = detail::ActorOf(c.self);
                 // The montage is reported only while time remains and the montage object is still
                 // live.
                 c.Ret<O>() = s.montageLeft > 0 && IsLive(s.montage) ? s.montage : nullptr;
               },
               kMember);
  DefineNative(character, L"PlayAnimMontage",
               {In<O>(L"AnimMontage"), In<float>(L"InPlayRate"), In<FName>(L"StartSectionName"), Ret<float>()},
               [](Call& c) {
                 UObject* montage = c.Arg<O>(0);
                 // A null montage returns at once, leaving the return value as the caller set it.
                 if (!montage) return;
                 // Example: rate 2 gives 0.75 s, and a rate of 0 or below counts as 1, giving 1.5
                 // s.
                 float length = 1.5f / (c.Arg<float>(1) > 0 ? c.Arg<float>(1) : 1.0f);
                 detail::ActorState& s = detail::ActorOf(c.self);
                 s.montage = montage;
                 s.montageLeft = length;
                 c.Ret<float>() = length;
               },
               kMember);

  DefineNative(ClassNamed(L"PlayerCameraManager"), L"GetCameraLocation", {Ret<FVector>()},
               [](Call& c) {
                 FVector at = detail::ActorOf(c.self).location;
                 // The camera sits 60 units above the manager actor's location.
                 c.Ret<FVector>() = FVector{at.x, at.y, at.z + 60.0f};
               },
               kMember);
  UClass* controller = ClassNamed(L"PlayerController");
  // Without a view camera (the bare world) the viewport is 1280x720 and the
  // projection a fixed flat mapping; with one (the game's) they are the camera's.
  DefineNative(controller, L"GetViewportSize", {Out<std::int32_t>(L"SizeX"), Out<std::int32_t>(L"SizeY")},
               [](Call& c) {
                 const ViewCamera& view = g_view;
                 // Reads g_view unsynchronised, so the view must be set from the game thread.
                 c.Arg<std::int32_t>(0) = view.set ? view.width : 1280;
                 c.Arg<std::int32_t>(1) = view.set ? view.height : 720;
               },
               kMember);
  DefineNative(controller, L"ProjectWorldLocationToScreen",
               {In<FVector>(L"WorldLocation"), Out<FVector2D>(L"ScreenLocation"), In<bool>(L"bPlayerViewportRelative"),
                Ret<bool>()},
               [](Call& c) {
                 FVector at = c.Arg<FVector>(0);
                 if (g_view.set) {
                   c.Ret<bool>() = Project(g_view, at, c.Arg<FVector2D>(1));
                   return;
                 }
                 // The flat mapping scales y and z by 0.1 about (640, 360): y=100, z=50 gives
                 // (650, 355). A point counts as visible only when x > 0.
                 c.Arg<FVector2D>(1) = FVector2D{640.0f + at.y * 0.1f, 360.0f - at.z * 0.1f};
                 c.Ret<bool>() = at.x > 0;
               },
               kMember);

  // The function libraries: called on their default objects.
  UClass* statics = ClassNamed(L"GameplayStatics");
  DefineNative(statics, L"BeginDeferredActorSpawnFromClass",
               {In<O>(L"WorldContextObject"), In<C>(L"ActorClass"), In<FTransform>(L"SpawnTransform"),
                In<std::uint8_t>(L"CollisionHandlingOverride"), In<O>(L"Owner"), Ret<O>()},
               [](Call& c) { c.Ret<O>() = detail::SpawnDeferred(c.Arg<C>(1), c.Arg<FTransform>(2)); }, kLibrary);
  DefineNative(statics, L"FinishSpawningActor", {In<O>(L"Actor"), In<FTransform>(L"SpawnTransform"), Ret<O>()},
               [](Call& c) { c.Ret<O>() = detail::FinishSpawn(c.Arg<O>(0), c.Arg<FTransform>(1)); }, kLibrary);
  DefineNative(statics, L"GetRealTimeSeconds", {In<O>(L"WorldContextObject"), Ret<float>()},
               [](Call& c) {
                 UWorld* world = detail::WorldOf(c.Arg<O>(0));
                 // With no world found for the context, the result is 0.
                 c.Ret<float>() = world ? static_cast<float>(detail::WorldStateOf(world).realTime) : 0.0f;
               },
               kLibrary);
  // Fills OutActors with the world's live actors of the class; when they do
  // not fit its capacity the engine gives the array a new, larger buffer
  // (the old one stays the caller's).
  DefineNative(statics, L"GetAllActorsOfClass",
               {In<O>(L"WorldContextObject"), In<C>(L"ActorClass"), Out<TArray<O>>(L"OutActors")},
               [](Call& c) {
                 UWorld* world = detail::WorldOf(c.Arg<O>(0));
                 UClass* cls = c.Arg<C>(1);
                 TArray<O>& out = c.Arg<TArray<O>>(2);
                 std::vector<UObject*> found;
                 if (world && cls)
                   for (UObject* actor : Actors())
                     if (IsLive(actor) && IsA(actor, cls) && detail::WorldOf(actor) == world) found.push_back(actor);
                 auto count = static_cast<std::int32_t>(found.size());
                 // Example: max 2 with 5 found gives a fresh 6-slot buffer and max 5. The extra
                 // slot makes the allocation nonzero even when none are found.
                 if (count > out.max || !out.data) {
                   out.data = static_cast<O*>(detail::EngineAlloc(sizeof(O) * (found.size() + 1)));
                   out.max = count;
                 }
                 // When they fit, the actors go into the caller's buffer; count changes and max
                 // keeps its value.
                 std::copy(found.begin(), found.end(), out.data);
                 out.count = count;
               },
               kLibrary);
  DefineNative(statics, L"IsGamePaused", {In<O>(L"WorldContextObject"), Ret<bool>()},
               [](Call& c) {
                 UWorld* world = detail::WorldOf(c.Arg<O>(0));
                 c.Ret<bool>() = world && detail::WorldStateOf(world).paused;
               },
               kLibrary);
  DefineNative(statics, L"SetGamePaused", {In<O>(L"WorldContextObject"), In<bool>(L"bPaused"), Ret<bool>()},
               [](Call& c) {
                 UWorld* world = detail::WorldOf(c.Arg<O>(0));
                 // Without a world, nothing changes and the return value keeps whatever the caller
                 // put there.
                 if (!world) return;
                 detail::WorldStateOf(world).paused = c.Arg<bool>(1);
                 c.Ret<bool>() = true;
               },
               kLibrary);
  UClass* system = ClassNamed(L"KismetSystemLibrary");
  DefineNative(system, L"Conv_SoftObjectReferenceToObject", {In<FSoftObjectPtr>(L"SoftObject"), Ret<O>()},
               [](Call& c) { c.Ret<O>() = FindByPath(SoftPath(c.Arg<FSoftObjectPtr>(0))); }, kLibrary);
  DefineNative(system, L"LoadAsset_Blocking", {In<FSoftObjectPtr>(L"Asset"), Ret<O>()},
               [](Call& c) {
                 std::wstring path = SoftPath(c.Arg<FSoftObjectPtr>(0));
                 // An empty path leaves the return value as the caller set it.
                 if (!path.empty()) c.Ret<O>() = LoadAsset(path);
               },
               kLibrary);
  DefineNative(ClassNamed(L"KismetStringLibrary"), L"Conv_StringToName", {In<FString>(L"InString"), Ret<FName>()},
               [](Call& c) { c.Ret<FName>() = MakeName(detail::StringOf(c.Arg<FString>(0))); }, kLibrary);

  // A container of the tags (copied into a new engine array; no parent tags).
  DefineNative(ClassNamed(L"BlueprintGameplayTagLibrary"), L"MakeGameplayTagContainerFromArray",
               {In<TArray<game::FGameplayTag>>(L"GameplayTags"), Ret<game::FGameplayTagContainer>()},
               [](Call& c) {
                 const TArray<game::FGameplayTag>& tags = c.Arg<TArray<game::FGameplayTag>>(0);
                 game::FGameplayTagContainer& out = c.Ret<game::FGameplayTagContainer>();
                 out = {};
                 // n is 0 for null data or a count of 0 or less; one element is still allocated.
                 std::int32_t n = tags.data && tags.count > 0 ? tags.count : 0;
                 out.gameplayTags.data = static_cast<game::FGameplayTag*>(detail::EngineAlloc(sizeof(game::FGameplayTag) * (n + 1)));
                 for (std::int32_t i = 0; i < n; ++i) out.gameplayTags.data[i] = tags.data[i];
                 out.gameplayTags.count = out.gameplayTags.max = n;
               },
               kLibrary);

  // Declared with no extra flags, so it gets only the native and public flags. Each call is
  // counted through CountWorkerCall.
  DefineNative(ClassNamed(L"AudioDevice"), L"PumpAudio", {},
               [](Call&) { detail::CountWorkerCall(); });
}


}  // namespace

UClass* detail::DefineEngineClass(const wchar_t* name, const wchar_t* parent, std::uint32_t size,
                                  std::uint64_t castFlags, const wchar_t* package) {
  // The parent is looked up by name, so it must already exist when the child is defined.
  return DefineClass({name, ClassNamed(parent), Package(package), size, castFlags});
}

void detail::DefineEngineLibrary() { DefineEngineClasses(); }

void RegisterLoadableAsset(const std::wstring& path, std::function<UObject*()> load) {
  // Registering a path again replaces its loader.
  Assets()[path] = std::move(load);
}

UObject* LoadAsset(const std::wstring& path) {
  // An object already present is returned at once. Otherwise the loader is found by the path up to
  // the first ':', and the full path is looked up again after loading, so the result is null if
  // the loader made no object with that path.
  if (UObject* found = FindByPath(path)) return found;
  auto it = Assets().find(path.substr(0, path.find(L':')));
  if (it == Assets().end()) return nullptr;
  LoadOnDemand(it->second);
  return FindByPath(path);
}

// Read by GetActiveSaveSlotIndex on any thread.
void SetActiveSaveSlot(std::int32_t slot) { g_activeSaveSlot.store(slot); }

void SetViewCamera(const ViewCamera& camera) {
  // g_view is written unsynchronised, like the natives that read it.
  g_view = camera;
  // Once set, GetViewportSize and ProjectWorldLocationToScreen use the camera's size and
  // projection instead of the fixed 1280x720 mapping.
  g_view.set = true;
}
// Returns a copy, so changes made to it take effect only through SetViewCamera.
ViewCamera GetViewCamera() { return g_view; }

}  // namespace standin
