// Puppets in the stand-in game: the knight, its pose driver, weapons and
// animation, driven through the Puppet operations as player sync drives them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/objects.h"
#include "support/log_capture.h"
#include "support/standin_game.h"
#include "standin/internal.h"
#include "standin/skeletal.h"
#include "sync/presence/attack_table.h"
#include "sync/presence/puppet.h"
#include "ui/toasts.h"

using bh::sync::Puppet;
using fwtest::E;
namespace E_ = bh::engine;

namespace {

standin::UObject* S(E_::Object* object) { return reinterpret_cast<standin::UObject*>(object); }

// ---- an independent check of the pose composition: rotation matrices in double

struct Matrix {
  // Starts as the identity; Mul overwrites every entry anyway.
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // column j: the image of axis j
};
// Ordinary matrix product: applied to a vector, b acts first and then a.
Matrix Mul(const Matrix& a, const Matrix& b) {
  Matrix r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      r.m[i][j] = 0;
      for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    }
  return r;
}
// For a rotation matrix the transpose is its inverse, which is how a parent's rotation is taken
// back out below.
Matrix Transposed(const Matrix& a) {
  Matrix r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
  return r;
}
// The engine's rotation matrix of a rotator: forward, right and up axes.
Matrix OfRotator(double pitch, double yaw, double roll) {
  const double k = 3.14159265358979 / 180.0;
  double sp = std::sin(pitch * k), cp = std::cos(pitch * k), sy = std::sin(yaw * k), cy = std::cos(yaw * k),
         sr = std::sin(roll * k), cr = std::cos(roll * k);
  // The rows are the forward, right and up axes in world coordinates; the loop below stores each
  // as a column. With yaw 90 and no pitch or roll the forward axis is (0, 1, 0).
  double axes[3][3] = {{cp * cy, cp * sy, sp},
                       {sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, -sr * cp},
                       {-(cr * sp * cy + sr * sy), cy * sr - cr * sp * sy, cr * cp}};
  Matrix r;
  for (int axis = 0; axis < 3; ++axis)
    for (int row = 0; row < 3; ++row) r.m[row][axis] = axes[axis][row];
  return r;
}
// The usual matrix of a unit quaternion; the result is a rotation only if q is normalised.
Matrix OfQuat(const standin::FQuat& q) {
  double x = q.x, y = q.y, z = q.z, w = q.w;
  Matrix r;
  r.m[0][0] = 1 - 2 * (y * y + z * z);
  r.m[0][1] = 2 * (x * y - w * z);
  r.m[0][2] = 2 * (x * z + w * y);
  r.m[1][0] = 2 * (x * y + w * z);
  r.m[1][1] = 1 - 2 * (x * x + z * z);
  r.m[1][2] = 2 * (y * z - w * x);
  r.m[2][0] = 2 * (x * z - w * y);
  r.m[2][1] = 2 * (y * z + w * x);
  r.m[2][2] = 1 - 2 * (x * x + y * y);
  return r;
}
// Largest elementwise difference, checked against 2e-3 in the composition test.
double MaxDifference(const Matrix& a, const Matrix& b) {
  double d = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d = std::max(d, std::fabs(a.m[i][j] - b.m[i][j]));
  return d;
}

// A failed lookup is reported but the zeroed transform is still returned, so the test goes on and
// shows every missing bone.
standin::FTransform Bone(standin::UObject* component, const std::wstring& bone,
                         std::uint8_t space = standin::kComponentSpace) {
  standin::FTransform t{};
  EXPECT_TRUE(standin::BoneTransform(component, bone, space, t)) << standin::Narrow(bone);
  return t;
}

double Distance(const standin::FVector& a, const standin::FVector& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

class Puppets : public ::testing::Test {
 protected:
  void Boot(const standin::BootOptions& options = {}) {
    fwtest::BootStandin(options);
    // Pins the world clock at 10 s; the missing-animation test later moves it to 31 s to pass the
    // 30 s point at which the assets load.
    standin::SetRealTimeSeconds(10.0);
  }
  // The game's weapon items come with the game.
  void BootWithItems() {
    standin::BootOptions options;
    options.gameplay = true;
    Boot(options);
  }
  // n animation steps of dt, each after a frame of the engine (which moves the source's animation).
  static void Steps(Puppet& puppet, int n, float dt, std::uint16_t animState = 0, float speed = 0) {
    // Animate always sees the pose of the frame just run; animState 0 with speed 0 is the idle
    // case of the walk-rate table.
    for (int i = 0; i < n; ++i) {
      standin::RunFrame(dt);
      puppet.Animate(animState, speed, dt);
    }
  }
};

}  // namespace

