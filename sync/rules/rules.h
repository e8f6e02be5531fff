// Co-op gameplay rules: while in co-op the game neither pauses nor freezes
// enemies (one player's menu must not stop the others' world), and a guest
// can teleport next to the host from the menu's "Teleport" page.
//
// Offers: RulesInit and SummonInit (second start-up wave: the rules first,
// summon last; their tickers "rules" and "summon"), the state the Teleport
// page draws from (SummonPageMode, SummonBusy) and its button
// (PostSummonRequest), the page's draw function slot (SetSummonPageDraw,
// filled by the front end), and SummonTarget, the placement beside the host.
// Needs: enemy synchronisation (the actor query, the host's presence
// record), player presence (the host's published position), co-op
// membership (coop), engine access and calls, the hook registry, toasts,
// texts and the page registry (ui).
// Threads: the game thread, except SummonPageMode, SummonBusy,
// PostSummonRequest and SetSummonPageDraw (any thread).
#pragma once

#include <cstdint>

#include "engine/layout.h"
#include "sync/presence/presence.h"

namespace bh::sync {

void RulesInit();
void SummonInit();

// ---------------------------------------------------------------- the Teleport page

enum class SummonMode : std::int32_t { Solo = 0, Host = 1, Guest = 2 };
SummonMode SummonPageMode();
bool SummonBusy();
// The button: asks the game thread for a teleport to the host.
void PostSummonRequest();
// The page's draw function (render thread); SummonInit registers the page
// with whatever is set by then, and later calls are followed too.
void SetSummonPageDraw(void (*draw)());

// Where a guest lands beside the host: 150 units to the right of the host
// standing at feet position host, facing its yaw; the character's location
// is its capsule's centre, halfHeight above the feet (90 when halfHeight is
// not above 1), plus 10 to clear the ground.
struct SummonPlacement {
  engine::Vector location;
  engine::Rotator rotation;
};
SummonPlacement SummonTarget(const PublishedPosition& host, float halfHeight);

namespace testing {
// Replaces the module's monotonic clock (seconds) for both rules and
// summon; null restores the real one.
void SetRulesClock(double (*now)());
// One pass of each ticker with step dt.
void RulesTick(float dt);
void SummonTick(float dt);
// The summon request, run at once (game thread).
void RequestSummon();

struct RulesView {
  bool active = false;
  std::int32_t pausesCancelled = 0;
  std::int32_t enemiesUnfrozen = 0;
  std::int32_t freezeCallsSkipped = 0;
  std::size_t queryStackDepth = 0;
};
RulesView ViewRules();
}  // namespace testing

}  // namespace bh::sync
