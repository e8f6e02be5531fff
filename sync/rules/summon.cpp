// Teleport to the host. A guest asks from the menu; the request runs on the
// game thread, places the guest 150 units to the host's right facing the
// host's way, and holds the guest still while the level around the
// destination streams in: released once the level manager has reported no
// level changes for 0.5 s (at the earliest 1 s after the teleport), or after
// 10 s in any case. A guest who died and comes back in another world is
// reminded that the page takes them back to the host.
#include <atomic>
#include <chrono>
#include <cmath>

#include "coop/coop.h"
#include "core/gamethread.h"
#include "core/log.h"
#include "core/log_tags.h"
#include "engine/calls.h"
#include "engine/game_paths.h"
#include "engine/objects.h"
#include "sync/enemy/enemy_sync.h"
#include "sync/presence/presence.h"
#include "sync/rules/rules.h"
#include "sync/rules/rules_clock.h"
#include "ui/i18n.h"
#include "ui/pages.h"
#include "ui/toasts.h"

namespace bh::sync {

namespace rules_detail {
namespace {
std::atomic<double (*)()> g_clock{nullptr};
}  // namespace

double Now() {
  if (double (*clock)() = g_clock.load(std::memory_order_relaxed)) return clock();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace rules_detail

namespace {

namespace game = engine::game;
namespace paths = engine::game::rules;
using engine::Object;
using rules_detail::Now;

constexpr double kPi = 3.14159265358979323846;
constexpr float kSideDistance = 150;
constexpr float kDefaultHalfHeight = 90;
constexpr float kClearance = 10;
constexpr double kArrivalTolerance = 300;
constexpr double kMinHoldSeconds = 1.0;
constexpr double kSettledSeconds = 0.5;
constexpr double kMaxHoldSeconds = 10.0;
constexpr double kBackAtSaveWindow = 180.0;
constexpr double kNoDeath = -1e9;
constexpr std::uint8_t kMoveFalling = 3;

// Shared with the page (render thread).
std::atomic<std::int32_t> g_mode{0};
std::atomic<bool> g_busy{false};
std::atomic<void (*)()> g_pageDraw{nullptr};

struct SummonState {
  std::int32_t tickerId = 0;
  bool inProgress = false;
  double startTime = 0;
  double settledSince = -1;
  Object* lastWorld = nullptr;
  double deathTime = kNoDeath;
  Object* deathWorld = nullptr;  // the world the player last died in
  bool backAtSavePending = false;
  bool restoreMovement = false;  // a hold was cut short: let the next live character move again
  Object* playerClass = nullptr;
  Object* levelManagerClass = nullptr;
};

SummonState& S() {
  static SummonState s;
  return s;
}

bool Live(const Object* o) { return o && engine::IsValidObject(o); }

engine::Class* CachedClass(Object*& cache, const char* path) {
  if (!Live(cache)) cache = engine::FindClassByPath(path);
  return cache;
}

bool IsPlayerChar(const Object* character) {
  engine::Class* cls = CachedClass(S().playerClass, paths::kPlayerCharBlueprintPath);
  return cls && engine::IsA(character, cls);
}

bool IsDeadPlayerChar(const Object* character) {
  return IsPlayerChar(character) && engine::ReadAt<std::uint8_t>(character, game::kPlayerDead) != 0;
}

Object* LiveMovement(const Object* character) {
  Object* movement = engine::ReadAt<Object*>(character, game::kCharacterMovement);
  return Live(movement) ? movement : nullptr;
}

void Refuse(const char* key) { ui::PostToast(ui::tr(key), ui::Warning, 4.0f); }

void EndSummon() {
  SummonState& s = S();
  s.inProgress = false;
  g_busy.store(false, std::memory_order_relaxed);
}

// Whether the level around the player is still being streamed in; false
// when the manager or its function is missing.
bool LevelChanging(Object* world) {
  SummonState& s = S();
  engine::Class* cls = CachedClass(s.levelManagerClass, paths::kLevelManagerClass);
  Object* manager = cls ? engine::DefaultObjectOf(cls) : nullptr;
  if (!Live(manager)) return false;
  engine::Function* fn = engine::FindFunction(manager, paths::kIsProcessingLevelChanges);
  if (!fn) return false;
  alignas(16) std::uint8_t block[32] = {};
  engine::WriteAt(block, 0, world);
  engine::ProcessEvent(manager, fn, block);
  return block[paths::kIsProcessingLevelChangesResult] != 0;
}

bool TryTeleportToLoc(Object* character, const SummonPlacement& target) {
  if (!IsPlayerChar(character)) return false;
  engine::Function* fn = engine::FindFunction(character, paths::kTeleportToLoc);
  if (!fn) return false;
  alignas(16) std::uint8_t block[64] = {};  // the rest of the parameters zero
  static_assert(sizeof block >= paths::kTeleportToLocBytes);
  engine::WriteAt(block, paths::kTeleportToLocLocation, target.location);
  engine::WriteAt(block, paths::kTeleportToLocRotation, target.rotation);
  engine::ProcessEvent(character, fn, block);
  if (!Live(character)) return false;
  engine::Vector at = engine::Actor::K2_GetActorLocation(character);
  double dx = at.x - target.location.x, dy = at.y - target.location.y, dz = at.z - target.location.z;
  double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (distance <= kArrivalTolerance) return true;
  core::LogWarn(tag::kSummon, "Teleport_to_Loc left the player {:.0f} units from the target; trying K2_TeleportTo",
                distance);
  return false;
}

void Request() {
  SummonState& s = S();
  if (!coop::IsCoopActive() || coop::IsAuthority()) return Refuse("summon.only_client");
  if (s.inProgress) return;
  Object* character = engine::GetLocalPlayerCharacter();
  if (!Live(character) || !engine::GetWorld()) return Refuse("summon.no_world");
  if (IsDeadPlayerChar(character)) return Refuse("summon.dead");
  // The host's position is published only while the host is in this world,
  // so the other-map check comes before asking for it.
  PresenceView host = ViewPresence(0);
  if (!host.fresh) return Refuse("summon.no_pos");
  if (!host.sameWorld) return Refuse("summon.other_map");
  PublishedPosition position;
  if (!GetPublishedPosition(0, position)) return Refuse("summon.no_pos");

  float halfHeight = 0;
  Object* capsule = engine::ReadAt<Object*>(character, game::kCharacterCapsule);
  if (Live(capsule)) halfHeight = engine::CapsuleComponent::GetScaledCapsuleHalfHeight(capsule);
  SummonPlacement target = SummonTarget(position, halfHeight);

  const char* method = "Teleport_to_Loc";
  bool done = TryTeleportToLoc(character, target);
  if (!done && Live(character)) {
    method = "K2_TeleportTo";
    done = engine::Actor::K2_TeleportTo(character, target.location, target.rotation);
  }
  const engine::Vector& t = target.location;
  if (!done || !Live(character)) {
    core::LogWarn(tag::kSummon, "teleport to ({:.0f}, {:.0f}, {:.0f}) failed", t.x, t.y, t.z);
    ui::PostToast(ui::tr("summon.failed"), ui::Error, 4.0f);
    return;
  }
  if (Object* movement = LiveMovement(character)) engine::CharacterMovementComponent::DisableMovement(movement);
  s.inProgress = true;
  g_busy.store(true, std::memory_order_relaxed);
  s.startTime = Now();
  s.settledSince = -1;
  s.restoreMovement = false;
  core::LogInfo(tag::kSummon, "teleported next to the host via {} -> ({:.0f}, {:.0f}, {:.0f})", method, t.x, t.y, t.z);
  ui::PostToast(ui::tr("summon.in_progress"), ui::Info, 2.5f);
}

void SummonTickImpl(float) {
  SummonState& s = S();
  double now = Now();
  bool coopActive = coop::IsCoopActive();
  bool authority = coop::IsAuthority();
  SummonMode mode = !coopActive ? SummonMode::Solo : authority ? SummonMode::Host : SummonMode::Guest;
  g_mode.store(static_cast<std::int32_t>(mode), std::memory_order_relaxed);

  Object* world = engine::GetWorld();
  Object* character = engine::GetLocalPlayerCharacter();
  bool live = Live(character);
  bool dead = live && IsDeadPlayerChar(character);
  if (dead) {
    s.deathTime = now;
    s.deathWorld = world;
  } else if (live && world && world == s.lastWorld && world == s.deathWorld && s.deathTime != kNoDeath) {
    // Up again in the world it died in (revived in place, no level load):
    // a later journey is the player's own, not a way back to a save point.
    s.deathTime = kNoDeath;
  }

  if (world != s.lastWorld) {
    s.lastWorld = world;
    if (s.inProgress) {
      core::LogInfo(tag::kSummon, "world changed; teleport cancelled");
      EndSummon();
      s.restoreMovement = true;
    }
    if (mode == SummonMode::Guest && now - s.deathTime < kBackAtSaveWindow) s.backAtSavePending = true;
  }

  if (s.backAtSavePending && live && !dead && world) {
    s.backAtSavePending = false;
    s.deathTime = kNoDeath;
    if (mode == SummonMode::Guest) ui::PostToast(ui::tr("summon.back_at_save"), ui::Info, 8.0f);
  }

  if (s.restoreMovement && live) {
    if (Object* movement = LiveMovement(character)) {
      s.restoreMovement = false;
      engine::CharacterMovementComponent::SetMovementMode(movement, kMoveFalling, 0);
    }
  }

  if (!s.inProgress) return;
  if (!live) {
    core::LogInfo(tag::kSummon, "local player gone; teleport cancelled");
    EndSummon();
    s.restoreMovement = true;
    return;
  }
  if (LevelChanging(world)) s.settledSince = -1;
  else if (s.settledSince < 0) s.settledSince = now;
  double elapsed = now - s.startTime;
  bool settled = s.settledSince >= 0 && now - s.settledSince >= kSettledSeconds;
  if (elapsed >= kMaxHoldSeconds) {
    core::LogWarn(tag::kSummon, "level streaming still busy after {:.0f} s; releasing the player", elapsed);
  } else if (!(elapsed >= kMinHoldSeconds && settled)) {
    return;
  }
  EndSummon();
  if (Object* movement = LiveMovement(character))
    engine::CharacterMovementComponent::SetMovementMode(movement, kMoveFalling, 0);
  ui::PostToast(ui::tr("summon.done"), ui::Success, 3.0f);
}

}  // namespace

SummonPlacement SummonTarget(const PublishedPosition& host, float halfHeight) {
  float h = halfHeight > 1 ? halfHeight : kDefaultHalfHeight;
  double angle = (static_cast<double>(host.yaw) + 90.0) * kPi / 180.0;
  SummonPlacement p;
  p.location = {host.x + static_cast<float>(kSideDistance * std::cos(angle)),
                host.y + static_cast<float>(kSideDistance * std::sin(angle)), host.feetZ + h + kClearance};
  p.rotation = {0, host.yaw, 0};
  return p;
}

SummonMode SummonPageMode() { return static_cast<SummonMode>(g_mode.load(std::memory_order_relaxed)); }
bool SummonBusy() { return g_busy.load(std::memory_order_relaxed); }

void PostSummonRequest() {
  core::PostToGameThread([] { Request(); });
}

void SetSummonPageDraw(void (*draw)()) { g_pageDraw.store(draw, std::memory_order_relaxed); }

void SummonInit() {
  SummonState& s = S();
  if (s.tickerId != 0) return;
  s.tickerId = core::AddTicker("summon", &SummonTickImpl);
  ui::RegisterPage("summon", "tab.summon",
                   [] {
                     if (void (*draw)() = g_pageDraw.load(std::memory_order_relaxed)) draw();
                   },
                   30);
  core::LogInfo(tag::kSummon, "initialized");
}

namespace testing {
void SetRulesClock(double (*now)()) { rules_detail::g_clock.store(now, std::memory_order_relaxed); }
void SummonTick(float dt) { SummonTickImpl(dt); }
void RequestSummon() { Request(); }
}  // namespace testing

}  // namespace bh::sync