TEST_F(Puppets, SpawnsTheKnightOverAPoseableWithTheSwordInItsHand) {
  Boot();
  fwtest::LogCapture log;
  Puppet puppet(1);
  EXPECT_FALSE(puppet.IsSpawned());
  ASSERT_TRUE(puppet.Spawn({100, 200, 0}, 30));
  EXPECT_TRUE(puppet.IsSpawned());
  // A second Spawn on a spawned puppet still reports success; the log count below shows it spawned
  // nothing new.
  EXPECT_TRUE(puppet.Spawn({100, 200, 0}, 30)) << "already spawned";
  Puppet::View v = puppet.Inspect();
  ASSERT_TRUE(v.skeletal);
  ASSERT_NE(v.poseable, nullptr);
  EXPECT_TRUE(log.contains("[INF] [puppet] slot 1: spawned at (100, 200, 0)\n"));
  EXPECT_EQ(log.count("[INF] [puppet] slot 1: spawned"), 1);
  EXPECT_TRUE(log.contains("[INF] [posedriver] attached to "));
  // 15/15 means every driven bone was found; the one moved attachment is the knight sword checked
  // further down.
  EXPECT_TRUE(log.contains(": 15/15 bones, 1 attachment(s) moved, hide mode 0\n"));

  // The actor faces the member's yaw − 90; the source is hidden under the poseable.
  EXPECT_NEAR(standin::detail::ActorOf(S(v.actor)).rotation.yaw, -60, 1e-3);
  // The source keeps the knight mesh and the poseable shares it; only the poseable is shown,
  // attached to the hidden source.
  EXPECT_EQ(standin::SkeletalMeshOf(S(v.mesh)), standin::FindByPath(standin::game::kKnightMesh));
  EXPECT_EQ(standin::SkeletalMeshOf(S(v.poseable)), standin::SkeletalMeshOf(S(v.mesh)));
  EXPECT_FALSE(standin::IsShown(S(v.mesh)));
  EXPECT_TRUE(standin::IsShown(S(v.poseable)));
  EXPECT_EQ(standin::AttachParentOf(S(v.poseable)), S(v.mesh));
  // The knight sword moved with the other attachments onto the poseable's hand.
  EXPECT_EQ(standin::AttachParentOf(S(v.sword)), S(v.poseable));
  EXPECT_EQ(standin::AttachSocketOf(S(v.sword)), standin::MakeName(standin::game::kWeaponSocket));
  EXPECT_TRUE(standin::IsShown(S(v.sword)));
  standin::FTransform socket =
      standin::SocketWorldTransform(S(v.poseable), standin::MakeName(standin::game::kWeaponSocket));
  // The sword's world origin coincides with the socket to within 0.01 units.
  EXPECT_LT(Distance(standin::ComponentToWorld(S(v.sword)).translation, socket.translation), 0.01);

  // Moving teleports the actor; despawning destroys it, once.
  puppet.Move({300, 200, 10}, 90);
  // Move teleports the actor; yaw 90 gives 90 − 90 = 0.
  EXPECT_NEAR(standin::detail::ActorOf(S(v.actor)).location.x, 300, 1e-3);
  EXPECT_NEAR(standin::detail::ActorOf(S(v.actor)).rotation.yaw, 0, 1e-3);
  puppet.Despawn();
  EXPECT_FALSE(puppet.IsSpawned());
  EXPECT_FALSE(E_::IsValidObject(v.actor));
  EXPECT_EQ(log.count("[INF] [puppet] slot 1: destroyed\n"), 1);
  // No "destroyed stale actor" line: Despawn already left nothing for a later cleanup to find.
  EXPECT_EQ(log.count("destroyed stale actor"), 0);
}

// The puppet is gone before collection, so nothing but the root flag can hold the assets; the
// later spawn gets the very same mesh object, not a reload.
TEST_F(Puppets, AssetsAreRootedSoTheCollectorKeepsThem) {
  Boot();
  {
    Puppet puppet(2);
    ASSERT_TRUE(puppet.Spawn({0, 0, 0}, 0));
    Steps(puppet, 3, 0.05f);
    puppet.Despawn();
  }
  standin::UObject* mesh = standin::FindByPath(standin::game::kKnightMesh);
  standin::UObject* idle = standin::FindByPath(standin::game::kKnightIdle);
  ASSERT_NE(mesh, nullptr);
  ASSERT_NE(idle, nullptr);
  EXPECT_TRUE(standin::IsRooted(mesh));
  EXPECT_TRUE(standin::IsRooted(idle));
  // Nothing references them any more; only the root flag keeps them.
  standin::CollectGarbage();
  EXPECT_TRUE(E_::IsValidObject(E(mesh)));
  EXPECT_TRUE(E_::IsValidObject(E(idle)));
  Puppet again(2);
  ASSERT_TRUE(again.Spawn({0, 0, 0}, 0));
  EXPECT_EQ(standin::SkeletalMeshOf(S(again.Inspect().mesh)), mesh);
}

