// Co-op membership across processes: coop_peer.exe players and the broker's
// virtual accounts (for hand-made Hellos) meet through a broker hosted by the
// test. Each test waits in real time, so they are written to run in parallel.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "coop/wire.h"
#include "core/log.h"
#include "core/text.h"
#include "support/standin_steam.h"
#include "support/screenshot.h"
#include "support/background_process.h"
#include "support/game_player.h"
#include "support/process.h"
#include "support/temp_folder.h"

using fwtest::Account;
using fwtest::Json;
using fwtest::StandInSteam;
using fwtest::WaitForLobby;
using fwtest::WaitForMembers;

namespace {

using fwtest::GameExe;
using fwtest::Player;

template <typename Condition>
bool WaitFor(Condition condition, int timeoutMs = 30000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    Sleep(100);
  }
  return false;
}

std::string Hex(const bh::coop::Bytes& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

bh::coop::HelloMessage GoodHello(const std::string& gameBuild) {
  return {bh::coop::kProtocolVersion, "Fenwarden", "Varrow", "1.0.2", gameBuild, "Virtual", 0};
}

}  // namespace

TEST(Membership, GuestsAreWelcomedRenameAndLeave) {
  StandInSteam steam;
  steam.Cmd("account 1 english Hana");
  steam.Cmd("account 2 english Ada");
  steam.Cmd("account 3 english Bo");
  Player host(steam, 1, "--host --seconds 34");
  std::uint64_t lobby = WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();
  Player ada(steam, 2, fmt::format("+connect_lobby {} --seconds 26 --rename-at 14 Adalind --leave-at 20", lobby));
  ASSERT_TRUE(WaitForMembers(steam, lobby, 2));
  Sleep(3000);
  Player bo(steam, 3, fmt::format("+connect_lobby {} --seconds 28", lobby));

  const std::string adaId = fmt::format("{:016X}", Account(2)), boId = fmt::format("{:016X}", Account(3));
  EXPECT_TRUE(host.Has("[INF] [coop] peer " + adaId + " joined as slot 1 \"Ada\"")) << host.Output();
  EXPECT_TRUE(host.Has("[INF] [coop] peer " + boId + " joined as slot 2 \"Bo\"")) << host.Output();
  EXPECT_TRUE(host.Has("[INF] [overlay] toast[1]: Ada joined"));
  EXPECT_TRUE(host.Has("toast[0]: Ada is now called Adalind")) << host.Output();
  EXPECT_TRUE(host.Has("[INF] [coop] slot 1 \"Adalind\" left")) << host.Output();
  EXPECT_TRUE(host.Has("co-op session started"));

  EXPECT_TRUE(ada.Has("[INF] [coop] welcomed as slot 1 (1 other members)")) << ada.Output();
  EXPECT_TRUE(ada.Has("toast[1]: Joined Hana's room"));
  EXPECT_TRUE(ada.Has("member: +0 Hana"));
  EXPECT_TRUE(ada.Has("member: +2 Bo"));
  EXPECT_TRUE(ada.Has("toast[1]: Name saved: Adalind"));

  EXPECT_TRUE(bo.Has("[INF] [coop] welcomed as slot 2 (2 other members)")) << bo.Output();
  EXPECT_TRUE(bo.Has("member: +1 Ada"));
  EXPECT_TRUE(bo.Has("toast[0]: Ada is now called Adalind")) << bo.Output();
  EXPECT_TRUE(bo.Has("member: -1 Adalind"));
  EXPECT_TRUE(bo.Has("toast[0]: Adalind left"));
  // Slot numbers do not move when a member leaves.
  EXPECT_TRUE(bo.Has("slot 0: Hana\r\nslot 2: Bo [local]")) << bo.Output();
}

