/*
 * Drives one Session against a StandInSteam broker, where account 1 is ours and accounts 2 to 9
 * are virtual accounts steered by text commands. The fixture records what the session reports
 * through its four callbacks: connects and disconnects as '+n'/'-n', state changes by name, and
 * received packets. Each test advances by Frame, which runs Steam callbacks and then
 * Session::Tick, and polls with FrameUntil until a condition holds. Tests cover hosting,
 * admitting, refusing and timing out guests, joining as a guest and its failures, invitations,
 * initialisation limits, shutdown, friend lobbies, callbacks from another thread, the keepalive
 * during a stalled game thread, and closing a guest that sends on a stray channel.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/clock.h"
#include "net/session.h"
#include "net/steam_api.h"
#include "support/standin_steam.h"
#include "support/log_capture.h"

using namespace bh::net;
using fwtest::Account;
using fwtest::Json;
using fwtest::LogCapture;
using fwtest::OnGameThread;
using fwtest::StandInSteam;

namespace {

// Our side is account 1 ("Alice"); everyone else is a virtual account of the broker.
struct SessionFixture : ::testing::Test {
  // Members are built in this order and destroyed in reverse, so the session goes before the
  // broker and OnGameThread outlives both; TearDown's Shutdown runs before any of them.
  OnGameThread game;
  StandInSteam steam;
  Session session;
  SessionConfig config;
  std::vector<std::string> events;  // what the membership layer would have been told
  std::vector<Packet> packets;

  void SetUp() override {
    steam.Cmd("account 1 english Alice");
    for (int n = 2; n <= 9; ++n) steam.Cmd("virtual {}", n);
    config.modName = "Fenwarden";
    config.modAuthor = "Varrow";
    config.modVersion = "1.0.2";
    config.gameBuild = "4242-0badf00d";
    // Peer ids become small numbers by subtracting Account(0). The '+2'/'-2' checks therefore hold
    // only while Account(n) - Account(0) equals n.
    session.onPeerConnected = [&](std::uint64_t p) { events.push_back(fmt::format("+{}", p - Account(0))); };
    session.onPeerDisconnected = [&](std::uint64_t p) { events.push_back(fmt::format("-{}", p - Account(0))); };
    session.onStateChanged = [&](SessionState s) { events.push_back(SessionStateName(s)); };
    session.onPacket = [&](const Packet& p) { packets.push_back(p); };
  }
  void TearDown() override { session.Shutdown(); }

  // Loads the module as account 1 and initialises it, unless init is false. It then initialises
  // the session with the current config, so tests set config fields before calling it.
  bool Start(bool init = true) {
    if (init && !steam.LoadAndInit(1)) return false;
    return session.Init(config);
  }
  // Runs Steam's queued callbacks before Tick, so events delivered in this frame are handled by
  // the same frame's tick.
  void Frame() {
    steam.RunCallbacks();
    session.Tick();
  }
  // Pumps frames until done returns true or ms pass, 5 s by default. Callers use the result to
  // tell success from a timeout.
  bool FrameUntil(const std::function<bool()>& done, int ms = 5000) {
    return fwtest::PumpUntil([&] { Frame(); }, done, ms);
  }
  bool Reach(SessionState s, int ms = 5000) {
    return FrameUntil([&] { return session.State() == s; }, ms);
  }
  // Starts hosting, waits for Hosting, and then finds the lobby owned by account 1 in the broker's
  // list. If none is found it records a failure and returns 0.
  std::uint64_t HostLobby() {
    session.Host();
    EXPECT_TRUE(Reach(SessionState::Hosting));
    Json reply = steam.Cmd("lobbies");
    for (const Json& l : reply["lobbies"])
      if (l["owner"] == Account(1)) return l["lobby"].get<std::uint64_t>();
    ADD_FAILURE() << "no lobby of ours";
    return 0;
  }
  // A virtual account joins our lobby and says hello with a heartbeat until we have it.
  void GuestJoins(int n, std::uint64_t lobby) {
    EXPECT_EQ(steam.Cmd("vjoin {} {}", n, lobby)["response"], 1);
    std::string mark = fmt::format("+{}", n);
    // Resends the heartbeat every frame until the session reports '+n'. The result is ignored, so
    // a guest never admitted shows up only in later event checks.
    FrameUntil([&] {
      steam.Cmd("vsend {} 1 1 fa", n);
      return std::count(events.begin(), events.end(), mark) > 0;
    });
  }
  // A virtual host's lobby for us to join.
  std::uint64_t VirtualLobby(int host, const char* mod = "Fenwarden") {
    // The virtual host owns a lobby of 4 with only fw_mod set, so a test can publish another mod's
    // name; other keys are set by the caller.
    std::uint64_t lobby = steam.Cmd("vcreate {} 4", host)["lobby"].get<std::uint64_t>();
    steam.Cmd("vsetdata {} {} fw_mod {}", host, lobby, mod);
    return lobby;
  }
};

}  // namespace

TEST_F(SessionFixture, HostPublishesTheLobbyAndRichPresence) {
  LogCapture log;
  ASSERT_TRUE(Start());
  std::uint64_t lobby = HostLobby();
  Json state = steam.Cmd("lobby {}", lobby);
  EXPECT_EQ(state["owner"], Account(1));
  EXPECT_EQ(state["type"], 1);
  EXPECT_EQ(state["limit"], 4);
  EXPECT_EQ(state["data"], (Json{{"fw_mod", "Fenwarden"},
                                  {"fw_author", "Varrow"},
                                  {"fw_ver", "1.0.2"},
                                  {"game_build", "4242-0badf00d"},
                                  {"host_name", "Alice"}}));
  EXPECT_EQ(steam.Cmd("presence 1")["presence"],
            (Json{{"connect", fmt::format("+connect_lobby {}", lobby)}, {"status", "Fenwarden co-op"}}));
  // Exactly these two states and no connect event: hosting alone admits nobody.
  EXPECT_EQ(events, (std::vector<std::string>{"CreatingLobby", "Hosting"}));
  EXPECT_TRUE(log.contains(fmt::format("[INF] [net] session: hosting Steam lobby {}", lobby)));
  EXPECT_TRUE(log.contains("[INF] [net] session: Idle -> CreatingLobby"));
  EXPECT_EQ(session.HostId(), Account(1));

  session.Leave();
  // Leaving and clearing are posted to Steam without an answer: wait for the broker to see them.
  EXPECT_TRUE(fwtest::PumpUntil([] {}, [&] {
    return steam.Cmd("presence 1")["presence"].empty() && steam.Cmd("lobbies")["lobbies"].empty();
  }));
  EXPECT_TRUE(log.contains(fmt::format("session: left lobby {}", lobby)));
}

TEST_F(SessionFixture, HostAdmitsThreeGuestsRefusesTheFourthAndFiltersHeartbeats) {
  LogCapture log;
  // Lets a fifth account into the Steam lobby, so the refusal comes from the session's own limit
  // of four.
  steam.Cmd("set allow_overfill 1");
  ASSERT_TRUE(Start());
  std::uint64_t lobby = HostLobby();
  for (int n = 2; n <= 4; ++n) GuestJoins(n, lobby);
  EXPECT_EQ(events, (std::vector<std::string>{"CreatingLobby", "Hosting", "+2", "+3", "+4"}));

  steam.Cmd("vjoin 5 {}", lobby);
  FrameUntil([&] { return log.contains(fmt::format("session: new lobby member {}", Account(5))); });
  // Three heartbeats from the refused member must still yield one warning and no '+5' event; the
  // events stay at the five recorded so far.
  for (int i = 0; i < 3; ++i) {
    steam.Cmd("vsend 5 1 1 fa");
    fwtest::PumpFor([&] { Frame(); }, 100);
  }
  EXPECT_EQ(log.count(fmt::format("[WRN] [net] session: room is full (4), ignoring {:016x}", Account(5))), 1);
  EXPECT_EQ(events.size(), 5u);

  steam.Cmd("vsend 2 1 1 fa");
  steam.Cmd("vsend 2 1 0 0701");
  steam.Cmd("vsend 5 1 0 0702");  // refused peer: dropped
  FrameUntil([&] { return !packets.empty(); });
  // An extra 100 ms after the first packet gives a wrongly accepted packet from account 5 time to
  // arrive before the size check.
  fwtest::PumpFor([&] { Frame(); }, 100);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].from, Account(2));
  EXPECT_EQ(packets[0].channel, 0);
  // Guest 2's channel 0 bytes arrive as sent. Its heartbeat sent just before is filtered, so only
  // one packet is delivered.
  EXPECT_EQ(packets[0].bytes, (std::vector<std::uint8_t>{0x07, 0x01}));
  // Each admitted guest got the opener once and heartbeats after.
  std::vector<fwtest::VirtualMessage> toGuest = steam.Received(3);
  EXPECT_EQ(std::count_if(toGuest.begin(), toGuest.end(), [](auto& m) { return m.channel == 0 && m.hex == "fa"; }), 1);
  EXPECT_GE(std::count_if(toGuest.begin(), toGuest.end(), [](auto& m) { return m.channel == 1 && m.hex == "fa"; }), 1);
}

TEST_F(SessionFixture, PeerHeardBeforeTheMemberSyncIsRefusedThenAcceptedAfterIt) {
  steam.Cmd("set unsolicited 1");  // let the message through Steam without a session
  ASSERT_TRUE(Start());
  std::uint64_t lobby = HostLobby();
  steam.Cmd("vsend 2 1 1 0703");
  fwtest::PumpFor([&] { Frame(); }, 300);
  // Before guest 2 is a lobby member its message is dropped with no event, leaving only
  // CreatingLobby and Hosting.
  EXPECT_TRUE(packets.empty());
  EXPECT_EQ(events.size(), 2u);

  GuestJoins(2, lobby);
  steam.Cmd("vsend 2 1 1 0704");
  FrameUntil([&] { return !packets.empty(); });
  ASSERT_EQ(packets.size(), 1u);
  // The second byte tells this message, 0x04, apart from the one refused before the join, 0x03.
  EXPECT_EQ(packets[0].bytes[1], 0x04);
}

TEST_F(SessionFixture, HostKeepsHostingWhenGuestsTimeOutOrLeave) {
  LogCapture log;
  // A 400 ms timeout lets a silent guest drop within the 5 s FrameUntil.
  config.timeoutMs = 400;
  ASSERT_TRUE(Start());
  std::uint64_t lobby = HostLobby();
  GuestJoins(2, lobby);
  GuestJoins(3, lobby);
  // 3 keeps talking, 2 falls silent.
  FrameUntil([&] {
    steam.Cmd("vsend 3 1 1 fa");
    return std::count(events.begin(), events.end(), "-2") > 0;
  });
  EXPECT_TRUE(log.contains(fmt::format("[INF] [net] session: peer {:016x} disconnected (timed out)", Account(2))));
  steam.Cmd("vleave 3 {}", lobby);
  // Leaving the lobby is reported with its own reason, separate from a timeout, and neither ends
  // hosting.
  FrameUntil([&] { return std::count(events.begin(), events.end(), "-3") > 0; }, 2000);
  EXPECT_TRUE(log.contains(fmt::format("session: peer {:016x} disconnected (left the lobby)", Account(3))));
  EXPECT_EQ(session.State(), SessionState::Hosting);
}

TEST_F(SessionFixture, GuestEntersConnectsAndSendsToTheHost) {
  LogCapture log;
  ASSERT_TRUE(Start());
  std::uint64_t lobby = VirtualLobby(2);
  session.JoinLobby(lobby);
  ASSERT_TRUE(Reach(SessionState::Connecting));
  EXPECT_TRUE(log.contains(fmt::format("[INF] [net] session: entered lobby {}, host {}", lobby, Account(2))));
  // The guest reaches Connected only after hearing the host, so virtual host 2 sends a heartbeat
  // every frame until then.
  FrameUntil([&] {
    steam.Cmd("vsend 2 1 1 fa");
    return session.State() == SessionState::Connected;
  });
  // '+2' comes after 'Connected': on a guest, the host is the peer reported as connected.
  EXPECT_EQ(events, (std::vector<std::string>{"JoiningLobby", "Connecting", "Connected", "+2"}));
  EXPECT_EQ(session.HostId(), Account(2));
  EXPECT_TRUE(log.contains(fmt::format("session: connected to host {:016x}", Account(2))));
  const std::uint8_t hello[] = {0x01, 0x02};
  EXPECT_TRUE(session.Send(Account(2), 0, hello, 2));
  // A true return from Send is not delivery. The broker's inbox for account 2 is polled until a
  // channel 0 message with the same bytes shows up.
  bool arrived = fwtest::PumpUntil([] {}, [&] {
    std::vector<fwtest::VirtualMessage> got = steam.Received(2);
    return std::any_of(got.begin(), got.end(), [](auto& m) { return m.channel == 0 && m.hex == "0102"; });
  });
  EXPECT_TRUE(arrived);
}

TEST_F(SessionFixture, GuestFailures) {
  struct Case {
    const char* name;
    std::function<std::uint64_t()> lobby;     // what to join
    std::function<void(std::uint64_t)> then;  // what the host does once we are connecting
    std::string reason;
  };
  // A 400 ms timeout lets 'host did not respond' and 'host lost' arrive well within the 3 s Reach
  // below.
  config.timeoutMs = 400;
  ASSERT_TRUE(Start());
  std::uint64_t ownLobby = 0;
  Case cases[] = {
      {"host never answers", [&] { return VirtualLobby(2); }, [](std::uint64_t) {}, "host did not respond"},
      {"host falls silent", [&] { return VirtualLobby(3); },
       [&](std::uint64_t) {
         // The host answers only until Connected and then falls silent, so the timeout becomes
         // 'host lost'.
         FrameUntil([&] {
           steam.Cmd("vsend 3 1 1 fa");
           return session.State() == SessionState::Connected;
         });
       },
       "host lost"},
      {"host leaves the lobby", [&] { return VirtualLobby(4); },
       [&](std::uint64_t lobby) { steam.Cmd("vleave 4 {}", lobby); }, "host left the lobby"},
      {"no such lobby", [&] { return fwsteam::kLobbyBase + 999; }, [](std::uint64_t) {},
       "JoinLobby failed (response 2, ioFailure false)"},
      {"we own it", [&] {
         // Creates a lobby owned by account 1 through the raw API, outside the session, by polling
         // IsAPICallCompleted and reading LobbyCreated_t. Joining it then finds no other owner.
         const steam::SteamApi* api = SteamApiOrNull();
         steam::ApiCall call = api->CreateLobby(api->matchmaking, 1, 4);
         bool io = false;
         FrameUntil([&] { return api->IsAPICallCompleted(api->utils, call, &io); });
         steam::LobbyCreated_t created{};
         api->GetAPICallResult(api->utils, call, &created, sizeof created, steam::kLobbyCreatedId, &io);
         return ownLobby = created.lobby;
       },
       [](std::uint64_t) {}, "lobby has no other owner to connect to"},
  };
  // All five cases run in turn on one initialised session. Each one relies on the Leave at its end
  // returning the session to Idle before the next JoinLobby.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    std::uint64_t lobby = c.lobby();
    session.JoinLobby(lobby);
    // The host's action runs only once the session has left JoiningLobby, so it hits a lobby the
    // session has already entered or given up on.
    FrameUntil([&] { return session.State() != SessionState::JoiningLobby; });
    c.then(lobby);
    ASSERT_TRUE(Reach(SessionState::Failed, 3000));
    EXPECT_EQ(session.FailureReason(), c.reason);
    EXPECT_EQ(log.count("[WRN] [net] session: failed: " + c.reason), 1);
    session.Leave();
    EXPECT_EQ(session.State(), SessionState::Idle);
    EXPECT_EQ(session.FailureReason(), c.reason) << "the reason stays until the next role starts";
  }
}

TEST_F(SessionFixture, LobbyOfAnotherModIsTriedWithAWarning) {
  LogCapture log;
  ASSERT_TRUE(Start());
  std::uint64_t lobby = VirtualLobby(2, "OtherMod");
  session.JoinLobby(lobby);
  // A different fw_mod only warns, once; the join still reaches Connecting, since the host is the
  // one that checks.
  ASSERT_TRUE(Reach(SessionState::Connecting));
  EXPECT_EQ(log.count(fmt::format("[WRN] [net] session: lobby {} has fw_mod='OtherMod' (expected 'Fenwarden'); trying "
                                  "anyway (the host checks the Hello)",
                                  lobby)),
            1);
}

TEST_F(SessionFixture, InvitationsRichPresenceAndInvalidIds) {
  LogCapture log;
  ASSERT_TRUE(Start());
  std::uint64_t lobbyA = VirtualLobby(2), lobbyB = VirtualLobby(3);

  // Account 9 invites us with lobby id 123. The session rejects it as invalid with a single
  // warning and does not move.
  steam.Cmd("invite 9 1 123");
  fwtest::PumpFor([&] { Frame(); }, 100);
  EXPECT_EQ(log.count("[WRN] [net] session: lobby join request gave an invalid lobby id 123"), 1);

  // Without +connect_lobby the rich presence join is only logged, with the control byte shown as
  // '?'.
  steam.Cmd("richjoin 9 1 -nothing here\x01");
  fwtest::PumpFor([&] { Frame(); }, 100);
  EXPECT_EQ(log.count("[INF] [net] session: rich presence join without +connect_lobby: '-nothing here?'"), 1);

  steam.Cmd("richjoin 2 1 +connect_lobby {}", lobbyA);
  ASSERT_TRUE(Reach(SessionState::Connecting));
  EXPECT_TRUE(log.contains(fmt::format("[INF] [net] session: rich presence join -> lobby {}", lobbyA)));

  // Busy: an invitation is kept for the menu, the room stays.
  steam.Cmd("invite 3 1 {}", lobbyB);
  FrameUntil([&] { return session.PendingInvite() != 0; }, 2000);
  EXPECT_EQ(session.PendingInvite(), lobbyB);
  // While Connecting, an invitation only sets PendingInvite and the state stays as it was.
  EXPECT_EQ(session.State(), SessionState::Connecting);

  session.Leave();
  // Joining the pending invite consumes it, so PendingInvite reads 0 right after the call.
  session.JoinLobby(session.PendingInvite());
  EXPECT_EQ(session.PendingInvite(), 0u);
  EXPECT_TRUE(Reach(SessionState::Connecting));
  session.Leave();

  // And while hosting.
  HostLobby();
  // While hosting, an invitation is also only kept and logged; the session stays Hosting.
  steam.Cmd("invite 2 1 {}", lobbyA);
  FrameUntil([&] { return session.PendingInvite() == lobbyA; }, 2000);
  EXPECT_EQ(session.State(), SessionState::Hosting);
  EXPECT_TRUE(log.contains(fmt::format("session: lobby join request -> lobby {}", lobbyA)));
}

TEST_F(SessionFixture, LeavingWhileTheLobbyIsBeingCreatedLeavesItOnceCreated) {
  LogCapture log;
  ASSERT_TRUE(Start());
  session.Host();
  // Host() moves to CreatingLobby at once, before any frame runs.
  EXPECT_EQ(session.State(), SessionState::CreatingLobby);
  // Leaving before the lobby exists: once the creation result arrives, the session leaves that
  // lobby, logging it once, and the broker's list empties.
  session.Leave();
  FrameUntil([&] { return log.contains("created by an abandoned Host()"); });
  EXPECT_EQ(log.count("[INF] [net] session: left lobby "), 1);
  EXPECT_TRUE(fwtest::PumpUntil([] {}, [&] { return steam.Cmd("lobbies")["lobbies"].empty(); }));
  EXPECT_EQ(session.State(), SessionState::Idle);
}

TEST_F(SessionFixture, InitRefusals) {
  LogCapture log;
  // Transport 1 is refused as UDP before Steam is even looked at; transport 0 then fails because
  // no module is loaded yet.
  config.transport = 1;
  EXPECT_FALSE(session.Init(config));
  EXPECT_EQ(session.FailureReason(), "UDP transport is not available in this build");
  EXPECT_EQ(log.count("[WRN] [net] session: UDP transport is not available in this build"), 1);

  config.transport = 0;
  EXPECT_FALSE(session.Init(config));
  EXPECT_EQ(session.FailureReason(), "Steam API unavailable");

  // With this variable the module loads and binds, but the transport's init fails. The session
  // stays uninitialised with no transport, and Host() only warns.
  SetEnvironmentVariableA("FWSTEAM_STEAMID_ZERO", "1");
  ASSERT_TRUE(steam.LoadAndInit());
  EXPECT_FALSE(session.Init(config));
  EXPECT_EQ(session.FailureReason(), "Steam transport init failed");
  EXPECT_FALSE(session.Initialised());
  EXPECT_EQ(session.Transport(), nullptr);
  session.Host();
  EXPECT_EQ(log.count("[WRN] [net] session: Host() before Init()"), 1);
}

TEST_F(SessionFixture, InitClampsAndReports) {
  LogCapture log;
  // maxMembers 9 is clamped into 2..4 with a warning, and a 5 ms timeout is raised to 100 ms, as
  // the initialised line reports.
  config.maxMembers = 9;
  config.timeoutMs = 5;
  ASSERT_TRUE(Start());
  EXPECT_EQ(log.count("[WRN] [net] session: maxMembers 9 out of range, clamping to 2..4"), 1);
  EXPECT_EQ(log.count(fmt::format("[INF] [net] session: initialised (Steam transport, local id {:016x}, timeout 100 ms)",
                                  Account(1))),
            1);
  session.Host();
  // A second Host() and a JoinLobby while CreatingLobby are each ignored with one warning naming
  // the state.
  session.Host();
  EXPECT_EQ(log.count("[WRN] [net] session: Host() ignored in state CreatingLobby"), 1);
  std::uint64_t lobby = VirtualLobby(2);
  session.JoinLobby(lobby);
  EXPECT_EQ(log.count(fmt::format("[WRN] [net] session: JoinLobby({}) ignored in state CreatingLobby", lobby)), 1);
}

TEST_F(SessionFixture, ShutdownLeavesAndForgetsEverything) {
  LogCapture log;
  ASSERT_TRUE(Start());
  std::uint64_t lobby = HostLobby();
  GuestJoins(2, lobby);
  // Shutdown resets the state, the initialised flag and the local id. The broker then shows our
  // presence cleared and the lobby holding only guest 2.
  session.Shutdown();
  EXPECT_EQ(session.State(), SessionState::Idle);
  EXPECT_FALSE(session.Initialised());
  EXPECT_EQ(session.LocalId(), 0u);
  const std::uint8_t byte = 1;
  // Send fails after Shutdown even to a guest that was connected.
  EXPECT_FALSE(session.Send(Account(2), 1, &byte, 1));
  EXPECT_TRUE(fwtest::PumpUntil([] {}, [&] {
    return steam.Cmd("presence 1")["presence"].empty() && steam.Cmd("lobby {}", lobby)["members"] == Json{Account(2)};
  }));
  EXPECT_TRUE(log.contains("[INF] [net] session: shut down"));
  EXPECT_TRUE(log.contains("[INF] [net] steam: transport shut down"));
  // Init again works: the keepalive thread starts anew.
  ASSERT_TRUE(session.Init(config));
  EXPECT_EQ(session.State(), SessionState::Idle);
}

TEST_F(SessionFixture, FriendsRoomsOfThisModAreListed) {
  LogCapture log;
  // Friends 2 and 3 own lobbies and friend 4 is in none, so lobby data is requested for two
  // lobbies.
  steam.Cmd("friend 1 2");
  steam.Cmd("friend 1 3");
  steam.Cmd("friend 1 4");  // in no lobby
  std::uint64_t ours = VirtualLobby(2);
  steam.Cmd("vsetdata 2 {} host_name Bob's room", ours);
  steam.Cmd("vsetdata 2 {} fw_ver 1.0.2", ours);
  // Account 5 joining makes the listed member count 2.
  steam.Cmd("vjoin 5 {}", ours);
  VirtualLobby(3, "OtherMod");
  ASSERT_TRUE(Start());
  session.RefreshFriendLobbies();
  EXPECT_EQ(log.count("[INF] [net] session: requested lobby data for 2 friend lobbies"), 1);
  // Only the Fenwarden room is listed; friend 3's OtherMod lobby is filtered out.
  FrameUntil([&] { return !session.FriendLobbies().empty(); });
  ASSERT_EQ(session.FriendLobbies().size(), 1u);
  const FriendLobby& room = session.FriendLobbies()[0];
  EXPECT_EQ(room.lobby, ours);
  EXPECT_EQ(room.owner, Account(2));  // not reported to non-members: the friend stands in
  EXPECT_EQ(room.hostName, "Bob's room");
  EXPECT_EQ(room.mod, "Fenwarden");
  EXPECT_EQ(room.version, "1.0.2");
  EXPECT_EQ(room.members, 2);
  EXPECT_EQ(room.memberLimit, 4);
}

TEST_F(SessionFixture, EventsDeliveredFromAnotherThread) {
  SetEnvironmentVariableA("FWSTEAM_CALLBACK_THREAD", "1");
  steam.Cmd("set allow_overfill 1");  // the churning member must not fill the room
  ASSERT_TRUE(Start());
  std::uint64_t lobby = HostLobby();
  std::atomic<bool> done{false};
  // Steam's thread queues chat updates and session requests while the game thread takes them.
  std::thread churn([&] {
    // Account 6 joins and leaves up to 200 times until the three guests are in, and never sends a
    // heartbeat.
    for (int i = 0; !done && i < 200; ++i) {
      steam.Cmd("vjoin 6 {}", lobby);
      steam.Cmd("vleave 6 {}", lobby);
    }
  });
  for (int n = 2; n <= 4; ++n) GuestJoins(n, lobby);
  done = true;
  churn.join();
  // Only the three heartbeat senders connect; the churning account never produces an event.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e[0] == '+'; }), 3);
}

TEST_F(SessionFixture, KeepaliveCarriesPeersThroughAStalledGameThread) {
  LogCapture log;
  ASSERT_TRUE(Start());
  std::uint64_t lobby = HostLobby();
  GuestJoins(2, lobby);
  FrameUntil([] { return false; }, 1200);  // a heartbeat round, so the snapshot holds the guest
  // Reading the guest's inbox here drains it, which the comparison with the keepalive count below
  // needs. The later read then holds only what came during the stall.
  steam.Received(2);

  // The guest keeps talking; the game thread stops ticking for 10 s.
  std::atomic<bool> stalled{true};
  std::thread guest([&] {
    while (stalled) {
      steam.Cmd("vsend 2 1 1 fa");
      Sleep(500);
    }
  });
  auto stallStart = std::chrono::steady_clock::now();
  // No Frame runs for 10 s, so anything the guest receives in that time comes from the keepalive
  // thread.
  Sleep(10000);
  std::vector<fwtest::VirtualMessage> during = steam.Received(2);
  // One Frame after the stall lets the session notice the gap and log the stalled duration.
  Frame();
  stalled = false;
  guest.join();
  std::int64_t startUs =
      std::chrono::duration_cast<std::chrono::microseconds>(stallStart.time_since_epoch()).count();
  // Sending every 250 ms from 1.5 s on gives more than 20 messages in 10 s.
  ASSERT_GE(during.size(), 20u) << "every 250 ms from 1.5 s on";
  // Message timestamps are microseconds on the steady clock. The first must land 1.4 to 2.2 s
  // after the stall began.
  EXPECT_GE(during.front().us - startUs, 1400000);
  EXPECT_LE(during.front().us - startUs, 2200000);
  EXPECT_EQ(log.count("[INF] [net] session: game thread was stalled for 10."), 1) << log.all();
  // The count includes any heartbeat still on its way when the guest's inbox was read.
  std::string all = log.all();
  std::size_t at = all.find("keepalive sent ");
  ASSERT_NE(at, std::string::npos);
  // 15 is the length of 'keepalive sent ', so the number right after it is parsed.
  std::size_t sent = std::stoul(all.substr(at + 15));
  EXPECT_GE(sent, during.size());
  EXPECT_LE(sent, during.size() + 1);
  fwtest::PumpFor([&] { Frame(); }, 200);
  EXPECT_EQ(std::count(events.begin(), events.end(), "-2"), 0) << "the guest was kept";
}

// Members are read by index from the list the count brought, as from Steam's
// local copy: a member leaving between the count and the reads shifts nothing
// (the host's member sync would otherwise miss a guest, drop it and open it again).
TEST_F(SessionFixture, MemberReadsFollowTheCountThatPrecededThem) {
  ASSERT_TRUE(Start());
  std::uint64_t lobby = HostLobby();
  for (int n = 2; n <= 4; ++n) steam.Cmd("vjoin {} {}", n, lobby);
  const steam::SteamApi* api = SteamApiOrNull();
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(api->GetNumLobbyMembers(api->matchmaking, lobby), 4);
  // After account 2 leaves, reads by index still return the four members counted before, and index
  // 4, past that count, gives 0.
  steam.Cmd("vleave 2 {}", lobby);
  std::vector<std::uint64_t> read;
  for (int i = 0; i < 4; ++i) read.push_back(api->GetLobbyMemberByIndex(api->matchmaking, lobby, i));
  EXPECT_EQ(read, (std::vector<std::uint64_t>{Account(1), Account(2), Account(3), Account(4)}));
  EXPECT_EQ(api->GetLobbyMemberByIndex(api->matchmaking, lobby, 4), 0u);
  // A fresh count rebuilds the list, so index 1 now holds account 3.
  ASSERT_EQ(api->GetNumLobbyMembers(api->matchmaking, lobby), 3);
  EXPECT_EQ(api->GetLobbyMemberByIndex(api->matchmaking, lobby, 1), Account(3));
}

// A guest that sends on a channel this game never reads has its session
// closed (one folded warning) and is not opened again while the room
// lasts; what it left in Steam's buffer goes with it; the other guest stays.
TEST_F(SessionFixture, AGuestSendingOnAStrayChannelIsClosedAndNotLetBackIn) {
  LogCapture log;
  ASSERT_TRUE(Start());
  std::uint64_t lobby = HostLobby();
  GuestJoins(2, lobby);
  GuestJoins(3, lobby);
  steam.Cmd("set send_rate 100000000");
  steam.Cmd("set send_buffer 100000000");
  // Guest 2 sends 2048 characters on channel 7. The raised send rate and buffer let the broker
  // take it in.
  steam.Cmd("vsend 2 1 7 {} 2000", std::string(2048, 'c'));
  EXPECT_TRUE(FrameUntil([&] {
    steam.Cmd("vsend 3 1 1 fa");
    return std::count(events.begin(), events.end(), "-2") > 0;
  }, 10000));
  EXPECT_TRUE(log.contains(fmt::format(
      "[WRN] [net] session: {:016x} sent", Account(2)))) << log.all();
  EXPECT_TRUE(log.contains("on channel 7, which this game never reads; closing its session")) << log.all();
  EXPECT_TRUE(log.contains(fmt::format("session: peer {:016x} disconnected (refused)", Account(2))));
  // Closing the session also clears what guest 2 left in Steam's buffer.
  EXPECT_EQ(steam.PendingBytes(Account(2)), 0);
  // Two seconds of member syncs and its heartbeats: it stays out; 3 stays in.
  FrameUntil([&] {
    steam.Cmd("vsend 2 1 1 fa");
    steam.Cmd("vsend 3 1 1 fa");
    return false;
  }, 2000);
  // '+2' occurs only once, from its first join; the refused guest is not opened again while the
  // room lasts.
  EXPECT_EQ(std::count(events.begin(), events.end(), "+2"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "-3"), 0);
  EXPECT_EQ(session.State(), SessionState::Hosting);
}
