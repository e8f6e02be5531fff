// Screenshots as the stand-in game window saves them (24-bit bottom-up BMP),
// read back for checks by pixel.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace fwtest {

// Where a screenshot called name goes (FW_SCREENSHOT_DIR\name.bmp, the
// folder created); empty when no folder is asked for.
std::wstring ScreenshotPath(const wchar_t* name);


struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bytes;  // the whole file
  std::array<int, 3> At(int x, int y) const;  // red, green, blue; (0, 0) is the top left
};

// False when the file is missing or not a BMP of that kind.
bool ReadScreenshot(const std::wstring& path, Image& image);

inline bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

// Pixels within tolerance of colour in the rectangle [x0, x1) x [y0, y1).
int CountNear(const Image& image, const std::array<int, 3>& colour, int tolerance, int x0, int y0, int x1, int y1);

}  // namespace fwtest
