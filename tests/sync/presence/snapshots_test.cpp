/*
 * Pins the presence rules and the snapshot queue by their results. DeriveAnimState picks the first
 * matching state from its inputs, the name hashes and NormalizeDegrees fix what goes on the wire,
 * and HealthPercent turns health into a rounded, clamped percent. SnapshotQueue takes only
 * sequence-newer states, even across the 16-bit wrap, keeps the newest kSnapshotQueueLength of
 * them, and samples at a render time by clamping, interpolating, jumping at teleports or
 * extrapolating briefly.
 */
#include <gtest/gtest.h>

#include "engine/objects.h"
#include "sync/presence/snapshots.h"

using namespace bh::sync;

TEST(PresenceRules, AnimStateFirstMatchWins) {
  struct Case {
    const char* name;
    AnimInputs in;
    AnimState expected;
  };
  // Each case differs from the one above it in one input, so the order of the checks is pinned;
  // the attack window ends between 0.34 s and 0.35 s.
  const Case cases[] = {
      {"dead beats everything", {true, true, true, 0.1, true, 3}, AnimState::Dead},
      {"resting beats attacking", {true, false, true, 0.1, true, 3}, AnimState::Resting},
      {"attack marker changed 0.34 s ago", {true, false, false, 0.34, true, 3}, AnimState::Attacking},
      {"0.35 s after the attack", {true, false, false, 0.35, true, 3}, AnimState::FastMove},
      {"falling", {true, false, false, 5, false, 3}, AnimState::Falling},
      {"walking", {true, false, false, 5, false, 1}, AnimState::Ground},
      {"another character: only falling counts", {false, true, true, 0, true, 3}, AnimState::Falling},
      {"another character on the ground", {false, true, true, 0, true, 1}, AnimState::Ground},
  };
  for (const Case& c : cases) EXPECT_EQ(DeriveAnimState(c.in), c.expected) << c.name;
}

TEST(PresenceRules, HashesAnglesAndHealthAsSent) {
  // The world hash is the low 16 bits of the 64-bit FNV-1a hash; passing false gives 0.
  EXPECT_EQ(WorldHashOf("Brackenhold_Hold"), bh::engine::Fnv1a64("Brackenhold_Hold") & 0xFFFF);
  EXPECT_EQ(WorldHashOf("anything", false), 0);
  EXPECT_NE(WeaponHashOf(""), 0);
  for (float in : {-180.0f, 179.9f, 180.0f, 540.0f, -540.0f, 359.0f, -0.0f})
    EXPECT_TRUE(NormalizeDegrees(in) >= -180.0f && NormalizeDegrees(in) < 180.0f) << in;
  EXPECT_FLOAT_EQ(NormalizeDegrees(190), -170);
  EXPECT_FLOAT_EQ(NormalizeDegrees(-190), 170);
  EXPECT_FLOAT_EQ(NormalizeDegrees(180), -180);
  EXPECT_FLOAT_EQ(NormalizeDegrees(720 + 45), 45);
  struct Health {
    float current, maximum, fallback;
    int percent;
  };
  // The percent is current/maximum rounded and clamped to 0..100, e.g. 1/8 = 12.5 gives 13; with
  // maximum 0 the fallback divides (60/120 = 50), and with both 0 the answer is 100.
  for (const Health& h : {Health{75, 150, 0, 50}, Health{1, 200, 0, 1}, Health{0.5f, 200, 0, 0},  // 0.25 rounds down
                          Health{1.25f, 500, 0, 0}, Health{1, 8, 0, 13},                          // 12.5 rounds up
                          Health{300, 150, 0, 100}, Health{-10, 150, 0, 0}, Health{60, 0, 120, 50},
                          Health{60, 0, 0, 100}})
    EXPECT_EQ(HealthPercent(h.current, h.maximum, h.fallback), h.percent) << h.current << "/" << h.maximum;
}

