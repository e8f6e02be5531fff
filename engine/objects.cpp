// Object and function access over the host interface's layouts.
//
// Only IsValidObject (and the start-up probe and prewarm, engine.cpp) guard
// their reads: every other function trusts objects that passed it, as its
// callers must ensure.
#include "engine/objects.h"

#include <vector>

#include "core/log.h"
#include "core/log_tags.h"
#include "engine/calls.h"
#include "engine/game_paths.h"
#include "engine/host.h"

namespace bh::engine {
namespace {

using namespace layout;

// Capacity in UTF-16 units of the stack buffer that NameText lends the engine. A count reported
// above it is rejected.
constexpr std::size_t kNameBufferUnits = 1024;
// Caps the outer chain that PathName collects and the parent walk in IsChildOf, so a cyclic or
// corrupt chain stops after this many steps. PathName then keeps only the innermost objects.
constexpr int kMaxPathDepth = 64;

// Lookup caches shared by GetEngine and GetLocalPlayerCharacter. Only engine is atomic; the
// player-character fields are plain.
struct ObjectsState {
  std::atomic<Object*> engine{nullptr};
  // Slot that FindClass fills for the class named Engine. Until the engine object itself is found,
  // later GetEngine calls skip that class scan.
  ClassSlot engineClass;
  // Kept while it is a live class object of that name: an unloaded class's
  // memory can come back as another live object at the same address, which
  // the object test alone cannot tell apart. Game thread only.
  Class* playerCharacterClass = nullptr;
  // Name the cached class had when stored. A different name at the same address means the memory
  // now holds another object, and the class is looked up again.
  EngineName playerCharacterClassName;
};
ObjectsState& State() {
  // Allocated once and never freed, so the state is never destroyed, not even during static
  // destruction at exit.
  static ObjectsState* state = new ObjectsState();
  return *state;
}

const std::uint8_t* ObjectArrayBase() {
  // Null while the host base is unknown, since HostBase gives 0.
  std::uintptr_t base = platform::HostBase();
  return base ? reinterpret_cast<const std::uint8_t*>(base + kObjectArrayRva) : nullptr;
}

// The array item at index, or null outside the array or in a missing chunk.
const std::uint8_t* ItemAt(std::int32_t index) {
  const std::uint8_t* array = ObjectArrayBase();
  // The element count is read again on each call. Negative indices and indices at or past the
  // count give null.
  if (!array || index < 0 || index >= ReadAt<std::int32_t>(array, kElementCount)) return nullptr;
  // With N items per chunk, index 2N+5 is slot 5 of chunk 2. The chunk must be below the chunk
  // count and present in the table.
  std::int32_t chunk = index / kItemsPerChunk;
  if (chunk >= ReadAt<std::int32_t>(array, kChunkCount)) return nullptr;
  auto chunks = ReadAt<const std::uint8_t* const*>(array, kChunkTable);
  if (!chunks || !chunks[chunk]) return nullptr;
  return chunks[chunk] + static_cast<std::size_t>(index % kItemsPerChunk) * kItemSize;
}

bool CheckLive(const Object* object) {
  // Unguarded, so it is only called inside Guarded. The object's own index must lead to an item
  // pointing back at it, which fails when freed memory became another object. The item must carry
  // no dead flag, and the object no being-destroyed flag.
  const std::uint8_t* item = ItemAt(ReadAt<std::int32_t>(object, kIndex));
  if (!item || ReadAt<const Object*>(item, kItemObject) != object) return false;
  if (ReadAt<std::int32_t>(item, kItemFlags) & kItemDeadFlags) return false;
  return (ReadAt<std::uint32_t>(object, kFlags) & kBeingDestroyedFlags) == 0;
}

// Calls fn(object) for every object in the array, in index order, until it returns true.
template <typename F>
Object* FirstObject(F&& fn) {
  const std::uint8_t* array = ObjectArrayBase();
  if (!array) return nullptr;
  std::int32_t count = ReadAt<std::int32_t>(array, kElementCount);
  std::int32_t chunkCount = ReadAt<std::int32_t>(array, kChunkCount);
  auto chunks = ReadAt<const std::uint8_t* const*>(array, kChunkTable);
  if (!chunks) return nullptr;
  // Reads here are unguarded and test no liveness: fn gets every non-null slot with its item flags
  // and decides. Chunks are walked while their first index is below the count, so a count of N+3
  // gives the second chunk 3 items. Missing chunks are skipped.
  for (std::int32_t chunk = 0; chunk < chunkCount && chunk * kItemsPerChunk < count; ++chunk) {
    const std::uint8_t* items = chunks[chunk];
    if (!items) continue;
    std::int32_t end = std::min(kItemsPerChunk, count - chunk * kItemsPerChunk);
    for (std::int32_t i = 0; i < end; ++i) {
      const std::uint8_t* item = items + static_cast<std::size_t>(i) * kItemSize;
      auto* object = ReadAt<Object*>(item, kItemObject);
      if (object && fn(object, ReadAt<std::int32_t>(item, kItemFlags))) return object;
    }
  }
  return nullptr;
}

bool IsPackage(const Object* object) {
  const Class* cls = object ? ClassOf(object) : nullptr;
  return cls && (CastFlagsOf(cls) & kCastPackage);
}

// Unlike its neighbours it takes no null check. The child walks in FindFunction and FindFunctionIn
// stop at null before calling it.
bool IsFunction(const Object* object) {
  const Class* cls = ClassOf(object);
  return cls && (CastFlagsOf(cls) & kCastFunction);
}

bool IsClassObject(const Object* object) {
  const Class* cls = object ? ClassOf(object) : nullptr;
  return cls && (CastFlagsOf(cls) & kCastClass);
}

// A soft reference over a path, with the storage its sub-path points into.
struct SoftReference {
  // Owns the zero-terminated UTF-16 text that ref.subPath points into, so ref is only usable while
  // this struct lives. A copy's ref would still point at the original's buffer.
  std::u16string subPath;
  SoftObjectRef ref;
};

// Splits at the first ':' into asset path and sub-path (possibly empty).
void BuildSoftReference(std::string_view path, SoftReference& out) {
  // "/Game/Pkg.Asset_C:Function" gives asset "/Game/Pkg.Asset_C" and sub "Function". Without a
  // colon, substr(0, npos) keeps the whole path and sub stays empty.
  std::size_t colon = path.find(':');
  std::string_view asset = path.substr(0, colon);
  std::string_view sub = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
  // Reset so a reused SoftReference keeps no earlier sub-path.
  out.ref = SoftObjectRef{};
  out.ref.assetPath = ToEngineName(asset);
  out.subPath.clear();
  // A sub-path that fails conversion is dropped, leaving a reference to the asset alone. Count and
  // capacity include the added terminator.
  if (!sub.empty() && Utf16FromUtf8(sub, out.subPath)) {
    out.subPath.push_back(u'\0');
    out.ref.subPath.data = out.subPath.data();
    out.ref.subPath.count = out.ref.subPath.capacity = static_cast<std::int32_t>(out.subPath.size());
  }
}

}  // namespace

// ---------------------------------------------------------------- fields

Class* ClassOf(const Object* object) { return ReadAt<Class*>(object, kClass); }
// Raw reads at layout offsets. None of these checks null or liveness.
Object* OuterOf(const Object* object) { return ReadAt<Object*>(object, kOuter); }
Class* SuperOf(const Class* cls) { return ReadAt<Class*>(cls, kSuper); }
std::uint64_t CastFlagsOf(const Class* cls) { return ReadAt<std::uint64_t>(cls, kCastFlags); }
Object* DefaultObjectOf(const Class* cls) { return ReadAt<Object*>(cls, kDefaultObject); }
EngineName NameOf(const Object* object) { return ReadAt<EngineName>(object, kName); }

// ---------------------------------------------------------------- the object test

bool IsValidObject(const Object* object) {
  if (!object) return false;
  // Guarded turns a fault from reading through a bad pointer into false. That is what lets any
  // address be tested here.
  return platform::Guarded([object] { return CheckLive(object); });
}

Object* ObjectAt(std::int32_t index) {
  Object* found = nullptr;
  // The lambda always returns true. If a read faults part way, found stays null. Whatever pointer
  // is read still has to pass the full live test below.
  platform::Guarded([&] {
    const std::uint8_t* item = ItemAt(index);
    found = item ? ReadAt<Object*>(item, kItemObject) : nullptr;
    return true;
  });
  return IsValidObject(found) ? found : nullptr;
}

// Index 0 and negative indices give null without touching the array.
Object* Resolve(WeakObjectRef ref) { return ref.index > 0 ? ObjectAt(ref.index) : nullptr; }

bool IsA(const Object* object, const Class* cls) {
  if (!object || !cls) return false;
  const Class* own = ClassOf(object);
  if (!own) return false;
  // A class holds a chain of its bases indexed by depth, each entry pointing at that base's own
  // kBaseChain field. cls is a base of own when own's entry at cls's depth equals cls's field. A
  // depth beyond own's means cls cannot be a base.
  std::int32_t depth = ReadAt<std::int32_t>(cls, kChainDepth);
  if (depth < 0 || depth > ReadAt<std::int32_t>(own, kChainDepth)) return false;
  auto chain = ReadAt<const void* const*>(own, kBaseChain);
  return chain && chain[depth] == reinterpret_cast<const std::uint8_t*>(cls) + kBaseChain;
}

bool IsDefaultObject(const Object* object) {
  // Reads the flag only; there is no live test.
  return object && (ReadAt<std::uint32_t>(object, kFlags) & kDefaultObjectFlag);
}

bool IsClass(const Object* object) { return IsValidObject(object) && IsClassObject(object); }

bool IsChildOf(const Class* cls, const Class* parent) {
  if (!cls || !parent) return false;
  // cls equal to parent gives true. A parent more than kMaxPathDepth steps up gives false.
  int depth = 0;
  for (const Class* c = cls; c && depth < kMaxPathDepth; c = SuperOf(c), ++depth)
    if (c == parent) return true;
  return false;
}

bool MarkRootObject(const Object* object) {
  if (!IsValidObject(object)) return false;
  return platform::Guarded([object] {
    // The item is found again under guard and must still point back at object before writing. The
    // root bit is OR'd in, leaving other item flags as they were.
    auto* item = const_cast<std::uint8_t*>(ItemAt(ReadAt<std::int32_t>(object, kIndex)));
    if (!item || ReadAt<const Object*>(item, kItemObject) != object) return false;
    WriteAt(item, kItemFlags, ReadAt<std::int32_t>(item, kItemFlags) | kItemRootSet);
    return true;
  });
}

bool IsRootObject(const Object* object) {
  if (!IsValidObject(object)) return false;
  return platform::Guarded([object] {
    const std::uint8_t* item = ItemAt(ReadAt<std::int32_t>(object, kIndex));
    return item && (ReadAt<std::int32_t>(item, kItemFlags) & kItemRootSet) != 0;
  });
}

std::int32_t ObjectCount() {
  std::int32_t count = 0;
  platform::Guarded([&] {
    const std::uint8_t* array = ObjectArrayBase();
    // Zero both when the host base is unknown and when the read faults.
    count = array ? ReadAt<std::int32_t>(array, kElementCount) : 0;
    return true;
  });
  return count;
}

// ---------------------------------------------------------------- names

std::string NameText(EngineName name) {
  std::uintptr_t base = platform::HostBase();
  if (!base) return {};
  char16_t buffer[kNameBufferUnits];
  // The engine writes into buffer. The returned count is taken to include a terminating zero,
  // which count - 1 drops. Null data, a non-positive count or one above capacity gives an empty
  // string.
  EngineString text{buffer, 0, static_cast<std::int32_t>(kNameBufferUnits)};
  using NameToText = void (*)(const EngineName*, EngineString*);
  reinterpret_cast<NameToText>(base + kNameToTextRva)(&name, &text);
  if (!text.data || text.count <= 0 || text.count > text.capacity) return {};
  return EngineTextToUtf8(text.data, static_cast<std::size_t>(text.count - 1));
}

std::string ObjectName(const Object* object) { return object ? NameText(NameOf(object)) : "None"; }

std::string ShortName(const Object* object) {
  // "/Script/Engine" gives "Engine". A name with no '/' comes back whole.
  std::string name = ObjectName(object);
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string ClassName(const Object* object) {
  const Class* cls = object ? ClassOf(object) : nullptr;
  return cls ? ObjectName(cls) : "None";
}

std::string PathName(const Object* object) {
  if (!object) return "None";
  const Object* chain[kMaxPathDepth];
  int n = 0;
  // Collects object and its outers innermost first. chain[n - 1] is the outermost object, whose
  // name starts the path.
  for (const Object* o = object; o && n < kMaxPathDepth; o = OuterOf(o)) chain[n++] = o;
  std::string path = ObjectName(chain[n - 1]);
  for (int i = n - 2; i >= 0; --i) {
    const Object* outer = OuterOf(chain[i]);
    // An object inside an asset that is not itself the asset: "Asset_C:Function".
    bool subObject = outer && !IsPackage(outer) && IsPackage(OuterOf(outer));
    // For a function in Asset_C in package /Game/Pkg, Asset_C's outer is a package, so it joins
    // with '.'. The function's outer is not a package but its outer's outer is, so it joins with
    // ':', giving "/Game/Pkg.Asset_C:Function".
    path += subObject ? ':' : '.';
    path += ObjectName(chain[i]);
  }
  return path;
}

EngineName ToEngineName(std::string_view text) {
  std::u16string wide;
  if (text.empty() || !Utf16FromUtf8(text, wide)) return {};
  wide.push_back(u'\0');
  // Count and capacity both include the terminator pushed above.
  EngineString string{wide.data(), static_cast<std::int32_t>(wide.size()), static_cast<std::int32_t>(wide.size())};
  return KismetStringLibrary::Conv_StringToName(string);
}

std::string EngineStringToUtf8(const EngineString& string) {
  // Uses the same terminator rule as NameText, but without the capacity check.
  if (!string.data || string.count <= 0) return {};
  return EngineTextToUtf8(string.data, static_cast<std::size_t>(string.count - 1));
}

// ---------------------------------------------------------------- finding

Class* ScanForClass(std::string_view shortName) {
  // Scans in full on every call, converting the name of each class object. Dead items are not
  // excluded.
  return FirstObject([&](Object* object, std::int32_t) { return IsClassObject(object) && ShortName(object) == shortName; });
}

Class* FindClass(std::string_view shortName, ClassSlot& slot) {
  // A hit is stored for good and later returned without a live test. A miss stores nothing, so
  // every later call scans again until the class appears.
  if (Class* cached = slot.value.load(std::memory_order_acquire)) return cached;
  Class* found = ScanForClass(shortName);
  if (found) slot.value.store(found, std::memory_order_release);
  return found;
}

Object* FindObject(std::string_view path) {
  if (path.empty()) return nullptr;
  SoftReference soft;
  BuildSoftReference(path, soft);
  // An empty or unconvertible asset part gives the zero name, so no engine call is made.
  if (soft.ref.assetPath.IsZero()) return nullptr;
  Object* found = KismetSystemLibrary::Conv_SoftObjectReferenceToObject(soft.ref);
  return IsValidObject(found) ? found : nullptr;
}

Class* FindClassByPath(std::string_view path) {
  Object* found = FindObject(path);
  return IsClassObject(found) ? found : nullptr;
}

Object* LoadObject(std::string_view path) {
  if (Object* found = FindObject(path)) return found;
  // Rebuilt because the reference FindObject used points into a struct local to it.
  SoftReference soft;
  BuildSoftReference(path, soft);
  if (soft.ref.assetPath.IsZero()) return nullptr;
  Object* loaded = KismetSystemLibrary::LoadAsset_Blocking(soft.ref);
  if (IsValidObject(loaded)) return loaded;
  core::LogWarn(tag::kUe, "LoadObject failed: {}", path);
  return nullptr;
}

Function* FindFunction(const Object* object, std::string_view functionName) {
  if (!IsValidObject(object) || functionName.empty()) return nullptr;
  const Class* cls = ClassOf(object);
  if (!cls) return nullptr;
  // Compares engine names, so the text is converted once. The walk runs from the object's class up
  // through its parents, each children list in order, so a subclass's function hides a same-named
  // one in a base.
  EngineName wanted = ToEngineName(functionName);
  if (wanted.IsZero()) return nullptr;
  for (const Class* c = cls; c; c = SuperOf(c))
    for (Object* child = ReadAt<Object*>(c, kChildren); child; child = ReadAt<Object*>(child, kNext))
      if (IsFunction(child) && NameOf(child) == wanted) return child;
  return nullptr;
}

Function* FindFunctionIn(const Class* cls, std::string_view declaringClassName, std::string_view functionName) {
  for (const Class* c = cls; c; c = SuperOf(c)) {
    // Compares short-name text, converting each class name in the chain and each child name of a
    // match. Only classes named declaringClassName are searched, and cls gets no live test.
    if (ShortName(c) != declaringClassName) continue;
    for (Object* child = ReadAt<Object*>(c, kChildren); child; child = ReadAt<Object*>(child, kNext))
      if (IsFunction(child) && ShortName(child) == functionName) return child;
  }
  return nullptr;
}

// ---------------------------------------------------------------- the world

Object* GetEngine() {
  ObjectsState& s = State();
  // Once cached, the engine pointer is returned on every call without a live test.
  if (Object* cached = s.engine.load(std::memory_order_acquire)) return cached;
  Class* engineClass = FindClass("Engine", s.engineClass);
  if (!engineClass) return nullptr;
  Object* found = FirstObject([&](Object* object, std::int32_t itemFlags) {
    // Dead items and class default objects are skipped; a default object would otherwise also pass
    // IsA for its class.
    return (itemFlags & kItemDeadFlags) == 0 && !IsDefaultObject(object) && IsA(object, engineClass);
  });
  if (found) s.engine.store(found, std::memory_order_release);
  return found;
}

Object* GetWorld() {
  if (Object* engine = GetEngine()) {
    auto* viewport = ReadAt<Object*>(engine, kEngineGameViewport);
    if (IsValidObject(viewport)) {
      auto* world = ReadAt<Object*>(viewport, kViewportWorld);
      if (IsValidObject(world)) return world;
    }
  }
  // Reached when the engine, its viewport or the viewport's world is missing or not live.
  std::uintptr_t base = platform::HostBase();
  if (!base) return nullptr;
  auto* fallback = ReadAt<Object*>(reinterpret_cast<const void*>(base + kWorldPointerRva), 0);
  return IsValidObject(fallback) ? fallback : nullptr;
}

Object* GetGameInstance() {
  Object* world = GetWorld();
  if (!world) return nullptr;
  auto* instance = ReadAt<Object*>(world, kWorldGameInstance);
  return IsValidObject(instance) ? instance : nullptr;
}

Object* GetLocalPlayerController() {
  Object* instance = GetGameInstance();
  if (!instance) return nullptr;
  auto players = ReadAt<EngineArray<Object*>>(instance, kGameInstanceLocalPlayers);
  if (players.count <= 0 || !players.data) return nullptr;
  // Only the first local player is used.
  Object* player = players.data[0];
  if (!IsValidObject(player)) return nullptr;
  auto* controller = ReadAt<Object*>(player, kLocalPlayerController);
  return IsValidObject(controller) ? controller : nullptr;
}

Object* GetLocalPlayerCharacter() {
  Object* controller = GetLocalPlayerController();
  if (!controller) return nullptr;
  auto* character = ReadAt<Object*>(controller, kControllerCharacter);
  if (!IsValidObject(character)) return nullptr;
  ObjectsState& s = State();
  Class* cls = s.playerCharacterClass;
  // The cached class is reused while it is live, still a class and still has its cached name.
  // Otherwise it is looked up by path again; a failed lookup caches null, so the next call
  // retries.
  if (!IsValidObject(cls) || !IsClassObject(cls) || NameOf(cls) != s.playerCharacterClassName) {
    cls = FindClassByPath(game::kPlayerCharacterClass);
    s.playerCharacterClass = cls;
    if (cls) s.playerCharacterClassName = NameOf(cls);
  }
  // A character of another class gives null.
  return cls && IsA(character, cls) ? character : nullptr;
}

// ---------------------------------------------------------------- other

Object* SpawnActor(const Class* cls, const Vector& location, const Rotator& rotation) {
  Object* world = GetWorld();
  if (!world || !IsValidObject(cls) || !IsClassObject(cls)) return nullptr;
  Transform transform;
  transform.rotation = QuatFromRotator(rotation);
  transform.translation = location;
  transform.scale = Vector{1, 1, 1};
  constexpr std::uint8_t kAlwaysSpawnIgnoringCollisions = 1;
  Object* actor = GameplayStatics::BeginDeferredActorSpawnFromClass(world, const_cast<Class*>(cls), transform,
                                                                    kAlwaysSpawnIgnoringCollisions, nullptr);
  if (!actor) {
    core::LogWarn(tag::kUe, "BeginDeferredActorSpawnFromClass failed for {}", PathName(cls));
    return nullptr;
  }
  // FinishSpawningActor's result is returned as is, null included.
  return GameplayStatics::FinishSpawningActor(actor, transform);
}

void SeedGameRandom(std::uint32_t seed) {
  // Looked up once, on the first call. If that gives null, no later call retries and seeding does
  // nothing.
  static const platform::SrandFn srand = platform::GameRuntimeSrand();
  if (srand) srand(seed);
}

}  // namespace bh::engine
