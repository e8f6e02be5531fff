#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/clock.h"
#include "net/traffic.h"
#include "net/transport.h"
#include "support/standin_steam.h"
#include "support/log_capture.h"

using namespace bh::net;
using fwtest::Account;
using fwtest::LogCapture;
using fwtest::StandInSteam;

namespace {

// Our side is account 1; peers are the broker's virtual accounts.
struct TransportFixture : ::testing::Test {
  StandInSteam steam;
  SteamTransport transport;
  void SetUp() override {
    ASSERT_TRUE(steam.LoadAndInit(1));
    ASSERT_TRUE(transport.Init());
    // Makes Account(2) to Account(9) reachable peers that the broker answers for.
    for (int n = 2; n <= 9; ++n) steam.Cmd("virtual {}", n);
  }
  // Polls (running Steam callbacks first) until count packets arrived.
  std::vector<Packet> PollFor(std::size_t count, int timeoutMs = 3000) {
    // PumpUntil repeats the first lambda until the predicate holds or timeoutMs passes; what
    // arrived is returned either way, so callers check the size.
    std::vector<Packet> got;
    fwtest::PumpUntil(
        [&] {
          steam.RunCallbacks();
          transport.Poll(got);
        },
        [&] { return got.size() >= count; }, timeoutMs);
    return got;
  }
};

}  // namespace

TEST_F(TransportFixture, SendLimitsPerChannelAndUnopenedPeers) {
  const std::uint64_t peer = Account(2);
  std::vector<std::uint8_t> big(65537, 0x11);
  int callsBefore = steam.SendCalls();
  // The peer has no session yet, so even a small send is refused before it reaches Steam.
  EXPECT_FALSE(transport.Send(peer, 1, big.data(), 10));  // never opened
  EXPECT_EQ(steam.SendCalls(), callsBefore) << "a refused send must not reach Steam";

  transport.OpenSession(peer);
  struct Case {
    std::uint8_t channel;
    std::size_t size;
    bool sent;
  } cases[] = {{1, 1100, true}, {1, 1101, false}, {0, 65536, true}, {0, 65537, false}, {2, 10, false}, {1, 0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(transport.Send(peer, c.channel, big.data(), c.size), c.sent) << int(c.channel) << " " << c.size;
  // A null buffer and peer id 0 are refused even on an opened channel.
  EXPECT_FALSE(transport.Send(peer, 1, nullptr, 5));
  EXPECT_FALSE(transport.Send(0, 1, big.data(), 5));

  std::vector<fwtest::VirtualMessage> got;
  // The broker should hold three messages for account 2: the opener plus the two accepted sends.
  fwtest::PumpUntil([&] { for (auto& m : steam.Received(2)) got.push_back(m); }, [&] { return got.size() >= 3; });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].channel, 0);
  EXPECT_EQ(got[0].hex, "fa");  // the opener
  // Hex uses two characters per byte, so the length halved is the byte count. Only the sum is
  // checked (1100 + 65536 = 66636), so the order of the two sends does not matter.
  std::size_t sizes[] = {got[1].hex.size() / 2, got[2].hex.size() / 2};
  EXPECT_EQ(sizes[0] + sizes[1], 1100u + 65536u);
}

TEST_F(TransportFixture, OpeningTwiceSendsOneOpenerAndZeroOrSelfAreIgnored) {
  LogCapture log;
  transport.OpenSession(Account(2));
  transport.OpenSession(Account(2));
  transport.OpenSession(0);
  transport.OpenSession(Account(1));
  std::vector<fwtest::VirtualMessage> got;
  fwtest::PumpUntil([&] { for (auto& m : steam.Received(2)) got.push_back(m); }, [&] { return !got.empty(); });
  // Messages already pending are taken again after the wait, so a duplicate opener would be
  // counted.
  Sleep(300);  // a second opener would have arrived by now
  for (auto& m : steam.Received(2)) got.push_back(m);
  ASSERT_EQ(got.size(), 1u) << steam.Cmd("stats").dump();
  EXPECT_EQ(got[0].hex, "fa");
  EXPECT_EQ(got[0].channel, 0);
  // Exactly one "opening session" line in total shows that peer 0 and our own account 1 log
  // nothing.
  EXPECT_EQ(log.count("steam: opening session with"), 1);
  EXPECT_EQ(log.count(fmt::format("steam: opening session with {}", Account(2))), 1);
}

