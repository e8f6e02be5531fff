// The network figures across processes: three coop_peer.exe players whose
// links the broker impairs. The host's log lines carry what its network page
// shows: the ping Steam reports for each guest, the quality, and the bytes
// by kind, which must agree with what the broker counted on each link.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "support/game_player.h"
#include "support/standin_steam.h"

using fwtest::Account;
using fwtest::Player;
using fwtest::StandInSteam;

namespace {

struct MemberLine {
  int ping = -1;
  std::string quality;
  long long sent = -1, received = -1;
  double playerSentPerSec = -1, enemiesSentPerSec = -1;
};

// The member "P<n>" of each of the host's "network:" lines, in order.
std::vector<MemberLine> LinesFor(const std::string& out, int p) {
  std::vector<MemberLine> lines;
  const std::regex member("P" + std::to_string(p) +
                          R"re( "[^"]*" ping (\d+|\?)(?: ms)? quality (\S+) sent \d+ B/s \(player (\d+), enemies (\d+), )re"
                          R"re(other \d+\) received \d+ B/s \(player \d+, enemies \d+, other \d+\) total sent (\d+) B )re"
                          R"re(received (\d+) B)re");
  std::size_t at = 0;
  while ((at = out.find("[INF] [net] network:", at)) != std::string::npos) {
    std::size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    at = end;
    std::smatch m;
    if (!std::regex_search(line, m, member)) continue;
    MemberLine l;
    l.ping = m[1] == "?" ? -1 : std::stoi(m[1]);
    l.quality = m[2];
    l.playerSentPerSec = std::stod(m[3]);
    l.enemiesSentPerSec = std::stod(m[4]);
    l.sent = std::stoll(m[5]);
    l.received = std::stoll(m[6]);
    lines.push_back(l);
  }
  return lines;
}

struct Link {
  long long sent = 0, delivered = 0;
};
Link LinkCounts(StandInSteam& steam, std::uint64_t from, std::uint64_t to) {
  const fwtest::Json links = steam.Cmd("links");
  for (const fwtest::Json& l : links["links"])
    if (l["from"].get<std::uint64_t>() == from && l["to"].get<std::uint64_t>() == to)
      return {l["sent_bytes"].get<long long>(), l["delivered_bytes"].get<long long>()};
  return {};
}

}  // namespace

TEST(NetworkFigures, TheHostSeesEachGuestsPingQualityAndTrafficAsTheBrokerMadeThem) {
  StandInSteam steam;
  steam.Cmd("account 1 english Hana");
  steam.Cmd("account 2 english Ada");
  steam.Cmd("account 3 english Bo");
  // Ada's link adds 150 ms (on the way to the host), Bo's 40 ms (on the way
  // to Bo) and loses a tenth of what the host sends Bo unreliably.
  steam.Cmd("impair 2 1 latency=140 jitter=20");
  steam.Cmd("impair 1 3 latency=40 loss=0.1");
  Player host(steam, 1, "--host --seconds 34 --net-log 2 --traffic-until 22");
  std::uint64_t lobby = fwtest::WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();
  Player ada(steam, 2, fmt::format("+connect_lobby {} --seconds 34 --traffic-until 20", lobby));
  ASSERT_TRUE(fwtest::WaitForMembers(steam, lobby, 2));
  Player bo(steam, 3, fmt::format("+connect_lobby {} --seconds 32 --traffic-until 18", lobby));
  ASSERT_TRUE(fwtest::WaitForMembers(steam, lobby, 3));
  // Midway Ada's link gets faster: the figures follow.
  Sleep(9000);
  steam.Cmd("impair 2 1 latency=60");

  const std::string& out = host.Output();
  std::vector<MemberLine> adaLines = LinesFor(out, 2), boLines = LinesFor(out, 3);
  ASSERT_GE(adaLines.size(), 6u) << out;
  ASSERT_GE(boLines.size(), 6u) << out;

  // About 150 (140 plus half the jitter) and 40 while the rules held, then 60.
  auto count = [](const std::vector<MemberLine>& lines, int low, int high) {
    int n = 0;
    for (const MemberLine& l : lines) n += l.ping >= low && l.ping <= high;
    return n;
  };
  EXPECT_GE(count(adaLines, 145, 155), 2) << out;
  EXPECT_GE(count(adaLines, 55, 65), 3) << out;
  for (const MemberLine& l : boLines) {
    EXPECT_TRUE(l.ping == -1 || l.ping == 40) << l.ping;
    if (l.ping == 40) EXPECT_EQ(l.quality, "100%/90%");
  }
  EXPECT_GE(count(boLines, 40, 40), 4) << out;
  // While everyone played, the host sent each guest its own enemy states and
  // the other guest's player states.
  bool busy = false;
  for (const MemberLine& l : adaLines) busy |= l.enemiesSentPerSec > 500 && l.playerSentPerSec > 500;
  EXPECT_TRUE(busy) << out;

  // The last line came after everyone stopped sending: its totals are what
  // the broker counted on each link (heartbeats since then aside).
  auto agrees = [](long long ours, long long broker) {
    return broker > 10000 && std::abs(static_cast<double>(ours - broker)) <= 0.03 * static_cast<double>(broker);
  };
  for (auto [account, lines] : {std::pair{2, adaLines}, std::pair{3, boLines}}) {
    SCOPED_TRACE(account);
    const MemberLine& last = lines.back();
    Link toGuest = LinkCounts(steam, Account(1), Account(account));
    Link fromGuest = LinkCounts(steam, Account(account), Account(1));
    EXPECT_TRUE(agrees(last.sent, toGuest.sent)) << last.sent << " sent, the broker routed " << toGuest.sent;
    EXPECT_TRUE(agrees(last.received, fromGuest.delivered))
        << last.received << " received, the broker delivered " << fromGuest.delivered;
  }
}
