// Player presence inside a stand-in game: what this player sends, and how
// the other members' states, actions and weapons are taken in and shown.
// The room is the co-op seam's (no Steam): sends are recorded, messages are
// delivered as if received.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "coop/coop.h"
#include "engine/objects.h"
#include "standin/brackenhold_layout.h"
#include "standin/world.h"
#include "support/standin_game.h"
#include "sync/presence/player_wire.h"
#include "sync/presence/presence.h"
#include "sync/presence/snapshots.h"

namespace seam = bh::coop::testing;
namespace presence = bh::sync::testing;
using bh::coop::Member;
using bh::coop::MessageType;
using namespace bh::sync;

namespace {

constexpr std::uint64_t kHost = 0x1100000000000001ull;
constexpr float kStep = 0.05f;

double g_now = 1000;
double FakeNow() { return g_now; }

std::array<Member, 4> Room(std::uint8_t localSlot, int used = 4) {
  std::array<Member, 4> room{};
  const char* names[] = {"Hana", "Ada", "", "Kit"};
  for (std::uint8_t s = 0; s < used; ++s)
    room[s] = Member{true, s, kHost + s, names[s], s == localSlot};
  return room;
}

struct PresenceGame : ::testing::Test {
  static void SetUpTestSuite() {
    standin::BootOptions options;
    options.gameplay = true;
    fwtest::BootStandin(options);
    PlayerSyncInit();
    presence::SetClock(&FakeNow);
  }
  void SetUp() override {
    seam::UseRoom(true, kHost, Room(0));
    Step(kStep);
    seam::TakeSent();
  }
  // One pass kStep later on both clocks.
  static void Step(float dt) {
    g_now += dt;
    presence::Tick(dt);
  }
  static auto* Player() { return standin::game::As<standin::game::APlayerCharFields>(standin::World().character); }
  static std::string WorldName() { return bh::engine::ObjectName(fwtest::E(standin::World().world)); }
  static std::vector<seam::SentMessage> SentOfType(MessageType type) {
    std::vector<seam::SentMessage> out;
    for (auto& m : seam::TakeSent())
      if (!m.bytes.empty() && m.bytes[0] == static_cast<std::uint8_t>(type)) out.push_back(m);
    return out;
  }
  static PlayerStateMessage StateOf(std::uint8_t slot, std::uint16_t sequence, float x, std::uint16_t world) {
    PlayerStateMessage m;
    m.slot = slot;
    m.sequence = sequence;
    m.x = x;
    m.y = 100;
    m.z = 190;
    m.yaw = 30;
    m.worldHash = world;
    return m;
  }
};

TEST_F(PresenceGame, SendsItsStateTwentyTimesASecondWithItsWorldHealthAndWeapon) {
  auto* player = Player();
  player->health = 75;  // GetMaxHP answers 150; the stale fallback maximum at 0x908 is 100
  for (int i = 0; i < 20; ++i) Step(kStep);
  std::vector<seam::SentMessage> all = seam::TakeSent();
  std::vector<PlayerStateMessage> states;
  for (const auto& m : all) {
    PlayerStateMessage s;
    if (m.peer == kHost + 1 && DecodePlayerState(m.bytes, s)) {
      EXPECT_EQ(m.channel, 1);
      states.push_back(s);
    }
  }
  // 20 passes of 0.05 s: one state each (float steps may carry one over).
  ASSERT_GE(states.size(), 19u);
  for (std::size_t i = 1; i < states.size(); ++i) EXPECT_EQ(states[i].sequence, states[i - 1].sequence + 1);
  const PlayerStateMessage& last = states.back();
  EXPECT_EQ(last.slot, 0);
  EXPECT_EQ(last.worldHash, WorldHashOf(WorldName()));
  EXPECT_NE(last.worldHash, 0);
  standin::FVector at = standin::ActorLocation(standin::World().character);
  EXPECT_FLOAT_EQ(last.x, at.x);
  EXPECT_FLOAT_EQ(last.z, at.z);
  EXPECT_EQ(last.healthPercent, 50);  // GetMaxHP answers; the fallback maximum is not used
  EXPECT_NE(last.weaponHash, 0);
}

TEST_F(PresenceGame, AnAttackStartIsSentOnceReliablyAndADeathAndRevivalEachOnce) {
  auto* player = Player();
  Step(kStep);
  seam::TakeSent();
  player->attackMarker += 1;
  for (int i = 0; i < 4; ++i) Step(kStep);
  player->dead = 1;
  for (int i = 0; i < 4; ++i) Step(kStep);
  player->dead = 0;
  for (int i = 0; i < 4; ++i) Step(kStep);
  std::vector<int> kinds;
  for (const auto& m : SentOfType(MessageType::PlayerAction)) {
    if (m.peer != kHost + 1) continue;
    PlayerActionMessage a;
    ASSERT_TRUE(DecodePlayerAction(m.bytes, a));
    EXPECT_EQ(m.channel, 0);
    kinds.push_back(a.kind);
  }
  EXPECT_EQ(kinds, (std::vector<int>{1, 3, 4}));
}

TEST_F(PresenceGame, AMembersStatesPlaceItAtItsFeetUntilTheyStopForTwoSecondsAndAgainWhenTheyResume) {
  std::uint16_t world = WorldHashOf(WorldName());
  static std::uint16_t seq = 0;
  auto deliver = [&](float x) { seam::DeliverFromSlot(1, 1, EncodePlayerState(StateOf(1, ++seq, x, world))); };
  for (int i = 0; i < 5; ++i) {
    deliver(500 + 10.0f * i);
    Step(kStep);
  }
  PublishedPosition at;
  ASSERT_TRUE(GetPublishedPosition(1, at));
  EXPECT_NEAR(at.feetZ, 190 - 90, 0.01);  // the capsule's half height under the game's characters
  EXPECT_NEAR(at.yaw, 30, 0.01);
  EXPECT_TRUE(presence::ViewSlot(1).hasPuppet);
  EXPECT_FALSE(GetPublishedPosition(2, at));  // no states from slot 2
  EXPECT_FALSE(GetPublishedPosition(7, at));

  for (int i = 0; i < 41; ++i) Step(kStep);  // 2.05 s without a state
  EXPECT_FALSE(GetPublishedPosition(1, at));
  EXPECT_FALSE(presence::ViewSlot(1).hasPuppet);
  EXPECT_GT(presence::ViewSlot(1).snapshots, 0u);  // kept for when they resume

  deliver(700);
  Step(kStep);
  ASSERT_TRUE(GetPublishedPosition(1, at));
  EXPECT_GT(at.x, 690);  // 0.1 s behind: on the way from the last old state to the new one

  // A member in the other level is not placed.
  deliver(710);
  seam::DeliverFromSlot(1, 1, EncodePlayerState(StateOf(1, ++seq, 720, static_cast<std::uint16_t>(world + 1))));
  for (int i = 0; i < 5; ++i) Step(kStep);
  EXPECT_FALSE(GetPublishedPosition(1, at));
  EXPECT_FALSE(presence::ViewSlot(1).hasPuppet);

  // The member leaving forgets everything about the slot.
  seam::UseRoom(true, kHost, Room(0, 1));
  Step(kStep);
  EXPECT_EQ(presence::ViewSlot(1).snapshots, 0u);
}

TEST_F(PresenceGame, TheHostRelaysAGuestsWeaponWithTheGuestsSlotAndAGuestIgnoresItsOwn) {
  seam::DeliverFromSlot(2, 0, EncodePlayerWeapon({3, "/Game/Items/Weapons/DA_Spear.DA_Spear"}));
  std::vector<seam::SentMessage> relayed = SentOfType(MessageType::PlayerWeapon);
  ASSERT_EQ(relayed.size(), 2u);  // to slots 1 and 3, not back to 2
  for (const auto& m : relayed) {
    EXPECT_NE(m.peer, kHost + 2);
    PlayerWeaponMessage w;
    ASSERT_TRUE(DecodePlayerWeapon(m.bytes, w));
    EXPECT_EQ(w.slot, 2);
  }
  EXPECT_STREQ(presence::ViewSlot(2).weaponPath, "/Game/Items/Weapons/DA_Spear.DA_Spear");
  EXPECT_TRUE(presence::ViewSlot(2).weaponKnown);
  EXPECT_FALSE(presence::ViewSlot(3).weaponKnown);

  // A guest in slot 1: the host's relay of slot 3's weapon is taken, one
  // claiming this guest's own slot is not.
  seam::UseRoom(false, kHost, Room(1));
  seam::DeliverFromSlot(0, 0, EncodePlayerWeapon({3, "/Game/Items/Weapons/DA_Torch.DA_Torch"}));
  seam::DeliverFromSlot(0, 0, EncodePlayerWeapon({1, "/Game/Items/Weapons/DA_Gun.DA_Gun"}));
  EXPECT_STREQ(presence::ViewSlot(3).weaponPath, "/Game/Items/Weapons/DA_Torch.DA_Torch");
  EXPECT_FALSE(presence::ViewSlot(1).weaponKnown);
  EXPECT_TRUE(SentOfType(MessageType::PlayerWeapon).empty());  // a guest relays nothing
}

}  // namespace