namespace {
// Only sequence, x, yaw, vx and animState are set; every other field keeps its default.
PlayerStateMessage At(std::uint16_t sequence, float x, float yaw = 0, float vx = 0, std::uint16_t anim = 0) {
  PlayerStateMessage m;
  m.sequence = sequence;
  m.x = x;
  m.yaw = yaw;
  m.vx = vx;
  m.animState = anim;
  return m;
}
}  // namespace

TEST(SnapshotQueue, KeepsNewerStatesOnlyAndTheNewest32) {
  SnapshotQueue q;
  EXPECT_FALSE(q.Sample(1.0).has_value());
  EXPECT_TRUE(q.Accept(1.0, At(10, 0)));
  EXPECT_FALSE(q.Accept(1.1, At(10, 1))) << "repeated";
  EXPECT_FALSE(q.Accept(1.1, At(9, 1))) << "older";
  EXPECT_TRUE(q.Accept(1.1, At(11, 1)));
  // Sequences compare modulo 2^16: 11 + 0x7FFF still counts as newer than 11, which leaves 11
  // behind it afterwards.
  EXPECT_TRUE(q.Accept(1.2, At(11 + 0x7FFF, 2))) << "the newest half of the sequence space";
  EXPECT_FALSE(q.Accept(1.3, At(11, 3))) << "now old";
  q.Clear();
  EXPECT_TRUE(q.Accept(2.0, At(0xFFFF, 0)));
  EXPECT_TRUE(q.Accept(2.05, At(0, 0))) << "the sequence wraps";
  // 42 states are accepted (0xFFFF, 0, then 1..40); the newest 32 are 9..40, so x = 9 is the
  // oldest.
  for (int i = 1; i <= 40; ++i) q.Accept(2.05 + i * 0.05, At(static_cast<std::uint16_t>(i), static_cast<float>(i)));
  EXPECT_EQ(q.Size(), kSnapshotQueueLength);
  EXPECT_FLOAT_EQ(q.Sample(0).value().x, 9);  // the oldest kept
}

TEST(SnapshotQueue, SamplesInterpolateExtrapolateAndJumpAtTeleports) {
  SnapshotQueue q;
  q.Accept(1.0, At(1, 0, 170, 100));
  q.Accept(1.1, At(2, 10, -170, 200));
  q.Accept(1.2, At(3, 2000, -170, 50, 1));    // teleported
  q.Accept(1.3, At(4, 2010, -170, 100, 3));   // dead
  struct Case {
    const char* name;
    double r;
    float x, yaw;
  };
  // The snapshot at 1.2 s sits 1990 units from the one before it, so samples between them jump at
  // the midpoint instead of sliding; yaw from 170 to -170 passes through 180.
  const Case cases[] = {
      {"before the oldest: the oldest", 0.5, 0, 170},
      {"halfway, yaw across +-180 the short way", 1.05, 5, -180},
      {"a quarter into the teleport: before it", 1.125, 10, -170},
      {"three quarters into it: after it", 1.175, 2000, -170},
      {"past the newest, dead: not extrapolated", 2.0, 2010, -170},
  };
  for (const Case& c : cases) {
    auto s = q.Sample(c.r);
    ASSERT_TRUE(s.has_value()) << c.name;
    EXPECT_NEAR(s->x, c.x, 1e-3) << c.name;
    EXPECT_NEAR(NormalizeDegrees(s->yaw - c.yaw), 0, 1e-3) << c.name;
  }
  // Between two snapshots the anim state comes from the earlier one, while vx is interpolated (100
  // to 200 gives 150).
  EXPECT_EQ(q.Sample(1.05)->animState, 0) << "A's state";
  EXPECT_NEAR(q.Sample(1.05)->vx, 150, 1e-3);

  SnapshotQueue running;
  running.Accept(1.0, At(1, 0, 0, 100));
  EXPECT_NEAR(running.Sample(1.1)->x, 10, 1e-3) << "velocity x 0.1 s";
  // A lone snapshot extrapolates by velocity times elapsed time, capped at 0.25 s: 100 × 0.25 =
  // 25.
  EXPECT_NEAR(running.Sample(5.0)->x, 25, 1e-3) << "at most 0.25 s ahead";
}
