/*
 * Keeps this machine's copies of a level's enemies in step with the other members of a co-op
 * session. A ticker scans the world every half second and gives each spawner and enemy a stable
 * 64-bit id. It then rebuilds the list of nearby players. In a session, each member broadcasts the
 * states of the enemies it owns, and the host also reassigns owners and sends joining members its
 * owner table. Copies owned elsewhere are driven from received states: placed, given health,
 * killed or respawned to match. Every message passes one gate that defers it while the module is
 * on the stack, all state lives in the single record M() returns, and hooks on spawner respawn
 * functions stop guests respawning on their own.
 */
#include "sync/enemy/enemy_sync.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "coop/coop.h"
#include "core/gamethread.h"
#include "core/log.h"
#include "core/log_tags.h"
#include "engine/calls.h"
#include "engine/game_paths.h"
#include "engine/objects.h"
#include "hooks/registry.h"
#include "net/transport.h"
#include "sync/enemy/enemy_internal.h"
#include "sync/enemy/enemy_wire.h"
#include "sync/enemy/ownership.h"
#include "sync/presence/player_wire.h"
#include "sync/presence/presence.h"
#include "sync/presence/snapshots.h"

namespace bh::sync {

namespace fields = engine::game::enemy;
namespace game = engine::game;
using engine::Object;
using enemy::EnemyRecord;

namespace enemy {

namespace {

// Interval between world scans; Tick and Align set scanTimer to this value to force a scan on the
// next pass.
constexpr double kScanSeconds = 0.5;
// Broadcast interval; Tick keeps the remainder with fmod, so the rate holds when frame times do
// not divide it.
constexpr double kBroadcastSeconds = 0.1;
// Interval of the host's owner maintenance.
constexpr double kMaintenanceSeconds = 0.5;
// A record with neither spawner nor enemy is erased once it has had no data this long; owner state
// times older than this are dropped as well.
constexpr double kStaleRecordSeconds = 5;
// Presence or enemy states older than this count as unheard.
constexpr double kFreshSeconds = 2;
// A member stands in for a level once it has been there, heard without a
// break, this long: one just arrived, or just back from a stall, has a stale
// copy of every enemy until the stand-in's states have reached it.
constexpr double kSettleSeconds = 3;
constexpr double kLocalStallSeconds = 1;  // this game's thread blocked longer: a stall
// How long the owner's copy must have been reported dead before the copy here is killed.
constexpr double kKillAfterSeconds = 1;
// How long the owner's copy must have been reported alive before a guest respawns a missing copy
// here.
constexpr double kRespawnAfterSeconds = 0.5;
// How long a spawner's respawn hook is let through on a guest after Align asked for that respawn.
constexpr double kRespawnPermissionSeconds = 6;
constexpr double kCatchUpSeconds = 15;  // longer than a loading stall
// Messages deferred by Gate beyond this count are dropped, with a folded warning.
constexpr std::size_t kInboxLimit = 4096;
// On the host, reset or rest calls beyond this count are not queued until the queue is drained.
constexpr std::size_t kPendingResetLimit = 1024;
// Only this many blocked respawns are logged per run of the module.
constexpr int kBlockedLogLimit = 20;
// Added to a remote member's published feet height to get the point stored in the players list.
constexpr float kPresenceHeight = 90;

// One member's presence as this machine has heard it through player state messages.
struct Presence {
  bool present = false;
  bool dead = false;
  std::uint16_t worldHash = 0;
  double receivedSeconds = -100;
  // Restarted when the member is first heard, changes world, or is heard again after a gap longer
  // than kFreshSeconds.
  double sinceSeconds = -100;  // heard without a break, in that world, since
};

// A message deferred by Gate; its bytes are copied so the entry does not depend on the caller's
// buffer.
struct Queued {
  void (*handler)(std::uint8_t, coop::ByteView);
  std::uint8_t slot;
  coop::Bytes bytes;
};

// A class looked up by path and cached, looked up again whenever the cached pointer is null or no
// longer a valid object, so a failed lookup is retried on every call.
struct ClassByPath {
  const char* path;
  engine::Class* cls = nullptr;
  engine::Class* Get() {
    if (!cls || !engine::IsValidObject(reinterpret_cast<Object*>(cls))) cls = engine::FindClassByPath(path);
    return cls;
  }
};

// Everything the module keeps, one instance for the whole process.
struct ModuleState {
  bool initialized = false;
  std::int32_t tickerId = 0;
  std::int32_t hookCount = 0;
  // When set, Now() reads this instead of the steady clock (the testing hooks set it).
  double (*clock)() = nullptr;
  double lastTickAt = -1;  // the end of the last pass; -1 before the first
  double stallNotedAt = -1;  // the lastTickAt of the last stall taken into account
  double localSince = -100;  // in this world, and not stalled, since

  // Tick compares GetWorld() against this and rebuilds every map when it differs.
  Object* lastWorld = nullptr;
  bool worldSeen = false;
  // Cache of the world name's hash, valid for hashedWorld only.
  std::uint16_t worldHash = 0;
  Object* hashedWorld = nullptr;

  bool inSession = false;
  bool isHost = false;
  std::uint8_t ownSlot = 0;

  // Above zero while module code is running: Tick returns at once and Gate defers messages into
  // the inbox.
  int reentry = 0;
  double scanTimer = 0;
  double maintenanceTimer = 0;
  double broadcastTimer = 0;
  // Bumped for each broadcast and each last-word state; it wraps at 16 bits, and receivers drop
  // anything SequenceIsOlder than the last one seen from that sender.
  std::uint16_t sequence = 0;
  std::deque<Queued> inbox;
  // Host: when the member it sends an enemy's hits to last sent its state,
  // and which member that was (a level's stand-in changes hands).
  struct StatesSeen {
    double at = -100;
    std::uint8_t slot = kNoSlot;
  };
  // Entries are dropped by Maintain once they are older than kStaleRecordSeconds.
  std::unordered_map<std::uint64_t, StatesSeen> ownerStatesAt;

  // Pointers to these records stay valid until the record is erased, as unordered_map keeps its
  // elements in place on rehash.
  std::unordered_map<std::uint64_t, EnemyRecord> records;
  // Replaced as a whole at the end of every scan.
  std::unordered_map<const Object*, std::uint64_t> actorToId;
  // The two spawner maps cache SpawnerId in both directions; entries for spawners no longer valid
  // are pruned after each scan.
  std::unordered_map<const Object*, std::uint64_t> spawnerToId;
  std::unordered_map<std::uint64_t, Object*> idToSpawner;
  // An ordered map, so the owner table is sent in id order; an id missing here is the host's.
  std::map<std::uint64_t, OwnerEntry> owners;
  // Spawner to the time until which a guest lets its respawn functions run.
  std::unordered_map<const Object*, double> respawnPermissions;
  // Host only: spawners whose reset or rest function was called, handed back to the host on the
  // next tick.
  std::vector<Object*> pendingResets;
  // Slots that joined; the host sends each its owner table on the next tick.
  std::vector<std::uint8_t> ownerTableFor;
  std::array<Presence, coop::kMaxSlots> presence;
  // Whether lastSequence holds a value for that slot; cleared when the member joins or leaves and
  // when a session starts.
  std::array<bool, coop::kMaxSlots> sequenceSeen{};
  std::array<std::uint16_t, coop::kMaxSlots> lastSequence{};
  std::vector<PlayerEntry> players;
  // On a guest whose level the host is not in: the member who simulates the
  // enemies the host would own (kNoSlot while the host is here or unheard of).
  std::uint8_t levelDelegate = kNoSlot;
  // Counts logged blocked respawns against kBlockedLogLimit.
  int blockedRespawns = 0;

