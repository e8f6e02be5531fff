// Enemy synchronisation inside a stand-in game with the detours installed:
// the game's spawners, enemies, deaths and respawn timers meet the module's
// scan, hooks and ticker as they would in the game. The room is the co-op
// seam's; the other members' messages are delivered as if received. One
// monotonic test clock drives the pump, the registry and the module clocks;
// frames are 0.05 s.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "coop/coop.h"
#include "core/clock.h"
#include "core/startup/pump.h"
#include "engine/calls.h"
#include "engine/objects.h"
#include "hooks/hooks.h"
#include "standin/brackenhold_layout.h"
#include "standin/world.h"
#include "support/log_capture.h"
#include "support/game_room.h"
#include "support/standin_game.h"
#include "sync/enemy/enemy_sync.h"
#include "sync/enemy/enemy_wire.h"
#include "sync/presence/player_wire.h"
#include "sync/presence/presence.h"
#include "sync/presence/snapshots.h"
#include "sync/rules/rules.h"

namespace seam = bh::coop::testing;
namespace sg = standin::game;
using bh::coop::Member;
using bh::coop::MessageType;
using namespace bh::sync;

namespace {

constexpr std::uint64_t kHost = 0x1100000000000001ull;
constexpr double kFrame = 0.05;

double& g_now = fwtest::g_gameNow;
using fwtest::Room;

sg::AEnemyFields* Enemy(standin::UObject* e) { return sg::As<sg::AEnemyFields>(e); }
sg::ASpawnerFields* Spawner(standin::UObject* s) { return sg::As<sg::ASpawnerFields>(s); }
std::string WorldName() { return bh::engine::ObjectName(fwtest::E(standin::World().world)); }
std::uint64_t PathHash(standin::UObject* o) { return bh::engine::Fnv1a64(bh::engine::PathName(fwtest::E(o))); }
std::uint64_t GuidHash(const sg::FGuid& g) { return bh::engine::Fnv1a64(&g, sizeof g); }

struct EnemyGame : ::testing::Test {
  virtual void Options(standin::BootOptions&) {}
  // After boot, before the modules' first pass.
  virtual void Prepare() {}

  void SetUp() override {
    standin::BootOptions options;
    options.gameplay = true;
    options.respawnSeconds = 1;
    Options(options);
    fwtest::BootStandin(options);
    fwtest::UseGameClock();
    bh::sync::testing::SetClock(&fwtest::GameNow);
    bh::sync::enemy::testing::SetClock(&fwtest::GameNow);
    Prepare();
    ASSERT_TRUE(bh::hooks::Init());
    PlayerSyncInit();
    RulesInit();
    EnemySyncInit();
    seam::UseRoom(true, kHost, Room(0, 1));
    Frames(0.6);  // the hooks resolve at the registry's next maintenance
  }
  void Frame() {
    if (memberSending_) DeliverMemberState();
    g_now += kFrame;
    seam::Tick(static_cast<float>(kFrame));  // the room's clock (its rate limits)
    standin::RunFrame(kFrame);
  }
  void Frames(double seconds) {
    for (int i = 0, n = static_cast<int>(std::lround(seconds / kFrame)); i < n; ++i) Frame();
  }
  // The other member (slot 0 for a guest, slot 1 for the host) stands at memberAt_.
  void DeliverMemberState() {
    PlayerStateMessage m;
    m.slot = memberSlot_;
    m.sequence = ++memberSequence_;
    m.x = memberAt_.x;
    m.y = memberAt_.y;
    m.z = memberAt_.z;
    m.worldHash = WorldHashOf(WorldName());
    seam::DeliverFromSlot(memberSlot_, 1, EncodePlayerState(m));
  }
  // As a guest in slot 1: the host's states of one enemy, ten a second.
  void DeliverHostEnemy(std::uint64_t id, standin::FVector at, bool dead, float hp = 50) {
    EnemyStatesMessage m;
    m.sequence = ++enemySequence_;
    m.senderSlot = 0;
    EnemyStateRecord r;
    r.id = id;
    r.x = at.x, r.y = at.y, r.z = at.z;
    r.hp = dead ? 0 : hp;
    r.maxHp = 100;
    r.flags = dead ? kEnemyDead : 0;
    m.records.push_back(r);
    seam::DeliverFromSlot(0, 1, EncodeEnemyStates(m));
  }
  // This player a guest in slot 1, the host beside it sending its states.
  void JoinAsGuest() {
    seam::UseRoom(false, kHost, Room(1, 2));
    memberSlot_ = 0;
    memberSending_ = true;
    Frames(0.6);
  }
  // The host's states of one enemy, frame by frame for a while.
  void HostEnemyFor(double seconds, std::uint64_t id, standin::FVector at, bool dead, float hp = 50) {
    for (int i = 0, n = static_cast<int>(std::lround(seconds / kFrame)); i < n; ++i) {
      DeliverHostEnemy(id, at, dead, hp);
      Frame();
    }
  }
  // As a guest beside the host: a spawner's enemy that the host's states
  // have driven here for half a second (no spawner: none found).
  struct DrivenCopy {
    standin::UObject* spawner = nullptr;
    standin::UObject* copy = nullptr;
    std::uint64_t id = 0;
    standin::FVector at{};
  };
  DrivenCopy GuestWithADrivenCopy() {
    JoinAsGuest();
    DrivenCopy d;
    d.spawner = SpawnerWithEnemy();
    if (!d.spawner) return d;
    d.copy = Spawner(d.spawner)->enemy;
    d.id = EnemyIdOf(fwtest::E(d.copy));
    d.at = standin::ActorLocation(d.copy);
    memberAt_ = {d.at.x + 300, d.at.y, 90};
    HostEnemyFor(0.5, d.id, d.at, false);
    return d;
  }
  static std::vector<seam::SentMessage> SentOfType(MessageType type) {
    std::vector<seam::SentMessage> out;
    for (auto& m : seam::TakeSent())
      if (!m.bytes.empty() && m.bytes[0] == static_cast<std::uint8_t>(type)) out.push_back(m);
    return out;
  }
  // A spawner whose enemy is up, awake and not a boss.
  static standin::UObject* SpawnerWithEnemy() {
    for (standin::UObject* s : sg::Spawners()) {
      standin::UObject* e = Spawner(s)->enemy;
      if (e && standin::IsLive(e) && !Enemy(e)->dead && !Enemy(e)->dormant && !Enemy(e)->heldByGame) return s;
    }
    return nullptr;
  }