// The bone rotations after an animation step are the source's animated pose
// with each offset applied before the bone's own rotation, turned into the
// mesh's frame, parents first so that children follow.
TEST_F(Puppets, BoneRotationsAfterATickMatchTheComposition) {
  Boot();
  Puppet puppet(1);
  ASSERT_TRUE(puppet.Spawn({0, 0, 0}, 45));
  Steps(puppet, 4, 0.05f);  // the idle animation runs
  puppet.Attack();          // the knight sword: sword.diagonal, combo 0
  const float dt = 0.05f;
  Steps(puppet, 4, dt);     // 0.2 s of 0.55 s
  Puppet::View v = puppet.Inspect();
  ASSERT_TRUE(v.attackPlaying);
  ASSERT_EQ(v.attackId, 0);

  bh::sync::Pose offsets;
  // Samples the same attack at the point the puppet has reached: 4 × 0.05 / 0.55 ≈ 0.364 of its
  // length.
  bh::sync::SampleAttackWithAccent(0, bh::sync::WeaponCategory::Sword, 0, 4 * dt / 0.55f, offsets);
  ASSERT_FALSE(offsets.empty());

  standin::UObject* source = S(v.mesh);
  standin::UObject* poseable = S(v.poseable);
  std::vector<std::wstring> bones = standin::BoneNames(source);
  std::vector<Matrix> sourceRotation(bones.size()), expected(bones.size());
  for (std::size_t i = 0; i < bones.size(); ++i) sourceRotation[i] = OfQuat(Bone(source, bones[i]).rotation);
  // Offsets are turned into the mesh's frame by a 90° yaw (yaw · R · yawᵀ), whatever way the actor
  // faces, since bones are compared in component space.
  const Matrix yaw = OfRotator(0, 90, 0);
  int offsetBones = 0;
  double worst = 0;
  for (std::size_t i = 0; i < bones.size(); ++i) {
    std::int32_t parent = standin::BoneParent(source, static_cast<std::int32_t>(i));
    // Component-space rotations are turned into each bone's rotation relative to its parent:
    // parentᵀ · child.
    Matrix local = parent < 0 ? sourceRotation[i] : Mul(Transposed(sourceRotation[parent]), sourceRotation[i]);
    // Rebuilding from the expected parent carries an offset on a parent into all its children;
    // this needs each parent's index below its children's.
    expected[i] = parent < 0 ? local : Mul(expected[parent], local);
    for (const bh::sync::PoseEntry& e : offsets)
      if (standin::Widen(bh::sync::DrivenBoneName(e.bone)) == bones[i]) {
        Matrix offset = Mul(Mul(yaw, OfRotator(e.pitch, e.yaw, e.roll)), Transposed(yaw));
        // The offset multiplies the accumulated rotation from the left, and because children build
        // on expected[i], they inherit it.
        expected[i] = Mul(offset, expected[i]);
        ++offsetBones;
      }
    double d = MaxDifference(expected[i], OfQuat(Bone(poseable, bones[i]).rotation));
    // 2e-3 allows for float quaternions against double matrices.
    EXPECT_LT(d, 2e-3) << standin::Narrow(bones[i]);
    worst = std::max(worst, d);
  }
  // Six driven bones receive offsets at this sample.
  EXPECT_EQ(offsetBones, 6);
  // The attack shows: the hand is far from where the source's animation has it.
  EXPECT_GT(Distance(Bone(poseable, L"Hand_R").translation, Bone(source, L"Hand_R").translation), 20.0);
}

// Only 2 of the 15 driven bones exist; the 13 missing are listed once, an attack still counts, and
// ten later steps add no second warning.
TEST_F(Puppets, TwoBoneSkeletonAttachesAndWarnsOnce) {
  standin::BootOptions options;
  options.knightTwoBones = true;
  Boot(options);
  fwtest::LogCapture log;
  Puppet puppet(3);
  ASSERT_TRUE(puppet.Spawn({0, 0, 0}, 0));
  EXPECT_NE(puppet.Inspect().poseable, nullptr);
  EXPECT_EQ(log.count("[WRN] [posedriver] bones not found (their offsets are skipped): "), 1);
  EXPECT_TRUE(log.contains(
      "bones not found (their offsets are skipped): Spine_000, Spine_001, Spine_002, Neck, Head, Clavicle_R, "
      "UpperArm_R, LowerArm_R, Wrist_R, Clavicle_L, UpperArm_L, LowerArm_L, Hand_L\n"));
  EXPECT_TRUE(log.contains(": 2/15 bones, "));
  puppet.Attack();
  Steps(puppet, 10, 0.05f);
  EXPECT_EQ(log.count("bones not found"), 1);
  EXPECT_EQ(puppet.Inspect().attacksStarted, 1);
}

TEST_F(Puppets, WithoutTheKnightMeshAColumnStandsOnTheFeet) {
  standin::BootOptions options;
  options.knightMeshFails = true;
  Boot(options);
  fwtest::LogCapture log;
  Puppet puppet(2);
  ASSERT_TRUE(puppet.Spawn({500, -200, 40}, 0));
  Puppet::View v = puppet.Inspect();
  EXPECT_FALSE(v.skeletal);
  EXPECT_EQ(v.poseable, nullptr);
  ASSERT_NE(v.column, nullptr);
  // The fallback is logged, along with the reason the mesh failed, and raised as a single 8-second
  // warning toast.
  EXPECT_TRUE(log.contains("[INF] [puppet] slot 2: spawned at (500, -200, 40) [fallback]\n"));
  EXPECT_TRUE(log.contains("[WRN] [puppet] mesh: none of the candidate assets could be loaded\n"));
  std::vector<bh::ui::ToastEntry> toasts;
  std::vector<float> ages;
  bh::ui::SnapshotToasts(bh::ui::ToastClock::now(), toasts, ages);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].kind, bh::ui::Warning);
  EXPECT_FLOAT_EQ(toasts[0].seconds, 8.0f);

  // The cylinder (100 across, 100 high, centred) scaled and lifted: 60 × 180 from the feet up.
  standin::UObject* column = S(v.column);
  EXPECT_EQ(standin::StaticMeshOf(column), standin::FindByPath(standin::game::kCylinder));
  standin::StaticMeshShape shape = standin::ShapeOf(standin::StaticMeshOf(column));
  standin::FTransform world = standin::ComponentToWorld(column);
  standin::FVector bottom = standin::TransformPoint(world, {0, 0, shape.boundsMin.z});
  standin::FVector top = standin::TransformPoint(world, {0, 0, shape.boundsMax.z});
  standin::FVector side = standin::TransformPoint(world, {shape.boundsMax.x, 0, 0});
  standin::FVector otherSide = standin::TransformPoint(world, {shape.boundsMin.x, 0, 0});
  // The 100-high centred cylinder is scaled to 180 and lifted by half of it: bottom at the feet
  // (40), top at 40 + 180 = 220; scaled to 60 across and centred on x 500.
  EXPECT_NEAR(bottom.z, 40, 0.01);
  EXPECT_NEAR(top.z, 220, 0.01);
  EXPECT_NEAR(Distance(side, otherSide), 60, 0.01);
  EXPECT_NEAR(bottom.x, 500, 0.01);

  // A column neither animates nor attacks.
  puppet.Attack();
  // State 1 at speed 200 would animate a skeletal puppet; the column gets no animation and no
  // attack.
  Steps(puppet, 3, 0.05f, 1, 200);
  EXPECT_EQ(puppet.Inspect().attacksStarted, 0);
  EXPECT_EQ(puppet.Inspect().animation, nullptr);
}

