// Shared by the tests that run the co-op modules inside a stand-in game:
// one monotonic test clock (seconds) for the pump, the millisecond clock and
// the modules, and a room of up to four members for the co-op seam.
#pragma once

#include <array>
#include <cstdint>

#include "coop/coop.h"
#include "core/clock.h"
#include "core/startup/pump.h"

namespace fwtest {

inline constexpr std::uint64_t kRoomHost = 0x1100000000000001ull;  // slot s is kRoomHost + s

// The test's clock; tests move it, frames and skipped time alike.
inline double g_gameNow = 100;
inline double GameNow() { return g_gameNow; }

// The pump's counter and the millisecond clock follow the test's clock (no real sleeps).
inline void UseGameClock() {
  bh::core::testing::SetPumpCounter({[] { return static_cast<std::uint64_t>(g_gameNow * 1e6); },
                                     [] { return std::uint64_t{1000000}; }});
  bh::core::testing::SetClock({[] { return static_cast<std::uint64_t>(g_gameNow * 1000); }, [](std::uint32_t) {}});
}

// Members Hana, Ada, Kit, Rue in slots 0 up to used - 1; localSlot is this player.
inline std::array<bh::coop::Member, 4> Room(std::uint8_t localSlot, int used) {
  std::array<bh::coop::Member, 4> room{};
  const char* names[] = {"Hana", "Ada", "Kit", "Rue"};
  for (std::uint8_t s = 0; s < used; ++s)
    room[s] = bh::coop::Member{true, s, kRoomHost + s, names[s], s == localSlot};
  return room;
}

}  // namespace fwtest
