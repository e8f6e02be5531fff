// Routing through the in-process seam: what the host relays and to whom,
// what each side hands to the message handlers, and what it drops.
#include <gtest/gtest.h>

#include <set>

#include "coop/coop.h"
#include "coop/rate_limits.h"
#include "core/identity.h"

using namespace bh::coop;
namespace seam = bh::coop::testing;

namespace {

constexpr std::uint64_t kHost = 0x1100000000000001ULL;
constexpr std::uint64_t kGuest1 = 0x1100000000000002ULL;
constexpr std::uint64_t kGuest2 = 0x1100000000000003ULL;
constexpr std::uint64_t kGuest3 = 0x1100000000000004ULL;
constexpr std::uint64_t kStranger = 0x11000000000000FFULL;

constexpr std::uint8_t kPlayerState = static_cast<std::uint8_t>(MessageType::PlayerState);
constexpr std::uint8_t kEnemyStates = static_cast<std::uint8_t>(MessageType::EnemyStates);

std::array<Member, kMaxSlots> FullRoom(std::uint8_t localSlot) {
  std::array<Member, kMaxSlots> room;
  const std::uint64_t ids[] = {kHost, kGuest1, kGuest2, kGuest3};
  for (std::uint8_t s = 0; s < kMaxSlots; ++s) room[s] = Member{true, s, ids[s], "P" + std::to_string(s + 1), s == localSlot};
  return room;
}

struct Received {
  std::uint8_t type, fromSlot;
  Bytes bytes;
};

// Every message type that reaches the handlers, recorded.
std::vector<Received>& Handled() {
  static std::vector<Received> handled;
  return handled;
}
void RecordAllTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  for (int type = 1; type < 256; ++type)
    RegisterMessageHandler(static_cast<std::uint8_t>(type), [type](std::uint8_t from, const std::uint8_t* data, std::size_t size) {
      Handled().push_back({static_cast<std::uint8_t>(type), from, Bytes(data, data + size)});
    });
}

std::set<std::uint64_t> Peers(const std::vector<seam::SentMessage>& sent) {
  std::set<std::uint64_t> peers;
  for (const auto& m : sent) peers.insert(m.peer);
  return peers;
}

struct RouteCase {
  const char* name;
  bool hosting;
  std::uint8_t localSlot;
  std::uint64_t from;
  Bytes bytes;
  // What must follow:
  std::set<std::uint64_t> relayedTo;  // peers the message went to
  Bytes relayed;                      // the bytes they got (when relayedTo is not empty)
  int handledFromSlot;                // -1: no handler saw it
  Bytes handled;                      // the bytes the handler saw
  std::uint8_t sentChannel = 1;       // the channel it went out on (relays keep the one it came on)
};

}  // namespace