TEST(Membership, AFullRoomIgnoresAFifthMemberAndRefillsTheLowestFreeSlot) {
  StandInSteam steam;
  const char* names[] = {"", "Hana", "Ada", "Bo", "Cy", "Dee"};
  for (int account = 1; account <= 5; ++account) steam.Cmd("account {} english {}", account, names[account]);
  Player host(steam, 1, "--host --seconds 80", 150000);
  std::uint64_t lobby = WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();
  // One guest at a time, so the slots are given in this order.
  Player ada(steam, 2, fmt::format("+connect_lobby {} --seconds 45", lobby), 150000);
  ASSERT_TRUE(WaitForMembers(steam, lobby, 2));
  Sleep(2500);
  Player bo(steam, 3, fmt::format("+connect_lobby {} --seconds 60", lobby), 150000);
  ASSERT_TRUE(WaitForMembers(steam, lobby, 3));
  Sleep(2500);
  Player cy(steam, 4, fmt::format("+connect_lobby {} --seconds 60", lobby), 150000);
  ASSERT_TRUE(WaitForMembers(steam, lobby, 4));
  Sleep(3000);

  // A fifth lobby member (Steam let one more in) gets no place: nothing it
  // sends is answered, not even a good Hello; it hears only the session's
  // heartbeats that every lobby member gets.
  steam.Cmd("set allow_overfill 1");
  steam.Cmd("virtual 30");
  steam.Cmd("vjoin 30 {}", lobby);
  ASSERT_TRUE(WaitForMembers(steam, lobby, 5));
  Sleep(1500);
  std::string build = fwtest::WaitForLobbyData(steam, lobby, "game_build");
  steam.Cmd("vsend 30 {} 0 {}", Account(1), Hex(bh::coop::EncodeHello(GoodHello(build))));
  Sleep(3000);
  for (const fwtest::VirtualMessage& m : steam.Received(30)) EXPECT_EQ(m.hex, "fa") << "the fifth member was answered";
  steam.Cmd("vleave 30 {}", lobby);

  // Ada's place is the one the next guest takes.
  const std::string& adaOut = ada.Output();
  ASSERT_TRUE(WaitFor([&] { return steam.Cmd("lobby {}", lobby)["members"].size() == 3; }, 60000));
  Player dee(steam, 5, fmt::format("+connect_lobby {} --seconds 18", lobby), 150000);

  const std::string& out = host.Output();
  EXPECT_TRUE(host.Has("slot 3 \"Cy\"")) << out;
  EXPECT_TRUE(host.Has(fmt::format("session: room is full (4), ignoring {:016x}", Account(30)))) << out;
  EXPECT_FALSE(host.Has(fmt::format("{:016X} joined", Account(30))));
  EXPECT_TRUE(host.Has(fmt::format("peer {:016X} joined as slot 1 \"Dee\"", Account(5)))) << out;
  // Each guest saw the same four slots.
  for (const char* line : {"member: +0 Hana", "member: +2 Bo", "member: +3 Cy"})
    EXPECT_NE(adaOut.find(line), std::string::npos) << line << adaOut;
  EXPECT_TRUE(ada.Has("slot 0: Hana\r\nslot 1: Ada [local]\r\nslot 2: Bo\r\nslot 3: Cy\r\n")) << adaOut;
  EXPECT_TRUE(cy.Has("[INF] [coop] welcomed as slot 3 (3 other members)")) << cy.Output();
  for (const char* line : {"member: +0 Hana", "member: +1 Ada", "member: +2 Bo", "member: -1 Ada", "member: +1 Dee"})
    EXPECT_TRUE(cy.Has(line)) << line << cy.Output();
  const std::string& boOut = bo.Output();
  std::size_t adaLeft = boOut.find("member: -1 Ada");
  ASSERT_NE(adaLeft, std::string::npos) << boOut;
  EXPECT_NE(boOut.find("member: +1 Dee", adaLeft), std::string::npos) << boOut;
  EXPECT_TRUE(dee.Has("[INF] [coop] welcomed as slot 1 (3 other members)")) << dee.Output();
}

