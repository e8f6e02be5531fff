// The rules of player presence that need no game: deriving the animation
// state, the hashes that tell worlds and weapons apart, angles and health as
// sent, and each remote member's snapshot queue with its sampling (0.1 s
// behind, extrapolated past the newest state, teleports not smoothed).
//
// Offers: AnimState and DeriveAnimState, WorldHash/WeaponHash of a text,
// NormalizeDegrees, HealthPercent, SnapshotQueue (Accept, Sample, Clear).
// Needs: the received state (player_wire.h), Fnv1a64 (engine).
// Threads: pure functions and plain values; the queues belong to the game thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "sync/presence/player_wire.h"

namespace bh::sync {

enum class AnimState : std::uint16_t { Ground = 0, Attacking = 1, FastMove = 2, Dead = 3, Falling = 4, Resting = 5 };

inline constexpr std::uint8_t kMovementFalling = 3;
inline constexpr double kAttackShowsSeconds = 0.35;

struct AnimInputs {
  bool isPlayerCharacter = false;  // false: none of the player character's flags is read
  bool dead = false;
  bool resting = false;              // the flag at 0xF49
  double secondsSinceAttack = 1e9;   // since the attack marker last changed
  bool fastMove = false;
  std::uint8_t movementMode = 0;
};
// First match wins: dead, resting, attacking (marker changed under 0.35 s
// ago), fast move, falling, on the ground.
AnimState DeriveAnimState(const AnimInputs& in);

// Low 16 bits of FNV-1a 64 of the world's object name; 0 without a world.
std::uint16_t WorldHashOf(std::string_view worldName, bool haveWorld = true);
// Low 16 bits of FNV-1a 64 of the weapon item path, 1 in place of 0.
std::uint16_t WeaponHashOf(std::string_view path);

// ((a + 180) mod 360, plus 360 when negative) - 180: [-180, 180).
float NormalizeDegrees(float degrees);
// round(current / maximum x 100), halves away from zero, clamped to 0..100;
// the fallback maximum when the queried one is not above 0; 100 when neither is.
std::uint8_t HealthPercent(float current, float maximum, float fallbackMaximum);

struct Snapshot {
  double receivedSeconds = 0;
  PlayerStateMessage state;
};

struct SampledState {
  float x = 0, y = 0, z = 0;
  float vx = 0, vy = 0, vz = 0;
  float yaw = 0;
  std::uint16_t animState = 0;
  std::uint16_t worldHash = 0;
};

inline constexpr std::size_t kSnapshotQueueLength = 32;
inline constexpr double kRenderDelaySeconds = 0.1;
inline constexpr double kMaxExtrapolationSeconds = 0.25;
inline constexpr float kTeleportDistance = 1000;

// One remote member's recent states, oldest first.
class SnapshotQueue {
 public:
  // Appends a state received at nowSeconds unless its sequence is not newer
  // (signed 16-bit difference) than the last accepted one; keeps the newest 32.
  bool Accept(double nowSeconds, const PlayerStateMessage& state);
  // The member as it was at renderSeconds; none when the queue is empty.
  std::optional<SampledState> Sample(double renderSeconds) const;
  void Clear();
  bool Empty() const { return queue_.empty(); }
  double NewestSeconds() const { return queue_.empty() ? 0 : queue_.back().receivedSeconds; }
  std::size_t Size() const { return queue_.size(); }

 private:
  std::deque<Snapshot> queue_;
  bool sequenceSeen_ = false;
  std::uint16_t lastSequence_ = 0;
};

}  // namespace bh::sync
