// Several player processes (net_peer.exe) playing together through a broker
// hosted by the test. Each test waits in real time (Wine process starts,
// Steam's delays, time-outs), so they are written to run in parallel.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/text.h"
#include "support/standin_steam.h"
#include "support/background_process.h"

using fwtest::Account;
using fwtest::Json;
using fwtest::StandInSteam;
using fwtest::WaitForLobby;
using fwtest::WaitForMembers;

namespace {

// One player process (net_peer.exe), run in the background.
class Peer : public fwtest::BackgroundProcess {
 public:
  // Starts net_peer.exe from the tests folder with args converted from UTF-8. The broker port and
  // the account number are passed as two NAME=value environment lines, and the run is bounded by
  // timeoutMs, 90 s by default.
  Peer(StandInSteam& steam, int account, const std::string& args, unsigned timeoutMs = 90000)
      : BackgroundProcess(L"\"" + fwtest::TestsFolder() + L"\\net_peer.exe\" " + bh::core::WideFromUtf8(args),
                          L"FWSTEAM_BROKER=" + std::to_wstring(steam.Port()) + L"\nFWSTEAM_ACCOUNT=" +
                              std::to_wstring(account),
                          timeoutMs) {}
  // What "peer: received <n> chatter from <id>" says, or -1.
  int ChatterFrom(std::uint64_t id) {
    std::string key = "peer: received ";
    const std::string& out = Output();
    std::string tail = fmt::format(" chatter from {}", id);  // lines end in CR LF here
    // Finds the first ' chatter from <id>' and then backs up to the nearest 'peer: received '
    // before it; the text between them is the count. For example, 'peer: received 312 chatter from
    // <id>' gives 312.
    std::size_t end = out.find(tail);
    if (end == std::string::npos) return -1;
    std::size_t begin = out.rfind(key, end);
    return std::stoi(out.substr(begin + key.size(), end - begin - key.size()));
  }
};

// The line a peer prints when an account connects: 'peer: +' followed by the full Account(n) id in
// decimal.
std::string Connected(int account) { return fmt::format("peer: +{}", Account(account)); }

}  // namespace

TEST(Multiprocess, GuestsJoinByCommandLineAndTheFifthFindsTheRoomFull) {
  StandInSteam steam;
  steam.Cmd("account 1 english Hostess");
  // Lets the Steam lobby take members past its limit of 4. The fifth guest therefore gets in at
  // the Steam level, and the refusal checked below comes from the host's session.
  steam.Cmd("set allow_overfill 1");
  Peer host(steam, 1, "--host --seconds 22 --chatter-hz 20");
  std::uint64_t lobby = WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();
  // The lobby data and the rich presence are set one after the other, once the lobby exists.
  Json state, presence;
  // Polls up to 50 times at 100 ms intervals, about 5 s, until all five lobby keys and both
  // presence keys are set.
  for (int i = 0; i < 50; ++i) {
    state = steam.Cmd("lobby {}", lobby);
    presence = steam.Cmd("presence 1")["presence"];
    if (state["data"].size() >= 5 && presence.size() >= 2) break;
    Sleep(100);
  }
  EXPECT_EQ(state["data"], (Json{{"fw_mod", "Fenwarden"}, {"fw_author", "Varrow"}, {"fw_ver", "1.0.2"},
                                  {"game_build", "4242-0badf00d"}, {"host_name", "Hostess"}}));
  EXPECT_EQ(presence, (Json{{"connect", fmt::format("+connect_lobby {}", lobby)}, {"status", "Fenwarden co-op"}}));

  // The three guests pass the lobby id in three command-line forms: separated by a space, joined
  // by '=', and quoted. Each must log the same join request.
  Peer spaced(steam, 2, fmt::format("--seconds 14 --chatter-hz 20 +connect_lobby {}", lobby));
  Peer equals(steam, 3, fmt::format("--seconds 14 --chatter-hz 20 +connect_lobby={}", lobby));
  Peer quoted(steam, 4, fmt::format("--seconds 14 --chatter-hz 20 +connect_lobby \"{}\"", lobby));
  // The host plus three guests makes four members, the room's full size, before the fifth starts.
  ASSERT_TRUE(WaitForMembers(steam, lobby, 4)) << host.Output();
  // It is gone before the others leave, so the room never frees up for it.
  Peer fifth(steam, 5, fmt::format("--seconds 4 +connect_lobby {}", lobby));

  for (Peer* guest : {&spaced, &equals, &quoted}) {
    EXPECT_TRUE(guest->Has(fmt::format("session: command line asks to join lobby {}", lobby))) << guest->Output();
    EXPECT_TRUE(guest->Has("peer: state Connected")) << guest->Output();
    // Exactly one session opener per pairing, in both directions, is checked here for the guests
    // and below for the host.
    EXPECT_EQ(guest->Count(fmt::format("steam: opening session with {}", Account(1))), 1);
    // At 20 chatter messages a second, more than 60 means at least about three seconds of the
    // host's traffic reached each guest.
    EXPECT_GT(guest->ChatterFrom(Account(1)), 60) << guest->Output();
    EXPECT_EQ(guest->Count("failed"), 0);
  }
  for (int n : {2, 3, 4}) {
    EXPECT_TRUE(host.Has(Connected(n))) << host.Output();
    EXPECT_EQ(host.Count(fmt::format("steam: opening session with {}", Account(n))), 1)
        << "one opener per peer\n" << host.Output();
  }
  // The host logs the refused account as 16 hex digits, unlike the decimal ids elsewhere.
  EXPECT_EQ(host.Count(fmt::format("[WRN] [net] session: room is full (4), ignoring {:016x}", Account(5))), 1)
      << host.Output();
  EXPECT_FALSE(host.Has(Connected(5)));
  // The refused guest still hears the host's heartbeats (the host sends them to
  // every member it opened), so it may count itself connected; the host never
  // admits it, and drops what it sends.
  EXPECT_TRUE(fifth.Has("peer: ready as")) << fifth.Output();
  EXPECT_EQ(host.ExitCode(), 0);
}

