// Objects: allocation with the hidden header, the chunked object array at its
// fixed offset, the path index, garbage collection with index reuse, packages
// and classes (base chains, cast flags, default objects, unload and reload),
// and the core classes.
//
// The array's chunk table is allocated once at its full size and chunks are
// never freed, so a reader on another thread never sees memory go away under
// it; an item is written before the element count that covers it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "standin/internal.h"

namespace standin {
namespace {

constexpr std::int32_t kMaxChunks = 64;  // 4M objects

// All object bookkeeping outside the object array itself; reached only through State().
struct ObjectsState {
  // A private heap for every object not in paged memory and for EngineAlloc blocks.
  HANDLE heap = HeapCreate(0, 0, 0);
  std::vector<std::int32_t> freeIndices;  // last freed is reused first
  std::unordered_map<std::wstring, UObject*> byPath;
  std::unordered_map<std::wstring, UClass*> classes;  // loaded classes by short name
  std::unordered_map<std::wstring, UObject*> packages;
  std::unordered_map<std::wstring, std::function<UClass*()>> loaders;
  // Per-class counters that number unnamed objects, so the first two unnamed instances of a class
  // get numbers 1 and 2 on the class's name.
  std::unordered_map<const UClass*, std::int32_t> nameCounters;
  // Objects made minus objects collected.
  std::int32_t live = 0;
  std::vector<void (*)(UObject*)> freeListeners;
  // On-demand loads: each one's objects are one collectible unit.
  std::vector<UObject*>* loading = nullptr;  // the load running now
  // unitOf maps each object made inside LoadOnDemand to its unit number, and units maps that
  // number back to the unit's objects; the two are kept in step by NewObject, LoadOnDemand and
  // CollectGarbage.
  std::unordered_map<const UObject*, std::int32_t> unitOf;
  std::unordered_map<std::int32_t, std::vector<UObject*>> units;
  std::int32_t nextUnit = 1;
  std::vector<void (*)(std::vector<const UObject*>&)> reporters;
  std::uint64_t collectedAssetObjects = 0;
};
// Allocated once and never deleted, so the state stays usable for the life of the process.
ObjectsState& State() {
  static ObjectsState* state = new ObjectsState();
  return *state;
}

bool IsPackage(const UObject* o) { return o && o->cls && (o->cls->castFlags & kCastPackage); }

// Indices freed by CollectGarbage are reused first. Otherwise the next index is numElements, which
// NewObject raises only after it has filled the item.
std::int32_t AllocateIndex() {
  ObjectsState& s = State();
  if (!s.freeIndices.empty()) {
    std::int32_t index = s.freeIndices.back();
    s.freeIndices.pop_back();
    return index;
  }
  FChunkedFixedUObjectArray& a = ObjectArray();
  std::int32_t index = a.numElements;
  if (index >= a.maxElements) detail::Fatal("object array full");
  std::int32_t chunk = index / kItemsPerChunk;
  // Indices grow one at a time, so this holds only for the first index of a new chunk. The chunk
  // pointer is written before numChunks is published with release order.
  if (chunk >= a.numChunks) {
    a.chunks[chunk] = static_cast<FUObjectItem*>(
        VirtualAlloc(nullptr, sizeof(FUObjectItem) * kItemsPerChunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!a.chunks[chunk]) detail::Fatal("out of memory for an object array chunk");
    std::atomic_ref<std::int32_t>(a.numChunks).store(chunk + 1, std::memory_order_release);
  }
  return index;
}

// The header sits just before the object and its memory starts the allocation. Its destructor runs
// first, then the block goes back the way it was allocated: VirtualFree for paged memory, the
// private heap otherwise.
void Release(UObject* object) {
  detail::ObjectExtra& extra = detail::Extra(object);
  bool paged = extra.paged;
  void* memory = &extra;
  extra.~ObjectExtra();
  if (paged) VirtualFree(memory, 0, MEM_RELEASE);
  else HeapFree(State().heap, 0, memory);
}

// Depth-first over the field list; children that are themselves structs, such as functions, have
// their own children added too.
void CollectChildren(UStruct* s, std::vector<UObject*>& out) {
  for (UField* f = s->children; f; f = f->next) {
    out.push_back(f);
    if (f->cls && (f->cls->castFlags & kCastStruct)) CollectChildren(static_cast<UStruct*>(static_cast<UObject*>(f)), out);
  }
}

}  // namespace

// The array header lives inside the image at its fixed offset, so code that knows the offset can
// read it.
FChunkedFixedUObjectArray& ObjectArray() { return *AtRva<FChunkedFixedUObjectArray>(rva::kObjectArray); }

// The chunk table is allocated once at its full size of 64 entries and zero-filled. maxElements
// caps AllocateIndex.
void detail::InitObjectArray() {
  FChunkedFixedUObjectArray& a = ObjectArray();
  a.chunks = static_cast<FUObjectItem**>(EngineAlloc(sizeof(FUObjectItem*) * kMaxChunks));
  a.maxChunks = kMaxChunks;
  a.maxElements = kMaxChunks * kItemsPerChunk;
}

void detail::PublishWorldPointer(UWorld* world) { *AtRva<UWorld*>(rva::kWorldPointer) = world; }
void detail::AddFreeListener(void (*listener)(UObject*)) { State().freeListeners.push_back(listener); }

// Memory is zero-filled, a zero-byte request still gets a one-byte block, and failure ends the
// process.
void* detail::EngineAlloc(std::size_t bytes) {
  void* p = HeapAlloc(State().heap, HEAP_ZERO_MEMORY, bytes ? bytes : 1);
  if (!p) Fatal("out of engine memory");
  return p;
}

// Returns null for a negative index, one at or past numElements, a table not yet set up, or a
// chunk not yet allocated.
FUObjectItem* ItemAt(std::int32_t index) {
  FChunkedFixedUObjectArray& a = ObjectArray();
  if (index < 0 || index >= a.numElements || !a.chunks) return nullptr;
  FUObjectItem* chunk = a.chunks[index / kItemsPerChunk];
  return chunk ? &chunk[index % kItemsPerChunk] : nullptr;
}

std::int32_t LiveObjectCount() { return State().live; }

std::uint32_t InstanceSize(const UClass* cls) {
  if (!cls || !detail::Extra(cls).classInfo) return sizeof(UClass);  // the core classes while they boot
  return detail::Info(cls).instanceSize;
}

// One allocation holds the header (kExtraBytes) followed by the object; the size is never below
// sizeof(UObject). The object is written before its item is published, and the item before
// numElements covers it.
UObject* NewObject(UClass* cls, UObject* outer, std::wstring_view name, const NewObjectOptions& options) {
  ObjectsState& s = State();
  std::uint32_t size = std::max<std::uint32_t>(InstanceSize(cls), sizeof(UObject));
  std::size_t total = detail::kExtraBytes + size;
  // Inside LoadOnDemand every object except a package joins the running load's unit and uses paged
  // memory. Packages are left out so they are not collected with the unit.
  bool loaded = s.loading && !(cls && (cls->castFlags & kCastPackage));
  bool paged = options.pagedMemory || loaded;
  void* memory = paged
                     ? VirtualAlloc(nullptr, total, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                     : HeapAlloc(s.heap, HEAP_ZERO_MEMORY, total);
  if (!memory) detail::Fatal("out of memory for an object");
  auto* extra = new (memory) detail::ObjectExtra();
  extra->bytes = size;
  extra->paged = paged;
  extra->findable = options.findable;
  auto* object = reinterpret_cast<UObject*>(static_cast<std::uint8_t*>(memory) + detail::kExtraBytes);

  object->vtable = cls && detail::Extra(cls).classInfo ? detail::Info(cls).vtable : detail::ObjectVTable();
  object->flags = options.flags;
  object->cls = cls;
  object->outer = outer;
  if (!name.empty()) {
    object->name = MakeName(name);
  } else {
    // An empty name takes the class's name with the next number from that class's counter.
    FName base = cls ? cls->name : MakeName(L"Object");
    object->name = FName{base.index, ++s.nameCounters[cls]};
  }

  std::int32_t index = AllocateIndex();
  object->index = index;
  FChunkedFixedUObjectArray& a = ObjectArray();
  FUObjectItem& item = a.chunks[index / kItemsPerChunk][index % kItemsPerChunk];
  item.flags = 0;
  // The serial number grows each time a slot is filled, which tells a new occupant of a reused
  // index from the old one.
  item.serialNumber++;
  std::atomic_ref<UObject*>(item.object).store(object, std::memory_order_release);
  // A reused index is already below numElements, so only a fresh index raises it.
  if (index >= a.numElements) std::atomic_ref<std::int32_t>(a.numElements).store(index + 1, std::memory_order_release);

  // emplace keeps an existing entry, so when two findable objects share a path, the first one
  // stays indexed.
  if (options.findable && cls) s.byPath.emplace(PathOf(object), object);
  ++s.live;
  if (loaded) s.loading->push_back(object);
  return object;
}

// The outer chain is walked up to 64 levels and joined from the outermost down. A function F of
// class C in package /Game/P gives "/Game/P.C:F": '.' after the package, and ':' because C is not
// a package but its outer is.
std::wstring PathOf(const UObject* object) {
  if (!object) return L"None";
  const UObject* chain[64];
  int n = 0;
  for (const UObject* o = object; o && n < 64; o = o->outer) chain[n++] = o;
  std::wstring path = NameText(chain[n - 1]->name);
  for (int i = n - 2; i >= 0; --i) {
    const UObject* outer = chain[i + 1];
    // A sub-object of an asset (a function of a class) is joined with ':'.
    bool subObject = !IsPackage(outer) && IsPackage(outer->outer);
    path += subObject ? L':' : L'.';
    path += NameText(chain[i]->name);
  }
  return path;
}

UObject* FindByPath(std::wstring_view path) {
  auto it = State().byPath.find(std::wstring(path));
  return it == State().byPath.end() ? nullptr : it->second;
}

// Rebuilds the index from the array, holding every findable object whatever its class; NewObject
// indexes only objects that have a class.
void detail::RebuildPathIndex() {
  ObjectsState& s = State();
  s.byPath.clear();
  FChunkedFixedUObjectArray& a = ObjectArray();
  for (std::int32_t i = 0; i < a.numElements; ++i) {
    UObject* o = ItemAt(i)->object;
    if (o && Extra(o).findable) s.byPath.emplace(PathOf(o), o);
  }
}

// Only sets the flag; the object goes at the next CollectGarbage.
void MarkPendingKill(UObject* object) {
  if (FUObjectItem* item = object ? ItemAt(object->index) : nullptr) item->flags |= kItemPendingKill;
}

void SetRooted(UObject* object, bool rooted) {
  if (FUObjectItem* item = object ? ItemAt(object->index) : nullptr; item && item->object == object)
    item->flags = rooted ? (item->flags | kItemRootSet) : (item->flags & ~kItemRootSet);
}

bool IsRooted(const UObject* object) {
  FUObjectItem* item = object ? ItemAt(object->index) : nullptr;
  return item && item->object == object && (item->flags & kItemRootSet);
}

// The running load's list is saved and restored, so a nested load gathers its objects into a unit
// of its own, not into the outer one. A load that makes nothing creates no unit.
UObject* LoadOnDemand(const std::function<UObject*()>& load) {
  ObjectsState& s = State();
  std::vector<UObject*> made;
  std::vector<UObject*>* outer = s.loading;
  s.loading = &made;
  UObject* result = load();
  s.loading = outer;
  if (!made.empty()) {
    std::int32_t unit = s.nextUnit++;
    for (UObject* o : made) s.unitOf[o] = unit;
    s.units[unit] = std::move(made);
  }
  return result;
}

bool LoadedOnDemand(const UObject* object) { return State().unitOf.count(object) != 0; }
std::uint64_t CollectedAssetObjects() { return State().collectedAssetObjects; }

void detail::AddReferenceReporter(void (*reporter)(std::vector<const UObject*>&)) {
  State().reporters.push_back(reporter);
}

namespace {

// Marks every on-demand unit that nothing reachable holds pending kill. Units
// are kept by the root set, by live objects outside any unit (each pointer
// in their bytes), by the engine's reporters, and by kept units in turn.
void MarkUnreachableAssets() {
  // lo and hi bound every unit object's address, so most words are rejected by two comparisons
  // before any map lookup.
  ObjectsState& s = State();
  if (s.units.empty()) return;
  std::uintptr_t lo = ~std::uintptr_t{0}, hi = 0;
  for (auto& [object, unit] : s.unitOf) {
    auto at = reinterpret_cast<std::uintptr_t>(object);
    lo = std::min(lo, at);
    hi = std::max(hi, at);
  }
  std::unordered_set<std::int32_t> kept;
  std::vector<std::int32_t> work;
  auto keep = [&](std::int32_t unit) {
    if (kept.insert(unit).second) work.push_back(unit);
  };
  std::unordered_map<std::int32_t, std::vector<std::int32_t>> holds;  // unit -> units it points at
  // A pointer from outside any unit (from 0) keeps its target's unit at once. A pointer between
  // units is recorded as an edge and only counts if the holding unit is kept. Pointers within one
  // unit are ignored.
  auto found = [&](const void* pointer, std::int32_t from) {
    auto it = s.unitOf.find(static_cast<const UObject*>(pointer));
    if (it == s.unitOf.end() || it->second == from) return;
    if (from == 0) keep(it->second);
    else holds[from].push_back(it->second);
  };
  FChunkedFixedUObjectArray& a = ObjectArray();
  for (std::int32_t i = 0; i < a.numElements; ++i) {
    FUObjectItem* item = ItemAt(i);
    UObject* o = item ? item->object : nullptr;
    if (!o || (item->flags & kItemPendingKill)) continue;
    detail::ObjectExtra& extra = detail::Extra(o);
    auto unit = s.unitOf.find(o);
    std::int32_t from = unit == s.unitOf.end() ? 0 : unit->second;
    if (from && (item->flags & kItemRootSet)) keep(from);
    // Objects outside any unit that are neither findable nor paged are not scanned.
    if (!from && !extra.findable && !extra.paged) continue;  // fillers hold nothing
    const auto* words = reinterpret_cast<const std::uintptr_t*>(o);
    // Word 0 is the vtable pointer and is skipped; the scan covers the object's whole recorded
    // size, word by word.
    for (std::size_t w = 1; w < extra.bytes / sizeof(std::uintptr_t); ++w)
      if (words[w] >= lo && words[w] <= hi) found(reinterpret_cast<const void*>(words[w]), from);
  }
  std::vector<const UObject*> reported;
  // Reporters add objects the engine holds in ways a word scan cannot see; each counts as held
  // from outside any unit.
  for (auto reporter : s.reporters) reporter(reported);
  for (const UObject* o : reported) found(o, 0);
  // Work-list pass: each kept unit keeps the units it holds, so a chain of units reached from a
  // kept unit survives.
  while (!work.empty()) {
    std::int32_t unit = work.back();
    work.pop_back();
    for (std::int32_t held : holds[unit]) keep(held);
  }
  for (auto& [unit, objects] : s.units)
    if (!kept.count(unit))
      for (UObject* o : objects) MarkPendingKill(o);
}

}  // namespace

// Runs in phases. Unreachable units are marked first, then everything pending kill or unreachable
// is gathered. Each doomed object is then unlinked: listeners, path index, class map, item slot,
// free index, unit. Memory is released only after all of them are unlinked.
void CollectGarbage() {
  ObjectsState& s = State();
  FChunkedFixedUObjectArray& a = ObjectArray();
  MarkUnreachableAssets();
  std::vector<UObject*> doomed;
  for (std::int32_t i = 0; i < a.numElements; ++i) {
    FUObjectItem* item = ItemAt(i);
    if (item->object && (item->flags & (kItemPendingKill | kItemUnreachable))) doomed.push_back(item->object);
  }
  // Paths first: an outer may go in the same sweep.
  std::vector<std::wstring> paths;
  for (UObject* o : doomed) paths.push_back(detail::Extra(o).findable ? PathOf(o) : std::wstring());
  for (std::size_t i = 0; i < doomed.size(); ++i) {
    UObject* o = doomed[i];
    for (auto listener : s.freeListeners) listener(o);
    if (!paths[i].empty()) {
      auto it = s.byPath.find(paths[i]);
      // The path entry is erased only if it still names this object, since another object may hold
      // the same path.
      if (it != s.byPath.end() && it->second == o) s.byPath.erase(it);
    }
    if (o->cls && (o->cls->castFlags & kCastClass))
      for (auto it = s.classes.begin(); it != s.classes.end();) it = it->second == o ? s.classes.erase(it) : std::next(it);
    // Both destroy flags are set on the object just before its memory is released.
    o->flags |= kObjectBeginDestroyed | kObjectFinishDestroyed;
    FUObjectItem* item = ItemAt(o->index);
    std::atomic_ref<UObject*>(item->object).store(nullptr, std::memory_order_release);
    item->flags = 0;
    // Pushed last, so this index is the first one AllocateIndex hands out again.
    s.freeIndices.push_back(o->index);
    --s.live;
    if (auto unit = s.unitOf.find(o); unit != s.unitOf.end()) {
      auto& objects = s.units[unit->second];
      std::erase(objects, o);
      if (objects.empty()) s.units.erase(unit->second);
      s.unitOf.erase(unit);
      ++s.collectedAssetObjects;
    }
  }
  // Release comes after every object is unlinked, so listeners and PathOf could still read outers
  // doomed in the same sweep.
  for (UObject* o : doomed) Release(o);
}

// ---------------------------------------------------------------- packages and classes

UObject* Package(std::wstring_view name) {
  // Memoised by name, so each name makes one package. Before the core classes exist,
  // Core().package is null and the package is made without a class.
  ObjectsState& s = State();
  auto it = s.packages.find(std::wstring(name));
  if (it != s.packages.end()) return it->second;
  UObject* package = NewObject(detail::Core().package, nullptr, name);
  s.packages.emplace(std::wstring(name), package);
  return package;
}

// The metaclass is the Blueprint class for blueprint specs and the plain class otherwise. The new
// class ORs its cast flags onto its parent's and takes the parent's instance size when its own is
// 0. It gets the actor vtable only when the actor cast flag is present.
UClass* DefineClass(const ClassSpec& spec) {
  ObjectsState& s = State();
  UClass* meta = spec.blueprint ? detail::Core().blueprintClass : detail::Core().cls;
  auto* cls = static_cast<UClass*>(static_cast<UObject*>(NewObject(meta, spec.package, spec.name)));
  auto info = std::make_unique<detail::ClassInfo>();
  std::uint64_t castFlags = (spec.parent ? spec.parent->castFlags : 0) | spec.castFlags;
  info->instanceSize = spec.instanceSize ? spec.instanceSize : InstanceSize(spec.parent);
  info->vtable = (castFlags & kCastActor) ? detail::ActorVTable() : detail::ObjectVTable();
  info->blueprint = spec.blueprint;
  detail::Extra(cls).classInfo = std::move(info);

  cls->super = spec.parent;
  cls->castFlags = castFlags;
  cls->chainDepth = spec.parent ? spec.parent->chainDepth + 1 : 0;
  // baseChain holds the parent's entries, then this class's own entry, so its length is chainDepth
  // plus one: Object has 1 entry, Field 2.
  cls->baseChain = static_cast<void**>(detail::EngineAlloc(sizeof(void*) * (cls->chainDepth + 1)));
  for (std::int32_t i = 0; i < cls->chainDepth; ++i) cls->baseChain[i] = spec.parent->baseChain[i];
  // The last entry is the address of this class's own baseChain member.
  cls->baseChain[cls->chainDepth] = &cls->baseChain;
  cls->propertiesSize = static_cast<std::int32_t>(detail::Info(cls).instanceSize);
  cls->minAlignment = 16;
  // The short name maps to the newest class defined with it, replacing any earlier one.
  s.classes[spec.name] = cls;

  // The default object is made after classInfo is set, so it gets the class's size and vtable.
  cls->defaultObject = NewObject(cls, spec.package, L"Default__" + spec.name, {.flags = kObjectDefault});
  return cls;
}

UClass* ClassNamed(std::wstring_view shortName) {
  auto it = State().classes.find(std::wstring(shortName));
  return it == State().classes.end() ? nullptr : it->second;
}

// Walks the super chain starting at the object's own class, so an instance of cls itself matches.
bool IsA(const UObject* object, const UClass* cls) {
  if (!object || !cls) return false;
  for (const UStruct* c = object->cls; c; c = c->super)
    if (c == cls) return true;
  return false;
}

// Records the loader and runs it at once; RegisterReloadableClass only records it, for LoadClass
// to run later.
UClass* DefineReloadableClass(const std::wstring& name, std::function<UClass*()> loader) {
  State().loaders[name] = loader;
  return loader();
}

void RegisterReloadableClass(const std::wstring& name, std::function<UClass*()> loader) {
  State().loaders[name] = std::move(loader);
}

// A class still loaded is returned without calling its loader. After UnloadClass removes it, the
// loader runs again and builds a fresh class.
UClass* LoadClass(const std::wstring& name) {
  if (UClass* loaded = ClassNamed(name)) return loaded;
  auto it = State().loaders.find(name);
  return it == State().loaders.end() ? nullptr : it->second();
}

// Dooms every instance of cls and every class whose super chain reaches cls, including cls itself,
// together with their fields and functions. It then drops them from the class map and collects at
// once.
void UnloadClass(const std::wstring& name) {
  ObjectsState& s = State();
  UClass* cls = ClassNamed(name);
  if (!cls) return;
  std::vector<UObject*> doomed;
  FChunkedFixedUObjectArray& a = ObjectArray();
  for (std::int32_t i = 0; i < a.numElements; ++i) {
    UObject* o = ItemAt(i)->object;
    if (!o) continue;
    bool subclass = o->cls && (o->cls->castFlags & kCastClass) && IsA(o, detail::Core().cls) &&
                    [&] {
                      for (const UStruct* c = static_cast<const UStruct*>(o); c; c = c->super)
                        if (c == cls) return true;
                      return false;
                    }();
    if (IsA(o, cls) || subclass) doomed.push_back(o);
  }
  // The loop walks a copy, because CollectChildren appends to doomed.
  for (UObject* o : std::vector<UObject*>(doomed))
    if (o->cls && (o->cls->castFlags & kCastStruct)) CollectChildren(static_cast<UStruct*>(o), doomed);
  for (UObject* o : doomed) {
    MarkPendingKill(o);
    for (auto it = s.classes.begin(); it != s.classes.end();)
      it = it->second == o ? s.classes.erase(it) : std::next(it);
  }
  CollectGarbage();
}

// ---------------------------------------------------------------- the core classes

// Object, Field, Struct, Class, Function, Package and Property, then the
// Blueprint class. The first package and classes exist before the class of
// classes does, so their class pointers are filled in afterwards.
void detail::DefineCoreClasses() {
  detail::CoreClasses& c = detail::Core();
  // Core().package is still null here, so the core package starts without a class.
  UObject* core = Package(L"/Script/CoreUObject");  // no class yet: fixed below
  // Core().cls is null until the Class class is defined, so Object, Field, Struct and Class are
  // made without a class.
  c.object = DefineClass({L"Object", nullptr, core, sizeof(UObject)});
  c.field = DefineClass({L"Field", c.object, core, sizeof(UField), kCastField});
  c.structure = DefineClass({L"Struct", c.field, core, sizeof(UStruct), kCastStruct});
  c.cls = DefineClass({L"Class", c.structure, core, sizeof(UClass), kCastClass});
  c.function = DefineClass({L"Function", c.structure, core, sizeof(UFunction), kCastFunction});
  c.package = DefineClass({L"Package", c.object, core, 0x80, kCastPackage});
  c.property = DefineClass({L"Property", c.field, core, 0x70, kCastProperty});
  // The objects made before their classes existed.
  FChunkedFixedUObjectArray& a = ObjectArray();
  for (std::int32_t i = 0; i < a.numElements; ++i) {
    UObject* o = ItemAt(i)->object;
    if (o->cls) continue;
    // The core package gets the Package class; every other classless object is one of the early
    // classes.
    o->cls = o == core ? c.package : c.cls;
  }
  // Objects made without a class were never indexed by NewObject, so the index is rebuilt now that
  // they have one.
  detail::RebuildPathIndex();
  c.blueprintClass = DefineClass({L"BlueprintGeneratedClass", c.cls, Package(L"/Script/Engine"), sizeof(UClass)});
}

// A function-local static, so it exists before the first DefineClass reads it.
detail::CoreClasses& detail::Core() {
  static CoreClasses core;
  return core;
}

}  // namespace standin
