// The stand-in engine's private bookkeeping. Every object allocation starts
// with an ObjectExtra header placed just before the object's address, so
// nothing the game exposes (the object's own bytes) carries stand-in data.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "standin/engine.h"

namespace standin::detail {

struct ClassInfo {
  std::uint32_t instanceSize = 0;
  void** vtable = nullptr;
  bool blueprint = false;
};

struct ParamInfo {
  std::wstring name;
  std::uint16_t offset, size;
  std::uint32_t flags;
};

struct FunctionInfo {
  std::vector<ParamInfo> params;
  Native native;  // native functions
  Script script;  // script functions
  std::vector<std::uint8_t> cannedReturn;
};

struct ActorState {
  FVector location{};
  FRotator rotation{};
  FVector scale{1, 1, 1};
  UObject* root = nullptr;
  std::vector<UObject*> components;
  UObject* attachParent = nullptr;  // components
  std::vector<UObject*> attachChildren;
  FName attachSocket{};
  bool finished = true;
  bool tickEnabled = true;
  bool tickWhenPaused = false;
  bool collision = true;
  UObject* montage = nullptr;  // playing (GetCurrentMontage) while montageLeft > 0
  float montageLeft = 0;       // seconds of the actor's own clock
  // Scene components: what SetVisibility, SetHiddenInGame and the rest set.
  bool visible = true;
  bool hiddenInGame = false;
  std::uint8_t mobility = 0;
  std::uint8_t collisionEnabled = 3;
  bool generateOverlaps = true;
  bool simulatePhysics = false;
  bool receivesDecals = true;
  bool renderCustomDepth = false;
};

// A skeleton: bones with parents before children, their reference pose
// (parent-relative), and sockets on bones.
struct Bone {
  std::wstring name;
  FName fname;
  std::int32_t parent;  // -1: the root
  FTransform local;
};
struct Socket {
  FName name;
  std::int32_t bone;
  FTransform relative;
};
struct Skeleton {
  std::vector<Bone> bones;
  std::vector<Socket> sockets;
  std::int32_t Find(FName name) const {
    for (std::size_t i = 0; i < bones.size(); ++i)
      if (bones[i].fname == name) return static_cast<std::int32_t>(i);
    return -1;
  }
};

// What an asset (skeletal or static mesh, animation) or a skinned mesh
// component carries beside its bytes.
struct MeshState {
  // Assets.
  std::shared_ptr<const Skeleton> skeleton;  // skeletal meshes
  std::vector<UObject*> materials;           // meshes: their material slots
  std::int32_t motion = 0;                   // animations (AnimMotion)
  std::int32_t shape = 0;                    // static meshes (StaticMeshShape::Kind)
  FVector boundsMin{}, boundsMax{};          // static meshes
  // Skinned mesh components: the pose, parent-relative and in component space.
  const Skeleton* posed = nullptr;  // the skeleton the pose was made for
  std::vector<FTransform> local;
  std::vector<FTransform> space;
  std::uint64_t refreshes = 0;
};

struct WorldState {
  double realTime = 0;
  bool paused = false;
};

struct ObjectExtra {
  std::uint32_t bytes = 0;  // the object's own size
  bool paged = false;
  bool findable = true;
  std::unique_ptr<ClassInfo> classInfo;
  std::unique_ptr<FunctionInfo> functionInfo;
  std::unique_ptr<ActorState> actor;
  std::unique_ptr<WorldState> world;
  std::unique_ptr<MeshState> mesh;
  std::shared_ptr<void> game;  // what a game class keeps beside one of its objects
};
inline constexpr std::size_t kExtraBytes = (sizeof(ObjectExtra) + 15) & ~std::size_t{15};

inline ObjectExtra& Extra(const UObject* object) {
  return *reinterpret_cast<ObjectExtra*>(const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(object)) -
                                         kExtraBytes);
}
inline FunctionInfo& Info(const UFunction* function) { return *Extra(function).functionInfo; }
inline ClassInfo& Info(const UClass* cls) { return *Extra(cls).classInfo; }

// The core classes, set as boot defines them.
struct CoreClasses {
  UClass* object = nullptr;
  UClass* field = nullptr;
  UClass* structure = nullptr;
  UClass* cls = nullptr;
  UClass* blueprintClass = nullptr;
  UClass* function = nullptr;
  UClass* package = nullptr;
  UClass* property = nullptr;
};
CoreClasses& Core();