TEST(Multiprocess, InvitationRichPresenceJoinAndAnInvitationWhileHosting) {
  StandInSteam steam;
  Peer host(steam, 1, "--host --seconds 14");
  std::uint64_t lobby = WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();
  Peer invited(steam, 2, "--seconds 9");
  Peer friendOfHost(steam, 3, "--seconds 9");
  // Both must be logged on before Steam can deliver to them.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (steam.Cmd("clients")["clients"].size() < 3 && std::chrono::steady_clock::now() < end) Sleep(100);
  Sleep(500);
  // Account 1 invites 2 into its lobby and 3 joins through account 1's rich presence. Virtual
  // account 9 then creates a second lobby of 4 and invites the host, which must record the request
  // yet end still Hosting.
  steam.Cmd("invite 1 2 {}", lobby);
  steam.Cmd("richjoin 1 3");
  std::uint64_t other = steam.Cmd("vcreate 9 4")["lobby"].get<std::uint64_t>();
  steam.Cmd("invite 9 1 {}", other);

  EXPECT_TRUE(invited.Has(fmt::format("session: lobby join request -> lobby {}", lobby))) << invited.Output();
  EXPECT_TRUE(invited.Has("peer: state Connected"));
  EXPECT_TRUE(friendOfHost.Has(fmt::format("session: rich presence join -> lobby {}", lobby))) << friendOfHost.Output();
  EXPECT_TRUE(friendOfHost.Has("peer: state Connected"));
  EXPECT_TRUE(host.Has(fmt::format("session: lobby join request -> lobby {}", other))) << host.Output();
  EXPECT_TRUE(host.Has("peer: state at end Hosting"));
  EXPECT_TRUE(host.Has(Connected(2)) && host.Has(Connected(3)));
}

TEST(Multiprocess, SessionsSurviveLossAndLatency) {
  StandInSteam steam;
  // Every pair of accounts gets 10 % loss, 150 ms latency with 30 ms jitter, and rlatency=150 on
  // the broker, for the whole run.
  steam.Cmd("impair * * loss=0.1 latency=150 jitter=30 rlatency=150");
  Peer host(steam, 1, "--host --seconds 24 --chatter-hz 20");
  std::uint64_t lobby = WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();
  Peer a(steam, 2, fmt::format("--seconds 18 --chatter-hz 20 +connect_lobby {}", lobby));
  Peer b(steam, 3, fmt::format("--seconds 18 --chatter-hz 20 +connect_lobby {}", lobby));
  for (Peer* guest : {&a, &b}) {
    // Each guest must still be Connected when its own 18 s run ends, with no 'failed' line.
    EXPECT_TRUE(guest->Has("peer: state at end Connected")) << guest->Output();
    EXPECT_EQ(guest->Count("failed"), 0);
    int got = guest->ChatterFrom(Account(1));
    EXPECT_GT(got, 150) << "about 90 % of 20 a second for most of 18 s";
  }
  // The guests leave before the host does; nobody times out.
  EXPECT_EQ(host.Count("disconnected (timed out)"), 0) << host.Output();
  EXPECT_TRUE(host.Has(Connected(2)) && host.Has(Connected(3)));
}

