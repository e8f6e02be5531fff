// Two stand-in games in one room: the host walks away from where both
// started; the guest opens its menu, picks the Teleport page and clicks the
// button (twice, as an impatient player would), lands beside the host, and
// walks again once the level around it has settled. Both games record their
// true state (game.exe --record); the records show where the guest stood
// relative to the host.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "core/text.h"
#include "support/game_player.h"
#include "support/records.h"
#include "support/screenshot.h"
#include "support/standin_steam.h"
#include "support/temp_folder.h"

namespace {

using fwtest::GameExe;
using fwtest::Player;
using fwtest::StandInSteam;

constexpr double kPi = 3.14159265358979323846;

std::string Shot(fwtest::TempFolder& fallback, const wchar_t* name) {
  std::wstring path = fwtest::ScreenshotPath(name);
  if (path.empty()) path = fallback / (std::wstring(name) + L".bmp");
  return bh::core::Utf8FromWide(path);
}

const fwtest::records::Record* Nearest(const fwtest::records::Player& p, double ms) {
  const fwtest::records::Record* best = nullptr;
  for (const auto& r : p.records)
    if (r.hasPlayer && (!best || std::abs(r.ms - ms) < std::abs(best->ms - ms))) best = &r;
  return best;
}

TEST(TeleportPlay, AGuestTeleportsBesideTheHostFromTheMenuAndWalksOnOnceTheLevelIsReady) {
  StandInSteam steam;
  steam.Cmd("account 1 english Hana");
  steam.Cmd("account 2 english Ada");
  fwtest::TempFolder folder;
  const std::string hostRecord = bh::core::Utf8FromWide(folder / L"host.jsonl");
  const std::string guestRecord = bh::core::Utf8FromWide(folder / L"guest.jsonl");
  const std::string pageShot = Shot(folder, L"teleport_page_guest");
  const std::string besideShot = Shot(folder, L"teleport_guest_beside_host");

  // The host hosts from its menu, then walks about 1100 units away, clear of the enemies.
  Player host(steam, 1,
              GameExe{fmt::format("--play --record \"{}\" --seconds 50", hostRecord), "",
                      "1 after font atlas uploaded; 5 key F5; 7 click 260 193; 9 key F5; 10 walk 700 900", "960x540"},
              150000);
  std::uint64_t lobby = fwtest::WaitForLobby(steam, 1, 40000);
  ASSERT_NE(lobby, 0u) << host.Output();
  // The guest joins as a Steam invitation starts it, opens the menu (F5),
  // the Teleport tab, clicks the button twice, closes the menu, and once
  // released holds W for half a second.
  Player guest(steam, 2,
               GameExe{fmt::format("--play --record \"{}\" +connect_lobby {} --seconds 30", guestRecord, lobby), "",
                       fmt::format("1 after font atlas uploaded; 10 key F5; 11 click 389 84; 12 shot {}; 12.5 click 260 165; 13.5 click 260 165; "
                                   "14 key F5; 17 shot {}; 24 hold w 1",
                                   pageShot, besideShot),
                       "960x540"},
               120000);
  const std::string& guestOut = guest.Output();
  const std::string& hostOut = host.Output();
  // The guest's Fenwarden.log as game.exe prints it at the end (its lines also came as debug output before).
  std::size_t logStart = guestOut.find("--- Fenwarden.log ---");
  ASSERT_NE(logStart, std::string::npos) << guestOut;
  const std::string guestLog = guestOut.substr(logStart);
  ASSERT_NE(guestOut.find("welcomed as slot 1"), std::string::npos) << guestOut;
  EXPECT_NE(guestOut.find("[INF] [summon] initialized"), std::string::npos) << guestOut;
  EXPECT_NE(hostOut.find("[INF] [rules] co-op rules ON: no pause, no enemy freeze"), std::string::npos) << hostOut;

  // One teleport for two clicks, then the release.
  const std::string line = "[INF] [summon] teleported next to the host via Teleport_to_Loc";
  std::size_t teleported = guestLog.find(line);
  ASSERT_NE(teleported, std::string::npos) << guestOut;
  EXPECT_EQ(guestLog.find("teleported next to the host", teleported + line.size()), std::string::npos) << guestOut;
  EXPECT_NE(guestOut.find("toast[0]: Teleporting to the host…"), std::string::npos) << guestOut;
  EXPECT_NE(guestOut.find("toast[1]: Teleported to the host"), std::string::npos) << guestOut;
  EXPECT_EQ(guestOut.find("level streaming still busy"), std::string::npos) << guestOut;

  // Where the guest stood once released (a moment before the screenshot):
  // 150 units to the host's right, facing the host's way.
  fwtest::records::Player h = fwtest::records::Load("host", hostRecord);
  fwtest::records::Player g = fwtest::records::Load("guest", guestRecord);
  ASSERT_FALSE(h.records.empty());
  ASSERT_FALSE(g.records.empty());
  // The guest's record two and a half seconds after its jump (the teleport:
  // two records more than 500 units apart), once it has settled.
  double jumpedAt = 0;
  for (std::size_t i = 1; i < g.records.size() && jumpedAt == 0; ++i)
    if (std::hypot(g.records[i].x - g.records[i - 1].x, g.records[i].y - g.records[i - 1].y) > 500)
      jumpedAt = g.records[i].ms;
  ASSERT_NE(jumpedAt, 0) << "no teleport in the guest's record";
  const fwtest::records::Record* beside = Nearest(g, jumpedAt + 2500);
  ASSERT_NE(beside, nullptr);
  const fwtest::records::Record* hostThen = Nearest(h, beside->ms);
  ASSERT_NE(hostThen, nullptr);
  EXPECT_EQ(beside->level, hostThen->level);
  double dx = beside->x - hostThen->x, dy = beside->y - hostThen->y;
  double distance = std::sqrt(dx * dx + dy * dy);
  double side = std::remainder(std::atan2(dy, dx) * 180 / kPi - hostThen->yaw, 360.0);
  std::printf("guest beside the host: %.1f units at %.1f degrees from the host's facing; host at (%.0f, %.0f) yaw %.1f\n",
              distance, side, hostThen->x, hostThen->y, hostThen->yaw);
  EXPECT_NEAR(distance, 150, 15) << guestOut;
  EXPECT_NEAR(side, 90, 8);
  EXPECT_NEAR(std::remainder(beside->yaw - hostThen->yaw, 360.0), 0, 8);
  EXPECT_NEAR(beside->z, hostThen->z, 5);  // on the ground beside the host
  // ... far from where both started, and walking again afterwards.
  EXPECT_GT(std::hypot(hostThen->x - 120, hostThen->y + 40), 900);
  const fwtest::records::Record& last = g.records.back();
  EXPECT_GT(std::hypot(last.x - beside->x, last.y - beside->y), 100) << "the guest did not walk on\n" << guestOut;

  // The page as the guest saw it: the button drawn in the menu.
  fwtest::Image page;
  ASSERT_TRUE(fwtest::ReadScreenshot(bh::core::WideFromUtf8(pageShot), page));
}

}  // namespace
