/*
 * Shares co-op player presence through one game-thread ticker, PlayerSyncTick, together with the
 * coop message and member handlers that PlayerSyncInit registers. Each pass follows world changes
 * and polls the local weapon. At most every 0.05 s it samples the local character into a state
 * message sent unreliably, plus reliable actions on edges. Received states queue per slot; the
 * same pass samples each remote queue a render delay behind now, spawns or moves that slot's
 * Puppet, and collects name labels. All state lives in one function-local PresenceState reached
 * through S().
 */
#include "sync/presence/presence.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "coop/coop.h"
#include "core/gamethread.h"
#include "core/log.h"
#include "core/log_tags.h"
#include "engine/calls.h"
#include "engine/game_paths.h"
#include "engine/layout.h"
#include "engine/objects.h"
#include "net/transport.h"
#include "sync/presence/labels.h"
#include "sync/presence/player_wire.h"
#include "sync/presence/puppet.h"
#include "sync/presence/snapshots.h"
#include "ui/i18n.h"

namespace bh::sync {
namespace {

namespace game = engine::game;
using engine::Object;

// The accumulator in PlayerSyncTick keeps the remainder after each send, so the average rate stays
// near twenty messages a second even when frame steps don't divide 0.05.
constexpr float kSendInterval = 0.05f;
constexpr double kStaleSeconds = 2.0;
// After a failed Spawn the slot still counts as shown, with a published position, until this delay
// has passed and the spawn is tried again.
constexpr double kSpawnRetrySeconds = 3.0;
// Once the local weapon is known its item path is re-read at most this often; before that, every
// pass reads it.
constexpr float kWeaponPollSeconds = 0.25f;
// Longer item paths are sent as empty hands, with a single warning per run.
constexpr std::size_t kMaxWeaponPathBytes = 256;
// The cached maximum health is reused until more than this many seconds have passed since the last
// query.
constexpr double kMaxHealthQuerySeconds = 1.0;

// Everything known about one remote member: its received snapshots, a puppet created lazily by
// PlaceSlot, the spawn retry time, the latest weapon path and the position published for
// GetPublishedPosition.
struct RemoteSlot {
  SnapshotQueue queue;
  std::unique_ptr<Puppet> puppet;
  double nextSpawnAttempt = 0;
  // Tells "no weapon message yet" apart from an empty path, which means empty hands.
  bool weaponKnown = false;
  std::string weaponPath;
  // True only if PlaceSlot sampled this slot in the current pass; the pass clears it before each
  // slot.
  bool published = false;
  PublishedPosition position;
};

struct PresenceState {
  std::array<RemoteSlot, coop::kMaxSlots> slots;

  // Local sampling.
  float sendAccumulator = 0;
  // Pre-incremented, so the first message carries 1; it wraps from 65535 to 0.
  std::uint16_t sequence = 0;
  // Compared by pointer at each send to notice a new local character and redo its class check and
  // health caches.
  Object* lastCharacter = nullptr;
  bool isPlayerChar = false;
  // False until the first message after a new character or a pause in sending; while false no
  // actions are sent and the attack marker is only taken as a baseline, so stale edges are not
  // reported.
  bool sentOnce = false;
  float lastAttackMarker = 0;
  // -100 makes secondsSinceAttack large before any attack has been seen.
  double attackChangedAt = -100;
  std::uint16_t lastAnimState = 0;
  bool lastDead = false;
  bool lastResting = false;
  float cachedMaxHealth = 0;
  // -100 forces a query on the first call, since now - (-100) exceeds one second.
  double maxHealthQueriedAt = -100;
  // Looked up lazily on the character and reset whenever the character changes.
  engine::Function* getMaxHp = nullptr;
  float weaponPollAccumulator = 0;
  bool localWeaponKnown = false;
  std::string localWeaponPath;
  bool longPathWarned = false;
  Object* lastWorld = nullptr;
  // Hash of lastWorld's name, recomputed only when the world pointer changes; receivers compare it
  // to decide whether a member is in the same world.
  std::uint16_t worldHash = 0;
  // Subtracted from received z to get feet height; 0 until measured, and measured again after each
  // world change.
  float capsuleHalfHeight = 0;
  bool capsuleKnown = false;
  // Nonzero once initialised, which makes a second PlayerSyncInit do nothing.
  std::int32_t tickerId = 0;

