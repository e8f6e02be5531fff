// The network page in a stand-in game: the host (game.exe with Fenwarden.dll)
// plays with Ada (another game.exe) and Bo (game.exe without the game, which
// is cheap but has the same build id as the others); the broker adds
// 150 ms to Ada's link and 40 ms to Bo's. The host's members table and its
// Network page colour the pings by range (yellow 80-179 ms, green below 80),
// and its log line, after 30 s in the session, carries the figures.
#include <gtest/gtest.h>

#include <regex>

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

std::string Shot(fwtest::TempFolder& fallback, const wchar_t* name) {
  std::wstring path = fwtest::ScreenshotPath(name);
  if (path.empty()) path = fallback / (std::wstring(name) + L".bmp");
  return bh::core::Utf8FromWide(path);
}

const std::array<int, 3> kYellow{245, 196, 97}, kGreen{140, 219, 158};

}  // namespace

TEST(NetworkPagePlay, TheHostSeesAbout150And40MsOnItsPagesAndInItsLog) {
  StandInSteam steam;
  steam.Cmd("account 1 english Hana");
  steam.Cmd("account 2 english Ada");
  steam.Cmd("account 3 english Bo");
  steam.Cmd("impair 2 1 latency=150");
  steam.Cmd("impair 1 3 latency=40");
  fwtest::TempFolder folder;
  const std::string coopShot = Shot(folder, L"network_host_members");
  const std::string netShot = Shot(folder, L"network_host_page");

  // The host hosts from its menu, later opens it again on the Co-op page,
  // then the Network page.
  Player host(steam, 1,
              GameExe{"--play --bot 11 --seconds 52", "",
                      fmt::format("5 key F5; 7 click 260 193; 9 key F5; 24 key F5; 26 shot {}; 26.5 click 460 84; "
                                  "28.5 shot {}; 29 key F5",
                                  coopShot, netShot),
                      "960x540"},
              150000);
  std::uint64_t lobby = fwtest::WaitForLobby(steam, 1, 40000);
  ASSERT_NE(lobby, 0u) << host.Output();
  Player ada(steam, 2, GameExe{fmt::format("--play --bot 12 +connect_lobby {} --seconds 46", lobby)}, 150000);
  ASSERT_TRUE(fwtest::WaitForMembers(steam, lobby, 2, 40000));
  Player bo(steam, 3, GameExe{fmt::format("+connect_lobby {} --seconds 40", lobby)}, 150000);

  const std::string& out = host.Output();
  std::size_t logStart = out.find("--- Fenwarden.log ---");
  ASSERT_NE(logStart, std::string::npos) << out;
  const std::string log = out.substr(logStart);
  std::smatch line;
  ASSERT_TRUE(std::regex_search(log, line, std::regex(R"(\[INF\] \[net\] network:[^\r\n]*)"))) << log;
  const std::string text = line[0];
  EXPECT_NE(bo.Output().find("welcomed as slot 2"), std::string::npos) << bo.Output();
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(P2 "Ada" ping 15\d ms quality 100%/100% sent \d+ B/s \(player \d+, enemies [1-9]\d*,)")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(P2 "Ada"[^;]* last state 0\.\d s ago;)"))) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(P3 "Bo" ping (39|40|41) ms quality 100%/100%)"))) << text;
  EXPECT_NE(text.find("tickers (ms per frame): bh.hooks.maintain "), std::string::npos) << text;
  EXPECT_NE(text.find(" enemysync "), std::string::npos) << text;

  // The members table (Co-op page) and the Network page: one ping in
  // yellow, one in green, in the ping columns of the rows below the host's.
  for (const std::string& shot : {coopShot, netShot}) {
    SCOPED_TRACE(shot);
    fwtest::Image image;
    ASSERT_TRUE(fwtest::ReadScreenshot(bh::core::WideFromUtf8(shot), image));
    EXPECT_GT(fwtest::CountNear(image, kYellow, 6, 180, 60, 780, 510), 15);
    EXPECT_GT(fwtest::CountNear(image, kGreen, 6, 180, 60, 780, 510), 15);
  }
}
