/*
 * Checks the weapon classifier, the per-category attack table, keyframe sampling, the hand accent
 * and fading merge, plus the quaternion helpers the pose code uses. Several tests find attacks by
 * name and walk their keys by index, so they depend on the table invariants that
 * EveryAttacksKeysAreWellFormed asserts: unique names, keys from time 0 to 1 in rising order with
 * empty rest keys at both ends, and bone slots filled from the front. Sampling results are checked
 * against hand-worked smoothstep values taken from the authored keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "sync/presence/attack_table.h"
#include "sync/presence/pose_math.h"

using namespace bh::sync;
using bh::engine::Quat;
using bh::engine::Rotator;

TEST(AttackTable, ClassifiesWeaponPaths) {
  struct Case {
    const char* path;
    WeaponCategory expected;
  };
  // The cases show that only the last path segment counts, matching ignores case, backslashes and
  // a trailing ":" part split segments, an empty path means Fist, and a path with no keyword falls
  // back to Sword.
  const Case cases[] = {
      {"/Game/Weapons/HagDagger/BP_HagDagger.BP_HagDagger", WeaponCategory::Dagger},
      {"/Game/Items/Tools/DA_Torch.DA_Torch", WeaponCategory::Tool},
      {"", WeaponCategory::Fist},
      {"/Knight/Sword", WeaponCategory::Sword},
      {"/Game/Items/DA_RustedGreatSword.DA_RustedGreatSword", WeaponCategory::Greatsword},
      {"/Game/Items/DA_Nothing.DA_Nothing", WeaponCategory::Sword},           // no keyword
      {"/Game/Items/Axe/SimpleAxe.SimpleAxe", WeaponCategory::Axe},
      {"/Game/Spear/DA_Club.DA_Club", WeaponCategory::Club},                  // the last segment decides
      {"/Game/Items/da_MORNINGSTAR.x", WeaponCategory::Hammer},               // case-insensitive
      {"C:\\Mods\\Crossbow", WeaponCategory::Gun},
      {"/Game/Items/DA_Shield_Round.DA_Shield_Round:Sub", WeaponCategory::Shield},
      {"///..::", WeaponCategory::Sword},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyWeapon(c.path), c.expected) << c.path;
  EXPECT_EQ(CategoryText(WeaponCategory::Greatsword), "Greatsword");
  // A value outside the enum gets the text "Unknown" rather than failing.
  EXPECT_EQ(CategoryText(static_cast<WeaponCategory>(200)), "Unknown");
}

TEST(AttackTable, CombosPickTheCategorysAttacks) {
  struct Case {
    WeaponCategory category;
    int combo;
    const char* attack;
  };
  // Combos reduce modulo 3 before lookup; Gun maps all three combos to one attack, and
  // Greatsword's third combo repeats its first.
  const Case cases[] = {
      {WeaponCategory::Sword, 4, "sword.sweep"},         // 4 plays combo 1
      {WeaponCategory::Sword, -1, "sword.thrust"},       // -1 plays combo 2
      {WeaponCategory::Gun, 0, "gun.shot"},
      {WeaponCategory::Gun, 1, "gun.shot"},
      {WeaponCategory::Gun, 2, "gun.shot"},
      {WeaponCategory::Greatsword, 0, "greatsword.overhead"},
      {WeaponCategory::Greatsword, 1, "greatsword.sweep"},
      {WeaponCategory::Greatsword, 2, "greatsword.overhead"},
      {WeaponCategory::Club, 1, "hammer.diagonal"},
      {WeaponCategory::Fist, 2, "fist.uppercut"},
      {static_cast<WeaponCategory>(40), 2, "sword.thrust"},  // above 12 counts as Unknown
  };
  for (const Case& c : cases)
    EXPECT_EQ(AttackById(AttackFor(c.category, c.combo)).name, c.attack)
        << CategoryText(c.category) << " combo " << c.combo;
  // This is a non-negative modulo 3: -1 gives 2, not the -1 that C++ % yields, and -3 gives 0.
  EXPECT_EQ(NormaliseCombo(4), 1);
  EXPECT_EQ(NormaliseCombo(-1), 2);
  EXPECT_EQ(NormaliseCombo(-3), 0);
}

TEST(AttackTable, EveryAttacksKeysAreWellFormed) {
  // One key count per attack id, so the array length is tied to kAttackCount; ids 7 and 20 have
  // extra keys.
  const int expectedKeys[kAttackCount] = {5, 5, 5, 5, 5, 5, 5, 7, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 5};
  std::set<std::string> names;
  for (int id = 0; id < kAttackCount; ++id) {
    const Attack& attack = AttackById(id);
    SCOPED_TRACE(std::string(attack.name));
    EXPECT_TRUE(names.insert(std::string(attack.name)).second);
    EXPECT_GT(attack.seconds, 0.0f);
    ASSERT_EQ(static_cast<int>(attack.keys.size()), expectedKeys[id]);
    // The first and last keys sit at normalised times 0 and 1 and carry no bones, so every attack
    // starts and ends at rest.
    EXPECT_EQ(attack.keys.front().time, 0.0f);
    EXPECT_EQ(attack.keys.back().time, 1.0f);
    for (std::size_t k = 1; k < attack.keys.size(); ++k) EXPECT_GT(attack.keys[k].time, attack.keys[k - 1].time);
    for (const AttackBoneOffset& slot : attack.keys.front().slots) EXPECT_EQ(slot.bone, kNoBone);
    for (const AttackBoneOffset& slot : attack.keys.back().slots) EXPECT_EQ(slot.bone, kNoBone);
    for (const AttackKeyframe& key : attack.keys) {
      bool emptySeen = false;
      std::set<int> bones;
      // Slots form a fixed list in which kNoBone marks an empty slot; the loop refuses a used slot
      // after an empty one and the same bone twice in one key.
      for (const AttackBoneOffset& slot : key.slots) {
        if (slot.bone == kNoBone) {
          emptySeen = true;
          continue;
        }
        EXPECT_FALSE(emptySeen) << "slots are filled from the first";
        EXPECT_LE(slot.bone, kDrivenBoneCount);
        EXPECT_TRUE(bones.insert(slot.bone).second) << "bone twice in a key";
      }
    }
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kAttackCount));
}

namespace {
// Finds the attack by name, samples it at t and returns the bone's entry, or an all-zero entry
// when the pose has no such bone.
PoseEntry At(const char* attack, float t, int bone) {
  for (int id = 0; id < kAttackCount; ++id)
    if (AttackById(id).name == attack) {
      Pose pose;
      SampleAttack(AttackById(id).keys, t, pose);
      const PoseEntry* e = FindEntry(pose, bone);
      return e ? *e : PoseEntry{};
    }
  ADD_FAILURE() << "no attack " << attack;
  return {};
}
}  // namespace

TEST(AttackTable, SamplingSmoothstepsBetweenKeys) {
  // Halfway between the keys at 0.35 and 0.55: e = 0.5.
  PoseEntry arm = At("sword.diagonal", 0.45f, kUpperArmR);
  EXPECT_NEAR(arm.pitch, 95, 1e-3);
  EXPECT_NEAR(arm.yaw, -25, 1e-3);
  EXPECT_NEAR(arm.roll, -15, 1e-3);
  // A quarter of the way: smoothstep(0.25) = 0.15625 of the next key.
  arm = At("sword.diagonal", 0.4f, kUpperArmR);
  EXPECT_NEAR(arm.pitch, 150 + 0.15625f * (40 - 150), 1e-3);
  // From the rest key a bone gets only the next key's share.
  EXPECT_NEAR(At("sword.diagonal", 0.175f, kUpperArmR).pitch, 75, 1e-3);

  Pose pose;
  SampleAttack(AttackById(0).keys, 0.45f, pose);
  // Attack 0 at 0.45 drives six bones, listed in ascending bone id.
  ASSERT_EQ(pose.size(), 6u);
  for (std::size_t i = 1; i < pose.size(); ++i) EXPECT_LT(pose[i - 1].bone, pose[i].bone) << "bone id order";
  // Times at the rest keys, outside [0, 1] or NaN all give an empty pose, and the reused pose is
  // emptied rather than appended to.
  for (float t : {0.0f, 1.0f, -0.5f, 1.5f, NAN}) {
    SampleAttack(AttackById(0).keys, t, pose);
    EXPECT_TRUE(pose.empty()) << t;
  }
  // A single key is not enough to sample between, so the pose comes out empty.
  SampleAttack(AttackById(0).keys.first(1), 0.5f, pose);
  EXPECT_TRUE(pose.empty());
}

TEST(AttackTable, HandAccentPeaksAtMidSwing) {
  struct Case {
    WeaponCategory category;
    int combo;
    float accentPitch;
  };
  // accentPitch is the extra hand pitch expected at t = 0.5; a zero means the accent must leave
  // the pose untouched.
  const Case cases[] = {
      {WeaponCategory::Sword, 2, -65}, {WeaponCategory::Sword, 0, 0},  {WeaponCategory::Dagger, 0, -55},
      {WeaponCategory::Dagger, 1, 0},  {WeaponCategory::Dagger, 2, -55}, {WeaponCategory::Spear, 0, -65},
      {WeaponCategory::Spear, 1, -35}, {WeaponCategory::Gun, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(CategoryText(c.category)) + " combo " + std::to_string(c.combo));
    int id = AttackFor(c.category, c.combo);
    Pose plain, accented;
    SampleAttack(AttackById(id).keys, 0.5f, plain);
    SampleAttackWithAccent(id, c.category, c.combo, 0.5f, accented);
    const PoseEntry* before = FindEntry(plain, kHandR);
    const PoseEntry* after = FindEntry(accented, kHandR);
    float base = before ? before->pitch : 0.0f;
    if (c.accentPitch == 0) {
      // With no accent, a hand entry must neither appear nor vanish, and its pitch must stay as
      // sampled.
      EXPECT_EQ(before != nullptr, after != nullptr);
      if (after) EXPECT_FLOAT_EQ(after->pitch, base);
    } else {
      ASSERT_NE(after, nullptr) << "appended when the attack has no hand key";
      EXPECT_NEAR(after->pitch - base, c.accentPitch, 1e-3);  // sin(pi/2) = 1
    }
  }
  // The sword thrust has no hand key of its own: the entry is all accent.
  Pose thrust;
  SampleAttackWithAccent(2, WeaponCategory::Sword, 2, 0.5f, thrust);
  ASSERT_NE(FindEntry(thrust, kHandR), nullptr);
  EXPECT_NEAR(FindEntry(thrust, kHandR)->pitch, -65, 1e-3);
}

TEST(AttackTable, FadingMergesByBone) {
  Pose pose = {{kUpperArmR, 10, 0, 0}};
  Pose fading = {{kUpperArmR, 100, 20, 0}, {kHead, 0, 0, 40}};
  // Fading entries are added scaled by the weight: 10 + 0.5 × 100 = 60 pitch, 0 + 0.5 × 20 = 10
  // yaw, and the head, absent before, is appended with a roll of 0.5 × 40 = 20.
  MergeFading(pose, fading, 0.5f);
  ASSERT_EQ(pose.size(), 2u);
  EXPECT_FLOAT_EQ(FindEntry(pose, kUpperArmR)->pitch, 60);
  EXPECT_FLOAT_EQ(FindEntry(pose, kUpperArmR)->yaw, 10);
  EXPECT_FLOAT_EQ(FindEntry(pose, kHead)->roll, 20);
}

// What a player sees of each attack: the main arm's path from the wind-up
// key to the strike key. Pitch raises a hanging arm forward and up, yaw
// turns it to the right. Catches sign slips in the authored values.
TEST(AttackTable, AttacksMoveTheWayTheirNamesSay) {
  enum Motion { ComesDown, GoesForward, SweepsLeft, SweepsRight, KicksUp };
  struct Case {
    const char* attack;
    int bone;
    Motion motion;
  };
  const Case cases[] = {
      {"sword.diagonal", kUpperArmR, ComesDown},     {"sword.sweep", kUpperArmR, SweepsLeft},
      {"sword.thrust", kUpperArmR, GoesForward},     {"greatsword.overhead", kUpperArmR, ComesDown},
      {"greatsword.overhead", kUpperArmL, ComesDown}, {"greatsword.sweep", kUpperArmR, SweepsLeft},
      {"dagger.stab", kUpperArmR, GoesForward},      {"dagger.backhand", kUpperArmR, SweepsRight},
      {"dagger.double", kUpperArmR, GoesForward},    {"spear.thrust", kUpperArmR, GoesForward},
      {"spear.high", kUpperArmR, ComesDown},         {"spear.sweep", kUpperArmR, SweepsLeft},
      {"hammer.slam", kUpperArmR, ComesDown},        {"hammer.diagonal", kUpperArmR, ComesDown},
      {"axe.diagonal", kUpperArmR, ComesDown},       {"axe.horizontal", kUpperArmR, SweepsLeft},
      {"scythe.sweep", kUpperArmR, SweepsLeft},      {"scythe.reverse", kUpperArmR, SweepsRight},
      {"fist.right", kUpperArmR, GoesForward},       {"fist.left", kUpperArmL, GoesForward},
      {"fist.uppercut", kUpperArmR, KicksUp},        {"gun.shot", kUpperArmR, KicksUp},
      {"shield.push", kUpperArmR, GoesForward},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attack);
    int id = 0;
    while (id < kAttackCount && AttackById(id).name != c.attack) ++id;
    ASSERT_LT(id, kAttackCount);
    auto keys = AttackById(id).keys;
    // Returns the bone's offset in key k, or a zero offset when that key does not drive the bone;
    // key 1 is read as the wind-up and key 2 as the strike.
    auto offset = [&](std::size_t k) {
      for (const AttackBoneOffset& s : keys[k].slots)
        if (s.bone == c.bone) return s;
      return AttackBoneOffset{};
    };
    AttackBoneOffset windUp = offset(1), strike = offset(2);
    switch (c.motion) {
      case ComesDown:  // from above the shoulder to in front, lower
        EXPECT_GE(windUp.pitch, 120);
        EXPECT_LE(strike.pitch, windUp.pitch - 40);
        break;
      case GoesForward:  // drawn back or bent, then held straight out in front
        EXPECT_LT(windUp.pitch, 60);
        EXPECT_GE(strike.pitch, 70);
        EXPECT_LE(strike.pitch, 110);
        break;
      case SweepsLeft:
        EXPECT_GE(windUp.yaw - strike.yaw, 90);
        break;
      case SweepsRight:
        EXPECT_GE(strike.yaw - windUp.yaw, 90);
        break;
      case KicksUp:
        EXPECT_GT(strike.pitch, windUp.pitch + 15);
        break;
    }
  }
}

namespace {
Quat AxisAngle(double x, double y, double z, double degrees) {
  // A full turn in degrees becomes a half angle in radians: degrees × π / 360; the axis is assumed
  // to be of unit length.
  double half = degrees * 3.14159265358979 / 360.0;
  double s = std::sin(half);
  return Quat{static_cast<float>(x * s), static_cast<float>(y * s), static_cast<float>(z * s),
              static_cast<float>(std::cos(half))};
}
void ExpectSameRotation(const Quat& a, const Quat& b) {
  // q and -q stand for the same rotation, so the absolute value of the dot product is compared
  // with 1.
  double dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5) << a.x << " " << a.y << " " << a.z << " " << a.w;
}
}  // namespace

TEST(PoseMath, QuaternionsAndTheOffsetComposition) {
  // Yaw turns about +Z, pitch about −Y, roll about −X (the engine's left-handed axes).
  ExpectSameRotation(QuatOfRotator(Rotator{0, 90, 0}), AxisAngle(0, 0, 1, 90));
  ExpectSameRotation(QuatOfRotator(Rotator{30, 0, 0}), AxisAngle(0, -1, 0, 30));
  ExpectSameRotation(QuatOfRotator(Rotator{0, 0, 45}), AxisAngle(-1, 0, 0, 45));
  // Angles are reduced modulo 360 first.
  ExpectSameRotation(QuatOfRotator(Rotator{725, -1000, 370}), QuatOfRotator(Rotator{5, -280, 10}));
  // Hamilton product: 90 about Z then 90 about Z is 180 about Z.
  ExpectSameRotation(Multiply(AxisAngle(0, 0, 1, 90), AxisAngle(0, 0, 1, 90)), AxisAngle(0, 0, 1, 180));
  // Order matters: x-then-z differs from z-then-x.
  Quat xz = Multiply(AxisAngle(0, 0, 1, 90), AxisAngle(1, 0, 0, 90));
  Quat zx = Multiply(AxisAngle(1, 0, 0, 90), AxisAngle(0, 0, 1, 90));
  // The component sums must differ by more than 0.5, so a Multiply that ignored operand order
  // would fail here.
  EXPECT_GT(std::fabs(xz.x - zx.x) + std::fabs(xz.y - zx.y) + std::fabs(xz.z - zx.z), 0.5f);
  // Degenerate quaternions normalise to the identity.
  Quat zero = Normalise(Quat{0, 0, 0, 0});
  EXPECT_EQ(zero.w, 1.0f);
  Quat nan = Normalise(Quat{NAN, 0, 0, 1});
  EXPECT_EQ(nan.w, 1.0f);
  // A non-zero quaternion is scaled to unit length, so (0, 0, 2, 0) becomes (0, 0, 1, 0).
  Quat scaled = Normalise(Quat{0, 0, 2, 0});
  EXPECT_FLOAT_EQ(scaled.z, 1.0f);

  // With the mesh turned 90 degrees, a pitch in the actor's frame (about −Y)
  // becomes a turn about the mesh's +X axis: Y ⊗ R ⊗ Y⁻¹.
  ExpectSameRotation(OffsetRotation(Rotator{40, 0, 0}, 90), AxisAngle(1, 0, 0, 40));
  // A yaw is about Z in both frames.
  ExpectSameRotation(OffsetRotation(Rotator{0, 25, 0}, 90), AxisAngle(0, 0, 1, 25));
  // Applied before the bone's own rotation: q ⊗ bone.
  Quat bone = AxisAngle(0, 0, 1, 30);
  ExpectSameRotation(ApplyOffset(bone, Rotator{40, 0, 0}, 90), Multiply(AxisAngle(1, 0, 0, 40), bone));
}