  fwtest::LogCapture log_;
  bool memberSending_ = false;
  std::uint8_t memberSlot_ = 1;
  standin::FVector memberAt_{0, 0, 90};
  std::uint16_t memberSequence_ = 0;
  std::uint16_t enemySequence_ = 0;
};

struct EnemyIdentity : EnemyGame {
  // The level's second spawner shares the first's GUID (as saved levels
  // sometimes do); here the third answers zero.
  void Prepare() override {
    auto spawners = sg::Spawners();
    ASSERT_GE(spawners.size(), 3u);
    ASSERT_EQ(std::memcmp(&Spawner(spawners[1])->saveGuid, &Spawner(spawners[0])->saveGuid, 16), 0);
    Spawner(spawners[2])->saveGuid = {};
  }
};

TEST_F(EnemyIdentity, SpawnersByGuidDuplicatesAndZeroByPathLooseEnemiesByPath) {
  auto spawners = sg::Spawners();
  auto idOf = [](standin::UObject* enemy) { return EnemyIdOf(fwtest::E(enemy)); };
  standin::UObject* first = Spawner(spawners[0])->enemy;
  standin::UObject* second = Spawner(spawners[1])->enemy;
  standin::UObject* zero = Spawner(spawners[2])->enemy;
  EXPECT_EQ(idOf(first), GuidHash(Spawner(spawners[0])->saveGuid));
  EXPECT_EQ(idOf(second), PathHash(spawners[1])) << "a duplicate GUID falls back to the path";
  EXPECT_EQ(idOf(zero), PathHash(spawners[2])) << "a zero GUID means the path";
  EXPECT_EQ(log_.count("duplicate spawner GUID id"), 1) << log_.all();

  std::vector<standin::UObject*> loose = sg::SpawnExtraEnemies(1);
  ASSERT_EQ(loose.size(), 1u);
  Frames(0.6);
  EXPECT_EQ(idOf(loose[0]), PathHash(loose[0]));
  EXPECT_EQ(log_.count("duplicate spawner GUID id"), 1) << "warned once, when the spawner was new";

  // A level change empties the table and scans the new level in the same pass.
  ASSERT_TRUE(sg::Travel(sg::kSecondLevel));
  Frame();
  EXPECT_TRUE(log_.contains("enemy map rebuilt from scratch"));
  EXPECT_EQ(idOf(first), 0u);
  standin::UObject* shrine = SpawnerWithEnemy();
  ASSERT_NE(shrine, nullptr);
  EXPECT_EQ(idOf(Spawner(shrine)->enemy), GuidHash(Spawner(shrine)->saveGuid));
}

struct EnemyIdentityWithoutGuids : EnemyGame {
  void Options(standin::BootOptions& o) override { o.spawnerSaveGuid = false; }
};

TEST_F(EnemyIdentityWithoutGuids, SpawnersWithoutGetSaveGuidUseTheirPaths) {
  for (standin::UObject* s : sg::Spawners())
    if (standin::IsLive(Spawner(s)->enemy)) EXPECT_EQ(EnemyIdOf(fwtest::E(Spawner(s)->enemy)), PathHash(s));
}

TEST_F(EnemyGame, ARecordWithNothingLeftGoesFiveSecondsAfterItsLastData) {
  seam::UseRoom(false, kHost, Room(1, 2));
  Frame();
  std::size_t before = bh::sync::enemy::testing::RecordCount();
  DeliverHostEnemy(0xDEADBEEF, {0, 0, 0}, false);
  EXPECT_EQ(bh::sync::enemy::testing::RecordCount(), before + 1);
  Frames(4.5);
  EXPECT_EQ(bh::sync::enemy::testing::RecordCount(), before + 1);
  Frames(1.0);
  EXPECT_EQ(bh::sync::enemy::testing::RecordCount(), before);
}

TEST_F(EnemyGame, AGuestsCopyFollowsTheHostDiesOnceAndComesBackOnlyThroughAlignment) {
  JoinAsGuest();
  standin::UObject* spawner = SpawnerWithEnemy();
  ASSERT_NE(spawner, nullptr);
  standin::UObject* copy = Spawner(spawner)->enemy;
  std::uint64_t id = EnemyIdOf(fwtest::E(copy));
  ASSERT_NE(id, 0u);
  standin::FVector home = standin::ActorLocation(copy);
  memberAt_ = {home.x + 300, home.y, 90};

  // Alive and moving on the host: the copy is driven there.
  for (int i = 0; i < 20; ++i) {
    DeliverHostEnemy(id, {home.x + 10.0f * i, home.y, home.z}, false, 42);
    Frame();
  }
  EXPECT_EQ(Enemy(copy)->remoteControlled, 1);
  EXPECT_NEAR(standin::ActorLocation(copy).x, home.x + 180, 30);
  // The host's 42 of 100, as a share of this copy's own maximum.
  float max = bh::engine::ReadAt<float>(Enemy(copy)->data, 0x130);
  EXPECT_NEAR(Enemy(copy)->hp / max, 0.42f, 0.001f);

  // Dead on the host: killed here once, a second after the first dead state.
  for (int i = 0; i < 16; ++i) {
    DeliverHostEnemy(id, {home.x + 190, home.y, home.z}, true);
    Frame();
  }
  EXPECT_EQ(Enemy(copy)->dead, 0) << "not within the first second";
  for (int i = 0; i < 8; ++i) {
    DeliverHostEnemy(id, {home.x + 190, home.y, home.z}, true);
    Frame();
  }
  EXPECT_EQ(Enemy(copy)->dead, 1);
  // The spawner's own timer (1 s here) never respawns it on a guest.
  for (int i = 0; i < 40; ++i) {
    DeliverHostEnemy(id, {home.x, home.y, home.z}, true);
    Frame();
  }
  EXPECT_TRUE(!standin::IsLive(Spawner(spawner)->enemy) || Enemy(Spawner(spawner)->enemy)->dead);
  EXPECT_TRUE(log_.contains("blocked (the owner decides respawns)")) << log_.all();

  // Back on the host: respawned here after its copy has been up for 0.5 s.
  for (int i = 0; i < 14; ++i) {
    DeliverHostEnemy(id, {home.x, home.y, home.z}, false, 100);
    Frame();
  }
  standin::UObject* fresh = Spawner(spawner)->enemy;
  ASSERT_TRUE(fresh && standin::IsLive(fresh));
  EXPECT_EQ(Enemy(fresh)->dead, 0);
  EXPECT_NE(fresh, copy);
}

TEST_F(EnemyGame, AGuestsHitMakesItTheOwnerAndTheRoomIsTold) {
  seam::UseRoom(true, kHost, Room(0, 2));
  memberSlot_ = 1;
  standin::UObject* spawner = SpawnerWithEnemy();
  ASSERT_NE(spawner, nullptr);
  standin::UObject* enemy = Spawner(spawner)->enemy;
  std::uint64_t id = EnemyIdOf(fwtest::E(enemy));
  standin::FVector at = standin::ActorLocation(enemy);
  // The guest stands beside the host, so the host stays the nearer.
  standin::FVector host = standin::ActorLocation(standin::World().character);
  memberAt_ = {host.x + 100, host.y, host.z};
  memberSending_ = true;
  Frames(1.0);
  seam::TakeSent();

  DamageRequestMessage notice;
  notice.id = id;
  notice.damage = 12;
  notice.attackerSlot = 1;
  notice.flags = kDamageHitNoticeOnly;
  seam::DeliverFromSlot(1, 0, EncodeDamageRequest(notice));
  Frames(0.6);
  EXPECT_TRUE(log_.contains(fmt::format("owner {:016X}: P1 -> P2 (命中)", id))) << log_.all();
  EXPECT_EQ(OwnerOf(id), 1);
  std::vector<seam::SentMessage> told = SentOfType(MessageType::EnemyOwner);
  ASSERT_FALSE(told.empty());
  EnemyOwnerMessage m;
  ASSERT_TRUE(DecodeEnemyOwner(told[0].bytes, m));
  EXPECT_EQ(m.id, id);
  EXPECT_EQ(m.owner, 1);
  EXPECT_NEAR(m.x, at.x, 200);
  // The host's copy is now driven from the guest's states.
  EXPECT_EQ(Enemy(enemy)->remoteControlled, 1);
}

TEST_F(EnemyGame, AGuestWhoseStatesStopLosesItsEnemyAndGetsItBackOnlyAfterTheCooldown) {
  seam::UseRoom(true, kHost, Room(0, 2));
  memberSlot_ = 1;
  standin::UObject* spawner = SpawnerWithEnemy();
  ASSERT_NE(spawner, nullptr);
  standin::UObject* enemy = Spawner(spawner)->enemy;
  std::uint64_t id = EnemyIdOf(fwtest::E(enemy));
  standin::FVector at = standin::ActorLocation(enemy);
  // The guest stands next to the enemy, the host's player far from it.
  standin::SetActorLocation(standin::World().character, {at.x + 2900, at.y, at.z});
  memberAt_ = {at.x + 100, at.y, 90};
  memberSending_ = true;
  auto guestStates = [&](double seconds) {
    for (int i = 0, n = static_cast<int>(std::lround(seconds / kFrame)); i < n; ++i) {
      EnemyStatesMessage m;
      m.sequence = ++enemySequence_;
      m.senderSlot = 1;
      EnemyStateRecord r;
      r.id = id;
      r.x = at.x, r.y = at.y, r.z = at.z;
      r.hp = 30, r.maxHp = 100;
      m.records.push_back(r);
      seam::DeliverFromSlot(1, 1, EncodeEnemyStates(m));
      Frame();
    }
  };
  Frames(1.0);
  ASSERT_EQ(OwnerOf(id), 1) << "the clearly nearest member gets it\n" << log_.all();
  guestStates(3.0);
  EXPECT_EQ(OwnerOf(id), 1);
  Frames(2.6);  // the guest is still there, its states of the enemy are not
  EXPECT_EQ(OwnerOf(id), 0);
  EXPECT_TRUE(log_.contains(fmt::format("owner {:016X}: P2 -> P1 (失联)", id))) << log_.all();
  Frames(7.0);  // still nearest, but kept away for 10 s from the loss
  EXPECT_EQ(OwnerOf(id), 0);
  Frames(3.5);
  EXPECT_EQ(OwnerOf(id), 1);
}

}  // namespace