TEST_F(Puppets, WalkRatesFollowTheSpeed) {
  Boot();
  Puppet puppet(1);
  ASSERT_TRUE(puppet.Spawn({0, 0, 0}, 0));
  standin::UObject* idle = standin::FindByPath(standin::game::kKnightIdle);
  standin::UObject* walk = standin::FindByPath(standin::game::kKnightWalk);
  standin::UObject* inAir = standin::FindByPath(standin::game::kKnightInAir);
  struct Case {
    std::uint16_t animState;
    float speed;
    Puppet::Phase phase;
    standin::UObject* animation;
    float rate;
  };
  // The rates fit speed / 150 held between 0.6 and 2.5: 75 gives 0.5, raised to 0.6; 450 gives 3,
  // held at 2.5; 150 gives 1. Below 30 state 0 idles; state 2 walks at 2.5 at speed 0, state 4 is
  // in the air at rate 1, and state 5 idles.
  const Case cases[] = {
      {0, 29, Puppet::Phase::Idle, idle, 1.0f},   {0, 75, Puppet::Phase::Walk, walk, 0.6f},
      {0, 450, Puppet::Phase::Walk, walk, 2.5f},  {0, 150, Puppet::Phase::Walk, walk, 1.0f},
      {0, 30, Puppet::Phase::Walk, walk, 0.6f},   {2, 0, Puppet::Phase::Walk, walk, 2.5f},
      {4, 300, Puppet::Phase::InAir, inAir, 1.0f}, {5, 0, Puppet::Phase::Idle, idle, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.animState) + " speed " + std::to_string(c.speed));
    puppet.Animate(c.animState, c.speed, 0.05f);
    Puppet::View v = puppet.Inspect();
    EXPECT_EQ(v.phase, c.phase);
    EXPECT_EQ(S(v.animation), c.animation);
    EXPECT_TRUE(v.looping);
    EXPECT_NEAR(v.rate, c.rate, 1e-4);
    EXPECT_EQ(standin::PlayingAnimation(S(v.mesh)), c.animation);
    auto* fields = reinterpret_cast<standin::USkeletalMeshComponentFields*>(S(v.mesh));
    // The rate reaches the mesh component itself, not only the puppet's own view.
    EXPECT_NEAR(fields->playRate, c.rate, 1e-4);
  }
  // A small change of speed keeps the rate (within 0.05).
  puppet.Animate(0, 450, 0.05f);
  // 300 / 150 = 2.0 differs from 2.5 by more than 0.05 and is taken; 305 / 150 ≈ 2.033 is within
  // 0.05 of 2.0, so 2.0 stays.
  puppet.Animate(0, 300, 0.05f);
  EXPECT_NEAR(puppet.Inspect().rate, 2.0f, 1e-4);
  puppet.Animate(0, 305, 0.05f);
  EXPECT_NEAR(puppet.Inspect().rate, 2.0f, 1e-4);
}

