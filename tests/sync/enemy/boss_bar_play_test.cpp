// Three stand-in games in one room travel to the shrine and walk up to its
// boss: the host's copy notices them and raises its boss bar, and every
// member's screen shows it (the guests' copies are driven, so their bar
// comes from the relayed event). Read from each game's own screenshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "support/game_player.h"
#include "support/screenshot.h"
#include "support/standin_steam.h"
#include "support/temp_folder.h"

namespace {

using fwtest::GameExe;
using fwtest::Player;
using fwtest::StandInSteam;

std::string Shot(fwtest::TempFolder& fallback, const std::wstring& name) {
  std::wstring path = fwtest::ScreenshotPath(name.c_str());
  if (path.empty()) path = fallback / (name + L".bmp");
  return bh::core::Utf8FromWide(path);
}

// Three screenshots soon after the bar went up (file-1.bmp ...): on a busy
// machine a window presents a few frames a second, and the boss soon fells
// whoever stands near it.
constexpr int kShots = 3;
std::string ShotFile(const std::string& base, int i) { return base.substr(0, base.size() - 4) + "-" + std::to_string(i) + ".bmp"; }
std::string Shots(const std::string& base) {
  std::string steps;
  for (int i = 1; i <= kShots; ++i) steps += fmt::format("{}{} shot {}", i > 1 ? "; " : "", 0.4 * i, ShotFile(base, i));
  return steps;
}

// The game's boss bar: across the top of the window, 0.2 to 0.8 of its
// width, 18 pixels high from y = 28, filled purple as far as the boss's health goes.
int BossBarPixels(const fwtest::Image& image) {
  const std::array<int, 3> fill{191, 41, 204};
  int x0 = image.width / 5, x1 = x0 + image.width / 10;  // the bar's left end: filled while the boss lives
  return fwtest::CountNear(image, fill, 40, x0, 30, x1, 44);
}

TEST(BossBarPlay, TheShrineBossesBarShowsOnEveryMembersScreen) {
  StandInSteam steam;
  const char* names[] = {"Hana", "Ada", "Mika"};
  for (int i = 0; i < 3; ++i) steam.Cmd("account {} english {}", i + 1, names[i]);
  fwtest::TempFolder folder;
  std::vector<std::string> shots;
  for (const wchar_t* who : {L"boss_bar_host", L"boss_bar_guest1", L"boss_bar_guest2"})
    shots.push_back(Shot(folder, who));

  // Everyone goes to the shrine and walks to 1000 units short of its boss
  // (it notices within 1200); the host first, the guests once they have joined.
  Player host(steam, 1,
              GameExe{"--play --seconds 45", "",
                      fmt::format("1 after font atlas uploaded; 5 key F5; 7 click 260 193; 9 key F5; 10 travel "
                                  "Brackenhold_Shrine; 22 walk 2500 0; 23 after boss bar shown; {}",
                                  Shots(shots[0])),
                      "960x540"},
              150000);
  std::uint64_t lobby = fwtest::WaitForLobby(steam, 1, 40000);
  ASSERT_NE(lobby, 0u) << host.Output();
  std::vector<std::unique_ptr<Player>> guests;
  for (int i = 0; i < 2; ++i)
    guests.push_back(std::make_unique<Player>(
        steam, i + 2,
        GameExe{fmt::format("--play +connect_lobby {} --seconds 45", lobby), "",
                fmt::format("1 after font atlas uploaded; 4 travel Brackenhold_Shrine; 8 walk 2400 {}; 9 after boss "
                            "bar shown; {}",
                            i == 0 ? 150 : -150, Shots(shots[i + 1])),
                "640x360"},
        120000));
  for (auto& g : guests) ASSERT_NE(g->Output().find("welcomed as slot"), std::string::npos) << g->Output();
  const std::string& hostOut = host.Output();
  EXPECT_NE(hostOut.find("boss bar shown (owner P"), std::string::npos) << hostOut;

  const char* who[] = {"host", "guest 1", "guest 2"};
  for (int i = 0; i < 3; ++i) {
    int pixels = 0;
    for (int k = 1; k <= kShots; ++k) {
      fwtest::Image image;
      if (fwtest::ReadScreenshot(bh::core::WideFromUtf8(ShotFile(shots[i], k)), image))
        pixels = std::max(pixels, BossBarPixels(image));
    }
    std::printf("%s: %d boss bar pixels\n", who[i], pixels);
    EXPECT_GT(pixels, 200) << who[i] << " shows no boss bar\n" << (i == 0 ? hostOut : guests[i - 1]->Output());
  }
}

}  // namespace