TEST_F(TransportFixture, RequestIsAcceptedWhenOpenedWithinTheWaitAndIgnoredAfterIt) {
  LogCapture log;
  // vsend takes sender, receiver, channel and hex payload; both requests arrive before we open any
  // session.
  steam.Cmd("vsend 3 1 1 0501");
  steam.Cmd("vsend 4 1 1 0502");
  std::vector<Packet> got = PollFor(1, 500);
  EXPECT_TRUE(got.empty()) << "nothing arrives before the session is accepted";

  transport.OpenSession(Account(3));
  // Checked right after OpenSession with no poll in between, so the request already waiting from
  // account 3 is accepted inside that call.
  EXPECT_EQ(log.count(fmt::format("[INF] [net] steam: accept session from {} -> true", Account(3))), 1);
  got = PollFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].from, Account(3));
  EXPECT_EQ(got[0].channel, 1);
  EXPECT_EQ(got[0].bytes, (std::vector<std::uint8_t>{0x05, 0x01}));

  // Moves the transport's clock one second past the request wait, so the waiting request from
  // account 4 has expired when the next Poll runs.
  bh::net::testing::AdvanceClock(SteamTransport::kRequestWaitNs + kNsPerSecond);
  transport.Poll(got);
  EXPECT_EQ(log.count(fmt::format(
                "[INF] [net] steam: ignored session request from {} (not a lobby member we opened)", Account(4))),
            1);
  transport.OpenSession(Account(4));
  // Once dropped, the request is gone: a later OpenSession with account 4 finds nothing to accept.
  EXPECT_EQ(log.count(fmt::format("accept session from {}", Account(4))), 0) << "the request was dropped";
}

TEST_F(TransportFixture, PollDrainsBothChannelsInOrderAtMost1024PerChannel) {
  transport.OpenSession(Account(2));
  for (int i = 0; i < 3; ++i) steam.Cmd("vsend 2 1 0 a{}", i);
  // The payload is "b", the high nibble of i, then its low byte. For example, i = 300 gives
  // "b12c", decoded below as (0xB1 & 0x0F) << 8 | 0x2C = 300.
  for (int i = 0; i < 1030; ++i) steam.Cmd("vsend 2 1 1 b{:x}{:02x}", i >> 8, i & 0xFF);
  // All of them on their way to us, then time to arrive.
  fwtest::PumpUntil([] {}, [&] { return steam.Cmd("stats")["delivered"].get<int>() >= 1033 + 1; });
  Sleep(500);
  steam.RunCallbacks();
  std::vector<Packet> first;
  transport.Poll(first);
  // One Poll returns all channel 0 messages first, then at most 1024 from channel 1 in send order.
  ASSERT_EQ(first.size(), 3u + 1024u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(first[i].bytes, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(0xA0 + i)}));
  for (int i = 0; i < 1024; ++i) {
    const Packet& p = first[3 + i];
    ASSERT_EQ(p.channel, 1);
    ASSERT_EQ(p.bytes.size(), 2u);
    EXPECT_EQ((p.bytes[0] & 0x0F) << 8 | p.bytes[1], i);
  }
  std::vector<Packet> second;
  transport.Poll(second);
  // The 6 left on channel 1 (1030 - 1024) come with the next Poll.
  EXPECT_EQ(second.size(), 6u);
}