  ClassByPath enemyClass{fields::kBaseClass};
  ClassByPath spawnerClass{fields::kSpawnerClass};
  ClassByPath playerClass{fields::kPlayerCharClass};
};

// A function-local static, built on first use.
ModuleState& M() {
  static ModuleState m;
  return m;
}

bool Live(const Object* o) { return o && engine::IsValidObject(o); }
// Reads one byte at the given offset; callers use it as a flag.
std::uint8_t Byte(const Object* o, std::size_t offset) { return engine::ReadAt<std::uint8_t>(o, offset); }

// Any one of the three flags is enough; a scan binds no such actor.
bool OnItsWayOut(const Object* e) {
  return Byte(e, fields::kDying) || Byte(e, fields::kBeingDestroyed) || Byte(e, fields::kPendingRemoval);
}

// The actor's movement component, or null when the pointer there is not a valid object.
Object* MovementOf(const Object* actor) {
  Object* m = engine::ReadAt<Object*>(actor, game::kCharacterMovement);
  return Live(m) ? m : nullptr;
}

void SetVelocity(Object* actor, const engine::Vector& v) {
  if (Object* m = MovementOf(actor)) engine::WriteAt(m, game::kMovementVelocity, v);
}

// Hashes the world's name only when the world pointer changes, and a change also restarts
// localSince, so a member that just arrived does not count as settled. No world hashes to 0.
std::uint16_t LocalWorldHash() {
  ModuleState& m = M();
  Object* world = engine::GetWorld();
  if (world != m.hashedWorld) {
    m.hashedWorld = world;
    m.worldHash = world ? WorldHashOf(engine::ObjectName(world)) : 0;
    m.localSince = Now();
  }
  return m.worldHash;
}

}  // namespace

// A steady clock is monotonic but its epoch is arbitrary, so only differences between values mean
// anything.
double Now() {
  if (M().clock) return M().clock();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool InSession() { return M().inSession; }
bool IsHost() { return M().isHost; }
std::uint8_t OwnSlot() { return M().ownSlot; }
const std::vector<PlayerEntry>& Players() { return M().players; }

EnemyRecord* RecordOf(std::uint64_t id) {
  auto it = M().records.find(id);
  return it == M().records.end() ? nullptr : &it->second;
}

EnemyRecord* RecordOfActor(const Object* actor) {
  auto it = M().actorToId.find(actor);
  return it == M().actorToId.end() ? nullptr : RecordOf(it->second);
}

// try_emplace default-constructs a new record; its id is set only when it was created here.
EnemyRecord& GetOrCreate(std::uint64_t id) {
  auto [it, created] = M().records.try_emplace(id);
  if (created) it->second.id = id;
  return it->second;
}

std::uint8_t Owner(std::uint64_t id) {
  const ModuleState& m = M();
  auto it = m.owners.find(id);
  std::uint8_t owner = it == m.owners.end() ? 0 : it->second.owner;
  if (owner == 0 && !m.isHost && m.levelDelegate != kNoSlot) return m.levelDelegate;
  return owner;
}

// The guest who stands in for the host in a level the host is not in: the
// lowest slot among those settled there, or while none is, the lowest there.
std::uint8_t LevelDelegate(std::uint16_t world, std::uint8_t exceptSlot) {
  const ModuleState& m = M();
  const auto& members = coop::Members();
  double now = Now();
  std::uint8_t unsettled = kNoSlot;
  for (std::uint8_t slot = 1; slot < coop::kMaxSlots; ++slot) {
    if (!members[slot].used || slot == exceptSlot) continue;
    double since = 0;
    // This machine's own slot is judged by its own world and localSince; other members need a
    // player state no older than kFreshSeconds that names this world.
    if (members[slot].isLocal) {
      if (LocalWorldHash() != world) continue;
      since = m.localSince;
    } else {
      const Presence& p = m.presence[slot];
      if (!p.present || p.worldHash != world || now - p.receivedSeconds > kFreshSeconds) continue;
      since = p.sinceSeconds;
    }
    if (now - since >= kSettleSeconds) return slot;
    if (unsettled == kNoSlot) unsettled = slot;
  }
  return unsettled;
}

// Recomputed on every call: cleared first, and set only on a guest whose host's latest presence
// names another world.
void UpdateLevelDelegate() {
  ModuleState& m = M();
  m.levelDelegate = kNoSlot;
  if (!m.inSession) return;
  std::uint16_t world = LocalWorldHash();
  const Presence& host = m.presence[0];
  if (!m.isHost && host.present && host.worldHash != world) m.levelDelegate = LevelDelegate(world, kNoSlot);
}

// This game's thread was blocked (a loading screen): the others did not go
// quiet, this game did. Their presence is judged as if the stall had not
// been, and this member stands in for no level until it has settled again,
// so what it missed (the stand-in's states, a death) still reaches its copies.
void NoteLocalStall() {
  ModuleState& m = M();
  // Skips the first pass and a gap already counted: Gate and Tick both call this before lastTickAt
  // moves on.
  if (m.lastTickAt < 0 || m.stallNotedAt == m.lastTickAt) return;
  double now = Now();
  double gap = now - m.lastTickAt;
  if (gap <= kLocalStallSeconds) return;
  m.stallNotedAt = m.lastTickAt;
  for (Presence& p : m.presence)
    if (p.present) p.receivedSeconds = std::min(now, p.receivedSeconds + gap);
  m.localSince = now;
  UpdateLevelDelegate();
}

std::uint8_t HostOwnerFor(std::uint64_t id, std::uint8_t askingSlot) {
  const ModuleState& m = M();
  std::uint8_t owner = Owner(id);
  if (owner != 0 || askingSlot >= coop::kMaxSlots) return owner;
  const EnemyRecord* r = RecordOf(id);
  if (r && Live(r->spawner)) return 0;  // an enemy of the host's own level
  const Presence& p = m.presence[askingSlot];
  if (!p.present || p.worldHash == LocalWorldHash()) return 0;
  std::uint8_t delegate = LevelDelegate(p.worldHash, kNoSlot);
  return delegate == kNoSlot ? 0 : delegate;
}

const OwnerEntry* OwnerEntryOf(std::uint64_t id) {
  auto it = M().owners.find(id);
  return it == M().owners.end() ? nullptr : &it->second;
}

bool OwnedHere(std::uint64_t id) { return Owner(id) == M().ownSlot; }

double OwnerStatesAt(std::uint64_t id, std::uint8_t slot) {
  auto it = M().ownerStatesAt.find(id);
  return it == M().ownerStatesAt.end() || it->second.slot != slot ? -100 : it->second.at;
}

// Actors are freed and made again in the same memory (a respawn); an actor's
// name is never given twice, so it tells a record's copy from a newcomer.
bool HasCopy(const EnemyRecord& r) { return Live(r.enemy) && engine::NameOf(r.enemy) == r.enemyName; }

bool CopyAlive(const EnemyRecord& r) { return HasCopy(r) && !Byte(r.enemy, fields::kDead); }

// Calls the game's max health function at most once a second per record; without a copy, the last
// cached value is returned. A result that is not finite or not above zero is stored as 0, which
// callers treat as unknown.
float CachedMaxHp(EnemyRecord& r, double now) {
  if (!HasCopy(r)) return r.maxHp;
  if (now - r.maxHpAt < 1.0) return r.maxHp;
  r.maxHpAt = now;
  float max = 0;
  if (engine::Function* fn = engine::FindFunction(r.enemy, game::kGetMaxHP)) {
    alignas(16) std::uint8_t frame[game::kGetMaxHPFrameBytes] = {};
    engine::ProcessEvent(r.enemy, fn, frame);
    max = engine::ReadAt<float>(frame, game::kGetMaxHPResult);
  }
  r.maxHp = std::isfinite(max) && max > 0 ? max : 0;
  return r.maxHp;
}

// Reliable, to every member, stamped with this member's slot.
void SendEvent(std::uint64_t id, EnemyEventKind kind, std::int32_t a, std::int32_t b) {
  coop::SendToAll(net::kReliableChannel,
                  EncodeEnemyEvent({id, static_cast<std::uint8_t>(kind), a, b, M().ownSlot}));
}

// ---------------------------------------------------------------- drive and release

void Release(EnemyRecord& r) {
  if (!r.drivenActor) return;
  Object* actor = r.drivenActor;
  if (Live(actor) && engine::NameOf(actor) == r.drivenName && !Byte(actor, fields::kDead)) {
    engine::WriteAt<std::uint8_t>(actor, fields::kRemoteControlled, 0);
    if (Object* movement = MovementOf(actor))
      engine::CharacterMovementComponent::SetMovementMode(movement, r.savedMovementMode ? r.savedMovementMode : 1, 0);
  }
  r.drivenActor = nullptr;
}

// On the first call for an actor, remembers it and its movement mode; the flag is set and movement
// disabled only when it is not already set, so the per-tick calls from Align cost little.
void Drive(EnemyRecord& r, Object* actor) {
  engine::EngineName name = engine::NameOf(actor);
  // Another actor, or a new one where the driven one was (then nothing is left to release).
  if (r.drivenActor && (r.drivenActor != actor || r.drivenName != name)) Release(r);
  if (!r.drivenActor) {
    r.drivenActor = actor;
    r.drivenName = name;
    Object* movement = MovementOf(actor);
    r.savedMovementMode = movement ? engine::ReadAt<std::uint8_t>(movement, game::kMovementMode) : 1;
  }
  if (!Byte(actor, fields::kRemoteControlled)) {
    engine::WriteAt<std::uint8_t>(actor, fields::kRemoteControlled, 1);
    if (Object* movement = MovementOf(actor)) engine::CharacterMovementComponent::DisableMovement(movement);
  }
}

namespace {

// Declared ahead because SetOwner sends a last state built by it.
EnemyStateRecord StateOfCopy(EnemyRecord& r, double now);

// At a session start, clears everything taken from received states or combat; the -100 times make
// every "at least this long since" check pass at once.
void ResetRelayAndCombat(EnemyRecord& r) {
  r.ring.Clear();
  r.inRange = false;
  r.aliveSince = r.deadSince = -1;
  r.deathSeen = false;
  r.nextAlignment = -100;
  r.nextRespawn = -100;
  r.maxHpAt = -100;
  r.hpRescaleAt = -100;
  r.reportedDeath = nullptr;
  r.lastStaggered = false;
  r.lastAttackIndex = -1;
  r.lastAttackAt = -100;
  r.customAttackSeen = false;
  r.wokenActor = nullptr;
  r.lastHitter = kNoSlot;
  r.lastHitAt = -100;
  r.lastHitNoticeAt = -100;
  r.lostContactSlot = kNoSlot;
  r.lostContactUntil = 0;
  r.takenFrom = kNoSlot;
  r.takenAtFraction = -1;
}

// ---------------------------------------------------------------- owners

void TakeOver(EnemyRecord& r, std::uint8_t previous, const std::optional<EnemyOwnerMessage>& included, bool takeOver) {
  double now = Now();
  r.takenFrom = kNoSlot;
  r.takenAtFraction = -1;
  if (HasCopy(r)) {
    if (Byte(r.enemy, fields::kDead)) {
      // A copy that died here while it was no one's here to report (the
      // host arriving in a level its stand-in ran, say) is the one that
      // counts now: the others hear of the death unless the previous
      // owner's copy was dead too.
      bool knownDead = !r.ring.Empty() && (r.ring.Newest().record.flags & kEnemyDead);
      if (!knownDead && r.reportedDeath != r.enemy && M().inSession) {
        core::LogInfo(tag::kEnemySync, "{:016X} ({}) taken over dead: telling the others", r.id,
                      engine::ObjectName(r.enemy));
        SendEvent(r.id, EnemyEventKind::Death, 0, 0);
      }
      r.reportedDeath = r.enemy;
    } else if (takeOver) {
      // The freshest view of the previous owner's copy: the host's own copy
      // as it gave the enemy away, or that member's newest state.
      std::optional<EnemyOwnerMessage> state;
      // The host's own view wins when the host gave the enemy away; after it comes a state under
      // half a second old; the included message is used as a last resort.
      if (included && previous == 0) {
        state = included;
      } else if (!r.ring.Empty() && now - r.ring.Newest().receivedSeconds < 0.5) {
        const EnemyStateRecord& n = r.ring.Newest().record;
        state = EnemyOwnerMessage{r.id, 0, n.hp, n.maxHp, n.x, n.y, n.z, n.yaw};
      } else if (included) {
        state = included;
      }
      // The share kept for catch-up: 30 of 120 health gives 0.25, watched for 15 s.
      if (state && state->hp > 0 && state->maxHp > 0) {
        r.takenFrom = previous;
        r.takenAtFraction = state->hp / state->maxHp;
        r.takenUntil = now + kCatchUpSeconds;
      }
      if (state) {
        engine::Actor::K2_SetActorLocationAndRotation(r.enemy, {state->x, state->y, state->z}, {0, state->yaw, 0},
                                                      false, nullptr, true);
        if (state->hp > 0) {
          float hp = state->hp;
          float mine = CachedMaxHp(r, now);
          // Rescales when the maxima differ by more than 0.5%: 30 of 100 there with 120 here gives
          // 36.
          if (mine > 0 && state->maxHp > 0 && std::fabs(mine - state->maxHp) > 0.005f * state->maxHp)
            hp = state->hp / state->maxHp * mine;
          engine::WriteAt(r.enemy, fields::kHp, hp);
        }
      }
    }
    SetVelocity(r.enemy, {});
  }
  Release(r);
  r.ring.Clear();
  r.aliveSince = r.deadSince = -1;
  r.deathSeen = false;
}

}  // namespace

bool SetOwner(std::uint64_t id, std::uint8_t slot, const char* reason, const std::optional<EnemyOwnerMessage>& state,
              bool takeOver) {
  ModuleState& m = M();
  if (slot >= coop::kMaxSlots) return false;
  std::uint8_t current = Owner(id);
  if (slot == current) return false;
  OwnerEntry& e = m.owners[id];
  e.previous = current;
  e.owner = slot;
  e.changedSeconds = Now();
  core::LogInfo(tag::kEnemySync, "owner {:016X}: P{} -> P{} ({})", id, current + 1, slot + 1, reason);
  if (EnemyRecord* r = RecordOf(id)) {
    r->lastDataSeconds = -100;
    if (slot == m.ownSlot) {
      TakeOver(*r, current, state, takeOver);
    } else {
      r->ring.Clear();
      r->aliveSince = r->deadSince = -1;
      r->deathSeen = false;
      r->takenFrom = kNoSlot;
      if (current == m.ownSlot && CopyAlive(*r)) {
        // A last word: hits applied here since the last broadcast reach the new owner.
        if (!m.isHost) {
          // A guest sends one state outside the broadcast rhythm; the sequence is bumped so
          // receivers do not drop it as a repeat.
          ++m.sequence;
          for (const coop::Bytes& bytes : EncodeEnemyStatesCut(m.sequence, m.ownSlot, {StateOfCopy(*r, Now())}))
            coop::SendToAll(net::kUnreliableChannel, bytes);
        }
        // The copy is frozen here until the new owner's states drive it.
        Drive(*r, r->enemy);
        SetVelocity(r->enemy, {});
      }
    }
  }
  return true;
}

// Location, yaw and health come from the copy when there is one; otherwise only the spawner's
// location is filled in.
EnemyOwnerMessage OwnerMessageFor(std::uint64_t id, std::uint8_t owner) {
  EnemyOwnerMessage msg;
  msg.id = id;
  msg.owner = owner;
  if (EnemyRecord* r = RecordOf(id)) {
    if (HasCopy(*r)) {
      engine::Vector at = engine::Actor::K2_GetActorLocation(r->enemy);
      engine::Rotator rot = engine::Actor::K2_GetActorRotation(r->enemy);
      msg.x = at.x, msg.y = at.y, msg.z = at.z;
      msg.yaw = NormalizeDegrees(rot.yaw);
      msg.hp = engine::ReadAt<float>(r->enemy, fields::kHp);
      msg.maxHp = CachedMaxHp(*r, Now());
    } else if (Live(r->spawner)) {
      engine::Vector at = engine::Actor::K2_GetActorLocation(r->spawner);
      msg.x = at.x, msg.y = at.y, msg.z = at.z;
    }
  }
  return msg;
}

// Broadcast only when the owner actually changed; the message carries the host's view of the enemy
// for the new owner's TakeOver.
void HostAssign(std::uint64_t id, std::uint8_t slot, const char* reason) {
  if (!SetOwner(id, slot, reason, std::nullopt, true)) return;
  coop::SendToAll(net::kReliableChannel, EncodeEnemyOwner(OwnerMessageFor(id, slot)));
}

namespace {

// Only guest-owned entries are sent, since an id missing from the table is the host's.
void SendOwnerTable(std::uint8_t slot) {
  int count = 0;
  for (const auto& [id, e] : M().owners) {
    if (e.owner == 0) continue;
    coop::SendToSlot(slot, net::kReliableChannel, EncodeEnemyOwner(OwnerMessageFor(id, e.owner)));
    ++count;
  }
  core::LogInfo(tag::kEnemySync, "owner table -> slot {}: {} enemies owned by clients", slot, count);
}

// ---------------------------------------------------------------- session edges

void StartSession() {
  ModuleState& m = M();
  m.sequence = 0;
  m.owners.clear();
  m.pendingResets.clear();
  m.ownerTableFor.clear();
  m.broadcastTimer = 0;
  m.maintenanceTimer = 0;
  m.sequenceSeen = {};
  ResetHpScaleForSession();
  for (auto& [id, r] : m.records) {
    ResetRelayAndCombat(r);
    if (HasCopy(r) && Byte(r.enemy, fields::kDead)) r.reportedDeath = r.enemy;
  }
  core::LogInfo(tag::kEnemySync, "session started as {} (slot {})", m.isHost ? "host" : "client", m.ownSlot);
}

// Every driven copy goes back to the game; received states and owners are dropped, so every id
// falls back to the host.
void EndSession(bool wasHost) {
  ModuleState& m = M();
  int released = 0;
  for (auto& [id, r] : m.records) {
    if (r.drivenActor) {
      Release(r);
      ++released;
    }
    r.ring.Clear();
    r.aliveSince = r.deadSince = -1;
    r.lastDataSeconds = -100;
  }
  m.owners.clear();
  m.respawnPermissions.clear();
  m.pendingResets.clear();
  m.ownerTableFor.clear();
  m.ownerStatesAt.clear();
  DropHits();
  EndHpScaling();
  core::LogInfo(tag::kEnemySync, "session ended ({}): released {} enemies", wasHost ? "host" : "client", released);
}

// A join, a leave or a change of host role ends the old session before starting the new one; the
// slot defaults to 0 while unknown.
void UpdateSession() {
  ModuleState& m = M();
  bool in = coop::IsCoopActive();
  bool host = coop::IsAuthority();
  coop::SlotInfo own = coop::LocalSlot();
  std::uint8_t slot = own.known ? own.slot : 0;
  if (in != m.inSession || (in && host != m.isHost)) {
    bool wasIn = m.inSession, wasHost = m.isHost;
    m.inSession = in;
    m.isHost = host;
    m.ownSlot = slot;
    if (wasIn) EndSession(wasHost);
    if (in) StartSession();
  } else {
    m.isHost = host;
    m.ownSlot = slot;
  }
}

// ---------------------------------------------------------------- identity and the scan

std::uint64_t HashPath(const Object* o) { return engine::Fnv1a64(engine::PathName(o)); }

// Prefers a hash of the spawner's save GUID and keeps the path hash when the GUID is left all
// zero. If another live spawner already holds the GUID's id, the path hash is used instead. The
// result is cached both ways until the spawner is no longer valid.
std::uint64_t SpawnerId(Object* spawner) {
  ModuleState& m = M();
  auto cached = m.spawnerToId.find(spawner);
  if (cached != m.spawnerToId.end()) return cached->second;
  std::uint64_t pathHash = HashPath(spawner);
  std::uint64_t id = pathHash;
  if (engine::Function* fn = engine::FindFunction(spawner, "GetSaveGUID")) {
    alignas(16) std::uint8_t guid[16] = {};
    engine::ProcessEvent(spawner, fn, guid);
    static const std::uint8_t kZero[16] = {};
    if (std::memcmp(guid, kZero, sizeof guid) != 0) id = engine::Fnv1a64(guid, sizeof guid);
  }
  auto other = m.idToSpawner.find(id);
  if (id != pathHash && other != m.idToSpawner.end() && other->second != spawner && Live(other->second)) {
    core::LogWarn(tag::kEnemySync, "duplicate spawner GUID id {:016X} ({}), using its path hash {:016X}", id,
                  engine::ObjectName(spawner), pathHash);
    id = pathHash;
  }
  m.spawnerToId[spawner] = id;
  m.idToSpawner[id] = spawner;
  return id;
}

void Scan() {
  ModuleState& m = M();
  double now = Now();
  engine::Class* enemyClass = m.enemyClass.Get();
  engine::Class* spawnerClass = m.spawnerClass.Get();
  std::vector<Object*> spawners, enemies;
  if (spawnerClass) {
    auto found = GetAllActorsOfClass(spawnerClass);
    spawners.assign(found.begin(), found.end());
  }
  if (enemyClass) {
    auto found = GetAllActorsOfClass(enemyClass);
    enemies.assign(found.begin(), found.end());
  }
  // Each record is marked unseen and unbound; the two passes below mark what they find.
  for (auto& [id, r] : m.records) r.seen = r.bound = false;

  std::unordered_map<const Object*, std::uint64_t> bound;
  bound.reserve(enemies.size());
  std::vector<std::uint64_t> changed;
  // Notes ids whose actor pointer changed, for the host's reassignment at the end of the scan.
  auto bind = [&](EnemyRecord& r, Object* enemy) {
    if (r.enemy != enemy) changed.push_back(r.id);
    // A respawned enemy may sit where its dead predecessor was: a copy alive
    // now has had no death reported yet, whatever its address.
    if (r.reportedDeath == enemy && !Byte(enemy, fields::kDead)) r.reportedDeath = nullptr;
    r.enemy = enemy;
    r.enemyName = engine::NameOf(enemy);
    r.bound = true;
    bound[enemy] = r.id;
  };
  std::unordered_map<const Object*, std::uint64_t> spawnersThisScan;
  for (Object* spawner : spawners) {
    if (!Live(spawner)) continue;
    std::uint64_t id = SpawnerId(spawner);
    spawnersThisScan[spawner] = id;
    EnemyRecord& r = GetOrCreate(id);
    r.spawner = spawner;
    r.seen = true;
    Object* enemy = engine::ReadAt<Object*>(spawner, fields::kSpawnedEnemy);
    // A spawner's enemy is bound even when dead, so a dead enemy keeps its spawner's id; loose
    // enemies below skip dead ones.
    if (Live(enemy) && !OnItsWayOut(enemy) && !bound.count(enemy)) bind(r, enemy);
  }
  for (Object* enemy : enemies) {
    if (!Live(enemy) || OnItsWayOut(enemy) || Byte(enemy, fields::kDead) || bound.count(enemy)) continue;
    std::uint64_t id = 0;
    Object* spawner = engine::ReadAt<Object*>(enemy, fields::kSpawner);
    auto known = spawner ? spawnersThisScan.find(spawner) : spawnersThisScan.end();
    // An enemy takes its spawner's id only when that record has no enemy yet this scan; otherwise
    // it is keyed by its own path.
    if (known != spawnersThisScan.end() && !m.records[known->second].bound) id = known->second;
    else id = HashPath(enemy);
    EnemyRecord& r = GetOrCreate(id);
    if (r.bound) continue;  // two enemies with one path: the first keeps the id
    bind(r, enemy);
  }
  for (auto it = m.records.begin(); it != m.records.end();) {
    EnemyRecord& r = it->second;
    // An actor freed and made again at the same address (a respawn) may now
    // be another record's enemy: this record no longer has a copy, and the
    // actor is not this record's to drive or release.
    if (!r.bound && r.enemy) {
      auto other = bound.find(r.enemy);
      if (other != bound.end() && other->second != r.id) {
        if (r.drivenActor == r.enemy) r.drivenActor = nullptr;
        r.enemy = nullptr;
      }
    }
    // A record whose spawner was not found loses it; with no enemy bound either, its copy is
    // released and forgotten.
    if (!r.seen) {
      r.spawner = nullptr;
      if (!r.bound) {
        Release(r);
        r.enemy = nullptr;
      }
    }
    // Records without spawner or enemy survive until no state has fed them for
    // kStaleRecordSeconds, so enemies known only from other members' states are kept.
    if (!r.spawner && !r.enemy && now - r.lastDataSeconds > kStaleRecordSeconds) it = m.records.erase(it);
    else ++it;
  }
  m.actorToId = std::move(bound);
  for (auto it = m.spawnerToId.begin(); it != m.spawnerToId.end();) {
    if (Live(it->first)) {
      ++it;
      continue;
    }
    auto byId = m.idToSpawner.find(it->second);
    if (byId != m.idToSpawner.end() && byId->second == it->first) m.idToSpawner.erase(byId);
    it = m.spawnerToId.erase(it);
  }
  // Expired respawn permissions are dropped here.
  std::erase_if(m.respawnPermissions, [&](const auto& p) { return p.second <= now; });

  if (m.inSession) {
    ScanHpTiers();
    // On the host, an id owned by a guest whose actor changed here goes back to the host.
    if (m.isHost)
      for (std::uint64_t id : changed)
        if (Owner(id) != 0) HostAssign(id, 0, "刷新");
  }
}

// ---------------------------------------------------------------- players

void RebuildPlayers() {
  ModuleState& m = M();
  m.players.clear();
  double now = Now();
  Object* character = engine::GetLocalPlayerCharacter();
  if (Live(character)) {
    engine::Vector at = engine::Actor::K2_GetActorLocation(character);
    bool dead = false;
    engine::Class* player = m.playerClass.Get();
    if (player && engine::IsA(character, player)) dead = Byte(character, game::kPlayerDead) != 0;
    m.players.push_back({m.ownSlot, at.x, at.y, at.z, !dead});
  }
  UpdateLevelDelegate();
  if (!m.inSession) return;
  std::uint16_t world = LocalWorldHash();
  const auto& members = coop::Members();
  for (std::uint8_t slot = 0; slot < coop::kMaxSlots; ++slot) {
    const Presence& p = m.presence[slot];
    if (!members[slot].used || members[slot].isLocal || !p.present) continue;
    if (now - p.receivedSeconds > kFreshSeconds || p.worldHash != world) continue;
    PublishedPosition at;
    if (!GetPublishedPosition(slot, at)) continue;
    m.players.push_back({slot, at.x, at.y, at.feetZ + kPresenceHeight, !p.dead});
  }
}

// ---------------------------------------------------------------- maintenance (host)

void Maintain() {
  ModuleState& m = M();
  double now = Now();
  std::erase_if(m.ownerStatesAt, [&](const auto& e) { return now - e.second.at > kStaleRecordSeconds; });
  std::vector<OwnedEnemy> enemies;
  enemies.reserve(m.records.size());
  for (auto& [id, r] : m.records) {
    OwnedEnemy e;
    e.id = id;
    e.alive = CopyAlive(r);
    if (e.alive) {
      engine::Vector at = engine::Actor::K2_GetActorLocation(r.enemy);
      e.x = at.x, e.y = at.y, e.z = at.z;
      for (std::size_t flag : fields::kActionFlags) e.hostCopyBusy |= Byte(r.enemy, flag) != 0;
    }
    e.lastDataSeconds = r.lastDataSeconds;
    e.lastHitter = r.lastHitter;
    e.lastHitSeconds = r.lastHitAt;
    e.lostContactSlot = r.lostContactSlot;
    e.lostContactUntil = r.lostContactUntil;
    // The owner's copy counts as busy only if its newest state is under 2 s old and has the busy
    // flag.
    e.ownerStateBusy = !r.ring.Empty() && now - r.ring.Newest().receivedSeconds < 2 &&
                       (r.ring.Newest().record.flags & kEnemyBusy);
    enemies.push_back(e);
  }
  std::array<bool, 4> present{};
  for (std::uint8_t s = 0; s < coop::kMaxSlots; ++s) present[s] = coop::Members()[s].used;
  std::vector<OwnerDecision> decisions = MaintainOwners(m.owners, enemies, m.players, present, now);
  for (const OwnedEnemy& e : enemies) {
    if (EnemyRecord* r = RecordOf(e.id)) {
      r->lostContactSlot = e.lostContactSlot;
      r->lostContactUntil = e.lostContactUntil;
    }
  }
  for (const OwnerDecision& d : decisions) HostAssign(d.id, d.slot, d.reason);
}

// The queue is swapped out, so resets queued while handing back go to the next tick; duplicates
// are removed, and spawners SpawnerId has not seen are skipped.
void GiveBackResetSpawners() {
  ModuleState& m = M();
  if (m.pendingResets.empty()) return;
  std::vector<Object*> pending;
  pending.swap(m.pendingResets);
  std::sort(pending.begin(), pending.end());
  pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
  for (Object* spawner : pending) {
    auto it = m.spawnerToId.find(spawner);
    if (it != m.spawnerToId.end() && Owner(it->second) != 0) HostAssign(it->second, 0, "重置");
  }
}

// ---------------------------------------------------------------- broadcast

// The state of a copy this machine has (alive or dead), as its owner sends it.
EnemyStateRecord StateOfCopy(EnemyRecord& r, double now) {
  EnemyStateRecord s;
  s.id = r.id;
  engine::Vector at = engine::Actor::K2_GetActorLocation(r.enemy);
  s.x = at.x, s.y = at.y, s.z = at.z;
  bool dead = Byte(r.enemy, fields::kDead) != 0;
  s.yaw = NormalizeDegrees(engine::Actor::K2_GetActorRotation(r.enemy).yaw);
  float hp = engine::ReadAt<float>(r.enemy, fields::kHp);
  // Health that is not finite or not above zero is sent as 0; the two state values are clamped to
  // 0..255.
  s.hp = std::isfinite(hp) && hp > 0 ? hp : 0;
  s.maxHp = CachedMaxHp(r, now);
  s.stateA = static_cast<std::uint8_t>(std::clamp(engine::ReadAt<std::int32_t>(r.enemy, fields::kStateA), 0, 255));
  s.stateB = static_cast<std::uint8_t>(std::clamp(engine::ReadAt<std::int32_t>(r.enemy, fields::kStateB), 0, 255));
  bool busy = false;
  for (std::size_t flag : fields::kActionFlags) busy |= Byte(r.enemy, flag) != 0;
  Object* data = engine::ReadAt<Object*>(r.enemy, fields::kData);
  s.flags = (dead ? kEnemyDead : 0) | (Byte(r.enemy, fields::kStaggered) ? kEnemyStaggered : 0) |
            (busy ? kEnemyBusy : 0) | (Live(data) && Byte(data, fields::kDataBoss) ? kEnemyBoss : 0) |
            (Byte(r.enemy, fields::kDormant) ? kEnemyDormant : 0);
  // Names this member as the one keeping the copy busy only while it is busy and alive.
  s.busySlot = busy && !dead ? M().ownSlot : kNoBusySlot;
  return s;
}

// For each enemy this member owns: sends death and stagger events on their edges, then its state
// if any player is in range. The host sends its dead copies, and when it has no copy it sends the
// dead flag at the spawner's location. A guest sends nothing for a dead or missing copy.
void Broadcast() {
  ModuleState& m = M();
  double now = Now();
  ++m.sequence;
  std::vector<EnemyStateRecord> out;
  for (auto& [id, r] : m.records) {
    if (Owner(id) != m.ownSlot) continue;
    bool haveCopy = HasCopy(r);
    bool dead = haveCopy && Byte(r.enemy, fields::kDead);
    engine::Vector at;
    if (haveCopy) {
      if (!dead && r.reportedDeath == r.enemy) r.reportedDeath = nullptr;  // alive again at the same address
      if (dead && r.reportedDeath != r.enemy) {
        r.reportedDeath = r.enemy;
        SendEvent(id, EnemyEventKind::Death, 0, 0);
      }
      bool staggered = Byte(r.enemy, fields::kStaggered) != 0;
      // Sent only on the rising edge and never for a dead copy.
      if (staggered && !r.lastStaggered && !dead) SendEvent(id, EnemyEventKind::Stagger, 0, 0);
      r.lastStaggered = staggered;
    }
    bool useCopy = haveCopy && !(dead && !m.isHost);
    if (useCopy) {
      at = engine::Actor::K2_GetActorLocation(r.enemy);
    } else {
      if (!m.isHost || !Live(r.spawner)) continue;
      at = engine::Actor::K2_GetActorLocation(r.spawner);
    }
    // Enemies out of range of every player are left out of the broadcast.
    r.inRange = WithinRange(at.x, at.y, at.z, m.players);
    if (!r.inRange) continue;
    EnemyStateRecord s;
    if (useCopy) {
      s = StateOfCopy(r, now);
    } else {
      s.id = id;
      s.x = at.x, s.y = at.y, s.z = at.z;
      s.flags = kEnemyDead;
    }
    out.push_back(s);
  }
  // All encoded buffers share one sequence number and go out on the unreliable channel.
  for (const coop::Bytes& bytes : EncodeEnemyStatesCut(m.sequence, m.ownSlot, out))
    coop::SendToAll(net::kUnreliableChannel, bytes);
}

// ---------------------------------------------------------------- alignment

void ApplyState(EnemyRecord& r, std::uint8_t owner, double now) {
  std::optional<Interpolated> at = Interpolate(r.ring, now - kEnemyRenderDelaySeconds);
  if (!at) return;
  engine::Actor::K2_SetActorLocationAndRotation(r.enemy, {at->x, at->y, at->z}, {0, at->yaw, 0}, false, nullptr, true);
  SetVelocity(r.enemy, {at->vx, at->vy, at->vz});
  const EnemyStateRecord& newest = r.ring.Newest().record;
  if (!M().isHost && owner == 0 && now - r.hpRescaleAt >= 1.0) {
    r.hpRescaleAt = now;
    FollowOwnersMaxHp(r, newest.maxHp);
  }
  if (IsShielded(r.enemy)) return;
  float hp = newest.hp;
  float mine = CachedMaxHp(r, now);
  if (mine > 0 && newest.maxHp > 0 && std::fabs(mine - newest.maxHp) > 0.005f * newest.maxHp)
    hp = newest.hp / newest.maxHp * mine;
  engine::WriteAt(r.enemy, fields::kHp, hp);
}

// Releases the copies this member owns; the others are driven from their owners' states. A copy is
// killed once the owner's copy has been reported dead for kKillAfterSeconds. On a guest, a missing
// copy is respawned once the owner's copy has been alive for kRespawnAfterSeconds.
void Align() {
  ModuleState& m = M();
  double now = Now();
  for (auto& [id, r] : m.records) {
    std::uint8_t owner = Owner(id);
    if (owner == m.ownSlot) {
      if (r.drivenActor) Release(r);
      // A copy this player owns is never left to states that no record here
      // feeds (an actor driven under an earlier binding would stand frozen).
      if (CopyAlive(r) && Byte(r.enemy, fields::kRemoteControlled)) {
        core::LogWarnFolded(tag::kEnemySync, "owned copy still driven",
                            "{:016X} ({}): owned here but still remote controlled; released", id,
                            engine::ObjectName(r.enemy));
        // Marks the actor as driven so Release clears its remote control flag.
        r.drivenActor = r.enemy;
        r.drivenName = r.enemyName;
        Release(r);
      }
      continue;
    }
    if (r.ring.Empty()) continue;
    // Stale states leave the copy alone: it is neither driven nor killed nor respawned.
    bool fresh = now - r.lastDataSeconds < kFreshSeconds;
    bool ownerDead = (r.ring.Newest().record.flags & kEnemyDead) != 0;
    bool mine = CopyAlive(r);
    bool killed = false;
    if (fresh && now >= r.nextAlignment) {
      if (ownerDead) {
        if (mine && r.deadSince >= 0 && now - r.deadSince >= kKillAfterSeconds) {
          // Marked as reported, so a later TakeOver does not report this death again.
          r.reportedDeath = r.enemy;
          Drive(r, r.enemy);
          struct {
            bool byPlayer;
            bool skipAnimation;
          } params{true, true};
          // The struct is passed as the Kill call's parameter frame: by a player, skipping the
          // animation.
          if (engine::Function* kill = engine::FindFunction(r.enemy, "Kill")) engine::ProcessEvent(r.enemy, kill, &params);
          r.nextAlignment = now + 1;
          killed = true;
        }
      } else if (!m.isHost && !mine && now >= r.nextRespawn) {
        if (Live(r.spawner) && r.aliveSince >= 0 && now - r.aliveSince >= kRespawnAfterSeconds) {
          // Lets GateRespawn pass this spawner's respawn calls for the permission window.
          m.respawnPermissions[r.spawner] = now + kRespawnPermissionSeconds;
          if (engine::Function* respawn = engine::FindFunction(r.spawner, "Force Respawn"))
            engine::ProcessEvent(r.spawner, respawn, nullptr);
          // No second respawn for a while; but should the owner's copy die
          // meanwhile, this one follows within the 3 s agreed.
          r.nextAlignment = now + 1;
          r.nextRespawn = now + 5;
          m.scanTimer = kScanSeconds;  // bind the new copy at the next pass
        }
      }
    }
    // A copy just killed stays driven, so it does not act while dying.
    if (fresh && (killed || CopyAlive(r))) {
      Drive(r, r.enemy);
      if (!ownerDead) {
        // Wakes a dormant copy once per actor, when the owner's copy is awake.
        if (!(r.ring.Newest().record.flags & kEnemyDormant) && Byte(r.enemy, fields::kDormant) && r.wokenActor != r.enemy)
          Wake(r, r.enemy, 1, "owner's copy is up");
        if (CopyAlive(r)) ApplyState(r, owner, now);
      }
    }
  }
}

// ---------------------------------------------------------------- messages

// A state of an enemy taken over from the member that sent it: health it
// lost there after the copy here took over (hits it applied before it heard
// of the change) is taken off here too. Only what it lost since the last
// such state counts, so nothing is taken twice.
void CatchUpWithPreviousOwner(const EnemyStateRecord& s, std::uint8_t from, double now) {
  ModuleState& m = M();
  if (Owner(s.id) != m.ownSlot) return;
  EnemyRecord* r = RecordOf(s.id);
  // Applies only within kCatchUpSeconds of taking over, to a living copy, with states from the
  // member it was taken from.
  if (!r || r->takenFrom != from || now > r->takenUntil || !(s.maxHp > 0) || !CopyAlive(*r)) return;
  float fraction = s.hp / s.maxHp;
  // The 1e-4 margin ignores float noise. Taken at 0.5, a state at 0.4 with 200 maximum here takes
  // off 20, and 0.4 becomes the new mark.
  if (!(fraction < r->takenAtFraction - 1e-4f)) return;
  float mine = CachedMaxHp(*r, now);
  if (!(mine > 0)) return;
  float lost = (r->takenAtFraction - fraction) * mine;
  r->takenAtFraction = fraction;
  float hp = engine::ReadAt<float>(r->enemy, fields::kHp) - lost;
  core::LogInfo(tag::kEnemySync, "{:016X} ({}): {:.1f} health lost at P{} after it gave the enemy up", s.id,
                engine::ObjectName(r->enemy), lost, from + 1);
  if (hp > 0) {
    engine::WriteAt(r->enemy, fields::kHp, hp);
    return;
  }
  struct {
    bool byPlayer;
    bool skipAnimation;
  } params{true, false};
  // Health used up: killed by a player, with its animation.
  if (engine::Function* kill = engine::FindFunction(r->enemy, "Kill")) engine::ProcessEvent(r->enemy, kill, &params);
}

// The host relays each batch to every other remote guest, with the sender slot set to the slot the
// transport reports. Guests take the sender slot from the message, since batches reach them
// through the host, and drop their own. Older sequences are dropped per sender. States from anyone
// but the owner only feed catch-up; the owner's own states update the alive or dead times and go
// into the ring.
void OnEnemyStates(std::uint8_t from, coop::ByteView data) {
  ModuleState& m = M();
  if (!m.inSession) return;
  EnemyStatesMessage msg;
  if (!DecodeEnemyStates(data, msg)) return;
  if (m.isHost) {
    // The host takes states only from guest slots.
    if (from < 1 || from >= coop::kMaxSlots) return;
    coop::Bytes relayed;
    if (msg.senderSlot == from) {
      relayed.assign(data.begin(), data.end());
    } else {
      msg.senderSlot = from;
      relayed = EncodeEnemyStates(msg);
    }
    const auto& members = coop::Members();
    for (std::uint8_t s = 1; s < coop::kMaxSlots; ++s)
      if (s != from && members[s].used && !members[s].isLocal) coop::SendToSlot(s, net::kUnreliableChannel, relayed);
  } else {
    if (msg.senderSlot == m.ownSlot) return;
    from = msg.senderSlot;
  }
  if (m.sequenceSeen[from] && SequenceIsOlder(msg.sequence, m.lastSequence[from])) return;
  m.sequenceSeen[from] = true;
  m.lastSequence[from] = msg.sequence;
  double now = Now();
  for (const EnemyStateRecord& s : msg.records) {
    // The host notes when the member it sends hits to last sent a state, by HostOwnerFor rather
    // than the owner table.
    if (m.isHost && HostOwnerFor(s.id, from) == from) m.ownerStatesAt[s.id] = {now, from};
    if (Owner(s.id) != from) {
      CatchUpWithPreviousOwner(s, from, now);
      continue;
    }
    EnemyRecord& r = GetOrCreate(s.id);
    r.lastDataSeconds = now;
    if (s.flags & kEnemyDead) {
      r.aliveSince = -1;
      if (r.deadSince < 0) r.deadSince = now;
    } else {
      r.deadSince = -1;
      r.deathSeen = false;
      if (r.aliveSince < 0) r.aliveSince = now;
    }
    r.ring.Push(now, s);
  }
}

// Guests only; the host's message carries its view of the enemy for TakeOver.
void OnEnemyOwner(std::uint8_t, coop::ByteView data) {
  ModuleState& m = M();
  if (!m.inSession || m.isHost) return;
  EnemyOwnerMessage msg;
  if (!DecodeEnemyOwner(data, msg)) return;
  SetOwner(msg.id, msg.owner, "房主指定", msg, true);
}

// Heard in and out of a session; sinceSeconds restarts on first sight, on a change of world, or
// after a gap longer than kFreshSeconds.
void OnPlayerStateSeen(std::uint8_t from, coop::ByteView data) {
  if (from >= coop::kMaxSlots) return;
  PlayerStateMessage msg;
  if (!DecodePlayerState(data, msg)) return;
  Presence& p = M().presence[from];
  double now = Now();
  if (!p.present || p.worldHash != msg.worldHash || now - p.receivedSeconds > kFreshSeconds) p.sinceSeconds = now;
  p.present = true;
  p.dead = msg.animState == static_cast<std::uint16_t>(AnimState::Dead);
  p.worldHash = msg.worldHash;
  p.receivedSeconds = now;
}

// The one gate of every message handler: deferred while the module is on the stack.
void Gate(void (*handler)(std::uint8_t, coop::ByteView), std::uint8_t slot, const std::uint8_t* data, std::size_t size) {
  ModuleState& m = M();
  // Drops messages before initialization and empty ones. When not on the stack, session and stall
  // are updated first, then the handler runs at once; otherwise a copy waits in the inbox for the
  // next Tick.
  if (!m.initialized || !data || size == 0) return;
  if (m.reentry == 0) {
    ++m.reentry;
    UpdateSession();
    NoteLocalStall();
    handler(slot, {data, size});
    --m.reentry;
    return;
  }
  if (m.inbox.size() >= kInboxLimit) {
    core::LogWarnFolded(tag::kEnemySync, "inbox full", "inbox full, message dropped");
    return;
  }
  m.inbox.push_back({handler, slot, coop::Bytes(data, data + size)});
}

// One plain function per handler, so each can be registered as a function pointer.
template <void (*Handler)(std::uint8_t, coop::ByteView)>
void Gated(std::uint8_t slot, const std::uint8_t* data, std::size_t size) {
  Gate(Handler, slot, data, size);
}

// ---------------------------------------------------------------- respawn gating

bool GateRespawn(hooks::CallInfo& call, bool queuesReset) {
  ModuleState& m = M();
  if (!m.inSession || !call.object) return false;
  if (m.isHost) {
    if (queuesReset && m.pendingResets.size() < kPendingResetLimit) m.pendingResets.push_back(call.object);
    return false;
  }
  auto it = m.respawnPermissions.find(call.object);
  if (it != m.respawnPermissions.end() && it->second > Now()) return false;
  // The member who stands in for an absent host decides this level's respawns.
  std::uint64_t id = 0;
  if (m.levelDelegate == m.ownSlot && IdOfSpawner(call.object, id) && Owner(id) == m.ownSlot) return false;
  if (m.blockedRespawns < kBlockedLogLimit) {
    ++m.blockedRespawns;
    core::LogInfo(tag::kEnemySync, "spawner {}: {} blocked (the owner decides respawns)",
                  engine::ObjectName(call.object), engine::ObjectName(reinterpret_cast<Object*>(call.function)));
  }
  return true;
}

// ---------------------------------------------------------------- the ticker

void Tick(float dt) {
  ModuleState& m = M();
  if (m.reentry > 0) return;
  Object* world = engine::GetWorld();
  if (!m.worldSeen || world != m.lastWorld) {
    m.worldSeen = true;
    m.lastWorld = world;
    // Driven copies are handed back before their records go.
    for (auto& [id, r] : m.records) Release(r);
    m.records.clear();
    m.actorToId.clear();
    m.spawnerToId.clear();
    m.idToSpawner.clear();
    m.respawnPermissions.clear();
    m.pendingResets.clear();
    m.players.clear();
    // Forces a scan on this pass.
    m.scanTimer = kScanSeconds;
    core::LogInfo(tag::kEnemySync, "world changed -> {}; enemy map rebuilt from scratch",
                  world ? engine::ObjectName(world) : std::string("<none>"));
  }
  NoteLocalStall();
  while (!m.inbox.empty()) {
    Queued q = std::move(m.inbox.front());
    m.inbox.pop_front();
    ++m.reentry;
    UpdateSession();
    q.handler(q.slot, q.bytes);
    --m.reentry;
  }
  // Messages that arrive from here on wait in the inbox for the next tick.
  ++m.reentry;
  UpdateSession();
  if (world) {
    m.scanTimer += dt;
    if (m.scanTimer >= kScanSeconds) {
      m.scanTimer = 0;
      Scan();
    }
    RebuildPlayers();
  }
  if (m.inSession) {
    HpScaleTick();
    if (m.isHost) {
      std::vector<std::uint8_t> slots;
      // Swapped out, so slots queued while sending are kept for the next tick.
      slots.swap(m.ownerTableFor);
      for (std::uint8_t slot : slots) SendOwnerTable(slot);
      GiveBackResetSpawners();
      m.maintenanceTimer += dt;
      if (m.maintenanceTimer >= kMaintenanceSeconds) {
        m.maintenanceTimer = 0;
        Maintain();
      }
      HostHitsTick();
    }
    m.broadcastTimer += dt;
    if (m.broadcastTimer >= kBroadcastSeconds) {
      m.broadcastTimer = std::fmod(m.broadcastTimer, kBroadcastSeconds);
      Broadcast();
    }
    Align();
  }
  m.lastTickAt = Now();
  --m.reentry;
}

// A join or leave forgets the slot's presence and sequence; on the host, a join also asks for the
// hp scale to be sent again and queues the owner table.
void OnMember(const coop::Member& member, bool joined) {
  ModuleState& m = M();
  if (member.slot >= coop::kMaxSlots) return;
  m.presence[member.slot] = Presence{};
  m.sequenceSeen[member.slot] = false;
  if (joined && coop::IsAuthority()) {
    RequestHpScaleResend();
    m.ownerTableFor.push_back(member.slot);
  }
}

}  // namespace

// 0 before the first tick, never negative.
double SinceLastFrame() {
  const ModuleState& m = M();
  return m.lastTickAt < 0 ? 0 : std::max(0.0, Now() - m.lastTickAt);
}

void RecordHit(EnemyRecord& r, std::uint8_t slot) {
  r.lastHitter = slot;
  r.lastHitAt = Now();
}

// Knows only spawners SpawnerId has cached since the last world change or prune.
bool IdOfSpawner(const Object* spawner, std::uint64_t& id) {
  auto it = M().spawnerToId.find(spawner);
  if (it == M().spawnerToId.end()) return false;
  id = it->second;
  return true;
}

void ForEachRecord(const std::function<void(EnemyRecord&)>& f) {
  for (auto& [id, r] : M().records) f(r);
}

}  // namespace enemy

// ---------------------------------------------------------------- the module's surface

using namespace enemy;

double EnemySyncNow() { return enemy::Now(); }

// One buffer of fixed capacity is reused by every call, so a span stays valid only until the next
// call. If the engine moved the array out of the buffer, the results are dropped and logged.
std::span<Object* const> GetAllActorsOfClass(engine::Class* cls) {
  static Object** buffer = new Object*[kActorQueryCapacity];
  Object* world = engine::GetWorld();
  if (!world || !cls) return {};
  engine::EngineArray<Object*> out{buffer, 0, kActorQueryCapacity};
  engine::GameplayStatics::GetAllActorsOfClass(world, cls, out);
  if (out.data != buffer) {
    core::LogError(tag::kEnemySync, "GetAllActorsOfClass reallocated the output buffer ({} actors) — results dropped",
                   out.count);
    return {};
  }
  std::int32_t count = std::clamp(out.count, 0, kActorQueryCapacity);
  return {buffer, static_cast<std::size_t>(count)};
}

// fresh needs a remote member in use that was heard within kFreshSeconds; sameWorld only needs a
// presence naming this world.
PresenceView ViewPresence(std::uint8_t slot) {
  PresenceView v;
  if (slot >= coop::kMaxSlots) return v;
  const Presence& p = M().presence[slot];
  const coop::Member& member = coop::Members()[slot];
  v.fresh = p.present && member.used && !member.isLocal && enemy::Now() - p.receivedSeconds <= kFreshSeconds;
  v.dead = p.dead;
  v.sameWorld = p.present && p.worldHash == LocalWorldHash();
  return v;
}

std::uint64_t EnemyIdOf(const Object* actor) {
  auto it = M().actorToId.find(actor);
  return it == M().actorToId.end() ? 0 : it->second;
}

std::uint8_t OwnerOf(std::uint64_t id) { return Owner(id); }

// Counts only records with a copy here.
std::uint32_t OwnedEnemyCount(std::uint8_t slot) {
  std::uint32_t n = 0;
  for (const auto& [id, r] : M().records) n += HasCopy(r) && Owner(id) == slot;
  return n;
}

// -1 for a member never heard or forgotten.
double SecondsSinceState(std::uint8_t slot) {
  if (slot >= coop::kMaxSlots || !M().presence[slot].present) return -1;
  return std::max(0.0, enemy::Now() - M().presence[slot].receivedSeconds);
}

// Runs once. Every handler is registered through Gated. Six spawner functions are hooked, of which
// the rest and reset functions also queue the spawner on the host. Combat hooks and the ticker
// come last.
void EnemySyncInit() {
  ModuleState& m = M();
  if (m.initialized) return;
  m.initialized = true;
  using MT = coop::MessageType;
  auto type = [](MT t) { return static_cast<std::uint8_t>(t); };
  coop::RegisterMessageHandler(type(MT::EnemyStates), &Gated<OnEnemyStates>);
  coop::RegisterMessageHandler(type(MT::EnemyEvent), &Gated<OnEnemyEvent>);
  coop::RegisterMessageHandler(type(MT::EnemyOwner), &Gated<OnEnemyOwner>);
  coop::RegisterMessageHandler(type(MT::DamageRequest), &Gated<OnDamageRequest>);
  coop::RegisterMessageHandler(type(MT::DamageResult), &Gated<OnDamageResult>);
  coop::RegisterMessageHandler(type(MT::HpScale), &Gated<OnHpScale>);
  coop::RegisterMessageHandler(type(MT::PlayerState), &Gated<OnPlayerStateSeen>);
  coop::RegisterMemberListener(&OnMember);

  const char* gated[] = {"Respawn", "RespawnEnemy", "StartRespawnTimer", "PlayerRested", "Reset", "Force Respawn"};
  for (const char* name : gated) {
    std::string path = std::string(fields::kSpawnerFunctionPrefix) + name;
    bool queues = std::string_view(name) == "PlayerRested" || std::string_view(name) == "Reset";
    hooks::AddPre(path.c_str(), [queues](hooks::CallInfo& call) { return GateRespawn(call, queues); });
    ++m.hookCount;
  }
  m.hookCount += RegisterCombatHooks();
  m.tickerId = core::AddTicker("enemysync", &Tick);
  core::LogInfo(tag::kEnemySync, "initialized ({} hooks, ownership model WO-7, protocol v{})", m.hookCount,
                coop::kProtocolVersion);
}

namespace enemy::testing {
// Replaces the clock that Now() reads; the calls below run the module's private steps directly.
void SetClock(double (*now)()) { M().clock = now; }
void Tick(float dt) { enemy::Tick(dt); }
void Scan() { enemy::Scan(); }
void Broadcast() { enemy::Broadcast(); }
std::size_t RecordCount() { return M().records.size(); }
}  // namespace enemy::testing

}  // namespace bh::sync
