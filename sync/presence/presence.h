// Player presence: each player's state on the wire, remote players as
// puppets, their attacks, and the name labels.
//
// Offers: PlayerSyncInit (first start-up wave, after the co-op menu).
// Needs: co-op membership and messaging (coop), engine access, the game's
// player classes (engine/game_paths.h), toasts and texts (ui).
// Threads: the game thread.
//
// Not built yet: PlayerSyncInit starts nothing.
#pragma once

namespace bh::sync {

void PlayerSyncInit();

}  // namespace bh::sync
