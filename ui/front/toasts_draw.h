// Drawing the toast stack into ImGui's foreground draw list (render thread:
// taken before the overlay frame, drawn inside it, before the menu).
#pragma once

namespace bh::ui {
// Takes this frame's toasts (the expired ones dropped); true when there is
// one to draw.
bool TakeToasts();
// Draws the toasts last taken.
void DrawToasts();
}  // namespace bh::ui