TEST(Routing, TableOfRelaysDeliveriesAndDrops) {
  RecordAllTypes();
  const std::vector<RouteCase> cases = {
      {"host: a guest's player state claiming another slot gets the sender's slot, relayed to the others",
       true, 0, kGuest2, {kPlayerState, 1, 7, 8}, {kGuest1, kGuest3}, {kPlayerState, 2, 7, 8}, 2, {kPlayerState, 2, 7, 8}},
      {"host: an enemy message from a guest reaches the handlers, unrelayed",
       true, 0, kGuest1, {kEnemyStates, 9}, {}, {}, 1, {kEnemyStates, 9}},
      {"host: a guest cannot send membership messages", true, 0, kGuest1, {2, 1, 0}, {}, {}, -1, {}},
      {"host: a game message from a peer without a slot is dropped, and the peer told it is not a member", true, 0,
       kStranger, {kPlayerState, 1, 0}, {kStranger}, EncodeMemberLeft(kNotAMemberSlot), -1, {}, 0},
      {"host: a slot-carrying message too short for its slot is dropped", true, 0, kGuest1, {kPlayerState}, {}, {}, -1, {}},
      {"guest: another member's player state relayed by the host", false, 1, kHost, {kPlayerState, 3, 5}, {}, {}, 3,
       {kPlayerState, 3, 5}},
      {"guest: its own state coming back is dropped", false, 1, kHost, {kPlayerState, 1, 5}, {}, {}, -1, {}},
      {"guest: a slot beyond the room is dropped", false, 1, kHost, {kPlayerState, 4, 5}, {}, {}, -1, {}},
      {"guest: the host's own messages come from slot 0", false, 2, kHost, {kEnemyStates, 1}, {}, {}, 0,
       {kEnemyStates, 1}},
      {"guest: nothing is taken from a peer that is not the host", false, 1, kGuest2, {kEnemyStates, 1}, {}, {}, -1, {}},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    seam::UseRoom(c.hosting, kHost, FullRoom(c.localSlot));
    Handled().clear();
    seam::DeliverFrom(c.from, 1, c.bytes);
    std::vector<seam::SentMessage> sent = seam::TakeSent();
    EXPECT_EQ(Peers(sent), c.relayedTo);
    for (const auto& m : sent) {
      EXPECT_EQ(m.bytes, c.relayed);
      EXPECT_EQ(m.channel, c.sentChannel);
    }
    if (c.handledFromSlot < 0) {
      EXPECT_TRUE(Handled().empty());
    } else {
      ASSERT_EQ(Handled().size(), 1u);
      EXPECT_EQ(Handled()[0].fromSlot, c.handledFromSlot);
      EXPECT_EQ(Handled()[0].bytes, c.handled);
    }
  }
}

TEST(Routing, HostRelaysARenameWithTheSendersSlotAndItsCleanedName) {
  RecordAllTypes();
  seam::UseRoom(true, kHost, FullRoom(0));
  Handled().clear();
  seam::DeliverFromSlot(1, 0, EncodeRename({3, "  Ada  "}));
  std::vector<seam::SentMessage> sent = seam::TakeSent();
  EXPECT_EQ(Peers(sent), (std::set<std::uint64_t>{kGuest2, kGuest3}));
  for (const auto& m : sent) EXPECT_EQ(m.bytes, EncodeRename({1, "Ada"}));
  EXPECT_EQ(Members()[1].name, "Ada");
  EXPECT_EQ(Members()[3].name, "P4");  // the claimed slot is untouched
  ASSERT_EQ(Handled().size(), 1u);
  EXPECT_EQ(Handled()[0].fromSlot, 1);
}

TEST(Routing, HostSeatsAHelloInTheLowestFreeSlotAndTellsTheOthers) {
  seam::UseRoom(true, kHost, [] {
    auto room = FullRoom(0);
    room[1] = Member{};
    return room;
  }());
  HelloMessage hello{kProtocolVersion, bh::core::ModName, bh::core::ModAuthor, bh::core::ModVersion,
                     bh::core::GameBuildId(), "Newcomer", 0};
  seam::DeliverFrom(kStranger, 0, EncodeHello(hello));
  std::vector<seam::SentMessage> sent = seam::TakeSent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].peer, kStranger);
  WelcomeMessage welcome;
  ASSERT_TRUE(DecodeWelcome(sent[0].bytes, welcome));
  EXPECT_EQ(welcome.yourSlot, 1);
  EXPECT_EQ(Peers({sent[1], sent[2]}), (std::set<std::uint64_t>{kGuest2, kGuest3}));
  EXPECT_EQ(sent[1].bytes, EncodeMemberJoined({1, kStranger, "Newcomer"}));
  EXPECT_EQ(Members()[1].steamId, kStranger);
}

namespace {
std::vector<seam::SentMessage> OfType(const std::vector<seam::SentMessage>& sent, MessageType type) {
  std::vector<seam::SentMessage> out;
  for (const auto& m : sent)
    if (!m.bytes.empty() && m.bytes[0] == static_cast<std::uint8_t>(type)) out.push_back(m);
  return out;
}
}  // namespace

