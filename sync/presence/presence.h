// Player presence: each player's state on the wire twenty times a second,
// the other members shown as puppets placed 0.1 s behind their states, their
// attacks and weapons, and the name labels above them.
//
// Offers: PlayerSyncInit (first start-up wave, after the co-op menu; its
// ticker "playersync" runs after the menu's), GetPublishedPosition (where a
// remote member's puppet stood in the latest pass), the label list for the
// overlay (labels.h).
// Needs: co-op membership and messaging (coop), engine access and calls, the
// game's player fields (engine/game_paths.h), puppets (puppet.h), texts (ui).
// Threads: the game thread (ticker, message handlers, member events); only
// the label list crosses to the render thread.
#pragma once

#include <cstdint>

namespace bh::sync {

void PlayerSyncInit();

struct PublishedPosition {
  float x = 0, y = 0;
  float feetZ = 0;
  float yaw = 0;
};
// False for a slot above 3 or one whose puppet was not placed in the latest pass.
bool GetPublishedPosition(std::uint8_t slot, PublishedPosition& out);

namespace testing {
// Replaces the monotonic clock (seconds); null restores the real one.
void SetClock(double (*now)());
// One "playersync" pass with step dt.
void Tick(float dt);
struct SlotView {
  std::size_t snapshots = 0;
  bool hasPuppet = false;
  bool puppetSpawned = false;
  bool weaponKnown = false;
  const char* weaponPath = "";
};
SlotView ViewSlot(std::uint8_t slot);
}  // namespace testing

}  // namespace bh::sync