TEST_F(EnemyGame, ACopyOwnedHereIsNeverLeftRemoteControlled) {
  JoinAsGuest();
  standin::UObject* enemy = Spawner(SpawnerWithEnemy())->enemy;
  std::uint64_t id = EnemyIdOf(fwtest::E(enemy));
  EnemyOwnerMessage owner;
  owner.id = id;
  owner.owner = 1;
  seam::DeliverFromSlot(0, 0, EncodeEnemyOwner(owner));
  Frames(0.2);
  ASSERT_EQ(OwnerOf(id), 1);
  // Left flagged by something that no longer feeds it: it stands frozen until released.
  Enemy(enemy)->remoteControlled = 1;
  Frames(0.2);
  EXPECT_EQ(Enemy(enemy)->remoteControlled, 0);
  EXPECT_TRUE(log_.contains("owned here but still remote controlled; released")) << log_.all();
}

// Enemies of a level the host is not in are simulated by the guest with the
// lowest slot there; the others in the level follow that guest, and the host
// routes hits and events there.
struct LevelWithoutTheHost : EnemyGame {
  // A member's state: where it stands and in which level (relayed by the host
  // when this player is a guest).
  void Presence(std::uint8_t slot, const std::string& level, standin::FVector at) {
    PlayerStateMessage m;
    m.slot = slot;
    m.sequence = ++sequences_[slot];
    m.x = at.x, m.y = at.y, m.z = at.z;
    m.worldHash = WorldHashOf(level);
    seam::DeliverFromSlot(bh::coop::IsAuthority() ? slot : 0, 1, EncodePlayerState(m));
  }
  std::uint16_t sequences_[4] = {};
};

