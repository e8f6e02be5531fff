// The remote members' name labels, drawn over the game every overlay frame
// from the list player presence publishes.
//
// Threads: the render thread; taken before the overlay frame, drawn inside it.
#pragma once

struct ImDrawList;

namespace bh::ui {

// Takes this frame's labels; true when there is one to draw.
bool TakeNameLabels();
// Draws the labels last taken into draw, in the font of the last ImGui frame.
void DrawNameLabels(ImDrawList* draw);

}  // namespace bh::ui
