// The overlay's colours, in one place: the accent (menu highlights, the
// player's own row, info toasts) and the toast kinds' bars.
//
// Offers: Rgb and the named colours.
// Needs: nothing.
// Threads: plain data.
#pragma once

#include <cstdint>

namespace bh::ui::palette {

struct Rgb {
  std::uint8_t r, g, b;
};

inline constexpr Rgb kAccent{242, 167, 195};
inline constexpr Rgb kSuccess{126, 214, 150};
inline constexpr Rgb kWarning{244, 196, 98};
inline constexpr Rgb kError{236, 104, 112};

}  // namespace bh::ui::palette