// Two stand-in games with Fenwarden.dll, played through the menu as players
// would: the host clicks Host, the guest (a Steam friend) refreshes the
// friends' rooms and clicks Join. Later the guest loads a save from another
// slot: its name switches to that slot's and the host hears of it.
TEST(Membership, PlayersHostAndJoinFromTheMenuAndAnotherSaveRenames) {
  StandInSteam steam;
  steam.Cmd("account 1 english Hana");
  steam.Cmd("account 2 english Ada");
  steam.Cmd("friend 1 2");
  // Menu positions in a 1280x720 window: the menu opens centred, 600x480.
  // Each button is clicked twice, a second apart: on a starved machine a
  // click can land before the frame that shows the button; a second click on
  // a role already started hits a disabled button.
  Player host(steam, 1, GameExe{"--seconds 50", "", "1 after font atlas uploaded; 5 key F5; 7 click 420 283; 8 click 420 283; 10 key F5"}, 150000);
  std::uint64_t lobby = WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();
  fwtest::TempFolder shots;
  std::wstring shotPath = fwtest::ScreenshotPath(L"menu-guest-joined");
  if (shotPath.empty()) shotPath = shots / L"menu-guest-joined.bmp";
  std::string shot = bh::core::Utf8FromWide(shotPath);
  std::string profiles = fmt::format(R"({{"{}": {{"slot0": "Ada", "slot1": "Adalind"}}}})", Account(2));
  Player ada(steam, 2,
             GameExe{"--save-slot 0 --load-save-at 28 1 --seconds 36", profiles,
                     fmt::format("1 after font atlas uploaded; 5 key F5; 7 click 389 349; 8 click 389 349; 9.5 click 840 381; 10.5 click 840 381; 15 shot {}; 16 key F5", shot)},
             150000);
  const std::string& adaOut = ada.Output();
  EXPECT_NE(adaOut.find("[INF] [net] session: joining lobby " + std::to_string(lobby)), std::string::npos) << adaOut;
  EXPECT_NE(adaOut.find("[INF] [coop] welcomed as slot 1 (1 other members)"), std::string::npos) << adaOut;
  std::size_t loaded = adaOut.find("game: save slot 1 loaded");
  ASSERT_NE(loaded, std::string::npos) << adaOut;
  EXPECT_NE(adaOut.find(fmt::format("[INF] [coop] local name: \"Adalind\" ({} slot1)", Account(2))), std::string::npos)
      << adaOut;
  // The guest's members table: its own row (slot 1, below the host's) in
  // the accent colour, the host's in plain text.
  fwtest::Image image;
  ASSERT_TRUE(fwtest::ReadScreenshot(shotPath, image));
  const std::array<int, 3> accent{242, 167, 195};
  EXPECT_EQ(fwtest::CountNear(image, accent, 2, 430, 452, 700, 474), 0) << "the host's row";
  EXPECT_GT(fwtest::CountNear(image, accent, 2, 430, 475, 700, 497), 15) << "the guest's own row";

  const std::string& hostOut = host.Output();
  EXPECT_NE(hostOut.find("toast[1]: Co-op room created"), std::string::npos) << hostOut;
  EXPECT_NE(hostOut.find(fmt::format("peer {:016X} joined as slot 1 \"Ada\"", Account(2))), std::string::npos)
      << hostOut;
  EXPECT_NE(hostOut.find("toast[0]: Ada is now called Adalind"), std::string::npos) << hostOut;
}

TEST(Membership, TheHostRefusesOtherModsBuildsAndProtocols) {
  StandInSteam steam;
  steam.Cmd("account 1 english Hana");
  Player host(steam, 1, "--host --seconds 40");
  std::uint64_t lobby = WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();

  // The host's own build id, as it put it in the lobby.
  std::string build = fwtest::WaitForLobbyData(steam, lobby, "game_build");
  bh::coop::HelloMessage otherVersion = GoodHello(build);
  otherVersion.modVersion = "9.9.9";
  struct Case {
    int account;
    std::string hex;
    const char* reply;  // the Reject expected back, or null for none
  };
  const Case cases[] = {
      {11, Hex(bh::coop::EncodeHello(otherVersion)), "0302"},
      {12, Hex(bh::coop::EncodeHello(GoodHello("1-00000000"))), "0303"},
      {13, "010300", "0304"},  // does not decode, but says protocol 3
      {14, fmt::format("01{:02X}00", bh::coop::kProtocolVersion), nullptr},  // does not decode and says ours: only logged
  };
  // One at a time: the room has three guest places.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    steam.Cmd("virtual {}", c.account);
    steam.Cmd("vjoin {} {}", c.account, lobby);
    ASSERT_TRUE(WaitForMembers(steam, lobby, 2));
    Sleep(1500);  // the host syncs its member list
    steam.Cmd("vsend {} {} 0 {}", c.account, Account(1), c.hex);
    bool rejected = WaitFor(
        [&] {
          for (const fwtest::VirtualMessage& m : steam.Received(c.account))
            if (m.hex.rfind("03", 0) == 0) return c.reply && m.hex == c.reply;
          return false;
        },
        c.reply ? 8000 : 2000);
    EXPECT_EQ(rejected, c.reply != nullptr);
    steam.Cmd("vleave {} {}", c.account, lobby);
    WaitFor([&] { return steam.Cmd("lobby {}", lobby)["members"].size() == 1; });
  }
  const std::string& out = host.Output();
  EXPECT_NE(out.find(fmt::format("rejected {:016X}: 2", Account(11))), std::string::npos) << out;
  EXPECT_NE(out.find(fmt::format("rejected {:016X}: 3", Account(12))), std::string::npos);
  EXPECT_NE(out.find(fmt::format("Hello from {:016X} uses protocol 3 (ours {})", Account(13), bh::coop::kProtocolVersion)),
            std::string::npos);
  EXPECT_NE(out.find(fmt::format("[WRN] [coop] bad Hello from {:016X}", Account(14))), std::string::npos);
  EXPECT_NE(out.find("toast[2]: Declined a join request: Different game version."), std::string::npos);
}

