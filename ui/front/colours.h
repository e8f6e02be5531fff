// The palette as Dear ImGui colours (render thread).
#pragma once

#include "imgui.h"
#include "ui/palette.h"

namespace bh::ui {

inline ImVec4 ToImVec4(palette::Rgb colour, float alpha = 1.0f) {
  return ImVec4(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, alpha);
}

}  // namespace bh::ui