TEST_F(Puppets, AttacksAreSpacedAndCombo) {
  Boot();
  Puppet puppet(1);
  ASSERT_TRUE(puppet.Spawn({0, 0, 0}, 0));
  puppet.SetWeapon("/Game/Items/DA_RustedGreatSword.DA_RustedGreatSword");  // a greatsword: 3, 4, 3
  struct Step {
    float after;  // seconds since the previous attack start
    int started;
    int combo;
    int attackId;
  };
  // Attacks 0.1 s apart are too close and 0.35 s apart are not, so the minimum spacing lies
  // between; combos 0, 1 and 2 map to the greatsword's attacks 3, 4 and 3.
  const Step steps[] = {
      {0.0f, 1, 0, 3},
      {0.1f, 1, 0, 3},   // too soon: ignored
      {0.25f, 2, 1, 4},  // 0.35 s after the first
      {0.5f, 3, 2, 3},
      {0.5f, 4, 0, 3},   // the fourth within 1.2 s: 0 again
      {1.3f, 5, 0, 3},   // a pause: the combo starts over
      {0.3f, 6, 1, 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("after " + std::to_string(s.after));
    // Seconds become whole frames of 0.05 s: 0.25 gives 5, 1.3 gives 26.
    int frames = static_cast<int>(std::lround(s.after / 0.05f));
    Steps(puppet, frames, 0.05f);
    puppet.Attack();
    Puppet::View v = puppet.Inspect();
    EXPECT_EQ(v.attacksStarted, s.started);
    EXPECT_EQ(v.combo, s.combo);
    EXPECT_EQ(v.attackId, s.attackId);
  }
}

TEST_F(Puppets, DeadPuppetPlaysTheDeathAnimationOnceAndKeepsItsPose) {
  Boot();
  Puppet puppet(1);
  ASSERT_TRUE(puppet.Spawn({0, 0, 0}, 0));
  Steps(puppet, 3, 0.05f, 0, 200);
  puppet.Attack();
  Steps(puppet, 2, 0.05f, 0, 200);
  standin::UObject* death = standin::FindByPath(standin::game::kKnightDeath);
  ASSERT_NE(death, nullptr);

  // State 3 switches straight to the dead phase, stops the attack and plays the death animation
  // without looping.
  Steps(puppet, 1, 0.05f, 3);
  Puppet::View v = puppet.Inspect();
  EXPECT_EQ(v.phase, Puppet::Phase::Dead);
  EXPECT_FALSE(v.attackPlaying) << "the attack stops";
  EXPECT_EQ(S(v.animation), death);
  EXPECT_FALSE(v.looping);
  EXPECT_EQ(standin::PlayingAnimation(S(v.mesh)), death);
  auto* fields = reinterpret_cast<standin::USkeletalMeshComponentFields*>(S(v.mesh));
  EXPECT_EQ(fields->looping, 0);

  // Played once: it runs on from where it was, never started again.
  Steps(puppet, 10, 0.05f, 3);
  // 0.5 s of further steps takes the position past 0.4, so the animation kept running from where
  // it was rather than restarting at 0.
  EXPECT_GT(fields->position, 0.4f);
  // Long past the animation's end the last pose stays.
  Steps(puppet, 100, 0.05f, 3);
  standin::FTransform lying = Bone(S(v.poseable), L"Head", standin::kWorldSpace);
  float position = fields->position;
  Steps(puppet, 20, 0.05f, 3);
  // After 100 more steps the position no longer moves and the head stays put below 60 units.
  EXPECT_EQ(fields->position, position);
  EXPECT_EQ(standin::PlayingAnimation(S(v.mesh)), death);
  EXPECT_LT(Distance(Bone(S(v.poseable), L"Head", standin::kWorldSpace).translation, lying.translation), 0.01);
  EXPECT_LT(lying.translation.z, 60) << "lying down";
  puppet.Attack();
  // Attack while dead is ignored, so the count stays at the single attack made before dying.
  EXPECT_EQ(puppet.Inspect().attacksStarted, 1) << "the dead do not attack";

  // Alive again: back to the idle cycle.
  Steps(puppet, 1, 0.05f, 0);
  EXPECT_EQ(puppet.Inspect().phase, Puppet::Phase::Idle);
  EXPECT_EQ(standin::PlayingAnimation(S(v.mesh)), standin::FindByPath(standin::game::kKnightIdle));
}

TEST_F(Puppets, MissingAnimationsAreRetriedAndWrongClassesSkipped) {
  standin::BootOptions options;
  options.knightAnimsFailSeconds = 30;  // walk and attack fail until the world clock reaches 30 s
  options.wrongClassAsset = L"Knight_Undead_Death";
  Boot(options);
  fwtest::LogCapture log;
  Puppet puppet(1);
  ASSERT_TRUE(puppet.Spawn({0, 0, 0}, 0));
  // Loading happens at spawn: walk and attack fail, and death's first candidate loads as a
  // SoundWave and is passed over for the montage.
  EXPECT_TRUE(log.contains("[WRN] [puppet] anim walk: none of the candidate assets could be loaded\n"));
  EXPECT_TRUE(log.contains("[WRN] [puppet] anim attack: none of the candidate assets could be loaded\n"));
  EXPECT_TRUE(log.contains("[WRN] [puppet] anim death: /Game/Enemies/UndeadKnight/Animations/"
                           "Knight_Undead_Death.Knight_Undead_Death loaded but is a SoundWave, skipping\n"));
  EXPECT_TRUE(log.contains("[INF] [puppet] anim death: /Game/Enemies/UndeadKnight/Animations/"
                           "Knight_Undead_Death_Montage.Knight_Undead_Death_Montage\n"));
  std::vector<bh::ui::ToastEntry> toasts;
  std::vector<float> ages;
  bh::ui::SnapshotToasts(bh::ui::ToastClock::now(), toasts, ages);
  ASSERT_EQ(toasts.size(), 1u);
  // The failed loads raise one toast between them, lasting 6 s.
  EXPECT_FLOAT_EQ(toasts[0].seconds, 6.0f);

  // Walking falls back on the idle animation meanwhile.
  standin::UObject* idle = standin::FindByPath(standin::game::kKnightIdle);
  puppet.Animate(0, 300, 0.05f);
  EXPECT_EQ(puppet.Inspect().phase, Puppet::Phase::Walk);
  // The phase is walk, yet the idle animation plays while the walk asset is missing.
  EXPECT_EQ(S(puppet.Inspect().animation), idle);

  // Not before 10 s; then once the assets can load, the walk cycle plays.
  standin::SetRealTimeSeconds(31.0);
  // 9 s on the puppet clock is short of the 10 s retry spacing; 1 s more triggers retry 1, which
  // finds all 5 animations.
  bh::sync::testing::AdvancePuppetClock(9000);
  puppet.Animate(0, 300, 0.05f);
  EXPECT_EQ(log.count("anim retry"), 0);
  bh::sync::testing::AdvancePuppetClock(1000);
  puppet.Animate(0, 300, 0.05f);
  EXPECT_TRUE(log.contains("[INF] [puppet] anim retry 1: 5/5 animations loaded\n"));
  EXPECT_EQ(S(puppet.Inspect().animation), standin::FindByPath(standin::game::kKnightWalk));
  bh::sync::testing::AdvancePuppetClock(60000);
  puppet.Animate(0, 300, 0.05f);
  // With nothing left unloaded, a further minute brings no second retry.
  EXPECT_EQ(log.count("anim retry"), 1) << "nothing left to retry";
}

TEST_F(Puppets, AVanishedPoseableDropsTheDriverAndTheAttackAnimationTakesOver) {
  Boot();
  fwtest::LogCapture log;
  Puppet puppet(1);
  ASSERT_TRUE(puppet.Spawn({0, 0, 0}, 0));
  Puppet::View v = puppet.Inspect();
  ASSERT_NE(v.poseable, nullptr);
  standin::detail::DestroyComponent(S(v.poseable));
  Steps(puppet, 3, 0.05f);
  // The vanished poseable is noticed during the steps and reported once; the view then has no
  // poseable.
  EXPECT_EQ(log.count("[WRN] [posedriver] poseable or source vanished, dropping the pose driver\n"), 1);
  EXPECT_EQ(puppet.Inspect().poseable, nullptr);
  puppet.Attack();
  v = puppet.Inspect();
  EXPECT_EQ(v.attacksStarted, 1);
  EXPECT_EQ(v.phase, Puppet::Phase::Attack);
  EXPECT_EQ(S(v.animation), standin::FindByPath(standin::game::kKnightAttack));
  // Without the pose driver the attack animation plays at 1.4; 1.2 / 1.4 ≈ 0.857 s, so 16 steps
  // (0.8 s) are still in it and 18 (0.9 s) are back to idle.
  EXPECT_NEAR(v.rate, 1.4f, 1e-4);
  // The animation (1.2 s at rate 1.4) finishes before the idle cycle comes back.
  Steps(puppet, 16, 0.05f);
  EXPECT_EQ(puppet.Inspect().phase, Puppet::Phase::Attack);
  Steps(puppet, 2, 0.05f);
  EXPECT_EQ(puppet.Inspect().phase, Puppet::Phase::Idle);
}

namespace {
std::string Utf8(const wchar_t* text) { return standin::Narrow(text); }

// The weapon's root stands at offset (in the socket's frame) from the hand's Weapon_R socket.
void ExpectAtSocket(const Puppet::View& v, standin::FVector offset) {
  // The weapon actor's root must sit on the poseable's weapon socket, within 0.05 units of the
  // given offset.
  standin::UObject* root = standin::detail::ActorOf(S(v.weapon)).root;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(standin::AttachParentOf(root), S(v.poseable));
  EXPECT_EQ(standin::AttachSocketOf(root), standin::MakeName(standin::game::kWeaponSocket));
  standin::FTransform socket =
      standin::SocketWorldTransform(S(v.poseable), standin::MakeName(standin::game::kWeaponSocket));
  standin::FVector expected = standin::TransformPoint(socket, offset);
  EXPECT_LT(Distance(standin::ComponentToWorld(root).translation, expected), 0.05);
}
}  // namespace

TEST_F(Puppets, TheMembersWeaponReplacesTheKnightSword) {
  BootWithItems();
  fwtest::LogCapture log;
  Puppet puppet(1);
  // The path is kept before spawning and applied by the spawn itself.
  puppet.SetWeapon(Utf8(standin::game::kHagDaggerItem));  // before spawning: attached at the spawn
  ASSERT_TRUE(puppet.Spawn({0, 0, 0}, 0));
  Steps(puppet, 2, 0.05f);
  Puppet::View v = puppet.Inspect();
  ASSERT_NE(v.weapon, nullptr);
  EXPECT_TRUE(log.contains("[INF] [puppet] slot 1: holding DA_HagDagger ("));
  EXPECT_FALSE(standin::IsShown(S(v.sword)));
  // The dagger sits 30 units along the socket's −Y.
  ExpectAtSocket(v, {0, -30, 0});
  // It is only something to see.
  EXPECT_FALSE(standin::detail::ActorOf(S(v.weapon)).collision);
  EXPECT_FALSE(standin::detail::ActorOf(S(v.weapon)).tickEnabled);

  struct Case {
    const wchar_t* item;
    standin::FVector offset;
  };
  const Case cases[] = {
      {standin::game::kSimpleAxeItem, {0, -40, 0}},
      {standin::game::kGreatSwordItem, {0, 0, 0}},
      {standin::game::kSwordItem, {0, 0, 0}},
  };
  // Each new item destroys the previous weapon actor; the knight sword stays hidden throughout.
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.item));
    E_::Object* previous = v.weapon;
    puppet.SetWeapon(Utf8(c.item));
    v = puppet.Inspect();
    ASSERT_NE(v.weapon, nullptr);
    EXPECT_NE(v.weapon, previous);
    EXPECT_FALSE(E_::IsValidObject(previous)) << "the previous weapon is destroyed";
    EXPECT_FALSE(standin::IsShown(S(v.sword)));
    ExpectAtSocket(v, c.offset);
  }

  // "NullWeapon" is empty hands: no weapon, no sword.
  E_::Object* last = v.weapon;
  // NullWeapon destroys the held weapon and still keeps the knight sword hidden.
  puppet.SetWeapon(Utf8(standin::game::kNullWeaponItem));
  v = puppet.Inspect();
  EXPECT_EQ(v.weapon, nullptr);
  EXPECT_FALSE(E_::IsValidObject(last));
  EXPECT_FALSE(standin::IsShown(S(v.sword)));
  EXPECT_TRUE(log.contains("[INF] [puppet] slot 1: empty-handed\n"));
  // The same path again changes nothing.
  puppet.SetWeapon("");
  EXPECT_EQ(log.count("empty-handed"), 1);
}