TEST(Membership, AGuestWhoseHostNeverAnswersGivesUpAfterFifteenHellos) {
  StandInSteam steam;
  steam.Cmd("virtual 21");
  Json created = steam.Cmd("vcreate 21 4");
  std::uint64_t lobby = created["lobby"].get<std::uint64_t>();
  Player guest(steam, 22, fmt::format("+connect_lobby {} --seconds 26", lobby));
  // The silent host keeps the connection alive with heartbeats only.
  int hellos = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(24);
  while (std::chrono::steady_clock::now() < end) {
    steam.Cmd("vsend 21 {} 1 fa", Account(22));
    for (const fwtest::VirtualMessage& m : steam.Received(21))
      if (m.hex.rfind("01", 0) == 0) ++hellos;
    Sleep(500);
  }
  EXPECT_EQ(hellos, 15);
  EXPECT_TRUE(guest.Has("toast[3]: Could not reach the host (no response)")) << guest.Output();
}

TEST(Membership, WhenTheHostLeavesEveryGuestHearsOfEveryMemberOnce) {
  StandInSteam steam;
  steam.Cmd("account 1 english Hana");
  steam.Cmd("account 2 english Ada");
  steam.Cmd("account 3 english Bo");
  Player host(steam, 1, "--host --seconds 30 --leave-at 20");
  std::uint64_t lobby = WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();
  Player ada(steam, 2, fmt::format("+connect_lobby {} --seconds 26", lobby));
  ASSERT_TRUE(WaitForMembers(steam, lobby, 2));
  Sleep(2000);
  Player bo(steam, 3, fmt::format("+connect_lobby {} --seconds 26", lobby));
  auto count = [](Player& p, const std::string& text) {
    const std::string& out = p.Output();
    int n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(ada, "member: -0 Hana"), 1) << ada.Output();
  EXPECT_EQ(count(ada, "member: -2 Bo"), 1);
  EXPECT_EQ(count(bo, "member: -0 Hana"), 1) << bo.Output();
  EXPECT_EQ(count(bo, "member: -1 Ada"), 1);
  EXPECT_TRUE(bo.Has("toast[2]: The host left"));
}

