/*
 * Checks host-side owner maintenance, the interpolation of the state ring and wrapping sequence
 * order. Room bundles the owner map, enemy list, player entries and presence flags that
 * MaintainOwners takes, so each case edits one Room for enemy 7 and compares the returned (slot,
 * reason) list with the expected one. The ring tests push timed records and read interpolated
 * positions, yaw and velocity back out of it.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "sync/enemy/ownership.h"

using namespace bh::sync;

namespace {

// Sets only x, yaw and flags; every other field keeps its default.
EnemyStateRecord At(float x, float yaw, std::uint8_t flags = 0) {
  EnemyStateRecord r;
  r.x = x;
  r.yaw = yaw;
  r.flags = flags;
  return r;
}

// One enemy at the origin owned as given; players as given.
struct Room {
  std::map<std::uint64_t, OwnerEntry> owners;
  // Starts with one default enemy so enemy() has an element to return; after enemies is cleared,
  // enemy() must not be called.
  std::vector<OwnedEnemy> enemies{OwnedEnemy{}};
  std::vector<PlayerEntry> players;
  // All four slots start present; a case clears one flag to model a player who left.
  std::array<bool, 4> present{true, true, true, true};
  OwnedEnemy& enemy() { return enemies[0]; }
  std::vector<OwnerDecision> Run(double now) { return MaintainOwners(owners, enemies, players, present, now); }
};

// An owner of 0 leaves the map without an entry for enemy 7; lastDataSeconds of 99 makes the
// enemy's data 1 s old at now = 100, under the 2 s silence the later cases probe.
Room WithEnemy(std::uint8_t owner, double changedAt) {
  Room room;
  room.enemy().id = 7;
  room.enemy().alive = true;
  room.enemy().lastDataSeconds = 99;
  if (owner != 0) room.owners[7] = {owner, 0, changedAt};
  return room;
}

}  // namespace

TEST(Ownership, HostMaintenanceRules) {
  struct Case {
    const char* name;
    Room room;
    double now;
    std::vector<std::pair<std::uint8_t, std::string>> decisions;
  };
  std::vector<Case> cases;
  {
    Room r = WithEnemy(0, -100);
    // The second field of each player entry serves as its distance to the enemy, as the case names
    // read it.
    r.players = {{0, 500, 0, 0}, {1, 100, 0, 0}};
    r.enemy().lastHitter = 1;
    r.enemy().lastHitSeconds = 99.5;
    // Slot 1 hit the enemy 0.5 s before now, and the enemy has no owner entry, so the hit alone
    // hands it to slot 1.
    cases.push_back({"a guest's hit takes a host enemy", r, 100, {{1, "命中"}}});
  }
  {
    // The last change was at 99.5, only 0.5 s before now = 100, so slot 1's hit does not move the
    // enemy off slot 2.
    Room r = WithEnemy(2, 99.5);
    r.players = {{0, 500, 0, 0}, {1, 100, 0, 0}, {2, 300, 0, 0}};
    r.enemy().lastHitter = 1;
    r.enemy().lastHitSeconds = 99.9;
    cases.push_back({"no hit transfer within 1 s of the last change", r, 100, {}});
  }
  {
    Room r = WithEnemy(0, -100);
    r.players = {{0, 2700, 0, 0}, {1, 2000, 0, 0}};
    // 2700 - 2000 = 700, short of the 800-unit margin, so the owner stays.
    cases.push_back({"2000 against 2700: the 800-unit margin is not met", r, 100, {}});
  }
  {
    Room r = WithEnemy(0, -100);
    r.players = {{0, 2900, 0, 0}, {1, 1000, 0, 0}};
    // 2900 - 1000 = 1900, well over 800, so slot 1 takes the enemy.
    cases.push_back({"clearly nearer", r, 100, {{1, "最近"}}});
  }
  {
    Room r = WithEnemy(0, -100);
    r.players = {{0, 2900, 0, 0}, {1, 1000, 0, 0}};
    // The distances are the same as in the case above, yet the busy flag on the owner's copy
    // blocks the move.
    r.enemy().hostCopyBusy = true;
    cases.push_back({"the owner's copy is in an attack", r, 100, {}});
  }
  {
    Room r = WithEnemy(1, 90);
    r.present[1] = false;
    r.players = {{0, 100, 0, 0}};
    // Pass 2 sees the old owner without a player entry: the nearest (the
    // host) is named again, which changes nothing when applied.
    cases.push_back({"the owner left", r, 100, {{0, "离开"}, {0, "最近"}}});
  }
  {
    Room r = WithEnemy(1, 90);
    r.enemies.clear();
    cases.push_back({"no record", r, 100, {{0, "消失"}}});
  }
  {
    Room r = WithEnemy(1, 90);
    r.enemy().alive = false;
    cases.push_back({"the enemy died", r, 100, {{0, "死亡"}}});
  }
  {
    Room r = WithEnemy(1, 90);
    // 97.9 is 2.1 s of silence at now = 100, and the only player is 9000 units away.
    r.enemy().lastDataSeconds = 97.9;
    r.players = {{0, 9000, 0, 0}};
    cases.push_back({"silent and far from everyone", r, 100, {{0, "远离"}}});
  }
  {
    Room r = WithEnemy(1, 90);
    // 98.1 is only 1.9 s of silence, so the owner is kept.
    r.enemy().lastDataSeconds = 98.1;
    r.players = {{0, 500, 0, 0}, {1, 100, 0, 0}};
    cases.push_back({"silent for under 2 s: kept", r, 100, {}});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OwnerDecision> got = c.room.Run(c.now);
    std::vector<std::pair<std::uint8_t, std::string>> decided;
    for (const OwnerDecision& d : got) decided.push_back({d.slot, d.reason});
    EXPECT_EQ(decided, c.decisions);
  }
}

TEST(Ownership, ALostOwnerIsKeptFromTheEnemyForTenSeconds) {
  Room r = WithEnemy(1, 90);
  // Three seconds of silence with slot 1 close by gives a different reason from the far-away case,
  // and MaintainOwners records slot 1 in lostContactSlot.
  r.enemy().lastDataSeconds = 97;
  r.players = {{0, 2900, 0, 0}, {1, 100, 0, 0}};
  std::vector<OwnerDecision> got = r.Run(100);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].slot, 0);
  EXPECT_STREQ(got[0].reason, "失联");
  EXPECT_EQ(r.enemy().lostContactSlot, 1);

  // Host-owned from now on; the lost guest is nearest but kept away for 10 s.
  r.owners[7] = {0, 1, 100};
  r.enemy().lastDataSeconds = 100;
  // At 109, only 9 s after the change, slot 1 is nearest by far yet is not named; at 110.5, 10.5 s
  // have passed and it is.
  EXPECT_TRUE(r.Run(109).empty());
  got = r.Run(110.5);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].slot, 1);
  EXPECT_STREQ(got[0].reason, "最近");
}

TEST(Ownership, InterpolationOfTheRing) {
  StateRing ring;
  // An empty ring gives no value rather than a default record.
  EXPECT_FALSE(Interpolate(ring, 1).has_value());
  ring.Push(10.0, At(0, 170));
  ring.Push(10.1, At(100, -170));
  // 1500 units in 0.1 s is treated as a jump: the position snaps at the step's midpoint instead of
  // blending, and no velocity is derived.
  ring.Push(10.2, At(1600, -170));  // a teleport
  struct Case {
    double t;
    float x, yaw, vx;
  } cases[] = {
      {9.0, 0, 170, 0},           // before the oldest
      {10.05, 50, 180 - 360, 1000},  // half way, yaw through 180
      {10.14, 100, -170, 0},      // before the jump's midpoint: the older state
      {10.16, 1600, -170, 0},     // after it: the newer
      {10.5, 1600, -170, 0},      // past the newest, the last step too long for a velocity
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    auto at = Interpolate(ring, c.t);
    ASSERT_TRUE(at.has_value());
    EXPECT_NEAR(at->x, c.x, 0.01);
    EXPECT_NEAR(at->yaw, c.yaw, 0.01);
    EXPECT_NEAR(at->vx, c.vx, 0.5);
  }
  StateRing walking;
  walking.Push(1.0, At(0, 0));
  walking.Push(1.1, At(10, 0));
  // 10 units over 0.1 s gives vx = 100; just past the newest entry, that last velocity is kept.
  EXPECT_NEAR(Interpolate(walking, 1.15)->vx, 100, 0.5) << "just past the newest: its velocity";
  for (int i = 0; i < 20; ++i) walking.Push(2.0 + i, At(static_cast<float>(i), 0));
  // 2 + 20 pushes leave 16 entries, so the ring holds 16 and drops the oldest first.
  EXPECT_EQ(walking.Entries().size(), 16u);
}

TEST(Ownership, SequenceOrderWrapsAround) {
  // Order wraps at 16 bits: 65535 counts as older than 0, and a sequence is never older than
  // itself.
  EXPECT_FALSE(SequenceIsOlder(0, 65535));
  EXPECT_FALSE(SequenceIsOlder(5, 5));
  EXPECT_TRUE(SequenceIsOlder(65535, 0));
  EXPECT_TRUE(SequenceIsOlder(4, 5));
}
