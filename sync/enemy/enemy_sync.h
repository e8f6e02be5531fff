// Enemy synchronisation: enemy identity, ownership and state relay, combat
// events and damage, and health scaling.
//
// Offers: EnemySyncInit (second start-up wave).
// Needs: player presence (published positions, the world hash), co-op
// membership and messaging (coop), engine access and hooks on the game's
// enemy classes, toasts and texts (ui).
// Threads: the game thread.
//
// Not built yet: EnemySyncInit starts nothing.
#pragma once

namespace bh::sync {

void EnemySyncInit();

}  // namespace bh::sync