// Image and dispatch (image.cpp, script.cpp).
void LayOutImage(const BootOptions& options);
void** ObjectVTable();
void** ActorVTable();
NativeEntry ProcessInternalEntry();  // the Func of every script function
void NativeThunk(UObject* context, FFrame* stack, void* result);
void ProcessEventImpl(UObject* self, UFunction* function, void* params);
void ActorProcessEventImpl(UObject* self, UFunction* function, void* params);
void ProcessInternalImpl(UObject* context, FFrame* stack, void* result);
void ProcessLocalScriptFunctionImpl(UObject* context, FFrame* stack, void* result);
void NameToTextImpl(const FName* name, FString* out);

// Objects (objects.cpp).
void InitObjectArray();
// Re-enters every findable object under its path (after the core classes boot).
void RebuildPathIndex();
void PublishWorldPointer(UWorld* world);
// Called for every object just before its memory is released, in the order added.
void AddFreeListener(void (*listener)(UObject* object));
void* EngineAlloc(std::size_t bytes);  // engine-owned memory (arrays handed out), never freed by the caller
// Reports references the engine keeps beside objects' own bytes (the
// collector asks before each collection): add what each live holder holds.
void AddReferenceReporter(void (*reporter)(std::vector<const UObject*>& referenced));

// The core classes (Object, Field, Struct, Class, Function, Package,
// Property), defined first at boot (objects.cpp).
void DefineCoreClasses();

// The world (world/world.cpp): builds everything after the core classes.
void BuildWorld(const BootOptions& options);
// The world's view of an actor or component (created on first use).
ActorState& ActorOf(const UObject* actor);
WorldState& WorldStateOf(const UWorld* world);
// The world the viewport shows, else the global world pointer.
UWorld* CurrentWorld();
// The world an object lives in (its outer chain), else the current one.
UWorld* WorldOf(const UObject* object);
FRotator RotatorFromQuat(const FQuat& q);
// The engine's spawn path: created, not finished (no tick, no root placement), then finished.
// An empty name gives "<Class>_<n>"; actors placed in a map carry fixed names.
UObject* SpawnDeferred(UClass* cls, const FTransform& transform, std::wstring_view name = {});
UObject* FinishSpawn(UObject* actor, const FTransform& transform);
UObject* NewComponent(UClass* cls, UObject* owner, std::wstring_view name);
FTransform TransformOf(FVector location, FRotator rotation);
// Tells the teleport observers (K2_TeleportTo and the game's own teleports).
void NotifyTeleport(UObject* actor);
void CountTickBody();
void CountWorkerCall();

// Meshes and their components (library/meshes.cpp): assets, poses,
// animation, attachment and its transforms.
MeshState& MeshOf(const UObject* object);
void DefineMeshFunctions();
// Advances every playing skinned mesh component's animation (not while paused).
void TickMeshes(float deltaSeconds, bool paused);
// The engine's side of destroying a component: detached from its parent and
// children, gone from its owner's components; freed at the next collection.
void DestroyComponent(UObject* component);
// The construction of an actor class's instances (its components), run at spawn
// for the class and each ancestor, root first.
void SetConstruction(UClass* cls, std::function<void(UObject* actor)> construct);
void Construct(UObject* actor);        // at spawn, after the root
void InitComponent(UObject* component);  // a new component's defaults

// The engine library classes and their functions (library/library.cpp).
void DefineEngineLibrary();
UClass* DefineEngineClass(const wchar_t* name, const wchar_t* parent, std::uint32_t size, std::uint64_t castFlags = 0,
                          const wchar_t* package = L"/Script/Engine");
inline constexpr std::uint32_t kLibraryFunction = kFuncStatic | kFuncFinal | kFuncBlueprintCallable;
inline constexpr std::uint32_t kMemberFunction = kFuncFinal | kFuncBlueprintCallable;
std::wstring StringOf(const FString& s);

// The game's own classes (brackenhold/): defined before the world chain
// (which spawns the player), populated after it.
void DefineGameClasses(const BootOptions& options);
void PopulateGame(const BootOptions& options);
void DefineProps();                               // props.cpp
void PlaceProps(const BootOptions& options);

[[noreturn]] void Fatal(const char* what);

}  // namespace standin::detail