TEST_F(LevelWithoutTheHost, TheLowestGuestHereSimulatesAndDecidesRespawnsUntilTheHostComesBack) {
  seam::UseRoom(false, kHost, Room(1, 3));
  standin::UObject* spawner = SpawnerWithEnemy();
  ASSERT_NE(spawner, nullptr);
  standin::UObject* enemy = Spawner(spawner)->enemy;
  std::uint64_t id = EnemyIdOf(fwtest::E(enemy));
  standin::FVector at = standin::ActorLocation(enemy);
  auto frames = [&](double seconds, const std::string& hostLevel) {
    for (int i = 0, n = static_cast<int>(std::lround(seconds / kFrame)); i < n; ++i) {
      Presence(0, hostLevel, {0, 0, 90});
      Presence(2, WorldName(), {at.x + 400, at.y, 90});
      Frame();
    }
  };
  frames(1.0, "Brackenhold_Elsewhere");
  EXPECT_EQ(OwnerOf(id), 1);
  EXPECT_EQ(Enemy(enemy)->remoteControlled, 0);
  bool sent = false;
  for (const seam::SentMessage& m : SentOfType(MessageType::EnemyStates)) {
    EnemyStatesMessage states;
    ASSERT_TRUE(DecodeEnemyStates(m.bytes, states));
    for (const EnemyStateRecord& r : states.records) sent |= r.id == id && states.senderSlot == 1;
  }
  EXPECT_TRUE(sent) << "its states go to the others";

  // Killed here: the spawner's own timer brings it back (1 s here).
  Enemy(enemy)->hp = 1;
  struct {
    bool byPlayer, skipAnimation;
  } kill{true, true};
  bh::engine::Function* killFn = bh::engine::FindFunction(fwtest::E(enemy), "Kill");
  ASSERT_NE(killFn, nullptr);
  bh::engine::ProcessEvent(fwtest::E(enemy), killFn, &kill);
  frames(4.0, "Brackenhold_Elsewhere");
  standin::UObject* fresh = Spawner(spawner)->enemy;
  ASSERT_TRUE(fresh && standin::IsLive(fresh));
  EXPECT_EQ(Enemy(fresh)->dead, 0);
  EXPECT_FALSE(log_.contains("blocked (the owner decides respawns)")) << log_.all();

  // The host arrives: its copy counts again, and this one follows it.
  frames(0.2, WorldName());
  EXPECT_EQ(OwnerOf(id), 0);
  for (int i = 0; i < 10; ++i) {
    Presence(0, WorldName(), {0, 0, 90});
    DeliverHostEnemy(id, standin::ActorLocation(fresh), false, 80);
    Frame();
  }
  EXPECT_EQ(Enemy(fresh)->remoteControlled, 1);
}

