/*
 * Implements the presence rules that need no game: the animation state, 16-bit hashes of world
 * names and weapon paths, angle wrapping, health as a percentage, and the per-member snapshot
 * queue. Accept filters states by a wrapping 16-bit sequence and keeps the newest entries in
 * arrival order. Sample then reads that queue at a render time. Before the oldest entry it clamps
 * to that entry, past the newest it extrapolates, and otherwise it interpolates between the pair
 * around that time.
 */
#include "sync/presence/snapshots.h"

#include <algorithm>
#include <cmath>

#include "engine/objects.h"

namespace bh::sync {
namespace {

SampledState FromState(const PlayerStateMessage& s) {
  return {s.x, s.y, s.z, s.vx, s.vy, s.vz, s.yaw, s.animState, s.worldHash};
}

float Lerp(float a, float b, double f) { return static_cast<float>(a + (b - a) * f); }

}  // namespace

// Only a player character's flags are read; any other actor falls through to the movement-mode
// check.
AnimState DeriveAnimState(const AnimInputs& in) {
  if (in.isPlayerCharacter) {
    if (in.dead) return AnimState::Dead;
    if (in.resting) return AnimState::Resting;
    if (in.secondsSinceAttack < kAttackShowsSeconds) return AnimState::Attacking;
    if (in.fastMove) return AnimState::FastMove;
  }
  return in.movementMode == kMovementFalling ? AnimState::Falling : AnimState::Ground;
}

std::uint16_t WorldHashOf(std::string_view worldName, bool haveWorld) {
  return haveWorld ? static_cast<std::uint16_t>(engine::Fnv1a64(worldName) & 0xFFFF) : 0;
}

std::uint16_t WeaponHashOf(std::string_view path) {
  auto hash = static_cast<std::uint16_t>(engine::Fnv1a64(path) & 0xFFFF);
  // A path whose low 16 bits are 0 yields 1, so 0 never comes out.
  return hash == 0 ? 1 : hash;
}

// Worked example: 190 gives fmod(370, 360) = 10, then -170; -190 gives fmod(-10, 360) = -10, plus
// 360 is 350, then 170.
float NormalizeDegrees(float degrees) {
  float a = std::fmod(degrees + 180.0f, 360.0f);
  if (a < 0) a += 360.0f;
  a -= 180.0f;
  return a >= 180.0f ? -180.0f : a;  // fmod's rounding can land on the open end
}

std::uint8_t HealthPercent(float current, float maximum, float fallbackMaximum) {
  float max = maximum > 0 ? maximum : fallbackMaximum;
  // A NaN maximum or a non-finite current gives 100; otherwise 37.5 of 50 rounds to 75.
  if (!(max > 0) || !std::isfinite(current)) return 100;
  float percent = std::round(current / max * 100.0f);  // halves away from zero
  return static_cast<std::uint8_t>(std::clamp(percent, 0.0f, 100.0f));
}

bool SnapshotQueue::Accept(double nowSeconds, const PlayerStateMessage& state) {
  // The difference wraps: with last 65535, sequence 2 gives +3 and is accepted, while a repeat or
  // older sequence (difference 0 or less) is rejected and leaves the queue unchanged.
  if (sequenceSeen_ && static_cast<std::int16_t>(state.sequence - lastSequence_) <= 0) return false;
  sequenceSeen_ = true;
  lastSequence_ = state.sequence;
  queue_.push_back({nowSeconds, state});
  while (queue_.size() > kSnapshotQueueLength) queue_.pop_front();
  return true;
}

std::optional<SampledState> SnapshotQueue::Sample(double r) const {
  if (queue_.empty()) return std::nullopt;
  if (r <= queue_.front().receivedSeconds) return FromState(queue_.front().state);
  const Snapshot& newest = queue_.back();
  if (r >= newest.receivedSeconds) {
    SampledState s = FromState(newest.state);
    auto anim = static_cast<AnimState>(s.animState);
    if (anim != AnimState::Dead && anim != AnimState::Resting) {
      // Dead and Resting states stay put; others move along velocity for at most 0.25 s, so 0.4 s
      // past the newest at vx 400 adds 100.
      auto ahead = static_cast<float>(std::min(kMaxExtrapolationSeconds, r - newest.receivedSeconds));
      s.x += s.vx * ahead;
      s.y += s.vy * ahead;
      s.z += s.vz * ahead;
    }
    return s;
  }
  // The adjacent pair around r: A at or before it, B after it.
  auto after = std::upper_bound(queue_.begin(), queue_.end(), r,
                                [](double t, const Snapshot& s) { return t < s.receivedSeconds; });
  const Snapshot& b = *after;
  // Here r lies after the oldest and before the newest entry, so after is neither begin nor end.
  const Snapshot& a = *(after - 1);
  double gap = b.receivedSeconds - a.receivedSeconds;
  // Equal receive times give f = 1, taking B.
  double f = gap > 1e-6 ? (r - a.receivedSeconds) / gap : 1.0;
  const PlayerStateMessage& sa = a.state;
  const PlayerStateMessage& sb = b.state;
  float dx = sb.x - sa.x, dy = sb.y - sa.y, dz = sb.z - sa.z;
  // Points over 1000 units apart snap to whichever state is nearer in time instead of sliding
  // across.
  if (std::sqrt(dx * dx + dy * dy + dz * dz) > kTeleportDistance) return FromState(f < 0.5 ? sa : sb);
  SampledState s;
  s.x = Lerp(sa.x, sb.x, f);
  s.y = Lerp(sa.y, sb.y, f);
  s.z = Lerp(sa.z, sb.z, f);
  s.vx = Lerp(sa.vx, sb.vx, f);
  s.vy = Lerp(sa.vy, sb.vy, f);
  s.vz = Lerp(sa.vz, sb.vz, f);
  // Turns the short way round: yaw 170 to -170 gives d = 20, so halfway is 180, wrapped to -180.
  float d = NormalizeDegrees(sb.yaw - sa.yaw);
  s.yaw = NormalizeDegrees(static_cast<float>(sa.yaw + f * d));
  // Animation state and world hash come from A, not blended.
  s.animState = sa.animState;
  s.worldHash = sa.worldHash;
  return s;
}

void SnapshotQueue::Clear() {
  queue_.clear();
  // With the sequence forgotten, the next state is accepted whatever its number.
  sequenceSeen_ = false;
  lastSequence_ = 0;
}

}  // namespace bh::sync
