// What one member may send the host, per message type: token buckets that
// keep a flooding member from costing the others (relays, answers, toasts,
// log lines). Limits exist only where the honest rate is known; the enemy
// and combat messages add theirs when they come.
//
// Offers: RateLimit and the table (LimitFor), RateLimiter (per slot and type).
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
std::optional<RateLimit> LimitFor(std::uint8_t type);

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

 private:
  struct Bucket {
    float tokens = -1;  // -1: never used (starts full)
    double last = 0;
  };
  std::array<std::array<Bucket, 256>, kMaxSlots> buckets_{};
  std::array<std::uint64_t, kMaxSlots> dropped_{};
};

}  // namespace bh::coop