TEST_F(LevelWithoutTheHost, AGuestFollowsTheLowestGuestThereAndTakesOverWhenThatOneIsGone) {
  seam::UseRoom(false, kHost, Room(2, 3));
  standin::UObject* enemy = Spawner(SpawnerWithEnemy())->enemy;
  std::uint64_t id = EnemyIdOf(fwtest::E(enemy));
  for (int i = 0; i < 20; ++i) {
    Presence(0, "Brackenhold_Elsewhere", {0, 0, 90});
    Presence(1, WorldName(), {0, 0, 90});
    Frame();
  }
  EXPECT_EQ(OwnerOf(id), 1);
  for (int i = 0; i < 50; ++i) {  // slot 1 falls silent (2 s without its states)
    Presence(0, "Brackenhold_Elsewhere", {0, 0, 90});
    Frame();
  }
  EXPECT_EQ(OwnerOf(id), 2);
}

// A guest whose game stalled (a loading screen) while it stood in for the
// host finds the next member standing in: it follows that one's word (a death
// among it) and stands in again only once it has been back a while, so its
// stale copies bring back nothing the others killed.
TEST_F(LevelWithoutTheHost, AGuestBackFromAStallFollowsTheSettledStandInForAWhile) {
  seam::UseRoom(false, kHost, Room(1, 3));
  standin::UObject* enemy = Spawner(SpawnerWithEnemy())->enemy;
  std::uint64_t id = EnemyIdOf(fwtest::E(enemy));
  standin::FVector at = standin::ActorLocation(enemy);
  std::string kitsLevel = WorldName();
  auto frames = [&](double seconds) {
    for (int i = 0, n = static_cast<int>(std::lround(seconds / kFrame)); i < n; ++i) {
      Presence(0, "Brackenhold_Elsewhere", {0, 0, 90});
      Presence(2, kitsLevel, {at.x + 400, at.y, 90});
      Frame();
    }
  };
  frames(4.0);
  ASSERT_EQ(OwnerOf(id), 1);

  // Ten seconds without a frame; Kit (slot 2) stood in meanwhile and killed it.
  g_now += 10;
  Presence(0, "Brackenhold_Elsewhere", {0, 0, 90});
  Presence(2, kitsLevel, {at.x + 400, at.y, 90});
  seam::DeliverFromSlot(0, 0, EncodeEnemyEvent({id, static_cast<std::uint8_t>(EnemyEventKind::Death), 1, 0, 2}));
  EXPECT_EQ(OwnerOf(id), 2) << "Kit stands in while this game settles again";
  EXPECT_EQ(Enemy(enemy)->dead, 1) << log_.all();
  frames(2.5);
  EXPECT_EQ(OwnerOf(id), 2);
  frames(1.0);
  EXPECT_EQ(OwnerOf(id), 1) << "back a while: the lowest slot stands in again";

}

