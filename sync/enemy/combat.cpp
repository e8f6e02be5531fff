// The combat relay: what a state stream cannot show. Deaths, staggers and
// wakes are relayed and applied here; a hit on a copy this machine owns is
// noted for the host's hit rule, and a hit on a copy another member owns is
// shielded here and sent to the host as a DamageRequest.
//
// Not applied yet: replaying remote attack starts, custom attacks and boss
// bars, and applying relayed damage (each is a named function below that
// logs what it was given).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "coop/coop.h"
#include "core/log.h"
#include "core/log_tags.h"
#include "engine/calls.h"
#include "engine/game_paths.h"
#include "engine/objects.h"
#include "hooks/registry.h"
#include "net/transport.h"
#include "sync/enemy/enemy_internal.h"

namespace bh::sync::enemy {
namespace {

namespace fields = engine::game::enemy;
using engine::Object;

constexpr std::size_t kShieldStackLimit = 65;
constexpr float kShieldHp = 1e9f;
constexpr int kInstigatorChain = 6;

struct ShieldEntry {
  Object* enemy = nullptr;
  bool shielded = false;
  float savedHp = 0;
};

struct CombatState {
  std::vector<ShieldEntry> shields;
  bool applyingRelayedDamage = false;
  bool applyingRemoteWake = false;
};

CombatState& C() {
  static CombatState c;
  return c;
}

bool Live(const Object* o) { return o && engine::IsValidObject(o); }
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
              coop::SendToSlot(Owner(r->id), net::kReliableChannel, EncodeDamageRequest(m));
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
}

// ---- what the combat work still has to apply

void ApplyAttackEvent(EnemyRecord& r, const EnemyEventMessage& e) {
  core::LogDebug(tag::kEnemySync, "{:04X}: remote attack {} not replayed (seed {})", r.id & 0xFFFF, e.a, e.b);
}
void ApplyBossBarEvent(EnemyRecord& r, const EnemyEventMessage& e) {
  core::LogDebug(tag::kEnemySync, "{:04X}: boss bar {} not shown", r.id & 0xFFFF, e.kind == 4 ? "on" : "off");
}
void ApplyCustomAttackEvent(EnemyRecord& r, const EnemyEventMessage& e) {
  core::LogDebug(tag::kEnemySync, "{:04X}: custom attack {} not replayed", r.id & 0xFFFF, e.a);
}
void ApplyRelayedDamage(EnemyRecord& r, const DamageRequestMessage& m) {
  core::LogDebug(tag::kEnemySync, "{:04X}: relayed damage {} from slot {} not applied", r.id & 0xFFFF, m.damage,
                 m.attackerSlot);
}

void PlayMontage(Object* actor, Object* montage) {
  if (Live(montage)) engine::Character::PlayAnimMontage(actor, montage, 1.0f, {});
}

void ApplyEvent(const EnemyEventMessage& e) {
  EnemyRecord* r = RecordOf(e.id);
  if (!r) return;
  Object* copy = r->enemy;
  bool alive = CopyAlive(*r);
  switch (static_cast<EnemyEventKind>(e.kind)) {
    case EnemyEventKind::AttackStart:
      if (alive && !OwnedHere(e.id)) ApplyAttackEvent(*r, e);
      break;
    case EnemyEventKind::Stagger:
      if (alive) PlayMontage(copy, engine::ReadAt<Object*>(copy, 0x9D8));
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
        r->nextAlignment = Now() + 3;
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
  std::uint8_t owner = Owner(e.id);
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
  if (!std::isfinite(m.damage) || m.damage < 0 || m.damage > kDamageMax) {
    core::LogWarnFolded(tag::kEnemySync, "damage request rejected", "slot {} damage request rejected: damage {}", from,
                        m.damage);
    return;
  }
  bool notice = (m.flags & kDamageHitNoticeOnly) != 0;
  if (!IsHost()) {
    if (notice || !OwnedHere(m.id)) return;
    if (EnemyRecord* r = RecordOf(m.id)) ApplyRelayedDamage(*r, m);
    return;
  }
  if (from < 1 || from >= coop::kMaxSlots) return;
  m.attackerSlot = from;
  EnemyRecord& r = GetOrCreate(m.id);
  RecordHit(r, from);
  if (notice) return;
  std::uint8_t owner = Owner(m.id);
  if (owner != 0 && coop::Members()[owner].used) {
    coop::SendToSlot(owner, net::kReliableChannel, EncodeDamageRequest(m));
    return;
  }
  ApplyRelayedDamage(r, m);
}

std::int32_t RegisterCombatHooks() {
  hooks::AddPre(fields::kTryApplyDamage, &PreTryApplyDamage);
  hooks::AddPost(fields::kTryApplyDamage, &PostTryApplyDamage);
  hooks::AddPost("/Game/Enemies/EnemyBase.EnemyBase_C:ActivateTrap", &PostActivateTrap);
  return 3;
}

}  // namespace bh::sync::enemy
