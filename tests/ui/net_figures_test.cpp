// The network figures: rates by message kind from the traffic counters, the
// link status as the transport reports it, the members' own figures, the
// tickers' costs, and the log line every interval while in a session.
#include <gtest/gtest.h>

#include <map>

#include "core/gamethread.h"
#include "net/traffic.h"
#include "support/log_capture.h"
#include "ui/net_figures.h"

using namespace bh::ui;

namespace {

// Stands in for the transport: only peers put in links have a ping and a status, and any other
// peer gets -1 and false.
struct FakeTransport final : bh::net::ITransport {
  std::map<std::uint64_t, bh::net::LinkStatus> links;
  bool Init() override { return true; }
  void Shutdown() override {}
  bool Send(std::uint64_t, std::uint8_t, const void*, std::size_t) override { return true; }
  void Poll(std::vector<bh::net::Packet>&) override {}
  void OpenSession(std::uint64_t) override {}
  void CloseSession(std::uint64_t) override {}
  std::uint64_t LocalId() override { return 1; }
  std::int32_t Ping(std::uint64_t peer) override { return links.count(peer) ? links[peer].pingMs : -1; }
  bool Status(std::uint64_t peer, bh::net::LinkStatus& out) override {
    if (!links.count(peer)) return false;
    out = links[peer];
    return true;
  }
};

constexpr std::uint64_t kHost = 100, kAda = 200, kBo = 300;

// The counters read the first byte as the message type, which the kinds table maps to player,
// enemies or other; each call counts the same message times times.
void Send(std::uint64_t peer, std::uint8_t type, std::size_t size, int times) {
  std::vector<std::uint8_t> message(size, 0);
  message[0] = type;
  for (int i = 0; i < times; ++i) bh::net::CountSent(peer, message.data(), message.size());
}
void Receive(std::uint64_t peer, std::uint8_t type, std::size_t size, int times) {
  std::vector<std::uint8_t> message(size, 0);
  message[0] = type;
  for (int i = 0; i < times; ++i) bh::net::CountReceived(peer, message.data(), message.size());
}

struct NetFiguresTest : ::testing::Test {
  FakeTransport transport;
  bool inSession = true;
  std::vector<NetMemberInput> members;

  void SetUp() override {
    // Marks the test thread as the game thread for the figures' code.
    bh::core::SetGameThreadId(bh::core::platform::CurrentThreadId());
    bh::net::testing::ResetTraffic();
    // Counting the baseline tick in SetUp, a line comes on the third one-second tick of a session.
    bh::ui::testing::SetNetLogInterval(3);
    // The sixth value is the member's owned enemies, and the last is the seconds since its last
    // state, -1 when none has come.
    members = {{0, kHost, "Hana", true, false, 4, -1},
               {1, kAda, "Ada", false, true, 2, 0.3},
               {2, kBo, "Bo", false, false, 1, 0.5}};
    NetSources s;
    s.inSession = [this] { return inSession; };
    s.members = [this] { return members; };
    s.transport = [this] { return &transport; };
    // Kinds are indexed by message type, and the rate arrays are indexed player, enemies, other.
    s.kinds.fill(TrafficKind::Other);
    s.kinds[20] = s.kinds[21] = TrafficKind::Player;
    s.kinds[40] = TrafficKind::Enemies;
    SetNetSources(std::move(s));
    bh::ui::testing::TickNetFigures(1.0f);  // the first sample sets the baseline
  }
};

}  // namespace

