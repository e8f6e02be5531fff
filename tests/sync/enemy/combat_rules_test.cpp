// The combat relay's and health scaling's rules that need no game, and the
// HpScale message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "sync/enemy/combat_rules.h"
#include "sync/enemy/enemy_wire.h"

using namespace bh::sync;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each path must land in its expected tier, so the order in which ClassTier tests the parts of a
// path matters: a path holding both "Add_" and "Boss" is normal, one holding "Bestiary" is normal
// despite "Boss", and matching is case-sensitive. An empty path is normal.
TEST(CombatRules, ClassTiersComeFromTheFirstMatchingPartOfThePath) {
  struct Case {
    const char* path;
    Tier tier;
  } cases[] = {
      {"/Game/Enemies/Skeleton/BP_Skeleton.BP_Skeleton_C", kTierNormal},
      {"/Game/Enemies/Adds/Add_BossRat.Add_BossRat_C", kTierNormal},  // "Add_" before "Boss"
      {"/Game/Bestiary/Boss/BP_BestiaryBossStatue.BP_BestiaryBossStatue_C", kTierNormal},  // "Bestiary" first
      {"/Game/Enemies/Knight/BP_Knight_Miniboss.BP_Knight_Miniboss_C", kTierElite},
      {"/Game/Enemies/Twins/BP_DuoBlades.BP_DuoBlades_C", kTierElite},
      {"/Game/Enemies/Boner_00/Skeletons24/ShrineBoss/Boner_Shrineboss_BP.Boner_Shrineboss_BP_C", kTierElite},
      {"/Game/Enemies/Rats/BP_King_Rat.BP_King_Rat_C", kTierElite},
      {"/Game/Enemies/Fen/BP_Lord_Fen.BP_Lord_Fen_C", kTierElite},
      {"/Game/Enemies/Golem/BP_Golem.BP_Golem_C", kTierNormal},  // a boss only by its data
      {"/Game/Enemies/boss/BP_kinglet.BP_kinglet_C", kTierNormal},  // case matters
      {"", kTierNormal},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassTier(c.path), c.tier) << c.path;
}

// Each extra player adds a fixed step per tier: normal 0.12, elite 0.18 and boss 0.25. For three
// players the normal multiplier is 1 + 2 × 0.12 = 1.24. Counts below one are treated as one, and
// counts above four as four.
TEST(CombatRules, MultipliersGrowWithPlayersUpToFour) {
  bh::core::HpScale defaults;
  struct Case {
    int players;
    float normal, elite, boss;
    int counted;
  } cases[] = {
      {1, 1.0f, 1.0f, 1.0f, 1},    {0, 1.0f, 1.0f, 1.0f, 1},    {-3, 1.0f, 1.0f, 1.0f, 1},
      {2, 1.12f, 1.18f, 1.25f, 2}, {3, 1.24f, 1.36f, 1.5f, 3},  {4, 1.36f, 1.54f, 1.75f, 4},
      {6, 1.36f, 1.54f, 1.75f, 4},  // six members count as four, in the message and for the host
  };
  for (const Case& c : cases) {
    HpScaleMessage m = ComputeHpMultipliers(c.players, defaults);
    EXPECT_NEAR(m.normal, c.normal, 1e-5) << c.players;
    EXPECT_NEAR(m.elite, c.elite, 1e-5) << c.players;
    EXPECT_NEAR(m.boss, c.boss, 1e-5) << c.players;
    EXPECT_EQ(m.players, c.counted) << c.players;
    // For every tier and player count, the host's own multiplier must equal the value the message
    // carries for that tier. This keeps host and guests scaling alike.
    for (std::uint8_t tier = 0; tier < 3; ++tier)
      EXPECT_FLOAT_EQ(HostMultiplier(tier, c.players, defaults), ForTier(m, tier)) << c.players;
  }
  // An elite at base 1000 with three players.
  EXPECT_NEAR(HostMultiplier(kTierElite, 3, defaults) * 1000, 1360, 1e-3);
}

