// Routing through the in-process seam: what the host relays and to whom,
// what each side hands to the message handlers, and what it drops.
#include <gtest/gtest.h>

#include <set>

#include "coop/coop.h"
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
      {"host: a stranger's game message is dropped", true, 0, kStranger, {kPlayerState, 1, 0}, {}, {}, -1, {}},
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
      EXPECT_EQ(m.channel, 1);  // relayed on the channel it came on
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
