/*
 * Holds the host's rules for relayed enemy state: a short ring of received states, interpolation
 * between them, the range test and the periodic choice of which member owns each enemy. StateRing
 * keeps the latest states in arrival order, and Interpolate reads them as ascending receive times
 * to yield a position, yaw and velocity for any time t. MaintainOwners reads the owner map and the
 * player list and returns hand-over decisions in the order they are to be applied; it also writes
 * lost-contact cooldowns back into the enemies it is given.
 */
#include "sync/enemy/ownership.h"

#include <cmath>

namespace bh::sync {
namespace {

// Maps any angle into [-180, 180). For example 190 gives fmod(370, 360) = 10, so -170; -190 gives
// fmod(-10, 360) = -10, raised to 350, so 170.
float WrapDegrees(float d) {
  float r = std::fmod(d + 180.0f, 360.0f);
  if (r < 0) r += 360.0f;
  return r - 180.0f;
}

float Distance(const EnemyStateRecord& a, const EnemyStateRecord& b) {
  float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A snapshot of one record with zero velocity, used wherever no velocity can be derived.
Interpolated At(const EnemyStateRecord& r) { return {r.x, r.y, r.z, r.yaw, 0, 0, 0}; }

constexpr double kHitMemorySeconds = 6;
constexpr double kHitSettleSeconds = 1;
constexpr double kOwnerStaySeconds = 6;
constexpr double kSilentSeconds = 2;
constexpr double kLostContactCooldown = 10;
constexpr float kNearestWithin = 3000;
constexpr float kNearerBy = 800;
constexpr float kNearerRatio = 0.7f;

}  // namespace

// Entries keep push order and Interpolate treats that order as ascending time. Past
// kStateRingLength (16) the oldest entry is dropped.
void StateRing::Push(double nowSeconds, const EnemyStateRecord& record) {
  ring_.push_back({nowSeconds, record});
  while (ring_.size() > kStateRingLength) ring_.pop_front();
}

std::optional<Interpolated> Interpolate(const StateRing& ring, double t) {
  const auto& e = ring.Entries();
  if (e.empty()) return std::nullopt;
  // Before the oldest state the result is clamped to it, with no velocity.
  if (t <= e.front().receivedSeconds) return At(e.front().record);
  if (t >= e.back().receivedSeconds) {
    Interpolated out = At(e.back().record);
    // The newest position is held, not extrapolated. A velocity is reported only within 0.2 s of
    // the newest state, when the previous state came 0.001–0.5 s earlier and the step was no
    // teleport. For example x = 90 at 9.9 s and x = 100 at 10.0 s give vx = 100 per second.
    if (e.size() >= 2 && t - e.back().receivedSeconds < 0.2) {
      const ReceivedState& prev = e[e.size() - 2];
      double gap = e.back().receivedSeconds - prev.receivedSeconds;
      if (gap >= 0.001 && gap <= 0.5 && Distance(e.back().record, prev.record) < kEnemyTeleportDistance) {
        out.vx = static_cast<float>((e.back().record.x - prev.record.x) / gap);
        out.vy = static_cast<float>((e.back().record.y - prev.record.y) / gap);
        out.vz = static_cast<float>((e.back().record.z - prev.record.z) / gap);
      }
    }
    return out;
  }
  // Here front < t < back, so the scan always stops at a pair with e[i] <= t < e[i+1].
  std::size_t i = 0;
  while (i + 1 < e.size() && !(e[i].receivedSeconds <= t && t < e[i + 1].receivedSeconds)) ++i;
  const ReceivedState& a = e[i];
  const ReceivedState& b = e[i + 1];
  double gap = b.receivedSeconds - a.receivedSeconds;
  // A zero gap gives f = 1, which selects the later state.
  float f = gap > 1e-6 ? static_cast<float>((t - a.receivedSeconds) / gap) : 1.0f;
  // A jump longer than kEnemyTeleportDistance is snapped to whichever state is nearer in time,
  // never blended.
  if (Distance(a.record, b.record) > kEnemyTeleportDistance) return At(f < 0.5f ? a.record : b.record);
  Interpolated out;
  out.x = a.record.x + (b.record.x - a.record.x) * f;
  out.y = a.record.y + (b.record.y - a.record.y) * f;
  out.z = a.record.z + (b.record.z - a.record.z) * f;
  // Yaw turns the short way round. For 170 to -170 at f = 0.5, the wrapped difference is 20, so
  // 170 + 10 = 180, which wraps to -180.
  out.yaw = WrapDegrees(a.record.yaw + WrapDegrees(b.record.yaw - a.record.yaw) * f);
  if (gap > 0.001) {
    out.vx = static_cast<float>((b.record.x - a.record.x) / gap);
    out.vy = static_cast<float>((b.record.y - a.record.y) / gap);
    out.vz = static_cast<float>((b.record.z - a.record.z) / gap);
  }
  return out;
}

float DistanceTo(const PlayerEntry& p, float x, float y, float z) {
  float dx = p.x - x, dy = p.y - y, dz = p.z - z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool WithinRange(float x, float y, float z, const std::vector<PlayerEntry>& players) {
  for (const PlayerEntry& p : players)
    if (DistanceTo(p, x, y, z) <= kEnemyRange) return true;
  return false;
}

std::vector<OwnerDecision> MaintainOwners(const std::map<std::uint64_t, OwnerEntry>& owners,
                                          std::vector<OwnedEnemy>& enemies, const std::vector<PlayerEntry>& players,
                                          const std::array<bool, 4>& memberPresent, double now) {
  std::vector<OwnerDecision> out;
  // The pointers stay valid because enemies is not resized during this call.
  std::map<std::uint64_t, OwnedEnemy*> byId;
  for (OwnedEnemy& e : enemies) byId[e.id] = &e;
  // An enemy missing from the owner map counts as owned by slot 0, the host.
  auto ownerOf = [&](std::uint64_t id) -> std::uint8_t {
    auto it = owners.find(id);
    return it == owners.end() ? 0 : it->second.owner;
  };
  // A missing entry reads as changed long ago, so the settle and stay timers never hold it back.
  auto changedAt = [&](std::uint64_t id) -> double {
    auto it = owners.find(id);
    return it == owners.end() ? -1e9 : it->second.changedSeconds;
  };
  auto entryOf = [&](std::uint8_t slot) -> const PlayerEntry* {
    for (const PlayerEntry& p : players)
      if (p.slot == slot) return &p;
    return nullptr;
  };

  // Pass 1: enemies owned by guests.
  for (const auto& [id, entry] : owners) {
    if (entry.owner == 0) continue;
    // Checking owner >= 4 first keeps the memberPresent index in range.
    if (entry.owner >= 4 || !memberPresent[entry.owner]) {
      out.push_back({id, 0, "离开"});
      continue;
    }
    auto it = byId.find(id);
    if (it == byId.end()) {
      out.push_back({id, 0, "消失"});
      continue;
    }
    OwnedEnemy& e = *it->second;
    if (!e.alive) {
      out.push_back({id, 0, "死亡"});
      continue;
    }
    // Only an owner that has gone silent counts here: no change for over 2 s and no data for over
    // 2 s. In range, the cooldown is written into the enemy, so pass 2 below skips that slot. Pass
    // 2 still reads owners as given, so an enemy can receive a second decision after one from pass
    // 1.
    if (now - entry.changedSeconds > kSilentSeconds && now - e.lastDataSeconds > kSilentSeconds) {
      if (!WithinRange(e.x, e.y, e.z, players)) {
        out.push_back({id, 0, "远离"});
      } else {
        e.lostContactSlot = entry.owner;
        e.lostContactUntil = now + kLostContactCooldown;
        out.push_back({id, 0, "失联", true});
      }
    }
  }

  // Pass 2: every live enemy in range.
  for (OwnedEnemy& e : enemies) {
    if (!e.alive || !WithinRange(e.x, e.y, e.z, players)) continue;
    std::uint8_t cur = ownerOf(e.id);
    double sinceChange = now - changedAt(e.id);
    // A recent hitter that is present and active stops the nearest-player logic even when no
    // decision is made. A hitter that is absent or inactive falls through to the nearest-player
    // logic.
    if (e.lastHitter < 4 && now - e.lastHitSeconds < kHitMemorySeconds) {
      if (const PlayerEntry* hitter = entryOf(e.lastHitter); hitter && hitter->active) {
        if (e.lastHitter != cur && sinceChange >= kHitSettleSeconds) out.push_back({e.id, e.lastHitter, "命中"});
        continue;
      }
    }
    const PlayerEntry* current = entryOf(cur);
    bool currentActive = current && current->active;
    // An active owner is not moved while its copy is mid-action. For slot 0 the host's copy is
    // checked, otherwise the owner's relayed state.
    if (currentActive && (cur == 0 ? e.hostCopyBusy : e.ownerStateBusy)) continue;
    if (sinceChange < kOwnerStaySeconds) continue;
    const PlayerEntry* nearest = nullptr;
    float nearestD = 0;
    for (const PlayerEntry& p : players) {
      if (!p.active) continue;
      // While its cooldown runs, the slot that lost contact cannot be chosen.
      if (p.slot == e.lostContactSlot && now < e.lostContactUntil) continue;
      float d = DistanceTo(p, e.x, e.y, e.z);
      // On equal distances the earlier player in the list wins.
      if (!nearest || d < nearestD) nearest = &p, nearestD = d;
    }
    if (!nearest || nearest->slot == cur) continue;
    float curD = currentActive ? DistanceTo(*current, e.x, e.y, e.z) : 0;
    // An inactive or missing owner always yields to the nearest player. Otherwise the nearest must
    // be within 3000, at least 800 closer and no farther than 0.7 of the current distance. With
    // the current owner at 2000 and the nearest at 1000 it switches, since 1800 <= 2000 and 1000
    // <= 1400. With 1500 and 900 it stays, since 1700 > 1500.
    if (!currentActive ||
        (nearestD <= kNearestWithin && nearestD + kNearerBy <= curD && nearestD <= kNearerRatio * curD))
      out.push_back({e.id, nearest->slot, "最近"});
  }
  return out;
}

}  // namespace bh::sync
