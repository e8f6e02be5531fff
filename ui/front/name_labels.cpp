/*
 * Copies the published name labels into a buffer each frame and draws each one as text centred
 * above its point, with a one-pixel black outline that fades with it. TakeNameLabels must run
 * before DrawNameLabels, which only reads what the last take filled.
 */
#include "ui/front/name_labels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "imgui.h"
#include "sync/presence/labels.h"

namespace bh::ui {

namespace {
// Render thread only. Reused every frame: nothing is allocated while the
// list stays the same size.
std::vector<sync::NameLabel>* labels = new std::vector<sync::NameLabel>();
}  // namespace

bool TakeNameLabels() {
  sync::CopyNameLabels(*labels);
  return !labels->empty();
}

void DrawNameLabels(ImDrawList* draw) {
  if (labels->empty()) return;

  ImFont* font = ImGui::GetFont();
  const float fontSize = ImGui::GetFontSize();
  for (const sync::NameLabel& label : *labels) {
    // Written as !(alpha > 0.01) so that a NaN alpha is skipped too.
    if (!(label.alpha > 0.01f) || label.text.empty()) continue;
    const char* text = label.text.c_str();
    ImVec2 size = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, text);
    // The text is centred on x, its bottom edge sits on y, and both are floored to whole pixels.
    // For x 100.6 and a width of 41, x starts at 80.
    ImVec2 at(std::floor(label.x - size.x / 2), std::floor(label.y - size.y));
    float a = std::clamp(label.alpha, 0.0f, 1.0f);
    ImU32 shadow = IM_COL32(0, 0, 0, static_cast<int>(a * 255));
    const ImVec2 offsets[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const ImVec2& o : offsets) draw->AddText(font, fontSize, ImVec2(at.x + o.x, at.y + o.y), shadow, text);
    std::uint32_t colourAlpha = label.colour >> 24;
    // The label colour's own alpha is scaled by the fade. Colour alpha 128 with a = 0.5 gives
    // lround(0.5·255·128/255) = 64.
    ImU32 colour = (label.colour & 0x00FFFFFFu) |
                   (static_cast<ImU32>(std::lround(a * 255.0f * static_cast<float>(colourAlpha) / 255.0f)) << 24);
    draw->AddText(font, fontSize, at, colour, text);
  }
}

}  // namespace bh::ui