// Every form an item's visual takes in the game's data, resolved in order:
// the soft reference's weak part, its asset path (with a sub-path), the fallback class.
TEST_F(Puppets, EachFormOfAnItemsVisualResolvesOrKeepsTheSword) {
  BootWithItems();
  fwtest::LogCapture log;
  Puppet puppet(1);
  ASSERT_TRUE(puppet.Spawn({0, 0, 0}, 0));
  enum Outcome { Holds, KeepsSword, EmptyHanded };
  struct Case {
    const char* item;  // a part of the item's path
    Outcome outcome;
    const char* logged;
  };
  // The log is never cleared, so each expected line only has to have appeared by then; the two
  // DA_WoodClub rows check two different lines.
  const Case cases[] = {
      {"DA_Sword_Iron", Holds, "BP_Sword_Iron_C (Default_Visual_BP)\n"},
      {"DA_HagDagger", Holds, "BP_HagDagger_C (Default_Visual_BP /Game/Items/Weapons/HagDagger/BP_HagDagger.BP_HagDagger_C)\n"},
      {"DA_Slashgun", Holds, "(Default_Visual_BP /Game/Items/Weapons/Gun/BP_Guns.BP_Guns:BP_Slashgun_C)\n"},
      {"DA_IronSpear", Holds, "BP_IronSpear_C (_Fallback_Visual_BP)\n"},
      {"DA_WoodClub", Holds, "BP_WoodClub_C (_Fallback_Visual_BP)\n"},
      {"DA_WoodClub", Holds, "did not load as a class\n"},
      {"DA_GraveScythe", KeepsSword, "is not an Actor class; keeping the knight sword\n"},
      {"DA_NullWeapon", EmptyHanded, "slot 1: empty-handed\n"},
  };
  // The first item whose path contains the part; an empty result is caught by the assertion below.
  auto pathOf = [](const char* part) {
    for (const std::wstring& item : standin::game::WeaponItems())
      if (item.find(standin::Widen(part)) != std::wstring::npos) return standin::Narrow(item);
    return std::string();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    std::string path = pathOf(c.item);
    ASSERT_FALSE(path.empty());
    puppet.SetWeapon(path);
    Puppet::View v = puppet.Inspect();
    EXPECT_EQ(v.weapon != nullptr, c.outcome == Holds);
    EXPECT_EQ(standin::IsShown(S(v.sword)), c.outcome == KeepsSword);
    if (v.weapon) EXPECT_EQ(standin::AttachParentOf(standin::detail::ActorOf(S(v.weapon)).root), S(v.poseable));
    EXPECT_TRUE(log.contains(c.logged)) << log.all();
    // Going back to empty hands makes each next item a real change from the last.
    puppet.SetWeapon("");
  }
  // A path given up on is not tried again.
  bh::sync::testing::AdvancePuppetClock(60000);
  // Even a minute later the scythe's path is not resolved again: its warning still appears once.
  puppet.SetWeapon(pathOf("DA_GraveScythe"));
  EXPECT_EQ(log.count("is not an Actor class"), 1);
}

