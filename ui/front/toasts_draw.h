// Drawing the toast stack into a draw list over everything (render thread:
// taken before the overlay frame, drawn after the menu's frame or alone).
#pragma once

struct ImDrawList;

namespace bh::ui {
// Takes this frame's toasts (the expired ones dropped); true when there is
// one to draw.
bool TakeToasts();
// Draws the toasts last taken into draw, in the font of the last ImGui frame.
void DrawToasts(ImDrawList* draw);
}  // namespace bh::ui