  // Set by testing::SetClock; null means the steady clock.
  double (*clock)() = nullptr;
  engine::ClassSlot playerCharClass;
};

// A single process-wide instance, constructed on the first call.
PresenceState& S() {
  static PresenceState s;
  return s;
}

// Seconds on a monotonic clock; callers only use differences and comparisons between such values.
double Now() {
  if (S().clock) return S().clock();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool Live(const Object* o) { return o && engine::IsValidObject(o); }

// Reads a raw pointer at a byte offset inside o; callers check the result with Live before use.
Object* FieldObject(const Object* o, std::size_t offset) { return engine::ReadAt<Object*>(o, offset); }

// Empty while coop does not know the local slot; every sender returns early then.
std::optional<std::uint8_t> OwnSlot() {
  coop::SlotInfo own = coop::LocalSlot();
  if (!own.known) return std::nullopt;
  return own.slot;
}

// ---------------------------------------------------------------- slots

void DropPuppet(RemoteSlot& r) {
  if (!r.puppet) return;
  // Despawn destroys the actor before the puppet object itself is released.
  r.puppet->Despawn();
  r.puppet.reset();
}

// Returns the slot to empty; position keeps its old value, but published is cleared so
// GetPublishedPosition refuses it.
void ResetSlot(RemoteSlot& r) {
  DropPuppet(r);
  r.queue.Clear();
  r.weaponKnown = false;
  r.weaponPath.clear();
  r.published = false;
  r.nextSpawnAttempt = 0;
}

void ResetAllSlots() {
  for (RemoteSlot& r : S().slots) ResetSlot(r);
}

// ---------------------------------------------------------------- the local weapon

void SendLocalWeapon(std::optional<std::uint8_t> target) {
  PresenceState& s = S();
  std::optional<std::uint8_t> own = OwnSlot();
  // Nothing is sent before the first poll has fixed the local weapon, while the own slot is
  // unknown, or outside co-op.
  if (!s.localWeaponKnown || !own || !coop::IsCoopActive()) return;
  coop::Bytes bytes = EncodePlayerWeapon({*own, s.localWeaponPath});
  // The authority may address one slot directly, which OnMember uses for a new member; otherwise
  // the message goes to all, and an authority receiving it relays it in OnPlayerWeapon.
  if (target && coop::IsAuthority()) coop::SendToSlot(*target, net::kReliableChannel, bytes);
  else coop::SendToAll(net::kReliableChannel, bytes);
}

// Reads the weapon item path of the local character and broadcasts it when it changes; an empty
// path means empty hands.
void PollWeapon(Object* character, float dt, bool active) {
  PresenceState& s = S();
  s.weaponPollAccumulator += dt;
  // The accumulator resets even when the class check below fails, and the weapon stays unknown, so
  // each later pass reads again.
  if (s.localWeaponKnown && s.weaponPollAccumulator < kWeaponPollSeconds) return;
  s.weaponPollAccumulator = 0;

  engine::Class* cls = engine::FindClass(game::kPlayerCharBlueprint, s.playerCharClass);
  // Only the player-character blueprint carries the weapon field; for any other character the
  // local weapon stays unknown and nothing is sent.
  if (!cls || !engine::IsA(character, cls)) return;
  std::string path;
  Object* weapon = FieldObject(character, game::kPlayerWeapon);
  // A missing or invalid weapon or item leaves the path empty, which is sent as empty hands.
  Object* item = Live(weapon) ? FieldObject(weapon, game::kWeaponItem) : nullptr;
  if (Live(item)) {
    path = engine::PathName(item);
    if (path.size() > kMaxWeaponPathBytes) {
      if (!s.longPathWarned) {
        s.longPathWarned = true;
        core::LogWarn(tag::kPlayerSync, "weapon item path is longer than {} bytes, sending empty hands: {}",
                      kMaxWeaponPathBytes, path);
      }
      path.clear();
    }
  }
  // Only changes are logged and sent; the first successful read always counts as one.
  if (s.localWeaponKnown && path == s.localWeaponPath) return;
  s.localWeaponPath = path;
  s.localWeaponKnown = true;
  core::LogInfo(tag::kPlayerSync, "local weapon -> {}", path.empty() ? std::string("<empty hands>") : path);
  // Outside co-op the path is only remembered; OnMember sends it to members who join later, and
  // each state message carries its hash.
  if (active) SendLocalWeapon(std::nullopt);
}

// ---------------------------------------------------------------- local sampling

std::uint16_t CurrentWorldHash() {
  PresenceState& s = S();
  // 0 until a world has been seen, matching what a receiver computes when it has no world.
  return s.lastWorld ? s.worldHash : 0;
}

// Calls the game's max-HP function through ProcessEvent with a zeroed parameter frame and reads
// the result back from that frame; a missing function or non-finite result gives 0.
float QueryMaxHealth(Object* character, double now) {
  PresenceState& s = S();
  // Within one second of the last query the cached value is returned, even when it is 0.
  if (now - s.maxHealthQueriedAt <= kMaxHealthQuerySeconds) return s.cachedMaxHealth;
  s.maxHealthQueriedAt = now;
  if (!s.getMaxHp) s.getMaxHp = engine::FindFunction(character, game::kGetMaxHP);
  s.cachedMaxHealth = 0;
  if (s.getMaxHp) {
    alignas(16) std::uint8_t frame[game::kGetMaxHPFrameBytes] = {};
    engine::ProcessEvent(character, s.getMaxHp, frame);
    float maximum = engine::ReadAt<float>(frame, game::kGetMaxHPResult);
    s.cachedMaxHealth = std::isfinite(maximum) ? maximum : 0;
  }
  return s.cachedMaxHealth;
}

// Builds one state message from the local character, sends it unreliably, then sends reliable
// actions for edges in attack, death and rest compared with the previous send.
void SampleAndSend(Object* character, double now) {
  PresenceState& s = S();
  std::optional<std::uint8_t> own = OwnSlot();
  if (!own) return;

  // A new character resets the class check, the max-HP lookup and cache, and sentOnce, so action
  // edges restart from a fresh baseline.
  if (character != s.lastCharacter) {
    s.lastCharacter = character;
    engine::Class* cls = engine::FindClass(game::kPlayerCharBlueprint, s.playerCharClass);
    s.isPlayerChar = cls && engine::IsA(character, cls);
    s.sentOnce = false;
    s.maxHealthQueriedAt = -100;
    s.getMaxHp = nullptr;
    if (!s.isPlayerChar)
      core::LogWarn(tag::kPlayerSync, "local character is a {}, not FS_PlayerChar_C", engine::ClassName(character));
  }

  PlayerStateMessage m;
  m.slot = *own;
  m.sequence = ++s.sequence;
  engine::Vector location = engine::Actor::K2_GetActorLocation(character);
  engine::Rotator rotation;
  Object* controller = engine::GetLocalPlayerController();
  // Aim comes from the controller's control rotation when a controller exists, else from the
  // actor's rotation; roll is never sent.
  if (Live(controller)) rotation = engine::ReadAt<engine::Rotator>(controller, game::kControlRotation);
  else rotation = engine::Actor::K2_GetActorRotation(character);
  m.x = location.x;
  m.y = location.y;
  m.z = location.z;
  m.yaw = NormalizeDegrees(rotation.yaw);
  m.pitch = NormalizeDegrees(rotation.pitch);

  // Without a live movement component, velocity and movement mode keep the message defaults.
  Object* movement = FieldObject(character, game::kCharacterMovement);
  if (Live(movement)) {
    engine::Vector v = engine::ReadAt<engine::Vector>(movement, game::kMovementVelocity);
    m.vx = v.x;
    m.vy = v.y;
    m.vz = v.z;
    m.movementMode = engine::ReadAt<std::uint8_t>(movement, game::kMovementMode);
  }

  AnimInputs in;
  in.isPlayerCharacter = s.isPlayerChar;
  in.movementMode = m.movementMode;
  // Characters other than the player blueprint always report 100 and default dead and resting
  // flags.
  m.healthPercent = 100;
  if (s.isPlayerChar) {
    in.dead = engine::ReadAt<std::uint8_t>(character, game::kPlayerDead) != 0;
    in.resting = engine::ReadAt<std::uint8_t>(character, game::kPlayerResting) != 0;
    in.fastMove = engine::ReadAt<std::uint8_t>(character, game::kPlayerFastMove) != 0;
    float marker = engine::ReadAt<float>(character, game::kPlayerAttackMarker);
    // The first sample after a reset only records the marker, so an old value is not taken as a
    // new attack.
    if (!s.sentOnce) {
      s.lastAttackMarker = marker;
    } else if (marker != s.lastAttackMarker) {
      s.lastAttackMarker = marker;
      s.attackChangedAt = now;
    }
    in.secondsSinceAttack = now - s.attackChangedAt;
    float maximum = QueryMaxHealth(character, now);
    m.healthPercent = HealthPercent(engine::ReadAt<float>(character, game::kPlayerHealth), maximum,
                                    engine::ReadAt<float>(character, game::kPlayerMaxHealth));
  }
  m.animState = static_cast<std::uint16_t>(DeriveAnimState(in));
  m.weaponHash = s.localWeaponKnown ? WeaponHashOf(s.localWeaponPath) : 0;
  m.worldHash = CurrentWorldHash();
  coop::SendToAll(net::kUnreliableChannel, EncodePlayerState(m));

  // Edges are compared only once a baseline exists, so the first message after a reset sends no
  // actions.
  if (s.sentOnce) {
    auto action = [&](PlayerActionKind kind) {
      coop::SendToAll(net::kReliableChannel, EncodePlayerAction({*own, static_cast<std::uint8_t>(kind), 0, m.x, m.y, m.z}));
    };
    constexpr auto kAttacking = static_cast<std::uint16_t>(AnimState::Attacking);
    // Sent on the transition into Attacking only, not for every message while it lasts.
    if (m.animState == kAttacking && s.lastAnimState != kAttacking) action(PlayerActionKind::AttackStarted);
    if (in.dead && !s.lastDead) action(PlayerActionKind::Died);
    if (!in.dead && s.lastDead) action(PlayerActionKind::Revived);
    if (in.resting && !s.lastResting) action(PlayerActionKind::Resting);
  }
  // Baselines are updated on every send, the first one included.
  s.lastAnimState = m.animState;
  s.lastDead = in.dead;
  s.lastResting = in.resting;
  s.sentOnce = true;
}

// ---------------------------------------------------------------- the pass

struct Camera {
  // Stays null without a valid local character and controller, and AddLabel then adds no labels.
  Object* controller = nullptr;
  engine::Vector location;
  // A size of 0 disables the matching right or bottom bound check.
  std::int32_t width = 0, height = 0;
};

// Projects a point kLabelHeightAboveFeet above the member's feet onto the screen, fades it by
// camera distance through LabelAlpha and skips it when LabelAlpha gives nothing or the point falls
// off-screen.
void AddLabel(std::uint8_t slot, const Camera& camera, const PublishedPosition& at, std::vector<NameLabel>& labels) {
  if (!camera.controller) return;
  const coop::Member& member = coop::Members()[slot];
  engine::Vector point{at.x, at.y, at.feetZ + kLabelHeightAboveFeet};
  float dx = point.x - camera.location.x, dy = point.y - camera.location.y, dz = point.z - camera.location.z;
  std::optional<float> alpha = LabelAlpha(std::sqrt(dx * dx + dy * dy + dz * dz));
  if (!alpha) return;
  engine::Vector2 screen;
  if (!engine::PlayerController::ProjectWorldLocationToScreen(camera.controller, point, &screen, false)) return;
  if (screen.x < 0 || screen.y < 0) return;
  if (camera.width > 0 && screen.x > static_cast<float>(camera.width)) return;
  if (camera.height > 0 && screen.y > static_cast<float>(camera.height)) return;
  NameLabel label;
  label.x = screen.x;
  label.y = screen.y;
  label.alpha = std::clamp(*alpha, 0.0f, 1.0f);
  // The coop member name, with a translated default handed to LabelText.
  label.text = LabelText(member.name, ui::tr("name.default"), slot);
  label.colour = LabelColour(slot);
  labels.push_back(std::move(label));
}

// Places, animates and labels one remote member; false when it cannot be shown.
bool PlaceSlot(std::uint8_t slot, RemoteSlot& r, double now, std::uint16_t localWorld, float dt, const Camera& camera,
               std::vector<NameLabel>& labels) {
  PresenceState& s = S();
  // Both early returns come before published is set, so a hidden slot publishes nothing.
  if (r.queue.Empty() || now - r.queue.NewestSeconds() >= kStaleSeconds) return false;
  // Sampling kRenderDelaySeconds behind now gives the queue states on both sides of the sample
  // time to work from.
  std::optional<SampledState> sample = r.queue.Sample(now - kRenderDelaySeconds);
  // A member whose sampled world hash differs from ours is hidden and its puppet dropped.
  if (!sample || sample->worldHash != localWorld) return false;

  // The local capsule's half height is used for every remote member; before it is measured it is 0
  // and z is used unchanged.
  PublishedPosition at{sample->x, sample->y, sample->z - s.capsuleHalfHeight, sample->yaw};
  r.position = at;
  r.published = true;
  // The puppet object is created on first showing, and a weapon already known is handed over at
  // once, so Spawn can attach it.
  if (!r.puppet) {
    r.puppet = std::make_unique<Puppet>(slot);
    if (r.weaponKnown) r.puppet->SetWeapon(r.weaponPath);
  }
  engine::Vector feet{at.x, at.y, at.feetZ};
  if (!r.puppet->IsSpawned()) {
    // While waiting for a retry the slot counts as shown and keeps its published position, but is
    // neither moved nor labelled.
    if (now < r.nextSpawnAttempt) return true;
    if (!r.puppet->Spawn(feet, at.yaw)) {
      r.nextSpawnAttempt = now + kSpawnRetrySeconds;
      return true;
    }
  }
  r.puppet->Move(feet, at.yaw);
  // Only horizontal speed drives the walk choice and rate.
  r.puppet->Animate(sample->animState, std::sqrt(sample->vx * sample->vx + sample->vy * sample->vy), dt);
  AddLabel(slot, camera, at, labels);
  return true;
}

// One pass: world and capsule bookkeeping, weapon polling, rate-limited sending, then placing or
// clearing every remote slot and publishing the labels.
void PlayerSyncTick(float dt) {
  PresenceState& s = S();
  double now = Now();
  Object* world = engine::GetWorld();
  if (world != s.lastWorld) {
    // reset() runs the puppet destructor, which cleans up its actor; queues and weapon paths are
    // kept for the new world.
    for (RemoteSlot& r : s.slots) r.puppet.reset();
    s.lastWorld = world;
    s.worldHash = world ? WorldHashOf(engine::ObjectName(world)) : 0;
    s.capsuleKnown = false;
    core::LogInfo(tag::kPlayerSync, "world changed -> {}", world ? engine::ObjectName(world) : std::string("<none>"));
  }

  Object* character = engine::GetLocalPlayerCharacter();
  bool localValid = Live(character);
  if (localValid && !s.capsuleKnown) {
    Object* capsule = FieldObject(character, game::kCharacterCapsule);
    if (Live(capsule)) {
      float half = engine::CapsuleComponent::GetScaledCapsuleHalfHeight(capsule);
      // Half heights of 1 or less are treated as not yet valid and measured again next pass.
      if (half > 1) {
        s.capsuleHalfHeight = half;
        s.capsuleKnown = true;
        core::LogInfo(tag::kPlayerSync, "player capsule half height = {:.1f}", half);
      }
    }
  }

  bool active = coop::IsCoopActive();
  // Polled even outside co-op, so the weapon is already known when a session starts.
  if (localValid) PollWeapon(character, dt, active);
  if (active) {
    s.sendAccumulator += dt;
    if (s.sendAccumulator >= kSendInterval) {
      // fmod keeps only the remainder; an accumulator of 0.07 leaves 0.02 for the next pass.
      s.sendAccumulator = std::fmod(s.sendAccumulator, kSendInterval);
      if (localValid) SampleAndSend(character, now);
      else s.sentOnce = false;
    }
  } else {
    // Leaving co-op restarts both the send timing and the action baselines for the next session.
    s.sendAccumulator = 0;
    s.sentOnce = false;
  }
  std::uint16_t localWorld = localValid ? CurrentWorldHash() : 0;

  Camera camera;
  Object* controller = engine::GetLocalPlayerController();
  if (localValid && Live(controller)) {
    camera.controller = controller;
    Object* manager = FieldObject(controller, game::kPlayerCameraManager);
    // Falls back to the character's location when the controller has no live camera manager.
    camera.location = Live(manager) ? engine::PlayerCameraManager::GetCameraLocation(manager)
                                    : engine::Actor::K2_GetActorLocation(character);
    engine::PlayerController::GetViewportSize(controller, &camera.width, &camera.height);
  }

  std::vector<NameLabel> labels;
  const auto& members = coop::Members();
  for (std::uint8_t slot = 0; slot < coop::kMaxSlots; ++slot) {
    RemoteSlot& r = s.slots[slot];
    // Cleared before placing, so only slots placed in this pass publish a position.
    r.published = false;
    if (members[slot].used && !members[slot].isLocal) {
      // Short-circuits: without a local character or outside co-op PlaceSlot is not called and the
      // puppet is dropped.
      bool shown = localValid && active && PlaceSlot(slot, r, now, localWorld, dt, camera, labels);
      if (!shown) {
        r.published = false;
        DropPuppet(r);
      }
    } else if (r.puppet || !r.queue.Empty() || r.weaponKnown) {
      ResetSlot(r);
    }
  }
  // Published every pass, so an empty list clears labels left from the previous pass.
  PublishNameLabels(std::move(labels));
}

// ---------------------------------------------------------------- receiving

void OnPlayerState(std::uint8_t from, const std::uint8_t* data, std::size_t size) {
  // The sender's slot indexes the slot array, so an out-of-range sender is dropped.
  if (from >= coop::kMaxSlots) return;
  std::optional<std::uint8_t> own = OwnSlot();
  // Our own state echoed back is ignored.
  if (own && from == *own) return;
  PlayerStateMessage m;
  if (!DecodePlayerState({data, size}, m)) return;
  // Stamped with local arrival time, which the staleness test in PlaceSlot relies on.
  S().slots[from].queue.Accept(Now(), m);
}

void OnPlayerAction(std::uint8_t from, const std::uint8_t* data, std::size_t size) {
  if (from >= coop::kMaxSlots) return;
  PlayerActionMessage m;
  if (!DecodePlayerAction({data, size}, m)) return;
  // Only attack starts act here; the other kinds are decoded and dropped, and the puppet follows
  // death through the state's animState.
  if (m.kind != static_cast<std::uint8_t>(PlayerActionKind::AttackStarted)) return;
  // Without a puppet the attack is not remembered.
  if (Puppet* puppet = S().slots[from].puppet.get()) puppet->Attack();
}

void OnPlayerWeapon(std::uint8_t from, const std::uint8_t* data, std::size_t size) {
  PlayerWeaponMessage m;
  if (!DecodePlayerWeapon({data, size}, m)) return;
  const auto& members = coop::Members();
  // The authority relays each weapon message to every other used remote slot, with the slot field
  // overwritten by the sender's own slot.
  if (coop::IsAuthority()) {
    // Senders outside 1 to kMaxSlots - 1 are neither relayed nor applied by the authority.
    if (from < 1 || from >= coop::kMaxSlots) return;
    m.slot = from;
    coop::Bytes relayed = EncodePlayerWeapon(m);
    for (std::uint8_t slot = 0; slot < coop::kMaxSlots; ++slot) {
      if (slot != from && members[slot].used && !members[slot].isLocal)
        coop::SendToSlot(slot, net::kReliableChannel, relayed);
    }
  }
  std::optional<std::uint8_t> own = OwnSlot();
  // A non-authority trusts the message's slot field; our own weapon coming back is ignored.
  if (m.slot >= coop::kMaxSlots || (own && m.slot == *own)) return;
  RemoteSlot& r = S().slots[m.slot];
  // Repeats are ignored, so the puppet is not asked to reattach the same weapon.
  if (r.weaponKnown && r.weaponPath == m.path) return;
  r.weaponPath = m.path;
  r.weaponKnown = true;
  core::LogInfo(tag::kPlayerSync, "slot {} weapon -> {}", m.slot,
                m.path.empty() ? std::string("<empty hands>") : m.path);
  // Without a puppet the path is only stored; PlaceSlot hands it over when it creates one.
  if (r.puppet) r.puppet->SetWeapon(m.path);
}

// Any join or leave of a remote member clears that slot's old data; on a join our weapon is sent
// to the newcomer, directly when we are the authority.
void OnMember(const coop::Member& member, bool joined) {
  if (member.isLocal || member.slot >= coop::kMaxSlots) return;
  ResetSlot(S().slots[member.slot]);
  if (joined) SendLocalWeapon(member.slot);
}

}  // namespace

void PlayerSyncInit() {
  PresenceState& s = S();
  // tickerId doubles as the initialised flag, so handlers are never registered twice.
  if (s.tickerId != 0) return;
  coop::RegisterMessageHandler(static_cast<std::uint8_t>(coop::MessageType::PlayerState), &OnPlayerState);
  coop::RegisterMessageHandler(static_cast<std::uint8_t>(coop::MessageType::PlayerAction), &OnPlayerAction);
  coop::RegisterMessageHandler(static_cast<std::uint8_t>(coop::MessageType::PlayerWeapon), &OnPlayerWeapon);
  coop::RegisterMemberListener(&OnMember);
  // Any end handler already installed is kept and runs before ours.
  std::function<void()> previous = coop::OnCoopEnded();
  coop::OnCoopEnded() = [previous] {
    if (previous) previous();
    ResetAllSlots();
  };
  s.tickerId = core::AddTicker("playersync", &PlayerSyncTick);
  core::LogInfo(tag::kPlayerSync, "initialized");
}

bool GetPublishedPosition(std::uint8_t slot, PublishedPosition& out) {
  if (slot >= coop::kMaxSlots || !S().slots[slot].published) return false;
  // Copies the position from the latest pass, in the units and frame received.
  out = S().slots[slot].position;
  return true;
}

namespace testing {

// Null restores the steady clock.
void SetClock(double (*now)()) { S().clock = now; }
void Tick(float dt) { PlayerSyncTick(dt); }

SlotView ViewSlot(std::uint8_t slot) {
  SlotView v;
  if (slot >= coop::kMaxSlots) return v;
  const RemoteSlot& r = S().slots[slot];
  v.snapshots = r.queue.Size();
  v.hasPuppet = r.puppet != nullptr;
  v.puppetSpawned = r.puppet && r.puppet->IsSpawned();
  v.weaponKnown = r.weaponKnown;
  // Points into the slot's string, valid only until that slot's weapon path changes or is reset.
  v.weaponPath = r.weaponPath.c_str();
  return v;
}

}  // namespace testing

}  // namespace bh::sync
