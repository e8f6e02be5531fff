#include "sync/enemy/enemy_sync.h"

#include <array>
#include <chrono>

#include "coop/coop.h"
#include "core/log.h"
#include "core/log_tags.h"
#include "engine/calls.h"
#include "engine/objects.h"
#include "sync/presence/player_wire.h"
#include "sync/presence/snapshots.h"

namespace bh::sync {
namespace {

using engine::Object;

struct Presence {
  bool present = false;
  bool dead = false;
  std::uint16_t worldHash = 0;
  double receivedSeconds = -100;
};

struct EnemySyncState {
  bool initialized = false;
  std::array<Presence, coop::kMaxSlots> presence;
  Object* hashedWorld = nullptr;
  std::uint16_t worldHash = 0;
  double (*clock)() = nullptr;
};

EnemySyncState& S() {
  static EnemySyncState s;
  return s;
}

std::uint16_t LocalWorldHash() {
  EnemySyncState& s = S();
  Object* world = engine::GetWorld();
  if (world != s.hashedWorld) {
    s.hashedWorld = world;
    s.worldHash = world ? WorldHashOf(engine::ObjectName(world)) : 0;
  }
  return s.worldHash;
}

void OnPlayerState(std::uint8_t from, const std::uint8_t* data, std::size_t size) {
  if (from >= coop::kMaxSlots) return;
  PlayerStateMessage m;
  if (!DecodePlayerState({data, size}, m)) return;
  Presence& p = S().presence[from];
  p.present = true;
  p.dead = m.animState == static_cast<std::uint16_t>(AnimState::Dead);
  p.worldHash = m.worldHash;
  p.receivedSeconds = EnemySyncNow();
}

}  // namespace

double EnemySyncNow() {
  if (S().clock) return S().clock();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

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
  std::int32_t count = out.count < 0 ? 0 : (out.count > kActorQueryCapacity ? kActorQueryCapacity : out.count);
  return {buffer, static_cast<std::size_t>(count)};
}

PresenceView ViewPresence(std::uint8_t slot) {
  PresenceView v;
  if (slot >= coop::kMaxSlots) return v;
  const Presence& p = S().presence[slot];
  const coop::Member& member = coop::Members()[slot];
  v.fresh = p.present && member.used && !member.isLocal && EnemySyncNow() - p.receivedSeconds <= 2.0;
  v.dead = p.dead;
  v.sameWorld = p.present && p.worldHash == LocalWorldHash();
  return v;
}

std::uint64_t EnemyIdOf(const Object*) { return 0; }
std::uint8_t OwnerOf(std::uint64_t) { return 0; }

void EnemySyncInit() {
  EnemySyncState& s = S();
  if (s.initialized) return;
  s.initialized = true;
  coop::RegisterMessageHandler(static_cast<std::uint8_t>(coop::MessageType::PlayerState), &OnPlayerState);
  coop::RegisterMemberListener([](const coop::Member& m, bool) {
    if (m.slot < coop::kMaxSlots) S().presence[m.slot] = Presence{};
  });
}

}  // namespace bh::sync