TEST(Multiprocess, SilenceAndLeavingEndTheGuestsButNotTheHost) {
  StandInSteam steam;
  Peer host(steam, 1, "--host --seconds 20 --timeout-ms 3000 --leave-at 15");
  std::uint64_t lobby = WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();
  // Both guests use a 3 s timeout, like the host, so cutting traffic is noticed within the test's
  // time.
  Peer cutOff(steam, 2, fmt::format("--seconds 17 --timeout-ms 3000 +connect_lobby {}", lobby));
  Peer stays(steam, 3, fmt::format("--seconds 19 --timeout-ms 3000 +connect_lobby {}", lobby));
  ASSERT_TRUE(WaitForMembers(steam, lobby, 3));
  Sleep(3000);  // both connected
  // Cuts traffic between accounts 2 and 1 only. After 3 s of silence the host times out guest 2
  // and guest 2 reports the host lost. Guest 3 keeps its link until the host leaves at 15 s, and
  // then reports that the host left the lobby.
  steam.Cmd("cut 2 1");

  EXPECT_TRUE(host.Has(fmt::format("session: peer {:016x} disconnected (timed out)", Account(2)))) << host.Output();
  EXPECT_TRUE(host.Has("peer: state Idle")) << "after its own Leave";
  // The host goes to Idle through its own Leave, never Failed, even after losing a guest.
  EXPECT_FALSE(host.Has("peer: state Failed"));
  EXPECT_TRUE(cutOff.Has("[WRN] [net] session: failed: host lost")) << cutOff.Output();
  EXPECT_TRUE(stays.Has("[WRN] [net] session: failed: host left the lobby")) << stays.Output();
  EXPECT_FALSE(stays.Has("host lost"));
}

TEST(Multiprocess, SessionRequestFromANonMemberIsDroppedAfter30Seconds) {
  StandInSteam steam;
  steam.Cmd("virtual 9");
  Peer host(steam, 1, "--host --seconds 40");
  std::uint64_t lobby = WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();
  // Virtual account 9 messages the host without being in its lobby. The host must log the ignore
  // exactly once and never accept a session from it during its 40 s run.
  steam.Cmd("vsend 9 1 1 fa");
  EXPECT_EQ(host.Count(fmt::format("[INF] [net] steam: ignored session request from {} (not a lobby member we opened)",
                                   Account(9))),
            1)
      << host.Output();
  EXPECT_FALSE(host.Has(fmt::format("accept session from {}", Account(9))));
}

TEST(Multiprocess, AStalledGameThreadKeepsItsPeers) {
  StandInSteam steam;
  // The host's game thread stops at 6 s for 10 s while both sides chatter at 10 a second. The
  // guest must end Connected with no failure, and the host must time nobody out during the stall.
  Peer host(steam, 1, "--host --seconds 22 --stall-at 6 --stall-for 10 --chatter-hz 10");
  std::uint64_t lobby = WaitForLobby(steam, 1);
  ASSERT_NE(lobby, 0u) << host.Output();
  Peer guest(steam, 2, fmt::format("--seconds 20 --chatter-hz 10 +connect_lobby {}", lobby));
  EXPECT_TRUE(host.Has("[INF] [net] session: game thread was stalled for 10.")) << host.Output();
  EXPECT_EQ(host.Count("disconnected (timed out)"), 0);
  EXPECT_EQ(guest.Count("failed"), 0) << guest.Output();
  EXPECT_TRUE(guest.Has("peer: state at end Connected"));
}

TEST(Multiprocess, ProcessExitsCleanlyWithTheSessionRunning) {
  StandInSteam steam;
  // --exit-running makes the host exit while its session is still Hosting, and the process must
  // still exit with code 0.
  Peer host(steam, 1, "--host --seconds 4 --exit-running");
  EXPECT_TRUE(host.Has("peer: state Hosting")) << host.Output();
  EXPECT_TRUE(host.Has("peer: exiting"));
  EXPECT_EQ(host.ExitCode(), 0) << host.Output();
}

TEST(Multiprocess, WithoutSteamTheBindingWarnsOnceAcrossRetries) {
  StandInSteam steam;
  // --no-steam keeps the module out of the peer. Init fails, and the 'not loaded' warning must
  // appear exactly once in its output.
  Peer lone(steam, 1, "--no-steam --seconds 1");
  EXPECT_TRUE(lone.Has("peer: init failed: Steam API unavailable")) << lone.Output();
  EXPECT_EQ(lone.Count("steam_api64.dll is not loaded in this process; Steam transport unavailable"), 1);
}
