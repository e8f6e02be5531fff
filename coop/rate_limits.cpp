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
    default: return std::nullopt;
  }
}

bool RateLimiter::Allow(std::uint8_t slot, std::uint8_t type, double nowSeconds) {
  std::optional<RateLimit> limit = LimitFor(type);
  if (!limit || slot >= kMaxSlots) return true;
  Bucket& b = buckets_[slot][type];
  if (b.tokens < 0) {
    b.tokens = limit->burst;
  } else {
    double elapsed = std::max(0.0, nowSeconds - b.last);
    b.tokens = static_cast<float>(std::min<double>(limit->burst, b.tokens + elapsed * limit->perSecond));
  }
  b.last = nowSeconds;
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return true;
  }
  ++dropped_[slot];
  return false;
}

std::uint64_t RateLimiter::Dropped(std::uint8_t slot) const { return slot < kMaxSlots ? dropped_[slot] : 0; }

void RateLimiter::Reset(std::uint8_t slot) {
  if (slot >= kMaxSlots) return;
  buckets_[slot] = {};
  dropped_[slot] = 0;
}

}  // namespace bh::coop