// HpScale holds one step per extra player for each tier. With {-0.5, 0, 2} and four players, elite
// gives 3 × 0 + 1 = 1 and boss gives 3 × 2 + 1 = 7.
TEST(CombatRules, MultipliersNeverDropBelowATenthAndAGuestTreatsNonFiniteAsOne) {
  bh::core::HpScale negative{-0.5f, 0.0f, 2.0f};
  EXPECT_FLOAT_EQ(HostMultiplier(kTierNormal, 4, negative), 0.1f);  // 3 x -0.5 + 1 = -0.5
  EXPECT_FLOAT_EQ(HostMultiplier(kTierElite, 4, negative), 1.0f);
  EXPECT_FLOAT_EQ(HostMultiplier(kTierBoss, 4, negative), 7.0f);

  // A guest replaces a NaN or infinite multiplier with 1. It raises 0.05 to the floor of 0.1, and
  // passes other values through unchanged.
  HpScaleMessage host{kNaN, 0.05f, kInf, 3};
  EXPECT_FLOAT_EQ(GuestMultiplier(kTierNormal, host), 1.0f);
  EXPECT_FLOAT_EQ(GuestMultiplier(kTierElite, host), 0.1f);
  EXPECT_FLOAT_EQ(GuestMultiplier(kTierBoss, host), 1.0f);
  EXPECT_FLOAT_EQ(GuestMultiplier(kTierBoss, HpScaleMessage{1, 1, 1.5f, 3}), 1.5f);
}

// The threshold is relative to the target, with the target taken as at least 1. 0.5 / 1360 ≈
// 0.00037 is not enough for an update, while 2 / 1360 ≈ 0.0015 is.
TEST(CombatRules, AnAssetIsSetOnlyWhenMoreThanATenthOfAPercentOff) {
  EXPECT_FALSE(AssetNeedsUpdate(1360.0f, 1360.0f));
  EXPECT_FALSE(AssetNeedsUpdate(1360.5f, 1360.0f));
  EXPECT_TRUE(AssetNeedsUpdate(1000.0f, 1360.0f));
  EXPECT_TRUE(AssetNeedsUpdate(1362.0f, 1360.0f));
  // Small targets compare against 1.
  EXPECT_FALSE(AssetNeedsUpdate(0.0005f, 0.0f));
  EXPECT_TRUE(AssetNeedsUpdate(0.002f, 0.0f));
}

