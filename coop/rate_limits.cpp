/*
 * Keeps one token bucket per slot and message type, plus a flood record per slot. Allow refills a
 * bucket from the time since its last use, spends one token or counts a drop, and each drop also
 * lands in the slot's open flood interval. Roll must be called every pass: it closes finished
 * intervals and counts how many flooded ones came in a row, which KeepsFlooding, FloodDropped and
 * FloodSeconds then read. Reset clears every record of one slot.
 */
#include "coop/rate_limits.h"

#include <algorithm>

namespace bh::coop {

std::optional<RateLimit> LimitFor(std::uint8_t type) {
  switch (static_cast<MessageType>(type)) {
    case MessageType::Hello: return RateLimit{1, 2};
    case MessageType::Rename: return RateLimit{1, 3};
    case MessageType::PlayerState: return RateLimit{30, 10};
    case MessageType::PlayerAction: return RateLimit{10, 10};
    case MessageType::PlayerWeapon: return RateLimit{2, 4};
    case MessageType::EnemyStates: return RateLimit{300, 60};
    case MessageType::EnemyEvent: return RateLimit{100, 100};
    case MessageType::DamageRequest: return RateLimit{60, 60};
    case MessageType::DamageResult: return RateLimit{120, 120};
    case MessageType::EnemyOwner: return RateLimit{1, 2};
    case MessageType::HpScale: return RateLimit{1, 2};
    default: return std::nullopt;
  }
}

bool RateLimiter::Allow(std::uint8_t slot, std::uint8_t type, double nowSeconds) {
  std::optional<RateLimit> limit = LimitFor(type);
  // Types without a limit and slots past kMaxSlots always pass and are never counted.
  if (!limit || slot >= kMaxSlots) return true;
  Bucket& b = buckets_[slot][type];
  // A bucket never used starts at its burst: the first PlayerState from a slot finds 10 tokens.
  if (b.tokens < 0) {
    b.tokens = limit->burst;
  } else {
    // Refill is elapsed time times the rate, capped at burst: 0 tokens and 0.1 s later at 30/s
    // gives 3. Clamping elapsed at zero keeps a clock that steps back from draining the bucket.
    double elapsed = std::max(0.0, nowSeconds - b.last);
    b.tokens = static_cast<float>(std::min<double>(limit->burst, b.tokens + elapsed * limit->perSecond));
  }
  b.last = nowSeconds;
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return true;
  }
  ++dropped_[slot];
  Flood& f = flood_[slot];
  // The first drop opens an interval at its own time; Roll closes it later.
  if (f.intervalStart < 0) f.intervalStart = nowSeconds;
  ++f.droppedNow;
  return false;
}

std::uint64_t RateLimiter::Dropped(std::uint8_t slot) const { return slot < kMaxSlots ? dropped_[slot] : 0; }

void RateLimiter::Reset(std::uint8_t slot) {
  if (slot >= kMaxSlots) return;
  buckets_[slot] = {};
  dropped_[slot] = 0;
  flood_[slot] = {};
}

void RateLimiter::Roll(double nowSeconds) {
  for (Flood& f : flood_) {
    // An interval still open, or none open, is left alone.
    if (f.intervalStart < 0 || nowSeconds - f.intervalStart < kFloodIntervalSeconds) continue;
    if (nowSeconds - f.intervalStart >= 2 * kFloodIntervalSeconds) {
      // A pass came late (a stall): the run cannot be judged, so it ends; the
      // next drop opens a new interval.
      f = Flood{};
      continue;
    }
    // Strictly more than kFloodDropsPerInterval counts: exactly 50 drops in an interval breaks the
    // run.
    if (f.droppedNow > kFloodDropsPerInterval) {
      if (f.floodedIntervals == 0) {
        f.floodStart = f.intervalStart;
        f.floodDropped = 0;
      }
      ++f.floodedIntervals;
      f.floodDropped += f.droppedNow;
    } else {
      f.floodedIntervals = 0;
      f.floodDropped = 0;
    }
    f.droppedNow = 0;
    // The next interval starts where this one ended, not at nowSeconds: opened at 10.0 and closed
    // by a Roll at 11.2, the next runs from 11.0.
    f.intervalStart += kFloodIntervalSeconds;
  }
}

bool RateLimiter::KeepsFlooding(std::uint8_t slot) const {
  return slot < kMaxSlots && flood_[slot].floodedIntervals >= kFloodIntervals;
}

std::uint64_t RateLimiter::FloodDropped(std::uint8_t slot) const {
  return slot < kMaxSlots ? flood_[slot].floodDropped : 0;
}

double RateLimiter::FloodSeconds(std::uint8_t slot) const {
  // Each flooded interval counts as kFloodIntervalSeconds: five in a row give 5.0.
  return slot < kMaxSlots ? flood_[slot].floodedIntervals * kFloodIntervalSeconds : 0;
}

}  // namespace bh::coop
