// The remote members' name labels, drawn over the game every overlay frame
// from the list player presence publishes.
//
// Threads: the render thread, inside an ImGui frame.
#pragma once

namespace bh::ui {

void DrawNameLabels();

}  // namespace bh::ui