TEST_F(TransportFixture, ShutdownForgetsIdAndRefusesSends) {
  LogCapture log;
  const std::uint8_t byte = 7;
  transport.OpenSession(Account(2));
  EXPECT_EQ(transport.LocalId(), Account(1));
  transport.Shutdown();
  // Shutdown clears the local id, and afterwards sends, Ping and the log all reflect a closed
  // transport.
  EXPECT_EQ(transport.LocalId(), 0u);
  EXPECT_FALSE(transport.Send(Account(2), 1, &byte, 1));
  EXPECT_EQ(log.count("[INF] [net] steam: transport shut down"), 1);
  EXPECT_EQ(transport.Ping(Account(2)), -1);
}

TEST_F(TransportFixture, StatusIsSteamsWordOnTheLinkAndFollowsIt) {
  const std::uint64_t peer = Account(2);
  LinkStatus status;
  EXPECT_FALSE(transport.Status(peer, status)) << "no session yet";
  EXPECT_EQ(transport.Ping(peer), -1);

  // Latency 30 ms is set from us to 2; from 2 to us there is latency 50, jitter 20 and a quarter
  // of packets lost.
  steam.Cmd("impair 1 2 latency=30");
  steam.Cmd("impair 2 1 latency=50 jitter=20 loss=0.25");
  transport.OpenSession(peer);
  // Steam answers at once from what it knows; the first figures come shortly.
  ASSERT_TRUE(fwtest::PumpUntil([] {}, [&] { return transport.Ping(peer) != -1; }));
  ASSERT_TRUE(transport.Status(peer, status));
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.pingMs, 30 + 50 + 10);
  // Local quality 0.75 matches the 0.25 loss on the direction from 2 to us. The other direction
  // has no loss, so remote quality is 1.0.
  EXPECT_FLOAT_EQ(status.qualityLocal, 0.75f);
  EXPECT_FLOAT_EQ(status.qualityRemote, 1.0f);

  steam.Cmd("impair 2 1 latency=200");
  // The new setting from 2 to us gives latency only, and the expected ping becomes 30 + 200 = 230.
  EXPECT_TRUE(fwtest::PumpUntil([] {}, [&] { return transport.Ping(peer) == 230; }));
  steam.Cmd("cut 2 1");
  // After the cut, Status still answers for the session but reports it disconnected.
  EXPECT_TRUE(fwtest::PumpUntil([] {}, [&] { return transport.Status(peer, status) && !status.connected; }));
  EXPECT_EQ(transport.Ping(peer), -1) << "a broken link has no measurement";
  transport.CloseSession(peer);
  // After CloseSession there is no session, so Status fails again.
  EXPECT_FALSE(transport.Status(peer, status));
}

TEST_F(TransportFixture, TrafficIsCountedByPeerAndTypeAsSteamTookAndGaveIt) {
  bh::net::testing::ResetTraffic();
  const std::uint64_t peer = Account(2);
  // The first byte, 20, is the message type that traffic is counted under.
  const std::uint8_t state[44] = {20};
  transport.OpenSession(peer);  // the one-byte opener, type 0xFA
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(transport.Send(peer, 1, state, sizeof state));
  EXPECT_FALSE(transport.Send(peer, 1, state, 2000));  // refused: not counted
  steam.Cmd("vsend 2 1 1 28{}", std::string(98, '0'));  // an enemy message of 50 bytes
  steam.Cmd("vsend 2 1 0 fa");
  ASSERT_EQ(PollFor(2).size(), 2u);

  PeerTraffic t = TrafficOf(peer);
  // Five accepted sends of 44 bytes give 220 bytes under type 20. The opener adds 1 byte under
  // 0xFA.
  EXPECT_EQ(t.sent.bytes[20], 5u * 44);
  EXPECT_EQ(t.sent.messages[20], 5u);
  EXPECT_EQ(t.sent.bytes[0xFA], 1u);
  // The payload "28" plus 98 zeros is 100 hex characters, which is 50 bytes of type 0x28.
  EXPECT_EQ(t.received.bytes[0x28], 50u);
  EXPECT_EQ(t.received.messages[0xFA], 1u);
  // The broker counted the same on the link.
  const fwtest::Json links = steam.Cmd("links");
  int found = 0;
  for (const fwtest::Json& l : links["links"]) {
    if (l["from"].get<std::uint64_t>() != Account(1) || l["to"].get<std::uint64_t>() != peer) continue;
    ++found;
    // The broker's link from 1 to 2 carries the same 220 + 1 bytes, with the refused send absent.
    EXPECT_EQ(l["sent_bytes"].get<std::uint64_t>(), 5u * 44 + 1);
  }
  EXPECT_EQ(found, 1);
}

