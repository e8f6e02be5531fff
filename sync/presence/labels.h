// Name labels: where a remote member's name is drawn above its puppet, how
// opaque and in which colour, and the latest list handed from the game
// thread to the render thread.
//
// Offers: NameLabel, LabelAlpha, LabelColour, LabelText, PublishNameLabels
// (game thread), CopyNameLabels (render thread).
// Needs: nothing but the standard library.
// Threads: the list is swapped and copied under its own mutex; the rules are
// pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bh::sync {

struct NameLabel {
  float x = 0, y = 0;  // screen pixels: the point the label sits centred above
  float alpha = 1;     // 0..1
  std::string text;    // UTF-8
  std::uint32_t colour = 0xFFFFFFFF;  // alpha in the top byte, then blue, green, red
};

inline constexpr float kLabelHeightAboveFeet = 200;
inline constexpr float kLabelFullUntil = 2500;
inline constexpr float kLabelFadeOver = 1500;
inline constexpr float kLabelMaxDistance = 4000;
inline constexpr std::uint32_t kHostLabelColour = 0xFF78D7FF;   // red 255, green 215, blue 120
inline constexpr std::uint32_t kGuestLabelColour = 0xFFFFFFFF;  // white

// 1 up to 2500 units from the camera, fading to 0 at 4000; none beyond 4000.
std::optional<float> LabelAlpha(float distance);
// Host gold, guests white.
std::uint32_t LabelColour(std::uint8_t slot);
// The member's name, or the default name followed by slot + 1 when it is empty.
std::string LabelText(std::string_view name, std::string_view defaultName, std::uint8_t slot);

void PublishNameLabels(std::vector<NameLabel> labels);
// Copies the latest list into out (reusing its storage).
void CopyNameLabels(std::vector<NameLabel>& out);

}  // namespace bh::sync