TEST(Routing, AFloodingMemberIsHeldToItsRateWithoutCostingTheOthers) {
  seam::SetSaveSlotSource(nullptr);
  seam::UseRoom(true, kHost, FullRoom(0));
  seam::Tick(0.01f);
  seam::TakeSent();
  // Slot 2 floods player states; slot 1 sends at its honest 20 Hz.
  int relayedFromOne = 0, relayedFromTwo = 0;
  for (int tick = 0; tick < 20; ++tick) {  // one second of 50 ms ticks
    for (int i = 0; i < 500; ++i) seam::DeliverFrom(kGuest2, 1, {kPlayerState, 2, 0});
    seam::DeliverFrom(kGuest1, 1, {kPlayerState, 1, 0});
    for (const auto& m : seam::TakeSent()) {
      relayedFromOne += m.bytes[1] == 1;
      relayedFromTwo += m.bytes[1] == 2;
    }
    seam::Tick(0.05f);
  }
  EXPECT_EQ(relayedFromOne, 20 * 2);  // every state, to the two other guests
  // The burst of 10, then 30 a second: about 40 states in the second, to two guests each.
  EXPECT_GE(relayedFromTwo, 2 * 38);
  EXPECT_LE(relayedFromTwo, 2 * 41);

  // An admitted member's repeated Hello earns at most the burst of Welcomes, not one each.
  HelloMessage hello{kProtocolVersion, bh::core::ModName, bh::core::ModAuthor, bh::core::ModVersion,
                     bh::core::GameBuildId(), "P2", 0};
  for (int i = 0; i < 1000; ++i) seam::DeliverFrom(kGuest1, 0, EncodeHello(hello));
  EXPECT_EQ(OfType(seam::TakeSent(), MessageType::Welcome).size(), 2u);
}

TEST(Routing, AGuestTheHostNoLongerCountsIsToldAndSaysHelloAgain) {
  seam::SetSaveSlotSource(nullptr);
  // Host side: slot 1 was freed while its messages were lost; it talks on.
  auto room = FullRoom(0);
  room[1] = Member{};
  seam::UseRoom(true, kHost, room);
  seam::DeliverFrom(kGuest1, 1, {kPlayerState, 1, 0});
  seam::DeliverFrom(kGuest1, 1, {kPlayerState, 1, 0});
  std::vector<seam::SentMessage> sent = seam::TakeSent();
  ASSERT_EQ(sent.size(), 1u) << "told once, not relayed";
  EXPECT_EQ(sent[0].peer, kGuest1);
  EXPECT_EQ(sent[0].bytes, EncodeMemberLeft(kNotAMemberSlot));
  seam::Tick(2.1f);
  seam::DeliverFrom(kGuest1, 1, {kPlayerState, 1, 0});
  EXPECT_EQ(OfType(seam::TakeSent(), MessageType::MemberLeft).size(), 1u) << "told again after 2 s";

  // Guest side: hearing it (or its own slot leaving), it forgets the room and says Hello again.
  for (std::uint8_t slotNamed : {kNotAMemberSlot, std::uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(slotNamed));
    seam::UseRoom(false, kHost, FullRoom(2));
    ASSERT_TRUE(IsCoopActive());
    seam::DeliverFrom(kHost, 0, EncodeMemberLeft(slotNamed));
    EXPECT_FALSE(IsCoopActive());
    EXPECT_FALSE(LocalSlot().known);
    seam::Tick(0.05f);
    std::vector<seam::SentMessage> hellos = OfType(seam::TakeSent(), MessageType::Hello);
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0].peer, kHost);
  }
}