TEST_F(NetFiguresTest, RatesByKindLinkFiguresAndWhatOnlyTheHostCanSee) {
  bh::net::LinkStatus ada;
  ada.connected = true;
  ada.pingMs = 148;
  ada.qualityLocal = 0.9f;
  ada.qualityRemote = 1.0f;
  transport.links[kAda] = ada;
  transport.links[kBo] = ada;  // a guest has no session with Bo: never asked

  // Two seconds of traffic with Ada: 20 player states a second, one enemy
  // state of 400 bytes, heartbeats; received: her states and a Hello.
  Send(kAda, 20, 44, 40);
  Send(kAda, 40, 400, 2);
  Send(kAda, 250, 1, 2);
  Receive(kAda, 20, 44, 40);
  Receive(kAda, 1, 30, 1);
  // A sample needs a full second since the last one: after 0.5 s and 1.5 s it covers 2 s, so 40
  // player states of 44 bytes give 1760 / 2 = 880 B/s.
  bh::ui::testing::TickNetFigures(0.5f);  // not a sample yet
  EXPECT_EQ(CopyNetFigures().members[1].sentBytes, 0u);
  bh::ui::testing::TickNetFigures(1.5f);

  NetFigures f = CopyNetFigures();
  ASSERT_TRUE(f.valid);
  EXPECT_TRUE(f.inSession);
  ASSERT_EQ(f.members.size(), 3u);
  const NetMemberFigures& a = f.members[1];
  EXPECT_EQ(a.pingMs, 148);
  EXPECT_FLOAT_EQ(a.qualityLocal, 0.9f);
  EXPECT_DOUBLE_EQ(a.sentPerSec[0], 44 * 40 / 2.0);
  EXPECT_DOUBLE_EQ(a.sentPerSec[1], 400.0);
  // Type 250 maps to other: two 1-byte heartbeats over 2 s are 1 B/s, and the 30-byte Hello
  // received gives 15 B/s.
  EXPECT_DOUBLE_EQ(a.sentPerSec[2], 1.0);
  EXPECT_DOUBLE_EQ(a.receivedPerSec[0], 44 * 40 / 2.0);
  EXPECT_DOUBLE_EQ(a.receivedPerSec[2], 15.0);
  // Totals add every kind and are not reset between samples: 1760 + 800 + 2 bytes.
  EXPECT_EQ(a.sentBytes, 44u * 40 + 800 + 2);
  EXPECT_EQ(a.member.ownedEnemies, 2);
  EXPECT_EQ(f.members[2].pingMs, -1) << "not a direct peer";
  EXPECT_EQ(f.members[0].pingMs, -1) << "this machine";

  // The next second without traffic: rates fall to zero, totals stay.
  bh::ui::testing::TickNetFigures(1.0f);
  f = CopyNetFigures();
  EXPECT_DOUBLE_EQ(f.members[1].sentPerSec[0], 0.0);
  EXPECT_EQ(f.members[1].sentBytes, 44u * 40 + 800 + 2);

  // Steam's word follows at once.
  transport.links[kAda].pingMs = 41;
  bh::ui::testing::TickNetFigures(1.0f);
  EXPECT_EQ(CopyNetFigures().members[1].pingMs, 41);
}

TEST_F(NetFiguresTest, TheLogLineComesEveryIntervalOnlyInASession) {
  fwtest::LogCapture log;
  bh::net::LinkStatus ada;
  ada.connected = true;
  ada.pingMs = 150;
  ada.qualityLocal = ada.qualityRemote = 1;
  transport.links[kAda] = ada;
  Send(kAda, 20, 44, 20);
  Receive(kAda, 40, 100, 3);
  bh::ui::testing::TickNetFigures(1.0f);  // two seconds into the session with the baseline
  EXPECT_EQ(log.count("network:"), 0);
  bh::ui::testing::TickNetFigures(1.0f);
  ASSERT_EQ(log.count("[INF] [net] network:"), 1) << log.all();
  const std::string line = log.lines().back();
  EXPECT_NE(line.find("P1 \"Hana\" (this machine) owns 4 enemies;"), std::string::npos) << line;
  EXPECT_NE(line.find("P2 \"Ada\" ping 150 ms quality 100%/100% sent "), std::string::npos) << line;
  // 880 B is the 20 sent states of 44 bytes, and 300 B the 3 received enemy states of 100 bytes.
  EXPECT_NE(line.find("total sent 880 B received 300 B owns 2 enemies last state 0.3 s ago;"), std::string::npos)
      << line;
  EXPECT_NE(line.find("P3 \"Bo\" (via the host) owns 1 enemies last state 0.5 s ago;"), std::string::npos) << line;
  EXPECT_NE(line.find("tickers (ms per frame):"), std::string::npos);

  inSession = false;
  for (int i = 0; i < 6; ++i) bh::ui::testing::TickNetFigures(1.0f);
  EXPECT_EQ(log.count("network:"), 1) << "no lines outside a session";
  EXPECT_FALSE(CopyNetFigures().inSession);
  inSession = true;
  // The interval count starts again when the session returns, so the next line needs three more
  // ticks.
  for (int i = 0; i < 3; ++i) bh::ui::testing::TickNetFigures(1.0f);
  EXPECT_EQ(log.count("network:"), 2) << "a full interval after the session came back";
}

TEST(NetFigures, UnknownFiguresReadAsUnknownInTheLine) {
  NetFigures f;
  NetMemberFigures guest;
  guest.member = {1, 200, "Ada", false, true, -1, -1};
  f.members.push_back(guest);
  f.tickers.push_back({"coop", 0.0123});
  // A member's figures left at their defaults print ping and quality as ?. An ownedEnemies of -1
  // drops the owns clause, and a last-state age of -1 reads "no state yet". Ticker costs print
  // with three decimals, so 0.0123 shows as 0.012.
  EXPECT_EQ(NetSummaryLine(f),
            "network: P2 \"Ada\" ping ? quality ?/? sent 0 B/s (player 0, enemies 0, other 0) received 0 B/s (player 0, "
            "enemies 0, other 0) total sent 0 B received 0 B no state yet; tickers (ms per frame): coop 0.012");
}