TEST_F(Puppets, UnresolvableItemsKeepTheSwordAndStopAfterThreeTries) {
  BootWithItems();
  fwtest::LogCapture log;
  Puppet puppet(1);
  ASSERT_TRUE(puppet.Spawn({0, 0, 0}, 0));
  const std::string missing = Utf8(standin::game::kMissingItem);
  puppet.SetWeapon(missing);
  EXPECT_TRUE(log.contains("[WRN] [puppet] weapon: item " + missing +
                           " could not be loaded (try 1/3); keeping the knight sword\n"));
  EXPECT_TRUE(standin::IsShown(S(puppet.Inspect().sword)));
  // Steps without moving the puppet clock bring no retry; retries wait 10 s.
  Steps(puppet, 5, 0.05f);
  EXPECT_EQ(log.count("could not be loaded (try"), 1) << "10 s apart";
  for (int i = 0; i < 5; ++i) {
    bh::sync::testing::AdvancePuppetClock(10000);
    Steps(puppet, 1, 0.05f);
  }
  // Five 10-second advances give tries 2 and 3 and then no more.
  EXPECT_TRUE(log.contains("(try 3/3)"));
  EXPECT_EQ(log.count("could not be loaded (try"), 3);

  // Something that is not an item gives up at once.
  const std::string potion = Utf8(standin::game::kNotAnItem);
  puppet.SetWeapon(potion);
  EXPECT_TRUE(log.contains("[WRN] [puppet] weapon: " + potion + " is a "));
  EXPECT_TRUE(log.contains(", not FS_ItemData_C; keeping the knight sword\n"));
  // 30 s later the non-item is still not retried and the sword stays shown.
  bh::sync::testing::AdvancePuppetClock(30000);
  Steps(puppet, 2, 0.05f);
  EXPECT_EQ(log.count("not FS_ItemData_C"), 1);
  EXPECT_TRUE(standin::IsShown(S(puppet.Inspect().sword)));
}