// The enemy and combat messages a guest sends the host: the honest rate of a
// busy fight passes whole (500 enemies in range are 17 state messages per
// broadcast, ten broadcasts a second); a flood is cut to the burst and the
// sustained rate before any handler (and so any relay) sees it.
TEST(Routing, EnemyAndCombatMessagesAreHeldToTheirRates) {
  seam::SetSaveSlotSource(nullptr);
  RecordAllTypes();
  struct Case {
    MessageType type;
    int honestPerBroadcast;  // what an honest guest sends per 0.1 s
  };
  const Case cases[] = {{MessageType::EnemyStates, 17}, {MessageType::EnemyEvent, 6}, {MessageType::DamageRequest, 4}};
  for (const Case& c : cases) {
    const auto type = static_cast<std::uint8_t>(c.type);
    SCOPED_TRACE(static_cast<int>(type));
    const RateLimit limit = *LimitFor(type);
    seam::UseRoom(true, kHost, FullRoom(0));
    Handled().clear();
    int honest = 0, flood = 0;
    for (int tick = 0; tick < 20; ++tick) {  // two seconds
      for (int i = 0; i < c.honestPerBroadcast; ++i) seam::DeliverFrom(kGuest1, 1, {type, 1});
      for (int i = 0; i < 1000; ++i) seam::DeliverFrom(kGuest2, 1, {type, 2});
      seam::Tick(0.1f);
    }
    for (const Received& r : Handled()) {
      honest += r.type == type && r.fromSlot == 1;
      flood += r.type == type && r.fromSlot == 2;
    }
    EXPECT_EQ(honest, 20 * c.honestPerBroadcast);
    EXPECT_LE(flood, limit.burst + 2 * limit.perSecond);
    EXPECT_GE(flood, 1.8 * limit.perSecond);
    EXPECT_TRUE(Members()[2].used) << "two seconds of flood do not yet refuse a member";
  }
}

// A member that keeps flooding is refused: told with a Reject (removed by
// the host), its slot freed and announced, and nothing more of it read; one
// that goes over a limit now and then stays.
TEST(Routing, AMemberThatKeepsFloodingIsRefusedAndOneOverItsRateNowAndThenStays) {
  seam::SetSaveSlotSource(nullptr);
  RecordAllTypes();
  const Bytes rename = EncodeRename({2, "Flood"});
  struct Case {
    int renamesPerTick;  // per 0.1 s, for 8 s; 1 a second pass
    bool refused;
  };
  for (const Case& c : {Case{4, false}, Case{20, true}}) {
    SCOPED_TRACE(c.renamesPerTick);
    seam::UseRoom(true, kHost, FullRoom(0));
    seam::TakeSent();
    std::vector<seam::SentMessage> sent;
    for (int tick = 0; tick < 80; ++tick) {
      for (int i = 0; i < c.renamesPerTick; ++i) seam::DeliverFrom(kGuest2, 0, rename);
      seam::DeliverFrom(kGuest1, 1, {kPlayerState, 1, 0});
      seam::Tick(0.1f);
      for (auto& m : seam::TakeSent()) sent.push_back(std::move(m));
    }
    EXPECT_EQ(!Members()[2].used, c.refused);
    EXPECT_TRUE(Members()[1].used);
    std::vector<seam::SentMessage> rejects = OfType(sent, MessageType::Reject);
    std::vector<seam::SentMessage> left = OfType(sent, MessageType::MemberLeft);
    if (!c.refused) {
      EXPECT_TRUE(rejects.empty());
      EXPECT_TRUE(left.empty());
      continue;
    }
    ASSERT_EQ(rejects.size(), 1u);
    EXPECT_EQ(rejects[0].peer, kGuest2);
    EXPECT_EQ(rejects[0].bytes, EncodeReject(static_cast<std::uint8_t>(RejectReason::Kicked)));
    EXPECT_EQ(Peers(left), (std::set<std::uint64_t>{kGuest1, kGuest3}));
    for (const auto& m : left) EXPECT_EQ(m.bytes, EncodeMemberLeft(2));
    // From now on nothing of it is read: no relay, no "not a member" notice, no new seat.
    Handled().clear();
    seam::DeliverFrom(kGuest2, 1, {kPlayerState, 2, 0});
    HelloMessage hello{kProtocolVersion, bh::core::ModName, bh::core::ModAuthor, bh::core::ModVersion,
                       bh::core::GameBuildId(), "Again", 0};
    seam::DeliverFrom(kGuest2, 0, EncodeHello(hello));
    EXPECT_TRUE(seam::TakeSent().empty());
    EXPECT_TRUE(Handled().empty());
    EXPECT_FALSE(Members()[2].used);
  }
}