TEST(Membership, AHostileMemberCannotBreakTheRoom) {
  StandInSteam steam;
  steam.Cmd("account 1 english Hana");
  steam.Cmd("account 2 english Ada");
  Player host(steam, 1, "--host --seconds 32");
  std::uint64_t lobby = WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();
  Player ada(steam, 2, fmt::format("+connect_lobby {} --seconds 28", lobby));
  ASSERT_TRUE(WaitForMembers(steam, lobby, 2));
  steam.Cmd("virtual 66");
  steam.Cmd("vjoin 66 {}", lobby);
  ASSERT_TRUE(WaitForMembers(steam, lobby, 3));
  Sleep(2000);

  // Crafted messages of every membership type that claim other slots and
  // ids, then random bytes of every type.
  std::vector<bh::coop::Bytes> crafted = {
      bh::coop::EncodeWelcome({1, {{0, Account(66), "Fake host"}, {1, Account(66), "Me"}}}),
      bh::coop::EncodeReject(1),
      bh::coop::EncodeMemberJoined({1, Account(66), "Usurper"}),
      bh::coop::EncodeMemberLeft(1),
      bh::coop::EncodeRename({0, "Not the host"}),
      bh::coop::EncodeRename({1, "Not Ada"}),
      {20, 0, 1, 2},
      {21, 3},
      {250},
      {0},
  };
  std::mt19937 random(1234);
  for (int i = 0; i < 300; ++i) {
    bh::coop::Bytes b(1 + random() % 64);
    for (auto& x : b) x = static_cast<std::uint8_t>(random());
    if (i % 3 == 0) b[0] = static_cast<std::uint8_t>(1 + random() % 6);  // mostly membership types
    if (b[0] == 1) b[0] = 6;  // a Hello might be a valid one; that is a join, not an attack
    crafted.push_back(b);
  }
  for (std::size_t i = 0; i < crafted.size(); ++i) {
    steam.Cmd("vsend 66 {} {} {}", Account(1), i % 2, Hex(crafted[i]));
    if (i % 20 == 0) Sleep(50);
  }
  // Ada ends first: until then the room is as the handshake made it.
  const std::string& out = host.Output();
  EXPECT_TRUE(host.Has("peer: exiting")) << out;
  EXPECT_FALSE(host.Has("structured exception"));
  EXPECT_FALSE(host.Has("is now called"));  // no rename got through
  EXPECT_TRUE(host.Has("[INF] [coop] slot 1 \"Ada\" left")) << out;
  EXPECT_TRUE(host.Has(fmt::format("peer {:016X} never sent Hello, closing", Account(66))));
  for (const char* name : {"Fake host", "Usurper", "Not the host", "Not Ada"}) {
    EXPECT_FALSE(host.Has(name)) << name;
    EXPECT_FALSE(ada.Has(name)) << name;
  }
  EXPECT_TRUE(ada.Has("slot 0: Hana\r\nslot 1: Ada [local]\r\npeer: exiting")) << ada.Output();
  EXPECT_FALSE(ada.Has("structured exception"));
}

// CPU milliseconds the process had used at each "cpu: <t> <ms>" line.
std::vector<std::pair<double, double>> CpuLine(const std::string& out) {
  std::vector<std::pair<double, double>> points;
  for (std::size_t at = out.find("cpu: "); at != std::string::npos; at = out.find("cpu: ", at + 1)) {
    double t = 0, ms = 0;
    if (std::sscanf(out.c_str() + at, "cpu: %lf %lf", &t, &ms) == 2) points.push_back({t, ms});
  }
  return points;
}

// Share of one core the process used between two moments of its run.
double CpuShare(const std::vector<std::pair<double, double>>& points, double from, double to) {
  const std::pair<double, double>* a = nullptr;
  const std::pair<double, double>* b = nullptr;
  for (const auto& p : points) {
    if (!a && p.first >= from) a = &p;
    if (p.first <= to) b = &p;
  }
  if (!a || !b || b->first <= a->first) return -1;
  return (b->second - a->second) / 1000.0 / (b->first - a->first);
}