TEST_F(Puppets, AWeaponTheGameDestroysIsReplacedAfterTwoSeconds) {
  BootWithItems();
  Puppet puppet(1);
  ASSERT_TRUE(puppet.Spawn({0, 0, 0}, 0));
  puppet.SetWeapon(Utf8(standin::game::kHagDaggerItem));
  E_::Object* weapon = puppet.Inspect().weapon;
  ASSERT_NE(weapon, nullptr);
  standin::DestroyActor(S(weapon));
  Steps(puppet, 1, 0.05f);
  // The destroyed weapon is dropped at the next step; at 1.9 s there is still none, at 2.05 s a
  // new actor sits at the dagger's offset.
  EXPECT_EQ(puppet.Inspect().weapon, nullptr);
  bh::sync::testing::AdvancePuppetClock(1900);
  Steps(puppet, 1, 0.05f);
  EXPECT_EQ(puppet.Inspect().weapon, nullptr);
  bh::sync::testing::AdvancePuppetClock(150);
  Steps(puppet, 1, 0.05f);
  Puppet::View v = puppet.Inspect();
  ASSERT_NE(v.weapon, nullptr);
  EXPECT_NE(v.weapon, weapon);
  ExpectAtSocket(v, {0, -30, 0});
}

// An attack that interrupts another fades the old pose out over 0.12 s
// instead of snapping the arm back to rest.
TEST_F(Puppets, AnInterruptedAttackFadesOut) {
  Boot();
  Puppet puppet(1);
  ASSERT_TRUE(puppet.Spawn({0, 0, 0}, 0));
  Steps(puppet, 3, 0.05f);
  auto armAngle = [&] {  // degrees between the poseable's upper arm and the animated one
    Puppet::View v = puppet.Inspect();
    standin::FQuat a = Bone(S(v.poseable), L"UpperArm_R").rotation;
    standin::FQuat b = Bone(S(v.mesh), L"UpperArm_R").rotation;
    double dot = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    // The absolute value treats q and −q as one rotation; min guards acos against a dot just over
    // 1 from rounding.
    return 2 * std::acos(std::min(1.0, dot)) * 180 / 3.14159265358979;
  };
  puppet.Attack();
  Steps(puppet, 4, 0.05f);  // sword.diagonal, arm raised high
  double raised = armAngle();
  EXPECT_GT(raised, 100);
  puppet.Attack();          // sword.sweep, which starts from its rest key
  // 0.01 s into a 0.12 s fade, the pose is still mostly the old attack's.
  Steps(puppet, 1, 0.01f);
  EXPECT_EQ(puppet.Inspect().combo, 1);
  // Without the fade the arm would be back at rest (a few degrees).
  EXPECT_GT(armAngle(), 80);
  EXPECT_LT(std::fabs(armAngle() - raised), 30) << "no jump";
}

// Item paths come from peers: endless new ones neither grow the cache
// without bound nor flood the log.
TEST_F(Puppets, AFloodOfUnknownItemsStaysBounded) {
  BootWithItems();
  fwtest::LogCapture log;
  Puppet puppet(1);
  ASSERT_TRUE(puppet.Spawn({0, 0, 0}, 0));
  puppet.SetWeapon(standin::Narrow(standin::game::kHagDaggerItem));
  // 600 unknown paths in a row: the item cache stays at 256 or fewer and at most three item
  // warnings are logged.
  for (int i = 0; i < 600; ++i) puppet.SetWeapon("/Game/Items/Nowhere/DA_Thing" + std::to_string(i) + ".DA_Thing");
  EXPECT_LE(bh::sync::testing::CachedWeaponItems(), 256u);
  EXPECT_LE(log.count("[puppet] weapon: item "), 3);
  // What was resolved stays: the dagger comes back without a new resolution.
  puppet.SetWeapon(standin::Narrow(standin::game::kHagDaggerItem));
  EXPECT_NE(puppet.Inspect().weapon, nullptr);
  // The dagger resolved before the flood is still cached, so its resolution is logged only once.
  EXPECT_EQ(log.count("[INF] [puppet] weapon: /Game/Items/Weapons/HagDagger/"), 1);
}
