// The rules of enemy ownership and state relay that need no game: the ring
// of received states and its interpolation 0.1 s behind, the range test,
// sequence order, and the host's owner maintenance (who should own which
// enemy, and why).
//
// Offers: StateRing, Interpolate, WithinRange, SequenceIsOlder, OwnerEntry,
// MaintainOwners with its inputs.
// Needs: the enemy messages (enemy_wire.h).
// Threads: pure functions and plain values; the module keeps them on the game thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "sync/enemy/enemy_wire.h"

namespace bh::sync {

inline constexpr std::size_t kStateRingLength = 16;
inline constexpr double kEnemyRenderDelaySeconds = 0.1;
inline constexpr float kEnemyRange = 6000;
inline constexpr float kEnemyTeleportDistance = 1000;
inline constexpr std::uint8_t kNoSlot = 255;

struct ReceivedState {
  double receivedSeconds = 0;
  EnemyStateRecord record;
};

class StateRing {
 public:
  void Push(double nowSeconds, const EnemyStateRecord& record);
  void Clear() { ring_.clear(); }
  bool Empty() const { return ring_.empty(); }
  const ReceivedState& Newest() const { return ring_.back(); }
  const std::deque<ReceivedState>& Entries() const { return ring_; }

 private:
  std::deque<ReceivedState> ring_;
};

struct Interpolated {
  float x = 0, y = 0, z = 0;
  float yaw = 0;
  float vx = 0, vy = 0, vz = 0;
};
// The owner's copy as it was at t; none for an empty ring.
std::optional<Interpolated> Interpolate(const StateRing& ring, double t);

struct PlayerEntry {
  std::uint8_t slot = 0;
  float x = 0, y = 0, z = 0;
  bool active = true;  // alive
};
// Some player, active or not, within 6000 units.
bool WithinRange(float x, float y, float z, const std::vector<PlayerEntry>& players);
float DistanceTo(const PlayerEntry& p, float x, float y, float z);

// A 16-bit sequence older than the last one (their difference has the sign bit set).
inline bool SequenceIsOlder(std::uint16_t sequence, std::uint16_t last) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - last)) < 0;
}

struct OwnerEntry {
  std::uint8_t owner = 0;
  std::uint8_t previous = 0;
  double changedSeconds = 0;
};

// What the host's maintenance needs to know of one enemy record.
struct OwnedEnemy {
  std::uint64_t id = 0;
  bool alive = false;  // a live enemy that is not dead
  float x = 0, y = 0, z = 0;
  double lastDataSeconds = -100;
  std::uint8_t lastHitter = kNoSlot;
  double lastHitSeconds = -100;
  std::uint8_t lostContactSlot = kNoSlot;
  double lostContactUntil = 0;
  bool hostCopyBusy = false;  // the host's own copy is in an action
  bool ownerStateBusy = false;  // the newest received state, under 2 s old, says busy
};

struct OwnerDecision {
  std::uint64_t id = 0;
  std::uint8_t slot = 0;
  const char* reason = "";
  bool lostContact = false;  // keep the enemy from the previous owner for 10 s
};

// The host's maintenance, every 0.5 s: first the enemies owned by guests
// (left, vanished, died, walked away or lost contact), then every live enemy
// in range (the member that hit it, or the clearly nearest one). Decisions
// come in the order they are to be applied; lost-contact cooldowns decided in
// the first pass are seen by the second.
std::vector<OwnerDecision> MaintainOwners(const std::map<std::uint64_t, OwnerEntry>& owners,
                                          std::vector<OwnedEnemy>& enemies, const std::vector<PlayerEntry>& players,
                                          const std::array<bool, 4>& memberPresent, double now);

}  // namespace bh::sync
