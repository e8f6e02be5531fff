// What one member may send the host, per message type: token buckets that
// keep a flooding member from costing the others (relays, answers, toasts,
// log lines). Limits exist only where the honest rate is known.
//
// A member that keeps flooding (more than kFloodDropsPerInterval messages
// dropped in each of kFloodIntervals consecutive intervals of
// kFloodIntervalSeconds) is one the host refuses; honest members never come
// near it, since their rates sit well under every limit.
//
// Offers: RateLimit and the table (LimitFor), RateLimiter (per slot and type,
// with the flooding verdict).
// Needs: nothing.
// Threads: plain data; a RateLimiter belongs to the game thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "coop/wire.h"

namespace bh::coop {

struct RateLimit {
  float perSecond;  // sustained rate
  float burst;      // messages allowed at once
};

// The limit for a message type from one member, or none (not limited).
//   Hello from an admitted member   1/s, burst 2   (each earns a Welcome)
//   Rename                          1/s, burst 3   (names change rarely)
//   PlayerState                    30/s, burst 10  (sent at 20 Hz)
//   PlayerAction                   10/s, burst 10  (attack starts)
//   PlayerWeapon                    2/s, burst 4   (weapon changes)
//   EnemyStates                   300/s, burst 60  (ten broadcasts a second of up
//                                                   to 30 records each: 500 enemies
//                                                   in range are 170 a second)
//   EnemyEvent                    100/s, burst 100 (attack starts, staggers, deaths
//                                                   of every enemy a member owns)
//   DamageRequest                  60/s, burst 60  (hits; one swing can hit many)
//   DamageResult                  120/s, burst 120 (an owner's answer to each hit
//                                                   the host forwards: the other
//                                                   members' hits and the host's)
//   EnemyOwner, HpScale             1/s, burst 2   (the host's alone: ignored from
//                                                   a guest, limited so a flood
//                                                   of them counts)
std::optional<RateLimit> LimitFor(std::uint8_t type);

inline constexpr double kFloodIntervalSeconds = 1.0;
inline constexpr std::uint64_t kFloodDropsPerInterval = 50;
inline constexpr int kFloodIntervals = 5;

// Buckets per slot and message type, refilled from the caller's clock.
class RateLimiter {
 public:
  // Whether a message of type from slot may pass now (seconds on the
  // caller's clock); a refused one is counted.
  bool Allow(std::uint8_t slot, std::uint8_t type, double nowSeconds);
  // Messages refused from a slot since the last Reset of that slot.
  std::uint64_t Dropped(std::uint8_t slot) const;
  // A slot's buckets full again and its count cleared (a new member there).
  void Reset(std::uint8_t slot);

  // Closes the intervals that ended by nowSeconds (call it every pass).
  void Roll(double nowSeconds);
  // Whether the slot has dropped more than kFloodDropsPerInterval in each of
  // the last kFloodIntervals intervals.
  bool KeepsFlooding(std::uint8_t slot) const;
  // What it dropped over those intervals, and how long they lasted.
  std::uint64_t FloodDropped(std::uint8_t slot) const;
  double FloodSeconds(std::uint8_t slot) const;

 private:
  struct Flood {
    double intervalStart = -1;       // -1: no interval open
    std::uint64_t droppedNow = 0;    // in the open interval
    int floodedIntervals = 0;        // consecutive, ending with the last closed one
    std::uint64_t floodDropped = 0;  // dropped over those
    double floodStart = 0;
  };
  struct Bucket {
    float tokens = -1;  // -1: never used (starts full)
    double last = 0;
  };
  std::array<std::array<Bucket, 256>, kMaxSlots> buckets_{};
  std::array<std::uint64_t, kMaxSlots> dropped_{};
  std::array<Flood, kMaxSlots> flood_{};
};

}  // namespace bh::coop