TEST(CombatRules, ARescaledEnemyKeepsItsFractionAndAtLeastOneHealth) {
  struct Case {
    float hp, oldMax, newMax, expected;
  } cases[] = {
      {500, 1000, 1360, 680},   // half of the new maximum
      {1000, 1000, 1360, 1360},
      {1360, 1360, 1000, 1000},  // scaled back down
      {0.001f, 1000, 10, 1},     // alive stays alive
      {0, 1000, 1360, 0},        // none stays none
      {1500, 1000, 1360, 1360},  // over its maximum: clamped to the fraction 1
      {-5, 1000, 1360, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(RescaledHp(c.newMax, HealthFraction(c.hp, c.oldMax), c.hp), c.expected, 1e-3) << c.hp;
  // A zero old maximum or a NaN hp yields fraction 0 rather than a division result.
  EXPECT_EQ(HealthFraction(50, 0), 0.0f);
  EXPECT_EQ(HealthFraction(kNaN, 100), 0.0f);
}

// The window is half-open. The same index 0.249 s later is a repeat, but 0.25 s later is not. A
// last index of -1 means no attack has been seen yet.
TEST(CombatRules, TheSameAttackWithinAQuarterSecondIsARepeat) {
  struct Case {
    std::int32_t lastIndex;
    double lastAt;
    std::int32_t index;
    double now;
    bool repeated;
  } cases[] = {
      {1, 10.0, 1, 10.1, true},  {1, 10.0, 1, 10.249, true}, {1, 10.0, 1, 10.25, false},
      {1, 10.0, 2, 10.1, false},  // another attack
      {-1, -100, 0, 10.0, false},  // none yet
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsRepeatedAttack(c.lastIndex, c.lastAt, c.index, c.now), c.repeated) << c.index << " at " << c.now;
}

// The accepted range is inclusive at both ends, and any non-finite damage is refused.
TEST(CombatRules, RelayedDamageIsAcceptedFromZeroToFiveThousand) {
  struct Case {
    float damage;
    bool accepted;
  } cases[] = {{0, true}, {40, true}, {5000, true}, {5000.5f, false}, {-0.5f, false}, {kNaN, false}, {kInf, false}};
  for (const Case& c : cases) EXPECT_EQ(DamageAcceptable(c.damage), c.accepted) << c.damage;
}

// The key is the tags joined by commas, then "|", then the value names joined by commas. Values
// are left out, and order is kept.
TEST(CombatRules, ADamageSetKeyNamesTheTagsThenTheValueNames) {
  EXPECT_EQ(DamageSetKey({}, {}), "|");
  EXPECT_EQ(DamageSetKey({"Damage.Type.Slash"}, {}), "Damage.Type.Slash|");
  EXPECT_EQ(DamageSetKey({"A", "B"}, {{"Crit", 2}, {"Bleed", 0.5f}}), "A,B|Crit,Bleed");
  // Values do not change the key; their names and order do.
  EXPECT_EQ(DamageSetKey({"A"}, {{"Crit", 2}}), DamageSetKey({"A"}, {{"Crit", 9}}));
  EXPECT_NE(DamageSetKey({"A", "B"}, {}), DamageSetKey({"B", "A"}, {}));
  // The "|" keeps a value name from matching a tag of the same text.
  EXPECT_NE(DamageSetKey({"A"}, {{"B", 1}}), DamageSetKey({"A", "B"}, {}));
}

// The layout is: byte 0 is the type (63), bytes 1, 5 and 9 hold the normal, elite and boss floats
// copied as raw memory, and byte 13 holds the player count.
TEST(HpScaleWire, FourteenBytesThatRoundTrip) {
  HpScaleMessage m{1.24f, 1.36f, 1.5f, 3};
  bh::coop::Bytes bytes = EncodeHpScale(m);
  ASSERT_EQ(bytes.size(), kHpScaleBytes);
  EXPECT_EQ(bytes[0], 63);
  float normal = 0;
  std::memcpy(&normal, bytes.data() + 1, 4);
  EXPECT_FLOAT_EQ(normal, 1.24f);
  EXPECT_EQ(bytes[13], 3);
  HpScaleMessage back;
  ASSERT_TRUE(DecodeHpScale(bytes, back));
  EXPECT_FLOAT_EQ(back.normal, 1.24f);
  EXPECT_FLOAT_EQ(back.elite, 1.36f);
  EXPECT_FLOAT_EQ(back.boss, 1.5f);
  EXPECT_EQ(back.players, 3);
}

TEST(HpScaleWire, RejectsWrongLengthTypeNonFiniteMultipliersAndPlayersOutsideOneToFour) {
  // The helper builds a valid two-player message and applies one change to it, so each bad case
  // breaks exactly one rule.
  auto with = [](auto change) {
    bh::coop::Bytes b = EncodeHpScale({1.12f, 1.18f, 1.25f, 2});
    change(b);
    return b;
  };
  auto putFloat = [](bh::coop::Bytes& b, std::size_t at, float v) { std::memcpy(b.data() + at, &v, 4); };
  std::vector<bh::coop::Bytes> bad = {
      with([](bh::coop::Bytes& b) { b.pop_back(); }),
      with([](bh::coop::Bytes& b) { b.push_back(0); }),
      with([](bh::coop::Bytes& b) { b[0] = 62; }),
      with([&](bh::coop::Bytes& b) { putFloat(b, 1, kNaN); }),
      with([&](bh::coop::Bytes& b) { putFloat(b, 5, kInf); }),
      with([&](bh::coop::Bytes& b) { putFloat(b, 9, -kInf); }),
      with([](bh::coop::Bytes& b) { b[13] = 0; }),
      with([](bh::coop::Bytes& b) { b[13] = 5; }),
      {},
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    // The output is preset to 9s to show that a failed decode writes nothing.
    HpScaleMessage out{9, 9, 9, 4};
    EXPECT_FALSE(DecodeHpScale(bad[i], out)) << i;
    EXPECT_EQ(out.normal, 9) << "left alone on failure, case " << i;
  }
  // Four players is the inclusive upper bound, and it decodes.
  HpScaleMessage four;
  EXPECT_TRUE(DecodeHpScale(with([](bh::coop::Bytes& b) { b[13] = 4; }), four));
  EXPECT_EQ(four.players, 4);
}

}  // namespace
