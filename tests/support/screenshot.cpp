/*
 * Loads a 24-bit BMP screenshot into an Image after checking its header and size, then reads
 * pixels from it by top-left coordinates. At and CountNear index the stored bytes directly, so
 * they rely on the size check ReadScreenshot makes before it accepts a file.
 */
#include "support/screenshot.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "support/process.h"
#include "support/temp_folder.h"

namespace fwtest {
namespace {
constexpr std::size_t kHeaderBytes = 54;
// BMP rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to 16.
int Stride(int width) { return (width * 3 + 3) & ~3; }
}  // namespace

std::array<int, 3> Image::At(int x, int y) const {
  // Rows are stored bottom-up, so y is flipped: with height 540, y = 0 reads the last stored row.
  const std::uint8_t* p = bytes.data() + kHeaderBytes + static_cast<std::size_t>(height - 1 - y) * Stride(width) + x * 3;
  // Pixels are stored blue, green, red; this reverses them to red, green, blue.
  return {p[2], p[1], p[0]};
}

bool ReadScreenshot(const std::wstring& path, Image& image) {
  std::string bytes;
  if (!ReadFile(path, bytes) || bytes.size() < kHeaderBytes || bytes[0] != 'B' || bytes[1] != 'M') return false;
  auto i32 = [&](std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
  };
  std::uint16_t bits;
  std::memcpy(&bits, bytes.data() + 28, sizeof bits);
  image.width = i32(18);
  image.height = i32(22);
  // Zero or negative heights are rejected, so only bottom-up images pass.
  if (bits != 24 || image.width <= 0 || image.height <= 0 || image.width > 16384 || image.height > 16384) return false;
  // Every padded row must lie inside the file before At may read it.
  if (bytes.size() < kHeaderBytes + static_cast<std::size_t>(Stride(image.width)) * image.height) return false;
  image.bytes.assign(bytes.begin(), bytes.end());
  return true;
}

int CountNear(const Image& image, const std::array<int, 3>& colour, int tolerance, int x0, int y0, int x1, int y1) {
  int n = 0;
  // The rectangle is clamped to the image, so out-of-range bounds count nothing.
  for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(image.width, x1); ++x) n += Near(image.At(x, y), colour, tolerance);
  return n;
}

std::wstring ScreenshotPath(const wchar_t* name) {
  std::wstring folder = FolderFromEnvironment(L"FW_SCREENSHOT_DIR");
  if (folder.empty()) return {};
  // A failure here, such as the folder already existing, is ignored.
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder + L"\\" + name + L".bmp";
}

}  // namespace fwtest
