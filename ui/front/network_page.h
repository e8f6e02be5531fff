// The "Network" page: draws the figures the network module publishes
// (ui/net_figures.h) and hands that module what it reads of the room, the
// enemies and the session.
//
// Offers: InitNetworkPage (called by the co-op menu's start-up; also by
// player processes without a window, for the log line), DrawNetworkPage.
// Needs: co-op membership, enemy synchronisation's read-only queries, the
// session's transport, the page registry, tr.
// Threads: InitNetworkPage on the game thread; the page on the render thread.
#pragma once

namespace bh::ui {

void InitNetworkPage();
void DrawNetworkPage();

}  // namespace bh::ui