// A member that floods the host (renames, player states, repeated Hellos,
// thousands a second) is held to its rate: the real guest keeps its place
// and hears a handful of renames, the flooder earns a couple of Welcomes,
// and the host's log says what it dropped in a few folded lines. Flooding
// on, it is refused (a Reject, a toast, a log line with the figures) while
// the real guest stays.
TEST(Membership, AFloodingMemberIsHeldToItsRateAndTheRealGuestStays) {
  StandInSteam steam;
  steam.Cmd("account 1 english Hana");
  steam.Cmd("account 2 english Ada");
  Player host(steam, 1, "--host --seconds 44 --cpu-log", 150000);
  std::uint64_t lobby = WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();
  Player ada(steam, 2, fmt::format("+connect_lobby {} --seconds 40", lobby), 150000);
  ASSERT_TRUE(WaitForMembers(steam, lobby, 2));
  steam.Cmd("virtual 66");
  steam.Cmd("vjoin 66 {}", lobby);
  ASSERT_TRUE(WaitForMembers(steam, lobby, 3));
  std::string build = fwtest::WaitForLobbyData(steam, lobby, "game_build");
  const std::string hello = Hex(bh::coop::EncodeHello(GoodHello(build)));
  steam.Cmd("vsend 66 {} 0 {}", Account(1), hello);
  std::vector<fwtest::VirtualMessage> toFlooder;
  auto heard = [&](const char* prefix) {
    for (const fwtest::VirtualMessage& m : steam.Received(66)) toFlooder.push_back(m);
    for (const fwtest::VirtualMessage& m : toFlooder)
      if (m.hex.rfind(prefix, 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(WaitFor([&] { return heard("02"); }, 20000)) << host.Output();

  // Rounds a second apart until the host refuses it (or 12 rounds).
  const auto floodStart = std::chrono::steady_clock::now();
  for (int round = 0; round < 12 && !heard("0305"); ++round) {
    steam.Cmd("vsend 66 {} 0 {} 3000", Account(1), Hex(bh::coop::EncodeRename({2, "Flood" + std::to_string(round)})));
    steam.Cmd("vsend 66 {} 1 {} 5000", Account(1), Hex(bh::coop::Bytes(44, 20)));
    steam.Cmd("vsend 66 {} 0 {} 3000", Account(1), hello);
    Sleep(1000);
  }
  EXPECT_TRUE(WaitFor([&] { return heard("0305"); }, 10000)) << "the flooder was told it is removed";
  const double floodSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
  int welcomes = 0;
  for (const fwtest::VirtualMessage& m : toFlooder) welcomes += m.hex.rfind("02", 0) == 0;
  EXPECT_LE(welcomes, 4 + floodSeconds) << "the burst and then one Welcome a second, not one per Hello";

  // Whichever slot the flooder took (its Hello may come before Ada's), it is held to its rate.
  const std::string& out = host.Output();
  EXPECT_TRUE(host.Has("peer: exiting")) << out;
  EXPECT_TRUE(host.Has("is over the rate for message type 6")) << out;
  EXPECT_TRUE(host.Has("line(s) folded in the last 10 s")) << out;
  EXPECT_LE(host.Count("is over the rate for message type"), bh::core::kFoldedLinesPerInterval * 3) << out;
  EXPECT_EQ(host.Count(fmt::format("({:016X}) refused: flooding (", Account(66))), 1) << out;
  EXPECT_EQ(host.Count("was removed from the room: too many messages"), 1) << out;
  EXPECT_LE(ada.Count("is now called"), 12) << ada.Output();
  EXPECT_EQ(ada.Count("welcomed as slot"), 1) << "Ada was never dropped and welcomed again" << ada.Output();
  EXPECT_FALSE(ada.Has("host lost")) << ada.Output();
  EXPECT_EQ(ada.Count("member: -"), 1) << "the flooder left, nobody else" << ada.Output();
  EXPECT_TRUE(ada.Has("slot 0: Hana\r\nslot 1: Ada [local]\r\npeer: exiting") ||
              ada.Has("slot 0: Hana\r\nslot 2: Ada [local]\r\npeer: exiting"))
      << "still in the room at the end, with the host alone" << ada.Output();

  // A figure, not a verdict: the host's CPU during and after the flood.
  std::vector<std::pair<double, double>> cpu = CpuLine(out);
  if (!cpu.empty()) {
    const double end = cpu.back().first;
    std::printf("host CPU: %.0f %% of a core over the last 8 s (the flood took %.0f s)\n",
                100 * CpuShare(cpu, end - 8, end), floodSeconds);
  }
}

TEST(Membership, AfterOneDirectionOfAGuestsLinkIsCutForFifteenSecondsBothTablesAgree) {
  StandInSteam steam;
  steam.Cmd("account 1 english Hana");
  steam.Cmd("account 2 english Ada");
  Player host(steam, 1, "--host --seconds 40", 120000);
  std::uint64_t lobby = WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();
  Player ada(steam, 2, fmt::format("+connect_lobby {} --seconds 46", lobby), 120000);
  ASSERT_TRUE(WaitForMembers(steam, lobby, 2));
  Sleep(4000);
  // Ada hears the host; the host hears nothing from Ada.
  steam.Cmd("cutlink {} {} 1", Account(2), Account(1));
  Sleep(15000);
  steam.Cmd("cutlink {} {} 0", Account(2), Account(1));

  const std::string& hostOut = host.Output();
  const std::string& adaOut = ada.Output();
  // Whatever happened in between (the host may time Ada out), the host ends
  // its run with Ada in slot 1, and Ada's last welcome is for that slot.
  EXPECT_TRUE(host.Has("slot 0: Hana [local]\r\nslot 1: Ada")) << hostOut;
  std::size_t lastLeft = hostOut.rfind("slot 1 \"Ada\" left");
  std::size_t lastJoined = hostOut.rfind("joined as slot 1 \"Ada\"");
  EXPECT_TRUE(lastLeft == std::string::npos || lastJoined > lastLeft) << hostOut;
  EXPECT_GE(ada.Count("welcomed as slot 1"), 1) << adaOut;
  EXPECT_EQ(ada.Count("welcomed as slot 1"), host.Count("joined as slot 1 \"Ada\"")) << hostOut << adaOut;
}

// Steam's servers go away mid-session (the broker ends): both sides log it,
// tell the player, and end the room at once; with Steam back the host hosts
// again and the guest, invited, joins again.
TEST(Membership, WhenSteamIsLostBothSidesAreToldAndMeetAgainOnceItIsBack) {
  StandInSteam steam;
  auto accounts = [&] {
    steam.Cmd("account 1 english Hana");
    steam.Cmd("account 2 english Ada");
  };
  accounts();
  Player host(steam, 1, "--host --host-again --seconds 48", 150000);
  std::uint64_t lobby = WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();
  Player ada(steam, 2, fmt::format("+connect_lobby {} --seconds 46", lobby), 150000);
  ASSERT_TRUE(WaitForMembers(steam, lobby, 2));
  Sleep(4000);  // the handshake

  steam.StopBroker();
  Sleep(6000);
  ASSERT_TRUE(steam.RestartBroker());
  accounts();
  auto online = [&](std::uint64_t n) {
    Json clients = steam.Cmd("clients")["clients"];
    return std::find(clients.begin(), clients.end(), Json(Account(n))) != clients.end();
  };
  ASSERT_TRUE(WaitFor([&] { return online(1) && online(2); }, 15000)) << "both logged on again";
  std::uint64_t again = WaitForLobby(steam, 1, 15000);
  ASSERT_NE(again, 0u) << host.Output();
  steam.Cmd("invite 1 2 {}", again);
  EXPECT_TRUE(WaitForMembers(steam, again, 2, 15000));

  const std::string& hostOut = host.Output();
  const std::string& adaOut = ada.Output();
  for (Player* p : {&host, &ada}) {
    const std::string& out = p->Output();
    EXPECT_TRUE(p->Has("[WRN] [net] session: Steam lost its servers (EResult 3); ending the room")) << out;
    EXPECT_TRUE(p->Has("toast[3]: Lost the connection to Steam. The co-op session has ended.")) << out;
    EXPECT_TRUE(p->Has("session: Steam has its servers again")) << out;
    EXPECT_TRUE(p->Has("toast[0]: Connected to Steam again. You can host or join a room.")) << out;
    // Not also told the host left while Steam was away (the host's game
    // ending before the guest's, at the end, may say so).
    std::size_t lost = out.find("Steam lost its servers"), back = out.find("Steam has its servers again", lost);
    if (lost != std::string::npos && back != std::string::npos)
      EXPECT_EQ(out.substr(lost, back - lost).find("The host left"), std::string::npos) << out;
  }
  EXPECT_EQ(host.Count("joined as slot 1 \"Ada\""), 2) << hostOut;
  EXPECT_EQ(ada.Count("welcomed as slot 1"), 2) << adaOut;
  EXPECT_EQ(ada.Count("member: -0 Hana"), 1) << "the room's end is told once" << adaOut;
  EXPECT_TRUE(host.Has("slot 0: Hana [local]\r\nslot 1: Ada\r\npeer: exiting") ||
              ada.Has("slot 0: Hana\r\nslot 1: Ada [local]\r\npeer: exiting"))
      << "together again at the end" << hostOut << adaOut;
}