TEST_F(LevelWithoutTheHost, AMemberJustArrivedStandsInOnlyAfterAWhile) {
  seam::UseRoom(true, kHost, Room(0, 3));
  const std::uint64_t id = 0x5EC0DD00AC;  // an enemy of that level: no copy here
  std::string adasLevel = "Brackenhold_Beyond";
  auto hitGoesTo = [&] {
    DamageRequestMessage hit;
    hit.id = id;
    hit.damage = 40;
    seam::DeliverFromSlot(2, 0, EncodeDamageRequest(hit));
    std::vector<seam::SentMessage> sent = SentOfType(MessageType::DamageRequest);
    return sent.size() == 1 ? sent[0].peer : 0;
  };
  auto frames = [&](double seconds, std::uint8_t statesFrom) {
    for (int i = 0, n = static_cast<int>(std::lround(seconds / kFrame)); i < n; ++i) {
      Presence(1, adasLevel, {0, 0, 90});
      Presence(2, "Brackenhold_Elsewhere", {0, 0, 90});
      EnemyStatesMessage states;
      states.sequence = ++sequences_[statesFrom];
      states.senderSlot = statesFrom;
      states.records.push_back({});
      states.records[0].id = id;
      seam::DeliverFromSlot(statesFrom, 1, EncodeEnemyStates(states));
      Frame();
    }
    seam::TakeSent();
  };
  frames(4.0, 2);
  EXPECT_EQ(hitGoesTo(), kHost + 2);
  adasLevel = "Brackenhold_Elsewhere";  // Ada (slot 1) arrives in Kit's level
  frames(2.5, 2);
  EXPECT_EQ(hitGoesTo(), kHost + 2) << "Kit goes on standing in while Ada settles";
  frames(1.0, 1);
  EXPECT_EQ(hitGoesTo(), kHost + 1) << "then the lowest slot there";
}

