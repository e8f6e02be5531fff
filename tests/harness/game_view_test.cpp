// game.exe's window with the game on: a 3D view from the player's camera.
// The player runs at the nearest enemy, fights it, and a screenshot of the
// fight shows the player, the enemy and the enemy's health bar.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "support/game_run.h"  // RunProcess, BinFolder
#include "support/screenshot.h"
#include "support/temp_folder.h"

namespace {

using Rgb = std::array<int, 3>;

// The window's colours (harness/game/scene_palette.h), 0..255.
constexpr Rgb kPlayerBody{41, 110, 240};
constexpr Rgb kEnemyBodies[] = {{61, 161, 69}, {240, 191, 41}, {255, 102, 20}, {171, 69, 230}};  // idle, chasing, attacking, staggered
constexpr Rgb kEnemyHealth{235, 36, 36};

// The colour under some light: a multiple of it between the shadow's and full light.
bool ShadeOf(const Rgb& pixel, const Rgb& colour) {
  double dot = 0, norm = 0;
  for (int i = 0; i < 3; ++i) dot += pixel[i] * colour[i], norm += colour[i] * colour[i];
  double k = dot / norm;
  if (k < 0.45 || k > 1.08) return false;
  for (int i = 0; i < 3; ++i)
    if (std::abs(pixel[i] - k * colour[i]) > 14) return false;
  return true;
}

template <typename Match>
int Count(const fwtest::Image& image, Match match) {
  int n = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) n += match(image.At(x, y)) ? 1 : 0;
  return n;
}

}  // namespace

TEST(GameView, AScreenshotOfAFightShowsThePlayerAnEnemyAndItsHealth) {
  // Where the level's enemies stand (the same seed lays out the same level).
  auto level = fwtest::RunProcess(L"\"" + fwtest::BinFolder() + L"\\game.exe\" --no-dll --no-log --play --print-level "
                                      L"--seconds 0.2",
                                  L"", 60000);
  ASSERT_EQ(level.exitCode, 0) << level.output;
  const float startX = 120, startY = -40;  // the first level's arrival point
  float enemyX = 0, enemyY = 0, best = 1e9f;
  std::istringstream lines(level.output);
  for (std::string line; std::getline(lines, line);) {
    float x, y;
    std::size_t at = line.find(" at ");
    if (line.rfind("game: enemy ", 0) != 0 || at == std::string::npos || line.find("Trap") != std::string::npos ||
        std::sscanf(line.c_str() + at, " at %f %f", &x, &y) != 2)
      continue;
    float d = std::hypot(x - startX, y - startY);
    if (d < best) best = d, enemyX = x, enemyY = y;
  }
  ASSERT_LT(best, 1e9f) << level.output;

  // Run to 600 short of it (it notices within 1200 and comes), face it, swing
  // twice, then turn 35 degrees so that the player no longer hides it from
  // the camera behind.
  float stopX = enemyX - (enemyX - startX) / best * 600, stopY = enemyY - (enemyY - startY) / best * 600;
  float arrive = 0.3f + (best - 600) / 800 + 0.4f;
  fwtest::TempFolder shots;
  std::wstring shot = fwtest::ScreenshotPath(L"game_view_fight");
  if (shot.empty()) shot = shots / L"game_view_fight.bmp";
  DeleteFileW(shot.c_str());
  const float toEnemy = std::atan2(enemyY - stopY, enemyX - stopX) + 35 * 3.14159265f / 180;
  char script[512];
  std::snprintf(script, sizeof script,
                "0.3 run %.0f %.0f; %.1f face %.0f %.0f; %.1f attack; %.1f attack; %.1f face %.0f %.0f; %.1f shot %s",
                stopX, stopY, arrive, enemyX, enemyY, arrive + 0.6f, arrive + 1.4f, arrive + 2.0f,
                stopX + 1000 * std::cos(toEnemy), stopY + 1000 * std::sin(toEnemy), arrive + 3.4f,
                std::string(shot.begin(), shot.end()).c_str());
  std::string text(script);
  auto run = fwtest::RunProcess(L"\"" + fwtest::BinFolder() + L"\\game.exe\" --no-dll --no-log --play --seconds " +
                                    std::to_wstring(arrive + 4.8f),
                                L"FWGAME_WINDOW=800x450\nFWGAME_SCRIPT=" + std::wstring(text.begin(), text.end()),
                                120000);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("game: renderer drew "), std::string::npos) << run.output;

  fwtest::Image image;
  ASSERT_TRUE(fwtest::ReadScreenshot(shot, image)) << run.output;
  ASSERT_EQ(image.width, 800);
  int player = Count(image, [](const Rgb& p) { return ShadeOf(p, kPlayerBody); });
  int enemy = Count(image, [](const Rgb& p) {
    for (const Rgb& body : kEnemyBodies)
      if (ShadeOf(p, body)) return true;
    return false;
  });
  int health = Count(image, [](const Rgb& p) { return fwtest::Near(p, kEnemyHealth, 12); });
  EXPECT_GT(player, 800) << run.output;
  EXPECT_GT(enemy, 150) << run.output;
  EXPECT_GT(health, 40) << run.output;
}
