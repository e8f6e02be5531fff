// Co-op gameplay rules: no pause while in co-op, and summoning a guest to
// the host.
//
// Offers: RulesInit and SummonInit (second start-up wave: the rules first,
// summon last).
// Needs: enemy synchronisation (the actor query, the presence records),
// player presence (published positions), co-op membership (coop), engine
// access and hooks, toasts and texts (ui).
// Threads: the game thread.
//
// Not built yet: both start nothing.
#pragma once

namespace bh::sync {

void RulesInit();
void SummonInit();

}  // namespace bh::sync