TEST_F(LevelWithoutTheHost, TheHostSendsHitsAndAcceptsEventsFromTheGuestWhoStandsInForIt) {
  seam::UseRoom(true, kHost, Room(0, 3));
  for (int i = 0; i < 10; ++i) {
    Presence(1, "Brackenhold_Elsewhere", {0, 0, 90});
    Presence(2, "Brackenhold_Elsewhere", {0, 0, 90});
    Frame();
  }
  seam::TakeSent();
  const std::uint64_t id = 0x5EC0DD00AB;  // an enemy of that level: no copy here
  EnemyStatesMessage states;  // the stand-in's states of it
  states.sequence = 1;
  states.senderSlot = 1;
  states.records.push_back({});
  states.records[0].id = id;
  seam::DeliverFromSlot(1, 1, EncodeEnemyStates(states));
  DamageRequestMessage hit;
  hit.id = id;
  hit.damage = 40;
  seam::DeliverFromSlot(2, 0, EncodeDamageRequest(hit));
  std::vector<seam::SentMessage> sent = SentOfType(MessageType::DamageRequest);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].peer, kHost + 1);

  seam::DeliverFromSlot(1, 0, EncodeEnemyEvent({id, static_cast<std::uint8_t>(EnemyEventKind::Stagger), 0, 0, 1}));
  sent = SentOfType(MessageType::EnemyEvent);
  ASSERT_EQ(sent.size(), 1u) << "relayed to the other member of that level";
  EXPECT_EQ(sent[0].peer, kHost + 2);
  // The same event from a member who does not stand in for the host goes nowhere.
  seam::DeliverFromSlot(2, 0, EncodeEnemyEvent({id, static_cast<std::uint8_t>(EnemyEventKind::Stagger), 0, 0, 2}));
  EXPECT_TRUE(SentOfType(MessageType::EnemyEvent).empty());
}

// A spawner's enemy brought back in the memory another spawner's dead enemy
// had: the record of that dead one must let go of the address, or it drives
// (and kills) the other record's new copy.
TEST_F(EnemyGame, ARespawnInAnotherRecordsFreedMemoryIsDrivenOnlyByItsOwnRecord) {
  JoinAsGuest();
  std::vector<standin::UObject*> pair;
  for (standin::UObject* s : sg::Spawners()) {
    standin::UObject* e = Spawner(s)->enemy;
    if (e && standin::IsLive(e) && !Enemy(e)->dead && !Enemy(e)->dormant && !Enemy(e)->heldByGame) pair.push_back(s);
    if (pair.size() == 2) break;
  }
  ASSERT_EQ(pair.size(), 2u);
  standin::UObject* first = Spawner(pair[0])->enemy;
  standin::UObject* second = Spawner(pair[1])->enemy;
  std::uint64_t firstId = EnemyIdOf(fwtest::E(first)), secondId = EnemyIdOf(fwtest::E(second));
  ASSERT_NE(firstId, secondId);
  standin::FVector firstAt = standin::ActorLocation(first), secondAt = standin::ActorLocation(second);
  memberAt_ = {secondAt.x + 300, secondAt.y, 90};
  auto states = [&](double seconds, bool firstDead, bool secondDead) {
    for (int i = 0, n = static_cast<int>(std::lround(seconds / kFrame)); i < n; ++i) {
      DeliverHostEnemy(firstId, firstAt, firstDead);
      DeliverHostEnemy(secondId, secondAt, secondDead, 70);
      Frame();
    }
  };
  states(0.5, false, false);
  // Both die on the host, the first last, so its memory is freed last and
  // handed out first.
  states(1.5, false, true);
  states(1.5, true, true);
  states(3.0, true, true);
  standin::CollectGarbage();
  // The second comes back on the host: the alignment respawns it here.
  states(1.0, true, false);
  standin::UObject* fresh = Spawner(pair[1])->enemy;
  ASSERT_TRUE(fresh && standin::IsLive(fresh));
  EXPECT_EQ(fresh, first) << "the respawn is expected in the freed memory of the first (the case under test)";
  states(2.0, true, false);
  EXPECT_EQ(Enemy(fresh)->dead, 0) << log_.all();
  EXPECT_EQ(Enemy(fresh)->remoteControlled, 1);
  EXPECT_NEAR(standin::ActorLocation(fresh).x, secondAt.x, 30);
  EXPECT_NEAR(Enemy(fresh)->hp / bh::engine::ReadAt<float>(Enemy(fresh)->data, 0x130), 0.7f, 0.01f);
  // Leaving the room hands the new copy back to this game.
  seam::UseRoom(true, kHost, Room(0, 1));
  memberSending_ = false;
  Frames(0.2);
  EXPECT_EQ(Enemy(fresh)->remoteControlled, 0) << log_.all();
}

