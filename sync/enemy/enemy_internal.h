// What the pieces of enemy synchronisation share among themselves: the
// enemy record, the table and owner lookups, driving copies, setting owners,
// and the combat relay's and health scaling's entry points. Not for other
// modules (they use enemy_sync.h).
// Threads: the game thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "coop/wire.h"
#include "engine/layout.h"
#include "sync/enemy/enemy_wire.h"
#include "sync/enemy/ownership.h"

namespace bh::sync::enemy {

struct EnemyRecord {
  // identity
  std::uint64_t id = 0;
  engine::Object* spawner = nullptr;  // null when the last scan did not see it
  engine::Object* enemy = nullptr;    // the copy bound to the id
  engine::EngineName enemyName;       // its name: a new actor in its memory has another
  // scan bookkeeping
  bool seen = false;
  bool bound = false;
  double lastDataSeconds = -100;  // when states for it last arrived
  // relay
  bool inRange = false;
  StateRing ring;
  double aliveSince = -1, deadSince = -1;
  bool deathSeen = false;
  double nextAlignment = -100;
  double nextRespawn = -100;  // a copy respawned to follow its owner waits before another
  engine::Object* drivenActor = nullptr;
  engine::EngineName drivenName;
  std::uint8_t savedMovementMode = 1;
  float maxHp = 0;
  double maxHpAt = -100;
  double hpRescaleAt = -100;
  // combat
  engine::Object* reportedDeath = nullptr;
  bool lastStaggered = false;
  std::int32_t lastAttackIndex = -1;
  double lastAttackAt = -100;
  bool customAttackSeen = false;
  engine::Object* wokenActor = nullptr;
  std::uint8_t lastHitter = kNoSlot;
  double lastHitAt = -100;
  double lastHitNoticeAt = -100;
  std::uint8_t lostContactSlot = kNoSlot;
  double lostContactUntil = 0;
  // taken over from another member: the health it had there (a fraction of
  // its maximum) when the copy here took over; that member's later states
  // may still show hits it applied before it heard of the change
  std::uint8_t takenFrom = kNoSlot;
  float takenAtFraction = -1;
  double takenUntil = 0;
  // health scaling
  bool bossBar = false;
  std::int32_t appliedTier = -1;
};

double Now();
bool InSession();
bool IsHost();
std::uint8_t OwnSlot();
const std::vector<PlayerEntry>& Players();

EnemyRecord* RecordOf(std::uint64_t id);
EnemyRecord* RecordOfActor(const engine::Object* actor);
EnemyRecord& GetOrCreate(std::uint64_t id);
// Who simulates the enemy, seen from here. A guest in a level the host is not
// in counts the enemies the host owns as the level delegate's: the member
// with the lowest slot among those settled in that level (there 3 s without
// a break), or while none is, the lowest there.
std::uint8_t Owner(std::uint64_t id);
// On the host: the owner as the member in askingSlot sees it (for an enemy of
// a level the host is not in, the delegate of that member's level).
std::uint8_t HostOwnerFor(std::uint64_t id, std::uint8_t askingSlot);
const OwnerEntry* OwnerEntryOf(std::uint64_t id);
bool OwnedHere(std::uint64_t id);
// The record's copy is still the actor it bound (not one made since in the
// same memory), and alive.
bool HasCopy(const EnemyRecord& r);
bool CopyAlive(const EnemyRecord& r);
float CachedMaxHp(EnemyRecord& r, double now);
void SendEvent(std::uint64_t id, EnemyEventKind kind, std::int32_t a, std::int32_t b);
void Drive(EnemyRecord& r, engine::Object* actor);
void Release(EnemyRecord& r);
bool SetOwner(std::uint64_t id, std::uint8_t slot, const char* reason, const std::optional<EnemyOwnerMessage>& state,
              bool takeOver);
void HostAssign(std::uint64_t id, std::uint8_t slot, const char* reason);
void RecordHit(EnemyRecord& r, std::uint8_t slot);
// Seconds since the module's last pass ended: about a frame, or as long as a
// stall of the game thread (what comes in then waited that long).
double SinceLastFrame();
// The id of a spawner this module has met (false when it has not).
bool IdOfSpawner(const engine::Object* spawner, std::uint64_t& id);
// Every record of the table, in no particular order; f must not add or remove records.
void ForEachRecord(const std::function<void(EnemyRecord&)>& f);

// The combat relay (combat.cpp).
std::int32_t RegisterCombatHooks();  // the number of hook ids
void OnEnemyEvent(std::uint8_t from, coop::ByteView data);
void OnDamageRequest(std::uint8_t from, coop::ByteView data);
void OnDamageResult(std::uint8_t from, coop::ByteView data);
// On the host, every pass: hits held back (their owner was quiet, or sent one
// back) go out, and hits whose owner left unanswered go to the next owner.
void HostHitsTick();
void DropHits();
// Host: when that member, as the one the enemy's hits go to, last sent its
// state (-100: not since it became that member, or never).
double OwnerStatesAt(std::uint64_t id, std::uint8_t slot);
bool IsShielded(const engine::Object* enemy);
void Wake(EnemyRecord& r, engine::Object* actor, std::int32_t parameter, const char* text);

// Health scaling (hp_scaling.cpp).
void OnHpScale(std::uint8_t from, coop::ByteView data);
void ResetHpScaleForSession();
void EndHpScaling();
void ScanHpTiers();
void HpScaleTick();
void RequestHpScaleResend();
void FollowOwnersMaxHp(EnemyRecord& r, float ownersMaxHp);
// Enters an enemy's data asset (boss: a boss bar was shown for it); true when
// the asset is new to the table or its tier rose.
bool EnterEnemy(engine::Object* enemy, bool boss);
void ApplyHpScaling(const char* reason);
// The highest of the class tier, the asset's boss flag (2) and the asset's tier in the table.
std::uint8_t EnemyTier(engine::Object* enemy);

}  // namespace bh::sync::enemy
