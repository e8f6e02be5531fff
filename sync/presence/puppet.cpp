// Puppets.
//
// [SECTION] assets: the knight mesh, sword, fallback cylinder and animations
// [SECTION] weapons: the visual class of an item path, the transform table
// [SECTION] puppet: spawn, move, animate, attack, weapon, despawn, clean up
//
// The knight model faces 90 degrees off the actor's forward axis: the actor
// is turned by the member's yaw − 90 and the pose driver gets +90 to undo it.
#include "sync/presence/puppet.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include "core/log.h"
#include "core/log_tags.h"
#include "engine/calls.h"
#include "engine/game_paths.h"
#include "engine/objects.h"
#include "sync/presence/pose_driver.h"
#include "ui/i18n.h"
#include "ui/toasts.h"

namespace bh::sync {

using engine::Object;
namespace E = engine;

namespace {

// Raw byte values handed to the engine's mobility, collision, attachment and animation-mode
// setters.
constexpr std::uint8_t kMovable = 2;
constexpr std::uint8_t kNoCollision = 0;
constexpr std::uint8_t kKeepRelative = 0;
constexpr std::uint8_t kSnapToTarget = 2;
constexpr std::uint8_t kSingleAnimationNode = 1;
// A member yaw of 30 turns the actor to -60; SetYawOffset(-kMeshYawOffset) gives the pose driver
// +90.
constexpr float kMeshYawOffset = -90.0f;
// Converted to an engine name once, on the first WeaponSocket call.
constexpr char kWeaponSocket[] = "Weapon_R";

// ---------------------------------------------------------------- clock

std::atomic<std::int64_t> g_clockOffsetMs{0};

// Steady-clock milliseconds plus the test offset; only differences are used.
std::int64_t NowMs() {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return now.count() + g_clockOffsetMs.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------- [SECTION] assets

constexpr int kAnimationCount = 5;
// Indices into animations and kAnimationSpecs.
enum AnimationSlot { kIdle = 0, kWalk = 1, kInAir = 2, kAttack = 3, kDeath = 4 };
constexpr int kMaxAnimationRetries = 12;
constexpr std::int64_t kAnimationRetryMs = 10000;

// Candidates are tried in order; className is the class the loaded object must be.
struct AssetSpec {
  const char* label;
  const char* className;
  std::initializer_list<const char*> candidates;
};

const AssetSpec kMeshSpec{"mesh", "SkeletalMesh", {"/Game/NPCs/Knight/Knight_mesh.Knight_mesh"}};
const AssetSpec kSwordSpec{"sword", "StaticMesh", {"/Game/Enemies/Boner_00/Equipment/ShinySword.ShinySword"}};
const AssetSpec kCylinderSpec{"fallback", "StaticMesh", {"/Engine/BasicShapes/Cylinder.Cylinder"}};
// Attack and death list a second candidate, tried when the first fails to load or has the wrong
// class.
const AssetSpec kAnimationSpecs[kAnimationCount] = {
    {"anim idle", "AnimSequenceBase", {"/Game/NPCs/Knight/Knight_Idle_Standing.Knight_Idle_Standing"}},
    {"anim walk", "AnimSequenceBase",
     {"/Game/Enemies/UndeadKnight/Animations/Knight_Undead_Walk.Knight_Undead_Walk"}},
    {"anim inair", "AnimSequenceBase",
     {"/Game/Enemies/UndeadKnight/Animations/Knight_Undead_InAir.Knight_Undead_InAir"}},
    {"anim attack", "AnimSequenceBase",
     {"/Game/Enemies/UndeadKnight/Animations/Knight_Undead_Attack.Knight_Undead_Attack",
      "/Game/Enemies/UndeadKnight/Animations/Knight_Undead_Attack_Montage.Knight_Undead_Attack_Montage"}},
    {"anim death", "AnimSequenceBase",
     {"/Game/Enemies/UndeadKnight/Animations/Knight_Undead_Death.Knight_Undead_Death",
      "/Game/Enemies/UndeadKnight/Animations/Knight_Undead_Death_Montage.Knight_Undead_Death_Montage"}},
};

// One cache slot per class name ClassFor recognises, filled by FindClass on first use.
struct ClassSlots {
  E::ClassSlot skeletalMesh, staticMesh, animSequenceBase;
  E::ClassSlot skeletalMeshActor, staticMeshComponent, actorComponent, sceneComponent, primitiveComponent, actor;
  E::ClassSlot itemData;
};

// Process-wide, loaded on first use and never released (each asset is a
// root object, so the engine's collector keeps it for the whole run).
struct PuppetAssets {
  // Set before the first load, so mesh and sword are tried only once per run.
  bool loaded = false;
  Object* mesh = nullptr;
  Object* sword = nullptr;
  Object* cylinder = nullptr;
  Object* animations[kAnimationCount] = {};
  // Recomputed by each LoadMissingAnimations from the non-null entries.
  int animationsLoaded = 0;
  int retries = 0;
  std::int64_t lastAttemptMs = 0;
  // Effective animations: idle = idle, else walk; walk = walk, else idle; in air = in air, else idle.
  Object* idle = nullptr;
  Object* walk = nullptr;
  Object* inAir = nullptr;
  // Zero until WeaponSocket converts the socket name.
  E::EngineName weaponSocket;
  ClassSlots classes;
};
// Heap-allocated and never deleted, so no destructor runs for it at exit.
PuppetAssets& Assets() {
  static PuppetAssets* assets = new PuppetAssets();
  return *assets;
}

// Maps a class name to its cache slot; any name not listed, such as the item data class, shares
// the itemData slot.
E::Class* ClassFor(const char* shortName) {
  ClassSlots& c = Assets().classes;
  std::string_view name(shortName);
  E::ClassSlot* slot = name == "SkeletalMesh"          ? &c.skeletalMesh
                       : name == "StaticMesh"          ? &c.staticMesh
                       : name == "AnimSequenceBase"    ? &c.animSequenceBase
                       : name == "SkeletalMeshActor"   ? &c.skeletalMeshActor
                       : name == "StaticMeshComponent" ? &c.staticMeshComponent
                       : name == "ActorComponent"      ? &c.actorComponent
                       : name == "SceneComponent"      ? &c.sceneComponent
                       : name == "PrimitiveComponent"  ? &c.primitiveComponent
                       : name == "Actor"               ? &c.actor
                                                       : &c.itemData;
  return E::FindClass(shortName, *slot);
}

E::EngineName WeaponSocket() {
  PuppetAssets& a = Assets();
  // A zero name means not yet converted.
  if (a.weaponSocket.IsZero()) a.weaponSocket = E::ToEngineName(kWeaponSocket);
  return a.weaponSocket;
}

// The first candidate that loads as the expected class, rooted; null when none does.
Object* LoadAsset(const AssetSpec& spec) {
  E::Class* expected = ClassFor(spec.className);
  for (const char* path : spec.candidates) {
    Object* object = E::LoadObject(path);
    // A candidate that does not load at all is skipped without a warning.
    if (!object) continue;
    // An unknown expected class rejects every candidate, so the asset stays null.
    if (!expected || !E::IsA(object, expected)) {
      core::LogWarn(tag::kPuppet, "{}: {} loaded but is a {}, skipping", spec.label, path, E::ClassName(object));
      continue;
    }
    // Rooted so garbage collection keeps the asset for the rest of the run.
    E::MarkRootObject(object);
    core::LogInfo(tag::kPuppet, "{}: {}", spec.label, path);
    return object;
  }
  core::LogWarn(tag::kPuppet, "{}: none of the candidate assets could be loaded", spec.label);
  return nullptr;
}

void LoadMissingAnimations(PuppetAssets& a) {
  a.animationsLoaded = 0;
  for (int i = 0; i < kAnimationCount; ++i) {
    // Only still-missing animations are loaded again; loaded ones are kept.
    if (!a.animations[i]) a.animations[i] = LoadAsset(kAnimationSpecs[i]);
    if (a.animations[i]) ++a.animationsLoaded;
  }
  // With idle missing and walk loaded, idle, walk and inAir all use walk; with both missing all
  // three are null.
  a.idle = a.animations[kIdle] ? a.animations[kIdle] : a.animations[kWalk];
  a.walk = a.animations[kWalk] ? a.animations[kWalk] : a.idle;
  a.inAir = a.animations[kInAir] ? a.animations[kInAir] : a.idle;
}

// Called at every spawn and animation step: the first call loads everything,
// later ones retry missing animations (12 times at most, 10 s apart).
void EnsureAssets() {
  PuppetAssets& a = Assets();
  std::int64_t now = NowMs();
  if (!a.loaded) {
    // Set even if every load fails; only animations are retried later.
    a.loaded = true;
    a.mesh = LoadAsset(kMeshSpec);
    a.sword = LoadAsset(kSwordSpec);
    LoadMissingAnimations(a);
    // Without the knight mesh the fallback cylinder is loaded for column puppets.
    if (!a.mesh) {
      a.cylinder = LoadAsset(kCylinderSpec);
      ui::PostToast(ui::tr("puppet.mesh_failed"), ui::Warning, 8.0f);
    } else if (a.animationsLoaded < kAnimationCount) {
      ui::PostToast(ui::tr("puppet.anims_failed"), ui::Warning, 6.0f);
    }
    a.lastAttemptMs = now;
    return;
  }
  // Retries stop once all five animations are loaded or twelve retries were used.
  if (a.animationsLoaded == kAnimationCount || a.retries >= kMaxAnimationRetries) return;
  if (now - a.lastAttemptMs < kAnimationRetryMs) return;
  ++a.retries;
  a.lastAttemptMs = now;
  int before = a.animationsLoaded;
  LoadMissingAnimations(a);
  if (a.animationsLoaded != before)
    core::LogInfo(tag::kPuppet, "anim retry {}: {}/5 animations loaded", a.retries, a.animationsLoaded);
}

// ---------------------------------------------------------------- [SECTION] weapons

constexpr int kWeaponTries = 3;
// Delay between loads of the same item path, and before AttachWeapon tries again.
constexpr std::int64_t kWeaponRetryMs = 10000;
// Delay before reattaching when the weapon actor has become invalid.
constexpr std::int64_t kWeaponReplaceMs = 2000;

// Item paths come from the members' messages: at most this many are
// remembered, so a peer sending endless new paths cannot grow the cache
// without bound (entries without a resolved class go first). The warnings
// about them are folded for the same reason.
constexpr std::size_t kMaxCachedItems = 256;

// attempts counts loads tried; at kWeaponTries the path is given up, and visual holds the resolved
// class.
struct VisualEntry {
  int attempts = 0;
  std::int64_t lastAttemptMs = 0;
  E::Class* visual = nullptr;
};
// Item path -> its resolution, shared by every puppet. Game thread only.
std::unordered_map<std::string, VisualEntry>& VisualCache() {
  // Heap-allocated and never deleted, like the asset store.
  static auto* cache = new std::unordered_map<std::string, VisualEntry>();
  return *cache;
}

// Placement relative to the hand socket; scale multiplies the weapon actor's own scale.
struct WeaponTransform {
  const char* fragment;  // null: the row for every other path
  E::Vector location;
  E::Rotator rotation;
  float scale;
};
// Rows are searched in order and the first matching fragment wins, so the null row must stay last
// as the default.
const WeaponTransform kWeaponTransforms[] = {
    {"/HagDagger/", {0, -30, 0}, {0, 0, 0}, 1.0f},
    {"/Axe/SimpleAxe", {0, -40, 0}, {0, 0, 0}, 1.0f},
    {nullptr, {0, 0, 0}, {0, 0, 0}, 1.0f},
};

// Substring match: a path containing "/Axe/SimpleAxe" gets location (0, -40, 0).
const WeaponTransform& TransformFor(std::string_view path) {
  for (const WeaponTransform& row : kWeaponTransforms)
    if (row.fragment && path.find(row.fragment) != std::string_view::npos) return row;
  return kWeaponTransforms[std::size(kWeaponTransforms) - 1];
}

// The visual actor class of a weapon item, or null; givenUp tells whether
// asking again later can help.
E::Class* ResolveVisualClass(const std::string& path, bool& givenUp) {
  givenUp = false;
  auto& cache = VisualCache();
  // At the cap a new path first erases every entry without a resolved class; resolved entries are
  // kept.
  if (cache.size() >= kMaxCachedItems && !cache.count(path))
    std::erase_if(cache, [](const auto& item) { return item.second.visual == nullptr; });
  // operator[] creates a fresh entry the first time a path is seen.
  VisualEntry& entry = cache[path];
  // A cached class is checked again; if it is no longer a class the path resolves anew with its
  // attempt count kept.
  if (entry.visual && E::IsClass(entry.visual)) return entry.visual;
  entry.visual = nullptr;
  if (entry.attempts >= kWeaponTries) {
    givenUp = true;
    return nullptr;
  }
  std::int64_t now = NowMs();
  // The first attempt is immediate and later ones wait 10 s; during the wait null is returned with
  // givenUp false.
  if (entry.attempts > 0 && now - entry.lastAttemptMs < kWeaponRetryMs) return nullptr;
  ++entry.attempts;
  entry.lastAttemptMs = now;

  Object* item = E::LoadObject(path);
  if (!item) {
    core::LogWarnFolded(tag::kPuppet, "weapon item not loaded",
                        "weapon: item {} could not be loaded (try {}/{}); keeping the knight sword", path,
                        entry.attempts, kWeaponTries);
    // Becomes true on the third failed try, when attempts reaches kWeaponTries.
    givenUp = entry.attempts > 2;
    return nullptr;
  }
  E::Class* itemClass = ClassFor(E::game::kItemDataClass);
  if (!itemClass || !E::IsA(item, itemClass)) {
    core::LogWarnFolded(tag::kPuppet, "weapon not an item",
                        "weapon: {} is a {}, not FS_ItemData_C; keeping the knight sword", path, E::ClassName(item));
    // The wrong item type is final: attempts jumps to the limit so later calls give up at once.
    entry.attempts = kWeaponTries;
    givenUp = true;
    return nullptr;
  }
  // Rooted so the item stays loaded while its visual class is used.
  E::MarkRootObject(item);

  E::Class* candidate = nullptr;
  std::string source;
  // (a) the soft reference's weak part, when it still names a live class
  auto weak = E::ReadAt<E::WeakObjectRef>(item, E::game::kItemDefaultVisual);
  if (Object* resolved = E::Resolve(weak); resolved && E::IsClass(resolved)) {
    candidate = resolved;
    source = "Default_Visual_BP";
  }
  // (b) its asset path, loaded
  if (!candidate) {
    auto assetName = E::ReadAt<E::EngineName>(item, E::game::kItemDefaultVisualAsset);
    if (!assetName.IsZero()) {
      std::string visualPath = E::NameText(assetName);
      std::string subPath = E::EngineStringToUtf8(E::ReadAt<E::EngineString>(item, E::game::kItemDefaultVisualSubPath));
      if (!subPath.empty()) visualPath += ":" + subPath;
      // An empty path skips loading; a visual that fails to load as a class is logged and source
      // (c) is tried.
      Object* loaded = visualPath.empty() ? nullptr : E::LoadObject(visualPath);
      if (loaded && E::IsClass(loaded)) {
        candidate = loaded;
        source = "Default_Visual_BP " + visualPath;
      } else {
        core::LogWarnFolded(tag::kPuppet, "weapon visual not a class",
                            "weapon: Default_Visual_BP {} of {} did not load as a class", visualPath, path);
      }
    }
  }
  // (c) the fallback class reference
  if (!candidate) {
    auto* fallback = E::ReadAt<Object*>(item, E::game::kItemFallbackVisual);
    if (fallback && E::IsClass(fallback)) {
      candidate = fallback;
      source = "_Fallback_Visual_BP";
    }
  }
  if (!candidate) {
    core::LogWarnFolded(tag::kPuppet, "weapon without visual",
                        "weapon: {} has no loadable visual class (try {}/{}); keeping the knight sword", path,
                        entry.attempts, kWeaponTries);
    givenUp = entry.attempts > 2;
    return nullptr;
  }
  // The visual is spawned as an actor, so a non-Actor class is given up for good.
  if (!E::IsChildOf(candidate, ClassFor("Actor"))) {
    core::LogWarnFolded(tag::kPuppet, "weapon visual not an actor",
                        "weapon: visual {} of {} is not an Actor class; keeping the knight sword",
                        E::PathName(candidate), path);
    entry.attempts = kWeaponTries;
    givenUp = true;
    return nullptr;
  }
  // Rooted so the cached class pointer stays valid.
  E::MarkRootObject(candidate);
  entry.visual = candidate;
  core::LogInfo(tag::kPuppet, "weapon: {} -> {} ({})", path, E::PathName(candidate), source);
  return candidate;
}

// No collision, no ticking, no physics: the weapon is only something to see.
void MakeInert(Object* weapon) {
  E::Actor::SetActorEnableCollision(weapon, false);
  E::Actor::SetActorTickEnabled(weapon, false);
  E::Class* componentClass = ClassFor("ActorComponent");
  if (!componentClass) return;
  E::Class* sceneClass = ClassFor("SceneComponent");
  E::Class* primitiveClass = ClassFor("PrimitiveComponent");
  // Asking for ActorComponent returns every component of the weapon actor.
  E::EngineArray<Object*> components = E::Actor::K2_GetComponentsByClass(weapon, componentClass);
  if (!components.data || components.count <= 0) return;
  // Copied first: the engine's array may be reused by the calls below.
  std::vector<Object*> list(components.data, components.data + std::min(components.count, 1024));
  for (Object* component : list) {
    if (!E::IsValidObject(component)) continue;
    E::ActorComponent::SetComponentTickEnabled(component, false);
    if (sceneClass && E::IsA(component, sceneClass)) E::SceneComponent::SetMobility(component, kMovable);
    if (primitiveClass && E::IsA(component, primitiveClass)) {
      E::PrimitiveComponent::SetCollisionEnabled(component, kNoCollision);
      E::PrimitiveComponent::SetGenerateOverlapEvents(component, false);
      E::PrimitiveComponent::SetSimulatePhysics(component, false);
      E::PrimitiveComponent::SetReceivesDecals(component, false);
      E::PrimitiveComponent::SetRenderCustomDepth(component, false);
    }
  }
}

// The part of an item path after its last '.' or '/'.
std::string_view ItemShortName(std::string_view path) {
  // "/a/b.C" gives "C"; a path without '.' or '/' is returned whole.
  std::size_t cut = path.find_last_of("./");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Rejects non-finite scales and the zero vector; AttachWeapon uses (1, 1, 1) instead.
bool IsUsableScale(const E::Vector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && (v.x != 0 || v.y != 0 || v.z != 0);
}

}  // namespace

// ---------------------------------------------------------------- [SECTION] puppet

struct Puppet::State {
  std::uint8_t slot = 0;
  // The world the actor was spawned in; IsSpawned is false once the current world differs.
  Object* world = nullptr;
  Object* actor = nullptr;
  Object* mesh = nullptr;
  bool skeletal = false;
  Object* sword = nullptr;
  // Static-mesh column used when the knight mesh did not load.
  Object* column = nullptr;
  Object* weaponActor = nullptr;
  std::string weaponPath;
  // True after the first SetWeapon; an empty path then means empty hands rather than unknown.
  bool hasWeaponPath = false;
  // A weapon attach is pending; Animate retries it once nextWeaponAttemptMs has passed.
  bool weaponDirty = false;
  std::int64_t nextWeaponAttemptMs = 0;
  // The weapon actor's own relative scale, read at attach and multiplied by the table's scale.
  E::Vector weaponBaseScale{1, 1, 1};
  E::Vector location;
  float yaw = 0;
  Phase phase = Phase::None;
  Object* animation = nullptr;
  bool looping = false;
  float rate = 1.0f;
  float attackLeft = 0;               // seconds of the attack animation still to play
  float sinceAttack = 100.0f;         // seconds since the last attack started
  std::uint16_t lastAnimState = 0;
  PoseDriver pose;
  // Attack index 0 to 2 handed to PlayAttack.
  int combo = 0;
  // Counts every attack started, for Inspect.
  int attacksStarted = 0;
};

namespace {

void ShowSword(Puppet::State& s, bool visible) {
  if (s.sword && E::IsValidObject(s.sword)) E::SceneComponent::SetVisibility(s.sword, visible, false);
}

void DestroyWeaponActor(Puppet::State& s) {
  if (s.weaponActor && E::IsValidObject(s.weaponActor)) E::Actor::K2_DestroyActor(s.weaponActor);
  s.weaponActor = nullptr;
}

// False after a world change or when the actor was destroyed, which is how every method detects a
// lost puppet.
bool SpawnedHere(const Puppet::State& s) {
  return s.actor && s.world && s.world == E::GetWorld() && E::IsValidObject(s.actor);
}

// Replaces any held weapon actor with one built from weaponPath, attached to the hand socket; on
// any failure the knight sword is shown instead.
void AttachWeapon(Puppet::State& s) {
  // Cleared first; only the retryable failure below sets it again.
  s.weaponDirty = false;
  DestroyWeaponActor(s);
  // Column puppets and unspawned ones never hold a weapon actor.
  if (!SpawnedHere(s) || !s.skeletal || !s.mesh || !E::IsValidObject(s.mesh)) return;
  if (s.weaponPath.empty()) {
    ShowSword(s, false);
    core::LogInfo(tag::kPuppet, "slot {}: empty-handed", s.slot);
    return;
  }
  bool givenUp = false;
  E::Class* visual = ResolveVisualClass(s.weaponPath, givenUp);
  if (!visual) {
    ShowSword(s, true);
    // When given up, no retry is scheduled and the sword stays until the path changes.
    if (!givenUp) {
      s.weaponDirty = true;
      s.nextWeaponAttemptMs = NowMs() + kWeaponRetryMs;
    }
    return;
  }
  // Spawned at the puppet's location, then snapped to the socket by the attach below.
  Object* weapon = E::SpawnActor(visual, s.location, E::Rotator{0, s.yaw, 0});
  if (!weapon) {
    core::LogWarn(tag::kPuppet, "slot {}: SpawnActor({}) failed; keeping the knight sword", s.slot,
                  E::ObjectName(visual));
    ShowSword(s, true);
    return;
  }
  MakeInert(weapon);
  Object* root = E::Actor::K2_GetRootComponent(weapon);
  // The pose driver's poseable component carries the hand when it exists, else the skeletal mesh.
  Object* hand = s.pose.HasPoseable() ? s.pose.PoseableComponent() : s.mesh;
  if (!root || !E::IsValidObject(root) ||
      !E::SceneComponent::K2_AttachToComponent(root, hand, WeaponSocket(), kSnapToTarget, kSnapToTarget, kKeepRelative,
                                               false)) {
    core::LogWarn(tag::kPuppet, "slot {}: could not attach {} to Weapon_R; keeping the knight sword", s.slot,
                  E::ObjectName(visual));
    // A weapon that could not be attached is destroyed rather than left standing in the world.
    E::Actor::K2_DestroyActor(weapon);
    ShowSword(s, true);
    return;
  }
  s.weaponActor = weapon;
  E::Vector base = E::Actor::GetActorRelativeScale3D(weapon);
  s.weaponBaseScale = IsUsableScale(base) ? base : E::Vector{1, 1, 1};
  const WeaponTransform& row = TransformFor(s.weaponPath);
  E::SceneComponent::K2_SetRelativeLocationAndRotation(root, row.location, row.rotation, false, nullptr, true);
  const E::Vector& base3 = s.weaponBaseScale;
  // A base scale of (2, 2, 2) with a row scale of 1 stays (2, 2, 2).
  E::SceneComponent::SetRelativeScale3D(root, E::Vector{base3.x * row.scale, base3.y * row.scale, base3.z * row.scale});
  ShowSword(s, false);
  core::LogInfo(tag::kPuppet, "slot {}: holding {} ({})", s.slot, ItemShortName(s.weaponPath), E::ObjectName(visual));
}

void PlayLooped(Puppet::State& s, Puppet::Phase phase, Object* animation, float rate) {
  s.phase = phase;
  // The phase changes even when no animation can be played.
  if (!animation || !s.mesh) return;
  // The same looping clip only has its rate updated, and only for a change above 0.05, so 1.0 to
  // 1.03 neither restarts nor retunes it.
  if (s.animation == animation && s.looping) {
    if (std::fabs(s.rate - rate) > 0.05f) {
      E::SkeletalMeshComponent::SetPlayRate(s.mesh, rate);
      s.rate = rate;
    }
    return;
  }
  E::SkeletalMeshComponent::PlayAnimation(s.mesh, animation, true);
  E::SkeletalMeshComponent::SetPlayRate(s.mesh, rate);
  s.animation = animation;
  s.looping = true;
  s.rate = rate;
}

void StartAttack(Puppet::State& s) {
  // Column puppets and dead ones do not attack.
  if (!s.skeletal || s.phase == Puppet::Phase::Dead) return;
  // Attacks within 0.2 s of the previous one are ignored.
  if (s.sinceAttack < 0.2f) return;
  if (s.pose.HasPoseable()) {
    // Attacks 0.5 s apart cycle the combo 0, 1, 2, 0; a gap of 1.2 s or more restarts it at 0.
    s.combo = s.sinceAttack < 1.2f ? (s.combo + 1) % 3 : 0;
    s.sinceAttack = 0;
    // Without a known non-empty weapon path the pose driver is given "/Knight/Sword".
    s.pose.PlayAttack(s.hasWeaponPath && !s.weaponPath.empty() ? std::string_view(s.weaponPath) : "/Knight/Sword",
                      s.combo);
    ++s.attacksStarted;
    return;
  }
  // Without a poseable component the attack clip is played on the mesh instead.
  Object* attack = Assets().animations[kAttack];
  if (!attack || !s.mesh) return;
  s.sinceAttack = 0;
  s.phase = Puppet::Phase::Attack;
  float length = 0;
  if (E::Class* animClass = ClassFor("AnimSequenceBase"); animClass && E::IsA(attack, animClass))
    length = E::AnimSequenceBase::GetPlayLength(attack);
  // The clip length is divided by the 1.4 play rate: 2.1 s gives 1.5 s, and an unknown length
  // counts as 1 s, about 0.71 s.
  s.attackLeft = (std::isfinite(length) && length > 0.01f ? length : 1.0f) / 1.4f;
  E::SkeletalMeshComponent::PlayAnimation(s.mesh, attack, false);
  E::SkeletalMeshComponent::SetPlayRate(s.mesh, 1.4f);
  s.animation = attack;
  s.looping = false;
  s.rate = 1.4f;
  ++s.attacksStarted;
}

}  // namespace

Puppet::Puppet(std::uint8_t slot) : state_(std::make_unique<State>()) { state_->slot = slot; }

// Destruction removes any actor still alive.
Puppet::~Puppet() { CleanUp(); }

std::uint8_t Puppet::Slot() const { return state_->slot; }

bool Puppet::IsSpawned() const { return SpawnedHere(*state_); }

bool Puppet::Spawn(const E::Vector& feet, float yaw) {
  State& s = *state_;
  if (IsSpawned()) return true;
  // Clears an actor left from another world before spawning anew.
  CleanUp();
  EnsureAssets();
  Object* world = E::GetWorld();
  if (!world) return false;
  PuppetAssets& a = Assets();

  E::Class* actorClass = ClassFor("SkeletalMeshActor");
  Object* actor = actorClass ? E::SpawnActor(actorClass, feet, E::Rotator{0, yaw + kMeshYawOffset, 0}) : nullptr;
  // A spawned object of the wrong class is destroyed and the spawn reported as failed.
  if (!actor || !E::IsA(actor, actorClass)) {
    core::LogWarn(tag::kPuppet, "slot {}: SpawnActor(SkeletalMeshActor) failed", s.slot);
    if (actor && E::IsValidObject(actor)) E::Actor::K2_DestroyActor(actor);
    return false;
  }
  s.actor = actor;
  s.world = world;
  E::Actor::SetActorEnableCollision(actor, false);
  // The mesh component is read at a fixed layout offset and dropped when invalid.
  Object* mesh = E::ReadAt<Object*>(actor, E::layout::kSkeletalMeshActorComponent);
  s.mesh = mesh && E::IsValidObject(mesh) ? mesh : nullptr;
  if (s.mesh) {
    E::SceneComponent::SetMobility(s.mesh, kMovable);
    E::PrimitiveComponent::SetCollisionEnabled(s.mesh, kNoCollision);
    E::PrimitiveComponent::SetGenerateOverlapEvents(s.mesh, false);
  }
  E::Class* staticMeshComponent = ClassFor("StaticMeshComponent");
  if (s.mesh && a.mesh && E::IsValidObject(a.mesh)) {
    // Only with a mesh component and the knight mesh does the puppet become skeletal; otherwise it
    // gets the column.
    E::SkinnedMeshComponent::SetSkeletalMesh(s.mesh, a.mesh, true);
    E::SkeletalMeshComponent::SetAnimationMode(s.mesh, kSingleAnimationNode);
    s.skeletal = true;
    // The knight sword is a static-mesh component attached to the hand socket of the mesh.
    Object* sword = staticMeshComponent
                        ? E::Actor::AddComponentByClass(actor, staticMeshComponent, true, E::Transform{}, false)
                        : nullptr;
    if (sword && E::IsValidObject(sword)) {
      s.sword = sword;
      E::SceneComponent::SetMobility(sword, kMovable);
      E::StaticMeshComponent::SetStaticMesh(sword, a.sword);
      E::PrimitiveComponent::SetCollisionEnabled(sword, kNoCollision);
      E::PrimitiveComponent::SetGenerateOverlapEvents(sword, false);
      if (!E::SceneComponent::K2_AttachToComponent(sword, s.mesh, WeaponSocket(), kSnapToTarget, kSnapToTarget,
                                                   kKeepRelative, false))
        core::LogWarn(tag::kPuppet, "attach to socket failed");
    }
    s.pose.SetYawOffset(-kMeshYawOffset);
    // When attaching fails the puppet falls back to the attack clip in StartAttack.
    if (!s.pose.Attach(actor, s.mesh))
      core::LogWarn(tag::kPuppet, "slot {}: procedural attacks unavailable (PoseDriver::Attach failed)", s.slot);
  } else {
    // A 60 by 180 column standing on the actor's origin (the member's feet).
    E::Transform relative;
    // Raised by half of the stated 180 height, so the column's base sits on the actor origin.
    relative.translation = E::Vector{0, 0, 90};
    relative.scale = E::Vector{0.6f, 0.6f, 1.8f};
    Object* column = staticMeshComponent
                         ? E::Actor::AddComponentByClass(actor, staticMeshComponent, false, relative, false)
                         : nullptr;
    if (column && E::IsValidObject(column)) {
      s.column = column;
      E::StaticMeshComponent::SetStaticMesh(column, a.cylinder);
      E::PrimitiveComponent::SetCollisionEnabled(column, kNoCollision);
      E::PrimitiveComponent::SetGenerateOverlapEvents(column, false);
    }
  }

  // Animation bookkeeping restarts, since the new mesh plays nothing yet.
  s.phase = Phase::None;
  s.animation = nullptr;
  s.looping = false;
  s.rate = 1.0f;
  s.attackLeft = 0;
  s.sinceAttack = 100.0f;
  s.lastAnimState = 0;
  s.location = feet;
  s.yaw = yaw;
  core::LogInfo(tag::kPuppet, "slot {}: spawned at ({:.0f}, {:.0f}, {:.0f}){}", s.slot, feet.x, feet.y, feet.z,
                s.skeletal ? "" : " [fallback]");
  // A known weapon is attached right away, skipping any pending retry delay.
  if (s.hasWeaponPath) {
    s.nextWeaponAttemptMs = 0;
    AttachWeapon(s);
  }
  return true;
}

void Puppet::Move(const E::Vector& feet, float yaw) {
  State& s = *state_;
  if (!IsSpawned()) return;
  // The stored location and yaw are where AttachWeapon spawns a weapon actor.
  E::Actor::K2_SetActorLocationAndRotation(s.actor, feet, E::Rotator{0, yaw + kMeshYawOffset, 0}, false, nullptr, true);
  s.location = feet;
  s.yaw = yaw;
}

void Puppet::Animate(std::uint16_t animState, float speed, float dt) {
  State& s = *state_;
  if (!IsSpawned() || !s.skeletal) return;
  // Negative or non-finite steps and speeds are treated as 0.
  if (!std::isfinite(dt) || dt < 0) dt = 0;
  if (!std::isfinite(speed)) speed = 0;
  EnsureAssets();
  // Set on every step, before the pose driver advances.
  s.pose.SetYawOffset(-kMeshYawOffset);
  s.pose.Tick(dt);

  if (s.hasWeaponPath) {
    std::int64_t now = NowMs();
    // A weapon actor destroyed elsewhere is replaced after 2 s.
    if (s.weaponActor && !E::IsValidObject(s.weaponActor)) {
      s.weaponActor = nullptr;
      s.weaponDirty = true;
      s.nextWeaponAttemptMs = now + kWeaponReplaceMs;
    }
    if (s.weaponDirty && now >= s.nextWeaponAttemptMs) AttachWeapon(s);
  }

  s.sinceAttack += dt;
  if (s.attackLeft > 0) s.attackLeft -= dt;

  PuppetAssets& a = Assets();
  // The raw animState values handled here; any other value falls through to the speed-based
  // choice.
  constexpr std::uint16_t kDead = 3, kAttacking = 1, kFastMove = 2, kFalling = 4;
  if (animState == kDead) {
    // The death clip starts once on entering death and is not restarted while the state stays
    // dead.
    if (s.phase != Phase::Dead) {
      s.attackLeft = 0;
      s.phase = Phase::Dead;
      s.pose.Stop();
      if (Object* death = a.animations[kDeath]; death && s.mesh) {
        E::SkeletalMeshComponent::PlayAnimation(s.mesh, death, false);
        E::SkeletalMeshComponent::SetPlayRate(s.mesh, 1.0f);
        s.animation = death;
        s.looping = false;
        s.rate = 1.0f;
      }
    }
    s.lastAnimState = kDead;
    return;
  }
  // Any other state leaves death and lets the locomotion choice below play again.
  if (s.phase == Phase::Dead) s.phase = Phase::None;
  // Only the transition into attacking starts an attack, like the sender's action edge.
  if (animState == kAttacking && s.lastAnimState != kAttacking) StartAttack(s);
  s.lastAnimState = animState;
  // A clip attack blocks locomotion until attackLeft runs out.
  if (s.attackLeft > 0 && s.phase == Phase::Attack) return;

  // Below speed 30 the idle clip plays; above it walk plays at speed / 150 clamped to 0.6 to 2.5,
  // so 300 gives 2.0 and 60 gives 0.6.
  if (animState == kFastMove)
    PlayLooped(s, Phase::Walk, a.walk, 2.5f);
  else if (animState == kFalling)
    PlayLooped(s, Phase::InAir, a.inAir, 1.0f);
  else if (speed >= 30.0f)
    PlayLooped(s, Phase::Walk, a.walk, std::clamp(speed / 150.0f, 0.6f, 2.5f));
  else
    PlayLooped(s, Phase::Idle, a.idle, 1.0f);
}

// Attacks arriving before a spawn are dropped.
void Puppet::Attack() {
  if (IsSpawned()) StartAttack(*state_);
}

void Puppet::SetWeapon(std::string_view path) {
  State& s = *state_;
  std::string wanted(path);
  // Paths containing "NullWeapon" are treated as empty hands.
  if (wanted.size() >= 10 && wanted.find("NullWeapon") != std::string::npos) wanted.clear();
  // The same path again changes nothing, so a held weapon is not respawned.
  if (s.hasWeaponPath && s.weaponPath == wanted) return;
  s.weaponPath = std::move(wanted);
  s.hasWeaponPath = true;
  s.weaponDirty = true;
  s.nextWeaponAttemptMs = 0;
  // An unspawned puppet attaches the weapon during Spawn.
  if (IsSpawned()) AttachWeapon(s);
}

void Puppet::Despawn() {
  State& s = *state_;
  DestroyWeaponActor(s);
  if (IsSpawned()) {
    E::Actor::K2_DestroyActor(s.actor);
    core::LogInfo(tag::kPuppet, "slot {}: destroyed", s.slot);
  }
  CleanUp();
}

void Puppet::CleanUp() {
  State& s = *state_;
  DestroyWeaponActor(s);
  // Destroys the actor even in another world, as long as the engine still knows it.
  if (s.actor && E::IsValidObject(s.actor)) {
    E::Actor::K2_DestroyActor(s.actor);
    core::LogInfo(tag::kPuppet, "slot {}: destroyed stale actor", s.slot);
  }
  s.pose.Detach();
  // The weapon path stays, so a later Spawn attaches the same weapon again.
  s.actor = s.mesh = s.sword = s.column = s.world = s.animation = nullptr;
  s.skeletal = false;
  s.phase = Phase::None;
}

// Read-only snapshot of the puppet's objects and animation state.
Puppet::View Puppet::Inspect() const {
  const State& s = *state_;
  View v;
  v.actor = s.actor;
  v.mesh = s.mesh;
  v.poseable = s.pose.HasPoseable() ? s.pose.PoseableComponent() : nullptr;
  v.sword = s.sword;
  v.column = s.column;
  v.weapon = s.weaponActor;
  v.skeletal = s.skeletal;
  v.phase = s.phase;
  v.animation = s.animation;
  v.looping = s.looping;
  v.rate = s.rate;
  v.combo = s.combo;
  v.attackPlaying = s.pose.IsPlaying();
  v.attackId = s.pose.CurrentAttack();
  v.attacksStarted = s.attacksStarted;
  return v;
}

namespace testing {
// Shifts NowMs forward so tests can pass retry delays without waiting.
void AdvancePuppetClock(std::int64_t milliseconds) { g_clockOffsetMs.fetch_add(milliseconds); }
std::size_t CachedWeaponItems() { return VisualCache().size(); }
}  // namespace testing

}  // namespace bh::sync