// The same spawner's enemy back in its predecessor's memory is driven anew
// and handed back when the session ends.
TEST_F(EnemyGame, ACopyRespawnedInItsPredecessorsMemoryIsReleasedWhenTheSessionEnds) {
  auto [spawner, first, id, at] = GuestWithADrivenCopy();
  ASSERT_NE(spawner, nullptr);
  HostEnemyFor(5.0, id, at, true);  // killed here a second in, removed two seconds later
  standin::CollectGarbage();
  HostEnemyFor(2.0, id, at, false);
  standin::UObject* fresh = Spawner(spawner)->enemy;
  ASSERT_TRUE(fresh && standin::IsLive(fresh));
  EXPECT_EQ(fresh, first) << "the respawn is expected in the freed memory (the case under test)";
  EXPECT_EQ(Enemy(fresh)->remoteControlled, 1);
  seam::UseRoom(true, kHost, Room(0, 1));
  memberSending_ = false;
  Frames(0.2);
  EXPECT_EQ(Enemy(fresh)->remoteControlled, 0) << log_.all();
}

// An owner may bring its enemy back at once after a death: the copy killed
// by the death event follows within the three seconds the members may differ.
TEST_F(EnemyGame, ACopyKilledByTheDeathEventComesBackSoonAfterTheOwnersRespawn) {
  auto [spawner, copy, id, at] = GuestWithADrivenCopy();
  ASSERT_NE(spawner, nullptr);
  seam::DeliverFromSlot(0, 0, EncodeEnemyEvent({id, static_cast<std::uint8_t>(EnemyEventKind::Death), 1, 0, 0}));
  HostEnemyFor(kFrame, id, at, true);
  ASSERT_EQ(Enemy(copy)->dead, 1);
  // Up again on the owner 0.2 s later.
  HostEnemyFor(0.2, id, at, true);
  double back = -1;
  for (int i = 0; i < 60 && back < 0; ++i) {
    DeliverHostEnemy(id, at, false, 100), Frame();
    standin::UObject* e = Spawner(spawner)->enemy;
    if (e && standin::IsLive(e) && !Enemy(e)->dead) back = (i + 1) * kFrame;
  }
  ASSERT_GT(back, 0) << log_.all();
  EXPECT_LT(back, 2.5) << "seconds from the owner's respawn to this copy's";

  // The owner's copy dies again at once (its states say so; the event is
  // lost): the respawned copy follows within the 3 s agreed.
  double dead = -1;
  for (int i = 0; i < 80 && dead < 0; ++i) {
    DeliverHostEnemy(id, at, true), Frame();
    standin::UObject* e = Spawner(spawner)->enemy;
    if (!e || !standin::IsLive(e) || Enemy(e)->dead) dead = (i + 1) * kFrame;
  }
  ASSERT_GT(dead, 0) << log_.all();
  EXPECT_LT(dead, 3) << "seconds from the owner's death to this copy's";
}

TEST_F(EnemyGame, ACopyThatDiedHereUnreportedIsAnnouncedWhenTheEnemyIsGivenToThisMember) {
  auto [spawner, copy, id, at] = GuestWithADrivenCopy();
  ASSERT_NE(spawner, nullptr);
  // It dies here while the host still shows it alive (a hit before the
  // shield was up, say): nothing is sent, it is not this guest's.
  struct {
    bool byPlayer;
    bool skipAnimation;
  } params{true, true};
  bh::engine::Object* actor = fwtest::E(copy);
  bh::engine::ProcessEvent(actor, bh::engine::FindFunction(actor, "Kill"), &params);
  ASSERT_EQ(Enemy(copy)->dead, 1);
  auto deathsSent = [&] {
    int n = 0;
    for (const seam::SentMessage& m : SentOfType(MessageType::EnemyEvent)) {
      EnemyEventMessage e;
      n += DecodeEnemyEvent(m.bytes, e) && e.id == id && e.kind == static_cast<std::uint8_t>(EnemyEventKind::Death);
    }
    return n;
  };
  EXPECT_EQ(deathsSent(), 0);
  // Given to this guest at once: its dead copy is the one that counts, and the others hear of it once.
  seam::DeliverFromSlot(0, 0, EncodeEnemyOwner({id, 1, 50, 100, at.x, at.y, at.z, 0}));
  Frames(0.5);
  EXPECT_EQ(deathsSent(), 1) << log_.all();
  EXPECT_TRUE(log_.contains("taken over dead: telling the others"));
}
