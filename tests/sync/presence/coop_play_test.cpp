// Two stand-in games in one room, each played by its autopilot: each shows
// the other as a puppet that follows it. Both games record their true state
// (game.exe --record); comparing the records measures how far each puppet
// stood from where its member really was, latency taken out.
//
// About 20 s of play per test; FW_PLAY_SECONDS plays longer (the minute-long
// figures: scripts/measure-presence.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/text.h"
#include "support/game_player.h"
#include "support/records.h"
#include "support/standin_steam.h"
#include "support/temp_folder.h"

namespace {

using fwtest::GameExe;
using fwtest::Player;
using fwtest::StandInSteam;

int PlaySeconds() {
  const char* text = std::getenv("FW_PLAY_SECONDS");
  int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 20;
}

// Plays a session with the broker's links impaired as given ("" for a clean
// link) and checks every puppet's error against the limit at the 95th percentile.
void PlayAndCompare(const std::string& impairment, double p95Limit) {
  StandInSteam steam;
  steam.Cmd("account 1 english Hana");
  steam.Cmd("account 2 english Ada");
  if (!impairment.empty()) steam.Cmd("impair * * {}", impairment);
  // FW_RECORDS_DIR keeps the records (and the logs) for a closer look.
  fwtest::TempFolder folder;
  const char* keep = std::getenv("FW_RECORDS_DIR");
  const std::wstring dir = keep ? bh::core::WideFromUtf8(keep) : folder.path();
  const std::string tag = impairment.empty() ? "clean" : "impaired";
  const std::string hostRecord = bh::core::Utf8FromWide(dir + L"\\host-" + bh::core::WideFromUtf8(tag) + L".jsonl");
  const std::string guestRecord = bh::core::Utf8FromWide(dir + L"\\guest-" + bh::core::WideFromUtf8(tag) + L".jsonl");
  const int play = PlaySeconds();

  // The host hosts from its menu (F5, "Host a co-op room", F5); the guest
  // joins from the command line as a Steam invitation would start it.
  Player host(steam, 1,
              GameExe{fmt::format("--play --bot 11 --record \"{}\" --seconds {}", hostRecord, play + 20), "",
                      "1 after font atlas uploaded; 5 key F5; 7 click 260 193; 9 key F5", "960x540"},
              (play + 90) * 1000);
  std::uint64_t lobby = fwtest::WaitForLobby(steam, 1, 40000);
  ASSERT_NE(lobby, 0u) << host.Output();
  Player guest(steam, 2,
               GameExe{fmt::format("--play --bot 12 --record \"{}\" +connect_lobby {} --seconds {}", guestRecord, lobby,
                                   play + 6)},
               (play + 60) * 1000);
  const std::string& guestOut = guest.Output();
  const std::string& hostOut = host.Output();
  if (keep) {
    fwtest::WriteFile(dir + L"\\host-" + bh::core::WideFromUtf8(tag) + L".log", hostOut);
    fwtest::WriteFile(dir + L"\\guest-" + bh::core::WideFromUtf8(tag) + L".log", guestOut);
  }
  EXPECT_NE(guestOut.find("[playersync] initialized"), std::string::npos) << guestOut;
  EXPECT_NE(guestOut.find("welcomed as slot 1"), std::string::npos) << guestOut;

  std::vector<fwtest::records::Player> players = {fwtest::records::Load("host", hostRecord),
                                                  fwtest::records::Load("guest", guestRecord)};
  std::vector<fwtest::records::PairStats> pairs = fwtest::records::Compare(players);
  ASSERT_EQ(pairs.size(), 2u);
  for (const auto& p : pairs) {
    std::printf("%s sees %s (%s): %zu observations, error median %.1f, p95 %.1f, max %.1f units; on show %d of %d\n",
                p.observer.c_str(), p.member.c_str(), impairment.empty() ? "clean" : impairment.c_str(),
                p.errors.size(), p.Percentile(50), p.Percentile(95), p.Max(), p.shown, p.expected);
    EXPECT_GE(p.errors.size(), static_cast<std::size_t>(play * 10 / 2)) << p.observer << " saw too little of " << p.member
                                                                         << "\n" << hostOut << guestOut;
    EXPECT_LE(p.Percentile(95), p95Limit) << p.observer << " sees " << p.member;
    EXPECT_GE(p.shown, p.expected * 9 / 10) << p.observer << " sees " << p.member;
  }

  // The same session's enemies: one owner each, the same life everywhere,
  // driven copies close to their owner's.
  fwtest::records::EnemyStats enemies = fwtest::records::CompareEnemies(players);
  std::printf("enemies (%s): %d moments, one owner %d, none %d, several %d (longest %.1f s); longest alive/dead "
              "disagreement %.1f s (%s); driven copies: %zu observations, error median %.1f, p95 %.1f, max %.1f units\n",
              impairment.empty() ? "clean" : impairment.c_str(), enemies.moments, enemies.oneOwner, enemies.noOwner,
              enemies.manyOwners, enemies.longestOwnerDisagreementSeconds, enemies.longestLifeDisagreementSeconds,
              enemies.longestLifeDisagreementKey.c_str(), enemies.drivenErrors.size(), enemies.Percentile(50),
              enemies.Percentile(95), enemies.Max());
  EXPECT_GT(enemies.moments, play * 10);
  // One owner per enemy, agreed by all: a change reaches everyone within a
  // second (the link's latency, the 0.1 s state period, the record's own).
  EXPECT_LE(enemies.longestOwnerDisagreementSeconds, 1.0) << enemies.longestOwnerDisagreementKey;
  EXPECT_GE(enemies.oneOwner, enemies.moments * 85 / 100);
  EXPECT_LE(enemies.longestLifeDisagreementSeconds, 3.0);
  EXPECT_LE(enemies.Percentile(95), p95Limit * 2) << "driven copies near their owner's";

  // Every hit either player landed took the enemy's health down once, on the copy that counts.
  double from = std::max(players[0].records.front().ms, players[1].records.front().ms);
  double to = std::min(players[0].records.back().ms, players[1].records.back().ms);
  fwtest::records::DamageStats damage = fwtest::records::CheckDamage({&players[0], &players[1]}, from, to);
  std::printf("damage (%s): %d hits, %d matched, %d lost (%s), %d unexplained drops (%s)\n",
              impairment.empty() ? "clean" : impairment.c_str(), damage.hits, damage.matched, damage.lost,
              damage.firstLost.c_str(), damage.doubled, damage.firstDoubled.c_str());
  EXPECT_GT(damage.hits, 0);
  // What the enemy module said about hits and owners, to read a breach by.
  auto enemyLines = [](const std::string& out) {
    std::string lines;
    std::size_t at = 0;
    while (at < out.size()) {
      std::size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      std::string_view line(out.data() + at, end - at);
      if (line.find("[enemysync]") != std::string_view::npos && line.find("[debug]") != 0) lines.append(line).append("\n");
      at = end + 1;
    }
    return lines;
  };
  EXPECT_EQ(damage.lost, 0) << damage.firstLost << "\nhost:\n" << enemyLines(hostOut) << "guest:\n" << enemyLines(guestOut);
  EXPECT_EQ(damage.doubled, 0) << damage.firstDoubled;
  // Attacks replayed on driven copies made the owner's choices.
  fwtest::records::AttackStats attacks = fwtest::records::CheckAttacks({&players[0], &players[1]}, from, to);
  std::printf("attacks replayed (%s): %d, the owner's choices %d, other choices %d, unexplained %d %s\n",
              impairment.empty() ? "clean" : impairment.c_str(), attacks.replayed, attacks.same, attacks.differing,
              attacks.unexplained, attacks.firstOff.c_str());
  EXPECT_EQ(attacks.differing + attacks.unexplained, 0) << attacks.firstOff;
  std::fflush(stdout);
}

TEST(CoopPlay, EachSeesTheOtherAsAPuppetThatFollowsItOnACleanLink) { PlayAndCompare("", 100); }

TEST(CoopPlay, PuppetsStillFollowUnder150msLatencyAndTenPercentLoss) {
  PlayAndCompare("latency=150 jitter=10 loss=0.1 rlatency=150", 200);
}

}  // namespace
