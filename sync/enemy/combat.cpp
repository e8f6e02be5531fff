// The combat relay: what a state stream cannot show. Attack starts (with the
// seed of the game's random numbers, so that every copy makes the same
// choices inside the attack), the shrine boss's own attacks, staggers,
// deaths, trap wakes and boss bars are sent by the owner and replayed on the
// other copies. Damage counts only on the owner's copy: a hit on a copy this
// machine owns is noted for the host's hit rule; a hit on a copy another
// member owns is shielded here and sent to the host as a DamageRequest, which
// the host forwards to the owner or applies itself.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "coop/coop.h"
#include "core/log.h"
#include "core/log_tags.h"
#include "engine/calls.h"
#include "engine/game_paths.h"
#include "engine/objects.h"
#include "hooks/registry.h"
#include "net/transport.h"
#include "sync/enemy/combat_rules.h"
#include "sync/enemy/enemy_internal.h"
#include "sync/enemy/enemy_sync.h"

namespace bh::sync::enemy {
namespace {

namespace fields = engine::game::enemy;
using engine::Object;

constexpr std::size_t kShieldStackLimit = 65;
constexpr float kShieldHp = 1e9f;
constexpr int kInstigatorChain = 6;
constexpr std::size_t kDamageSetWarnAt = 256;
constexpr double kQuietOwnerSeconds = 0.25;  // states come ten times a second: two and a half missed
constexpr double kHeldDamageSeconds = 2;      // then sent all the same: the owner may just not show it,
constexpr double kAnsweringSeconds = 0.5;     // if its player states still come (twenty a second)
constexpr std::size_t kHeldDamageLimit = 256;
constexpr std::size_t kForwardedLimit = 512;
constexpr double kHitAnswerSeconds = 15;      // longer than any loading stall
constexpr double kRetryAfterSeconds = 0.5;    // tables that disagree settle within a pass or two
constexpr std::uint8_t kHitTries = 4;
constexpr double kStallSeconds = 1;  // what waited longer than this out in a stall is stale

struct ShieldEntry {
  Object* enemy = nullptr;
  bool shielded = false;
  float savedHp = 0;
};

// A damage structure prepared for the game with the request's tags and
// value names; the amounts are filled in for each hit.
struct DamageSet {
  alignas(8) std::uint8_t damage[fields::kDamageBytes] = {};
  std::size_t values = 0;
};

struct CombatState {
  std::vector<ShieldEntry> shields;
  bool applyingRelayedDamage = false;
  bool applyingRemoteWake = false;
  bool applyingRemoteAttack = false;
  int customAttackDepth = 0;
  std::unordered_map<std::string, DamageSet> damageSets;  // never shrinks
  engine::Class* shrineBossClass = nullptr;
  engine::Class* playerCharClass = nullptr;
  // Host: hits waiting to be sent (the owner was quiet, or sent one back),
  // and hits sent to an owner that has not answered yet.
  struct Held {
    double since;
    double notBefore;
    std::uint8_t asking;  // the slot whose view of the level decides the owner
    std::uint8_t tries;   // times it was sent already
    DamageRequestMessage m;
  };
  struct Forwarded {
    std::uint8_t slot;
    double sentAt;
    std::uint8_t asking;
    std::uint8_t tries;  // including this one
    DamageRequestMessage m;
  };
  std::vector<Held> held;
  std::vector<Forwarded> forwarded;
  std::uint16_t lastHit = 0;
};

CombatState& C() {
  static CombatState c;
  return c;
}

bool Live(const Object* o) { return o && engine::IsValidObject(o); }
bool ApplyRelayedDamage(EnemyRecord& r, const DamageRequestMessage& m);
void RouteHit(DamageRequestMessage m, std::uint8_t asking, std::uint8_t tries, double notBefore);
std::uint8_t Byte(const Object* o, std::size_t offset) { return engine::ReadAt<std::uint8_t>(o, offset); }

// The damage came from the local player: its instigator actor, that actor's
// instigator and owners (up to six actors) include the player's character.
bool FromLocalPlayer(const std::uint8_t* damage) {
  Object* player = engine::GetLocalPlayerCharacter();
  if (!player) return false;
  Object* actor = engine::ReadAt<Object*>(damage, fields::kDamageInstigator);
  for (int i = 0; i < kInstigatorChain && Live(actor); ++i) {
    if (actor == player) return true;
    Object* instigator = engine::ReadAt<Object*>(actor, fields::kActorInstigator);
    if (instigator == player) return true;
    actor = engine::ReadAt<Object*>(actor, fields::kActorOwner);
  }
  return false;
}

DamageRequestMessage BuildRequest(std::uint64_t id, const std::uint8_t* damage) {
  DamageRequestMessage m;
  m.id = id;
  m.damage = engine::ReadAt<float>(damage, fields::kDamageAmount);
  auto tags = engine::ReadAt<engine::EngineArray<engine::EngineName>>(damage, fields::kDamageTags);
  for (std::int32_t i = 0; tags.data && i < tags.count && m.tags.size() < kDamageMaxEntries; ++i)
    m.tags.push_back(engine::NameText(tags.data[i]));
  auto values = engine::ReadAt<engine::EngineArray<std::uint8_t>>(damage, fields::kDamageValues);
  for (std::int32_t i = 0; values.data && i < values.count && m.values.size() < kDamageMaxEntries; ++i) {
    const std::uint8_t* entry = values.data + static_cast<std::size_t>(i) * fields::kDamageValueStride;
    m.values.push_back({engine::NameText(engine::ReadAt<engine::EngineName>(entry, 0)), engine::ReadAt<float>(entry, 8)});
  }
  std::memcpy(m.extra.data(), damage + fields::kDamageExtra, m.extra.size());
  m.attackerSlot = OwnSlot();
  return m;
}

void HitNotice(EnemyRecord& r, const std::uint8_t* damage) {
  if (IsHost()) {
    RecordHit(r, 0);
    return;
  }
  double now = Now();
  if (now - r.lastHitNoticeAt < 0.5) return;
  r.lastHitNoticeAt = now;
  DamageRequestMessage m;
  m.id = r.id;
  float amount = engine::ReadAt<float>(damage, fields::kDamageAmount);
  m.damage = std::isfinite(amount) ? std::clamp(amount, 0.0f, kDamageMax) : 0.0f;
  m.attackerSlot = OwnSlot();
  m.flags = kDamageHitNoticeOnly;
  coop::SendToHost(net::kReliableChannel, EncodeDamageRequest(m));
}

bool OnShieldStack(const Object* enemy) {
  for (const ShieldEntry& e : C().shields)
    if (e.enemy == enemy) return true;
  return false;
}

bool PreTryApplyDamage(hooks::CallInfo& call) {
  CombatState& c = C();
  Object* enemy = call.object;
  if (!enemy || !call.params) return false;
  ShieldEntry entry{enemy, false, 0};
  if (InSession() && !c.applyingRelayedDamage && !OnShieldStack(enemy)) {
    EnemyRecord* r = RecordOfActor(enemy);
    if (r && Live(enemy) && !Byte(enemy, fields::kDead)) {
      const auto* damage = static_cast<const std::uint8_t*>(call.params);
      if (OwnedHere(r->id)) {
        if (FromLocalPlayer(damage)) HitNotice(*r, damage);
      } else if (r->drivenActor == enemy) {
        if (FromLocalPlayer(damage)) {
          DamageRequestMessage m = BuildRequest(r->id, damage);
          if (std::isfinite(m.damage)) {
            if (IsHost()) {
              RecordHit(*r, 0);
              RouteHit(m, 0, 0, 0);
            } else {
              coop::SendToHost(net::kReliableChannel, EncodeDamageRequest(m));
            }
          }
        }
        entry.shielded = true;
        entry.savedHp = engine::ReadAt<float>(enemy, fields::kHp);
        engine::WriteAt(enemy, fields::kHp, kShieldHp);
      }
    }
  }
  if (c.shields.size() > kShieldStackLimit) {
    core::LogWarn(tag::kEnemySync, "TryApplyDamage shield stack overflow, clearing");
    c.shields.clear();
  }
  c.shields.push_back(entry);
  return false;
}

// A copy this member runs that a hit has just killed: the others hear of it
// now rather than at the next broadcast, which a level left within the same
// frame would never send (and the spawner hears of a death only later).
void ReportKillingHit(Object* enemy, const std::uint8_t* damage) {
  if (!InSession() || !Live(enemy) || !Byte(enemy, fields::kDead)) return;
  EnemyRecord* r = RecordOfActor(enemy);
  if (!r || r->enemy != enemy || !OwnedHere(r->id) || r->reportedDeath == enemy) return;
  r->reportedDeath = enemy;
  bool byPlayer = C().applyingRelayedDamage || (damage && FromLocalPlayer(damage));
  SendEvent(r->id, EnemyEventKind::Death, byPlayer ? 1 : 0, 0);
}

void PostTryApplyDamage(hooks::CallInfo& call) {
  auto& shields = C().shields;
  auto it = std::find_if(shields.rbegin(), shields.rend(), [&](const ShieldEntry& e) { return e.enemy == call.object; });
  if (it == shields.rend()) return;
  std::size_t keep = static_cast<std::size_t>(shields.rend() - it) - 1;
  for (std::size_t i = shields.size(); i-- > keep;) {
    const ShieldEntry& e = shields[i];
    if (e.shielded && Live(e.enemy)) engine::WriteAt(e.enemy, fields::kHp, e.savedHp);
  }
  shields.resize(keep);
  ReportKillingHit(call.object, static_cast<const std::uint8_t*>(call.params));
}

// ---- attacks

std::mt19937& SeedSource() {
  static std::mt19937 generator = [] {
    std::uint32_t seed = 0;
    try {
      std::random_device device;
      seed = device();
    } catch (...) {
      seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return std::mt19937(seed);
  }();
  return generator;
}

bool IsShrineBoss(const Object* actor) {
  engine::Class* cls = C().shrineBossClass;
  if (!cls || !Live(reinterpret_cast<Object*>(cls))) cls = C().shrineBossClass = engine::FindClassByPath(fields::kShrineBossClass);
  return cls && engine::IsA(actor, cls);
}

Object* CallForObject(Object* target, const char* function, std::size_t resultOffset, std::int32_t argument) {
  engine::Function* fn = engine::FindFunction(target, function);
  if (!fn) return nullptr;
  alignas(16) std::uint8_t block[32] = {};
  std::memcpy(block, &argument, sizeof argument);
  engine::ProcessEvent(target, fn, block);
  return engine::ReadAt<Object*>(block, resultOffset);
}

void PlayMontage(Object* actor, Object* montage) {
  if (Live(montage)) engine::Character::PlayAnimMontage(actor, montage, 1.0f, {});
}

// Runs the copy's own attack start with the owner's seed, so that the game's
// random choices inside come out the same; kinds whose attack start cannot
// be replayed (or did not start a montage) play the attack's montage.
void ApplyAttackEvent(EnemyRecord& r, const EnemyEventMessage& e) {
  CombatState& c = C();
  Object* copy = r.enemy;
  if (IsShrineBoss(copy)) return;
  Drive(r, copy);
  if (EnemyTier(copy) > kTierNormal || r.bossBar) {
    Wake(r, copy, 1, "attack");
    if (engine::Function* start = engine::FindFunction(copy, "BP_StartAttackState")) {
      engine::SeedGameRandom(static_cast<std::uint32_t>(e.b));
      alignas(8) std::uint8_t block[8] = {};
      std::memcpy(block, &e.a, sizeof e.a);
      c.applyingRemoteAttack = true;
      engine::ProcessEvent(copy, start, block);
      c.applyingRemoteAttack = false;
      if (Live(copy) && engine::Character::GetCurrentMontage(copy)) return;
    }
    if (!Live(copy)) return;
  }
  Object* montage = CallForObject(copy, "GetAttackMontage_Base", fields::kAttackMontageResult, e.a);
  if (!Live(montage)) montage = engine::ReadAt<Object*>(copy, fields::kDefaultAttackMontage);
  PlayMontage(copy, montage);
}

void ApplyCustomAttackEvent(EnemyRecord& r, const EnemyEventMessage& e) {
  CombatState& c = C();
  Object* copy = r.enemy;
  Wake(r, copy, 1, "custom attack");
  if (!Live(copy)) return;
  Drive(r, copy);
  r.customAttackSeen = true;
  engine::Function* attack = engine::FindFunction(copy, e.a == 1 ? "DoBigAttack" : "DoNormalAttack");
  if (!attack) return;
  alignas(8) std::uint8_t block[8] = {};
  c.applyingRemoteAttack = true;
  engine::ProcessEvent(copy, attack, block);
  c.applyingRemoteAttack = false;
}

// Attack start on a copy this machine owns: seed the game's random numbers
// with a fresh seed and tell the others which attack, with that seed.
bool PreStartAttackState(hooks::CallInfo& call) {
  CombatState& c = C();
  if (!InSession() || !call.object || !call.params) return false;
  EnemyRecord* r = RecordOfActor(call.object);
  if (!r || !OwnedHere(r->id) || !r->inRange || c.customAttackDepth > 0 || IsShrineBoss(call.object)) return false;
  std::int32_t index = 0;
  std::memcpy(&index, call.params, sizeof index);
  double now = Now();
  if (IsRepeatedAttack(r->lastAttackIndex, r->lastAttackAt, index, now)) return false;
  r->lastAttackIndex = index;
  r->lastAttackAt = now;
  std::uint32_t seed = SeedSource()();
  engine::SeedGameRandom(seed);
  SendEvent(r->id, EnemyEventKind::AttackStart, index, static_cast<std::int32_t>(seed));
  return false;
}

// The shrine boss's own attacks (each starts an attack inside): relayed as
// one custom attack; nothing started inside is sent.
bool PreCustomAttack(hooks::CallInfo& call, std::int32_t which) {
  CombatState& c = C();
  int depth = c.customAttackDepth++;
  if (!InSession() || depth != 0 || c.applyingRemoteAttack || !call.object) return false;
  if (EnemyRecord* r = RecordOfActor(call.object)) {
    r->customAttackSeen = true;
    if (OwnedHere(r->id) && r->inRange) SendEvent(r->id, EnemyEventKind::CustomAttack, which, 0);
  }
  return false;
}

void PostCustomAttack(hooks::CallInfo&) {
  CombatState& c = C();
  if (c.customAttackDepth > 0) --c.customAttackDepth;
}

// ---- deaths

void PostManagedEnemyDied(hooks::CallInfo& call) {
  if (!InSession() || !call.object || !call.params) return;
  const auto* params = static_cast<const std::uint8_t*>(call.params);
  bool byPlayer = params[0] != 0;
  Object* enemy = engine::ReadAt<Object*>(params, fields::kManagedEnemyDiedEnemy);
  EnemyRecord* r = enemy ? RecordOfActor(enemy) : nullptr;
  std::uint64_t id = 0;
  if (!r && IdOfSpawner(call.object, id)) r = RecordOf(id);
  if (!r || !OwnedHere(r->id)) return;
  Object* actor = enemy ? enemy : r->enemy;
  if (r->reportedDeath == actor) return;
  r->reportedDeath = actor;
  SendEvent(r->id, EnemyEventKind::Death, byPlayer ? 1 : 0, 0);
}

// ---- boss bars

engine::Class* PlayerCharClass() {
  engine::Class* cls = C().playerCharClass;
  if (!cls || !Live(reinterpret_cast<Object*>(cls))) cls = C().playerCharClass = engine::FindClassByPath(fields::kPlayerCharClass);
  return cls;
}

// The first boss bar shown for an enemy makes its kind a boss for health scaling.
void NoteBossBar(EnemyRecord& r, Object* enemy, const char* reason) {
  if (r.bossBar) return;
  r.bossBar = true;
  if (Live(enemy) && EnterEnemy(enemy, true)) ApplyHpScaling(reason);
}

void ApplyBossBarEvent(EnemyRecord& r, const EnemyEventMessage& e) {
  Object* copy = HasCopy(r) ? r.enemy : nullptr;
  if (!Live(copy)) return;
  bool on = e.kind == static_cast<std::uint8_t>(EnemyEventKind::BossBarOn);
  if (on) NoteBossBar(r, copy, "boss bar (remote)");
  Object* player = engine::GetLocalPlayerCharacter();
  engine::Class* playerClass = PlayerCharClass();
  if (!Live(player) || !playerClass || !engine::IsA(player, playerClass)) return;
  alignas(8) std::uint8_t info[fields::kBossInfoBytes] = {};
  if (engine::Function* fn = engine::FindFunction(copy, "Enemy_GetBossInfo")) engine::ProcessEvent(copy, fn, info);
  engine::Function* bar = engine::FindFunction(player, on ? "ActivateBossHPBar" : "DeactivateBossHPBar");
  if (!bar) return;
  alignas(8) std::uint8_t block[fields::kBossBarBytes] = {};
  engine::WriteAt(block, 0, copy);
  std::memcpy(block + fields::kBossBarName, info, sizeof(engine::EngineName));
  std::memcpy(block + fields::kBossBarStyle, info + fields::kBossInfoStyle, sizeof(std::int32_t));
  engine::ProcessEvent(player, bar, block);
}

void PostBossBar(hooks::CallInfo& call, bool on) {
  if (!InSession() || !call.object || !call.params) return;
  if (call.object != engine::GetLocalPlayerCharacter()) return;
  Object* boss = engine::ReadAt<Object*>(call.params, 0);
  EnemyRecord* r = boss ? RecordOfActor(boss) : nullptr;
  if (!r) return;
  if (on) NoteBossBar(*r, boss, "boss bar");
  core::LogInfo(tag::kEnemySync, "{:016X} ({}) boss bar {} (owner P{})", r->id, engine::ObjectName(boss),
                on ? "shown" : "hidden", Owner(r->id) + 1);
  if (OwnedHere(r->id)) SendEvent(r->id, on ? EnemyEventKind::BossBarOn : EnemyEventKind::BossBarOff, 0, 0);
}

// ---- relayed damage

bool BuildDamageSet(const DamageRequestMessage& m, DamageSet& set) {
  engine::Class* tagLibrary = engine::FindClassByPath(fields::kGameplayTagLibraryClass);
  engine::Class* utilities = engine::FindClassByPath(fields::kDamageUtilitiesClass);
  Object* tagTarget = tagLibrary ? engine::DefaultObjectOf(tagLibrary) : nullptr;
  Object* valueTarget = utilities ? engine::DefaultObjectOf(utilities) : nullptr;
  engine::Function* makeTags = Live(tagTarget) ? engine::FindFunction(tagTarget, fields::kMakeTagContainer) : nullptr;
  engine::Function* addValue =
      Live(valueTarget) ? engine::FindFunction(valueTarget, fields::kAddDataTagToDamage) : nullptr;
  if (!makeTags || (!m.values.empty() && !addValue)) return false;

  std::vector<engine::EngineName> names;
  for (const std::string& tag : m.tags) names.push_back(engine::ToEngineName(tag));
  alignas(16) std::uint8_t tagBlock[fields::kMakeTagContainerBytes] = {};
  engine::EngineArray<engine::EngineName> input{names.data(), static_cast<std::int32_t>(names.size()),
                                                static_cast<std::int32_t>(names.size())};
  engine::WriteAt(tagBlock, 0, input);
  engine::ProcessEvent(tagTarget, makeTags, tagBlock);
  auto made = engine::ReadAt<engine::EngineArray<engine::EngineName>>(tagBlock, fields::kMakeTagContainerResult);
  if (made.count != static_cast<std::int32_t>(names.size()) || (made.count > 0 && !made.data)) return false;
  std::memcpy(set.damage + fields::kDamageTags, tagBlock + fields::kMakeTagContainerResult,
              fields::kDamageTagContainerBytes);

  for (const DamageValue& v : m.values) {
    alignas(16) std::uint8_t block[fields::kAddDataTagBytes] = {};
    std::memcpy(block, set.damage, sizeof set.damage);
    engine::WriteAt(block, fields::kAddDataTagTag, engine::ToEngineName(v.name));
    engine::WriteAt(block, fields::kAddDataTagValue, v.value);
    engine::ProcessEvent(valueTarget, addValue, block);
    std::memcpy(set.damage, block, sizeof set.damage);
  }
  auto values = engine::ReadAt<engine::EngineArray<std::uint8_t>>(set.damage, fields::kDamageValues);
  if (values.count != static_cast<std::int32_t>(m.values.size()) || (values.count > 0 && !values.data)) return false;
  set.values = m.values.size();
  return true;
}

const DamageSet* DamageSetFor(const DamageRequestMessage& m) {
  auto& cache = C().damageSets;
  std::string key = DamageSetKey(m.tags, m.values);
  auto it = cache.find(key);
  if (it != cache.end()) return &it->second;
  DamageSet set;
  if (!BuildDamageSet(m, set)) {
    core::LogWarnFolded(tag::kEnemySync, "damage set", "could not build damage set for tags '{}'", key);
    return nullptr;
  }
  it = cache.emplace(std::move(key), set).first;
  if (cache.size() == kDamageSetWarnAt)
    core::LogWarn(tag::kEnemySync, "256 distinct damage tag signatures cached (each keeps a few engine allocations)");
  return &it->second;
}

// The owner's copy takes a hit another member landed on theirs, as if the
// local player had dealt it; false when the game could not be asked to.
bool ApplyRelayedDamage(EnemyRecord& r, const DamageRequestMessage& m) {
  CombatState& c = C();
  Object* copy = r.enemy;
  if (!CopyAlive(r) || !(engine::ReadAt<float>(copy, fields::kHp) > 0) || c.applyingRelayedDamage) return false;
  Object* player = engine::GetLocalPlayerCharacter();
  if (!Live(player)) return false;
  const DamageSet* set = DamageSetFor(m);
  engine::Function* apply = engine::FindFunction(copy, "TryApplyDamage");
  if (!set || !apply) return false;
  alignas(16) std::uint8_t block[fields::kTryApplyDamageBytes] = {};
  std::memcpy(block, set->damage, sizeof set->damage);
  engine::WriteAt(block, fields::kDamageAmount, m.damage);
  std::memcpy(block + fields::kDamageExtra, m.extra.data(), m.extra.size());
  auto values = engine::ReadAt<engine::EngineArray<std::uint8_t>>(block, fields::kDamageValues);
  for (std::size_t i = 0; values.data && i < set->values && i < m.values.size(); ++i)
    engine::WriteAt(values.data + i * fields::kDamageValueStride, 8, m.values[i].value);
  engine::WriteAt(block, fields::kDamageInstigator, player);
  engine::WriteAt(block, fields::kTryApplyDamageHitLocation, engine::Actor::K2_GetActorLocation(copy));
  c.applyingRelayedDamage = true;
  engine::ProcessEvent(copy, apply, block);
  c.applyingRelayedDamage = false;
  return true;
}

// ---- the host's routing of hits
//
// A hit counts once, on the copy of the member that simulates the enemy. The
// host numbers each hit it sends to an owner and keeps it until that owner
// answers: applied, or dead there (too late to count), or not its enemy or
// no copy there (tables that have not caught up: the hit goes to whoever
// owns the enemy by then, a few times at most). A hit whose owner left
// unanswered goes to the next owner the same way.

bool RemoteMember(std::uint8_t slot) {
  if (slot == 0 || slot >= coop::kMaxSlots) return false;
  const coop::Member& member = coop::Members()[slot];
  return member.used && !member.isLocal;
}

void SendHit(std::uint8_t owner, DamageRequestMessage m, std::uint8_t asking, std::uint8_t tries) {
  CombatState& c = C();
  if (c.forwarded.size() >= kForwardedLimit) {
    core::LogWarnFolded(tag::kEnemySync, "hits unanswered", "{} hits sent to owners are unanswered; forgetting the oldest",
                        c.forwarded.size());
    c.forwarded.erase(c.forwarded.begin());
  }
  if (++c.lastHit == 0) c.lastHit = 1;
  m.hit = c.lastHit;
  c.forwarded.push_back({owner, Now(), asking, static_cast<std::uint8_t>(tries + 1), m});
  coop::SendToSlot(owner, net::kReliableChannel, EncodeDamageRequest(m));
}

// An owner whose states of the enemy stopped may be stalled, gone or in
// another level: a hit sent there now could land after the enemy has been
// given to someone else, or nowhere. It is held until the owner's states come
// again, the enemy has another owner, or two seconds have passed.
// The host's own copy takes the hit. A copy that is not there (a spawner's
// reset has just put a new enemy in its place, bound at the next scan) gets
// it shortly; a dead one is past hitting.
void ApplyHere(DamageRequestMessage m, std::uint8_t asking, std::uint8_t tries) {
  CombatState& c = C();
  EnemyRecord* r = RecordOf(m.id);
  if (!r) return;
  if (HasCopy(*r)) {
    if (CopyAlive(*r)) ApplyRelayedDamage(*r, m);
    return;
  }
  if (tries + 1 >= kHitTries || c.held.size() >= kHeldDamageLimit) {
    core::LogWarnFolded(tag::kEnemySync, "hit given up", "{:016X}: hit of {:.1f} from slot {} given up after {} tries ({})",
                        m.id, m.damage, m.attackerSlot, tries + 1, "no copy here");
    return;
  }
  double now = Now();
  c.held.push_back({now, now + kRetryAfterSeconds, asking, static_cast<std::uint8_t>(tries + 1), std::move(m)});
}

// An owner that left keeps its enemies until the next look at the owners:
// a hit applied before the enemy changes hands would be undone by the
// handover's state.
bool OwnerLeft(std::uint8_t owner) { return owner != 0 && owner < coop::kMaxSlots && !coop::Members()[owner].used; }

void RouteHit(DamageRequestMessage m, std::uint8_t asking, std::uint8_t tries, double notBefore) {
  CombatState& c = C();
  m.hit = 0;
  std::uint8_t owner = HostOwnerFor(m.id, asking);
  double now = Now();
  if (!RemoteMember(owner) && !OwnerLeft(owner)) {
    ApplyHere(std::move(m), asking, tries);
    return;
  }
  bool wait = now < notBefore || OwnerLeft(owner) || now - OwnerStatesAt(m.id, owner) > kQuietOwnerSeconds;
  if (wait && c.held.size() < kHeldDamageLimit) {
    c.held.push_back({now, notBefore, asking, tries, std::move(m)});
    return;
  }
  if (OwnerLeft(owner)) {
    ApplyHere(std::move(m), asking, tries);
    return;
  }
  SendHit(owner, std::move(m), asking, tries);
}

const char* OutcomeText(DamageOutcome outcome) {
  switch (outcome) {
    case DamageOutcome::Applied: return "applied";
    case DamageOutcome::NotOwnedHere: return "not its enemy there";
    case DamageOutcome::NoCopy: return "no copy there";
    case DamageOutcome::CopyDead: return "its copy there is dead";
    case DamageOutcome::NotApplicable: return "the game there would not take it";
    case DamageOutcome::AfterStall: return "it waited out a stall there";
  }
  return "?";
}

// A hit the member in slot could not take goes to the enemy's owner again;
// to the same member only after a moment (its table, or the host's, is behind).
void SendAgain(const CombatState::Forwarded& f, std::uint8_t slot, const char* why) {
  if (f.tries >= kHitTries) {
    core::LogWarnFolded(tag::kEnemySync, "hit given up", "{:016X}: hit of {:.1f} from slot {} given up after {} tries ({})",
                        f.m.id, f.m.damage, f.m.attackerSlot, f.tries, why);
    return;
  }
  bool same = HostOwnerFor(f.m.id, f.asking) == slot;
  RouteHit(f.m, f.asking, f.tries, same ? Now() + kRetryAfterSeconds : 0);
}

void ApplyEvent(const EnemyEventMessage& e) {
  EnemyRecord* r = RecordOf(e.id);
  if (!r) return;
  Object* copy = HasCopy(*r) ? r->enemy : nullptr;
  bool alive = CopyAlive(*r);
  switch (static_cast<EnemyEventKind>(e.kind)) {
    case EnemyEventKind::AttackStart:
      if (alive && !OwnedHere(e.id)) ApplyAttackEvent(*r, e);
      break;
    case EnemyEventKind::Stagger:
      if (alive) PlayMontage(copy, engine::ReadAt<Object*>(copy, fields::kStaggerMontage));
      break;
    case EnemyEventKind::Death: {
      r->deathSeen = true;
      r->aliveSince = -1;
      if (r->deadSince < 0) r->deadSince = Now();
      if (alive) {
        r->reportedDeath = copy;
        struct {
          bool byPlayer;
          bool skipAnimation;
        } params{e.a != 0, false};
        if (engine::Function* kill = engine::FindFunction(copy, "Kill")) engine::ProcessEvent(copy, kill, &params);
        r->nextAlignment = Now() + 1;  // the owner may bring it back at once: follow within the 3 s agreed
      }
      break;
    }
    case EnemyEventKind::BossBarOn:
    case EnemyEventKind::BossBarOff:
      ApplyBossBarEvent(*r, e);
      break;
    case EnemyEventKind::Wake:
      if (Live(copy)) Wake(*r, copy, e.a != 0 ? 1 : 0, "remote Woke");
      break;
    case EnemyEventKind::CustomAttack:
      if (alive && !OwnedHere(e.id) && (e.a == 0 || e.a == 1)) ApplyCustomAttackEvent(*r, e);
      break;
  }
}

void PostActivateTrap(hooks::CallInfo& call) {
  EnemyRecord* r = RecordOfActor(call.object);
  if (!r) return;
  r->wokenActor = call.object;
  if (!InSession() || C().applyingRemoteWake || Byte(call.object, fields::kDead)) return;
  core::LogInfo(tag::kEnemySync, "{:016X} ({}) rose here, telling the others", r->id, engine::ObjectName(call.object));
  bool parameter = call.params && *static_cast<const std::uint8_t*>(call.params) != 0;
  SendEvent(r->id, EnemyEventKind::Wake, parameter ? 1 : 0, 0);
}

}  // namespace

bool IsShielded(const Object* enemy) {
  for (const ShieldEntry& e : C().shields)
    if (e.enemy == enemy && e.shielded) return true;
  return false;
}

void Wake(EnemyRecord& r, Object* actor, std::int32_t parameter, const char* text) {
  if (!Live(actor) || Byte(actor, fields::kDead) || r.wokenActor == actor) return;
  r.wokenActor = actor;
  if (!Byte(actor, fields::kDormant)) return;
  C().applyingRemoteWake = true;
  std::uint8_t params[8] = {static_cast<std::uint8_t>(parameter != 0)};
  if (engine::Function* activate = engine::FindFunction(actor, "ActivateTrap")) engine::ProcessEvent(actor, activate, params);
  C().applyingRemoteWake = false;
  core::LogInfo(tag::kEnemySync, "{:016X} ({}) woken: {}", r.id, engine::ObjectName(actor), text);
}

void OnEnemyEvent(std::uint8_t from, coop::ByteView data) {
  if (!InSession()) return;
  EnemyEventMessage e;
  if (!DecodeEnemyEvent(data, e)) return;
  if (IsHost()) {
    if (from < 1 || from >= coop::kMaxSlots) return;
    e.senderSlot = from;
  } else if (e.senderSlot == OwnSlot()) {
    return;
  }
  // The sender must own the enemy; anyone may wake one; a death may still
  // come from the previous owner just after a change.
  // An attack or stagger that waited out a stall of this game is over by
  // now, and the owner changes queued behind it may not have been heard yet.
  auto kind = static_cast<EnemyEventKind>(e.kind);
  if ((kind == EnemyEventKind::AttackStart || kind == EnemyEventKind::CustomAttack || kind == EnemyEventKind::Stagger) &&
      SinceLastFrame() > kStallSeconds) {
    core::LogWarnFolded(tag::kEnemySync, "stale event", "{:016X}: event {} from P{} dropped: it waited out a {:.1f} s stall",
                        e.id, e.kind, e.senderSlot + 1, SinceLastFrame());
    return;
  }
  std::uint8_t owner = IsHost() ? HostOwnerFor(e.id, e.senderSlot) : Owner(e.id);
  bool accepted = owner == e.senderSlot || e.kind == static_cast<std::uint8_t>(EnemyEventKind::Wake);
  if (!accepted && e.kind == static_cast<std::uint8_t>(EnemyEventKind::Death)) {
    const OwnerEntry* entry = OwnerEntryOf(e.id);
    accepted = entry && entry->previous == e.senderSlot && Now() - entry->changedSeconds < 1.0;
  }
  if (!accepted) return;
  if (IsHost()) {
    coop::Bytes relayed = EncodeEnemyEvent(e);
    const auto& members = coop::Members();
    for (std::uint8_t s = 1; s < coop::kMaxSlots; ++s)
      if (s != e.senderSlot && members[s].used && !members[s].isLocal) coop::SendToSlot(s, net::kReliableChannel, relayed);
  }
  ApplyEvent(e);
}

void OnDamageRequest(std::uint8_t from, coop::ByteView data) {
  if (!InSession()) return;
  DamageRequestMessage m;
  if (!DecodeDamageRequest(data, m)) return;
  if (!DamageAcceptable(m.damage)) {
    core::LogWarnFolded(tag::kEnemySync, "damage request rejected", "slot {} damage request rejected: damage {}", from,
                        m.damage);
    return;
  }
  bool notice = (m.flags & kDamageHitNoticeOnly) != 0;
  if (!IsHost()) {
    if (notice) return;
    // The host sent it here as to the owner; it hears what became of it.
    EnemyRecord* r = RecordOf(m.id);
    DamageOutcome outcome = DamageOutcome::Applied;
    if (SinceLastFrame() > kStallSeconds) {
      // The owner change that may have followed it is still in the queue.
      outcome = DamageOutcome::AfterStall;
    } else if (!r || !OwnedHere(m.id)) {
      outcome = DamageOutcome::NotOwnedHere;
    } else if (!HasCopy(*r)) {
      outcome = DamageOutcome::NoCopy;
    } else if (!CopyAlive(*r) || !(engine::ReadAt<float>(r->enemy, fields::kHp) > 0)) {
      outcome = DamageOutcome::CopyDead;
    } else if (!ApplyRelayedDamage(*r, m)) {
      outcome = DamageOutcome::NotApplicable;
    }
    if (outcome != DamageOutcome::Applied)
      core::LogWarnFolded(tag::kEnemySync, "relayed damage not applied",
                          "{:016X}: hit of {:.1f} from slot {} not applied here ({}{})", m.id, m.damage, m.attackerSlot,
                          OutcomeText(outcome),
                          outcome == DamageOutcome::NotOwnedHere ? fmt::format(": owner here is P{}", Owner(m.id) + 1)
                                                                 : std::string());
    if (m.hit != 0) coop::SendToHost(net::kReliableChannel, EncodeDamageResult({m.id, m.hit, outcome}));
    return;
  }
  if (from < 1 || from >= coop::kMaxSlots) return;
  m.attackerSlot = from;
  EnemyRecord& r = GetOrCreate(m.id);
  RecordHit(r, from);
  if (notice) return;
  RouteHit(std::move(m), from, 0, 0);
}

void OnDamageResult(std::uint8_t from, coop::ByteView data) {
  if (!InSession() || !IsHost() || from < 1 || from >= coop::kMaxSlots) return;
  DamageResultMessage result;
  if (!DecodeDamageResult(data, result)) return;
  CombatState& c = C();
  auto it = std::find_if(c.forwarded.begin(), c.forwarded.end(), [&](const CombatState::Forwarded& f) {
    return f.slot == from && f.m.hit == result.hit && f.m.id == result.id;
  });
  if (it == c.forwarded.end()) return;  // answered already, given up on, or never sent
  CombatState::Forwarded f = std::move(*it);
  c.forwarded.erase(it);
  switch (result.outcome) {
    case DamageOutcome::Applied:
    case DamageOutcome::CopyDead:  // the enemy died there first: the hit came too late to count
      return;
    case DamageOutcome::NotApplicable:
      core::LogWarnFolded(tag::kEnemySync, "hit not applicable", "{:016X}: P{} could not apply a hit of {:.1f}", f.m.id,
                          from + 1, f.m.damage);
      return;
    case DamageOutcome::NotOwnedHere:
    case DamageOutcome::NoCopy:
    case DamageOutcome::AfterStall:
      SendAgain(f, from, OutcomeText(result.outcome));
      return;
  }
}

void HostHitsTick() {
  CombatState& c = C();
  double now = Now();
  if (!c.forwarded.empty()) {
    // Hits an owner never answered: it left (they go on to the next owner),
    // or it has been silent longer than any stall.
    std::vector<CombatState::Forwarded> gone;
    std::erase_if(c.forwarded, [&](CombatState::Forwarded& f) {
      if (!RemoteMember(f.slot)) {
        gone.push_back(std::move(f));
        return true;
      }
      if (now - f.sentAt > kHitAnswerSeconds) {
        core::LogWarnFolded(tag::kEnemySync, "hit unanswered", "{:016X}: P{} never answered a hit of {:.1f}; given up",
                            f.m.id, f.slot + 1, f.m.damage);
        return true;
      }
      return false;
    });
    for (CombatState::Forwarded& f : gone) {
      f.tries = static_cast<std::uint8_t>(f.tries - 1);  // leaving is not the hit's fault
      SendAgain(f, f.slot, "its owner left");
    }
  }
  if (c.held.empty()) return;
  std::vector<CombatState::Held> held;
  held.swap(c.held);
  for (CombatState::Held& h : held) {
    std::uint8_t owner = HostOwnerFor(h.m.id, h.asking);
    // Held long enough: sent all the same, but not to a member whose game has
    // stopped (a stall: its player states stop too), unless held longer than
    // a stall lasts.
    double heard = SecondsSinceState(owner);
    bool answering = heard >= 0 && heard <= kAnsweringSeconds;
    bool late = now - h.since > kHeldDamageSeconds && (answering || now - h.since > kHitAnswerSeconds);
    bool here = !RemoteMember(owner) && !OwnerLeft(owner);
    bool send = (here && now >= h.notBefore) ||
                (now >= h.notBefore && (late || (!OwnerLeft(owner) && now - OwnerStatesAt(h.m.id, owner) <= kQuietOwnerSeconds)));
    if (!send) {
      c.held.push_back(std::move(h));
    } else if (!RemoteMember(owner)) {
      ApplyHere(std::move(h.m), h.asking, h.tries);
    } else {
      SendHit(owner, std::move(h.m), h.asking, h.tries);
    }
  }
}

void DropHits() {
  C().held.clear();
  C().forwarded.clear();
}

std::int32_t RegisterCombatHooks() {
  // Eleven hook ids on nine functions; counted whether or not a registration was accepted.
  hooks::AddPre(fields::kStartAttackState, &PreStartAttackState);
  hooks::AddPost(fields::kActivateTrap, &PostActivateTrap);
  hooks::AddPre(fields::kDoNormalAttack, [](hooks::CallInfo& call) { return PreCustomAttack(call, 0); });
  hooks::AddPost(fields::kDoNormalAttack, &PostCustomAttack);
  hooks::AddPre(fields::kDoBigAttack, [](hooks::CallInfo& call) { return PreCustomAttack(call, 1); });
  hooks::AddPost(fields::kDoBigAttack, &PostCustomAttack);
  hooks::AddPost(fields::kManagedEnemyDied, &PostManagedEnemyDied);
  hooks::AddPost(fields::kActivateBossHPBar, [](hooks::CallInfo& call) { PostBossBar(call, true); });
  hooks::AddPost(fields::kDeactivateBossHPBar, [](hooks::CallInfo& call) { PostBossBar(call, false); });
  hooks::AddPre(fields::kTryApplyDamage, &PreTryApplyDamage);
  hooks::AddPost(fields::kTryApplyDamage, &PostTryApplyDamage);
  return 11;
}

}  // namespace bh::sync::enemy