TEST(Transport, WithoutSteamsConnectionInfoThereIsNoMeasurement) {
  LogCapture log;
  StandInSteam steam;
  ASSERT_TRUE(steam.Load(L"no-connectioninfo"));
  ASSERT_TRUE(steam.Init());
  steam.Cmd("virtual 2");
  SteamTransport transport;
  ASSERT_TRUE(transport.Init());
  transport.OpenSession(Account(2));
  LinkStatus status;
  EXPECT_FALSE(transport.Status(Account(2), status));
  EXPECT_EQ(transport.Ping(Account(2)), -1);
  EXPECT_EQ(log.count("[WRN] [net] steam_api64.dll does not export optional "
                      "SteamAPI_ISteamNetworkingMessages_GetSessionConnectionInfo"),
            1);
}

TEST(Transport, FiguresOutOfRangeAreUnknownAndReportedOnce) {
  LogCapture log;
  StandInSteam steam;
  SetEnvironmentVariableA("FWSTEAM_BAD_CONNECTION_FIGURES", "1");
  ASSERT_TRUE(steam.LoadAndInit());
  SetEnvironmentVariableA("FWSTEAM_BAD_CONNECTION_FIGURES", nullptr);
  steam.Cmd("virtual 2");
  SteamTransport transport;
  ASSERT_TRUE(transport.Init());
  transport.OpenSession(Account(2));
  LinkStatus status;
  ASSERT_TRUE(fwtest::PumpUntil([] {}, [&] { return transport.Status(Account(2), status) && status.connected; }));
  // Three more Status calls still leave a single warning in the log, and each of them reports
  // unknown figures (-1) and zero rates.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(transport.Status(Account(2), status));
  EXPECT_EQ(status.pingMs, -1);
  EXPECT_EQ(status.qualityLocal, -1);
  EXPECT_EQ(status.qualityRemote, -1);
  EXPECT_EQ(status.outBytesPerSec, 0);
  EXPECT_EQ(status.inBytesPerSec, 0);
  EXPECT_EQ(transport.Ping(Account(2)), -1);
  EXPECT_EQ(log.count(fmt::format("[WRN] [net] steam: connection figures out of range for {} (ping 99999999,", Account(2))),
            1)
      << log.all();
}

TEST(Transport, InitFailsWhenSteamAnswersNoId) {
  LogCapture log;
  StandInSteam steam;
  SetEnvironmentVariableA("FWSTEAM_STEAMID_ZERO", "1");
  ASSERT_TRUE(steam.LoadAndInit());
  SteamTransport transport;
  // Init fails when Steam reports id 0, and the local id stays 0.
  EXPECT_FALSE(transport.Init());
  EXPECT_EQ(transport.LocalId(), 0u);
  EXPECT_EQ(log.count("[ERR] [net] steam: GetSteamID returned 0 (not logged on?)"), 1);
}

TEST(CallbackQueue, LayoutAsSteamSeesItAndTheCap) {
  LogCapture log;
  StandInSteam steam;
  ASSERT_TRUE(steam.LoadAndInit());
  ASSERT_TRUE(BindSteamApi());
  CallbackQueue<steam::LobbyChatUpdate_t> queue;
  ASSERT_TRUE(queue.Register(steam::kLobbyChatUpdateId));
  // Steam keeps its flags at byte 8 and the id at byte 12; the size answers from the third slot.
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&queue);
  // Bit 0 of the flags byte is set once Register succeeds. Steam reads the fields at these offsets
  // directly.
  EXPECT_EQ(raw[8] & 1, 1);
  std::int32_t id;
  std::memcpy(&id, raw + 12, 4);
  EXPECT_EQ(id, 506);
  using SizeFn = int (*)(void*);
  // The object's first pointer-sized word is taken as its table of virtual functions. Entry 2 is
  // called with the queue as its argument.
  auto table = *reinterpret_cast<void* const* const*>(&queue);
  EXPECT_EQ(reinterpret_cast<SizeFn>(table[2])(&queue), 32);

  steam::LobbyChatUpdate_t e{};
  // 300 events go into a queue that keeps 256. The first 256 stay, so the last kept has stateBits
  // 255. The other 44 are dropped and reported in one warning.
  for (int i = 0; i < 300; ++i) {
    e.stateBits = static_cast<std::uint32_t>(i);
    queue.Run(&e);
  }
  std::vector<steam::LobbyChatUpdate_t> taken = queue.Take();
  ASSERT_EQ(taken.size(), 256u);
  EXPECT_EQ(taken.back().stateBits, 255u);
  EXPECT_EQ(log.count("[WRN] [net] steam: dropped 44 event(s) of callback 506 (queue full)"), 1);
  // Take empties the queue, so a second call returns nothing.
  EXPECT_TRUE(queue.Take().empty());
}

// Messages on a channel the transport never reads stay in Steam's receive
// buffer, which bounds what one peer can leave there: a flood of 1 KB
// messages on channel 40 stops at about 1 MB. Channels 2 to 15 are read
// only to be emptied, each message counted against its sender.
TEST_F(TransportFixture, MessagesOnStrayChannelsAreEmptiedOrBoundedByTheReceiveBuffer) {
  transport.OpenSession(Account(2));
  // 1024 bytes need 2048 hex characters.
  const std::string kilobyte(2048, 'c');  // 1024 bytes as hex
  steam.Cmd("set send_rate 100000000");  // the sender's own limits are not what this is about
  steam.Cmd("set send_buffer 100000000");
  // The fifth field repeats the message 5000 times, all on channel 40.
  steam.Cmd("vsend 2 1 40 {} 5000", kilobyte);
  steam.Cmd("vsend 2 1 1 01");
  // At most 1024 of them fit (1 MB); the rest are dropped as they arrive.
  EXPECT_TRUE(fwtest::PumpUntil([] {}, [&] { return steam.OverReceiveBuffer() >= 5000 - 1024; }, 15000))
      << steam.OverReceiveBuffer();
  // The pending bytes are checked both before and after a Poll; Poll must not lift the bound.
  EXPECT_LE(steam.PendingBytes(Account(2)), 1024 * 1024);
  std::vector<Packet> got;
  transport.Poll(got);
  EXPECT_LE(steam.PendingBytes(Account(2)), 1024 * 1024);
  std::vector<StrayMessages> strays;
  transport.TakeStrays(strays);
  EXPECT_TRUE(strays.empty()) << "channel 40 is never read";

  // Closing the session frees what the peer left.
  transport.CloseSession(Account(2));
  // CloseSession releases everything account 2 left pending on channel 40.
  EXPECT_EQ(steam.PendingBytes(Account(2)), 0);

  transport.OpenSession(Account(3));
  // 100 messages on channel 7 and 3 on channel 15 make the 103 counted below.
  steam.Cmd("vsend 3 1 7 {} 100", kilobyte);
  steam.Cmd("vsend 3 1 15 01 3");
  EXPECT_TRUE(fwtest::PumpUntil([&] { transport.Poll(got); transport.TakeStrays(strays); },
                                [&] {
                                  std::uint32_t n = 0;
                                  for (const StrayMessages& m : strays) n += m.from == Account(3) ? m.count : 0;
                                  return n == 103;
                                }));
  // Channels 7 and 15 are read to empty, so nothing stays pending for account 3.
  EXPECT_EQ(steam.PendingBytes(Account(3)), 0);
  for (const StrayMessages& m : strays) EXPECT_TRUE(m.channel == 7 || m.channel == 15) << m.channel;
}
