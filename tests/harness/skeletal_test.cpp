// The stand-in's skeletal characters, called the way the library calls them
// (by name through ProcessEvent, with the engine's parameter blocks): bones
// composed along their parents, animation over time, the poseable's own
// pose, attachment at a socket and its rules, on-demand assets, the
// collector, destroyed components.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>

#include "standin/brackenhold.h"
#include "standin/brackenhold_layout.h"
#include "standin/internal.h"
#include "standin/skeletal.h"
#include "standin/world.h"

using namespace standin;

namespace {

UObject* Load(const wchar_t* path) {
  struct {
    FSoftObjectPtr ref;
    UObject* result;
  } p{};
  p.ref.tag = -1;
  p.ref.assetPathName = MakeName(path);
  EXPECT_TRUE(CallByName(ClassNamed(L"KismetSystemLibrary")->defaultObject, L"LoadAsset_Blocking", &p));
  return p.result;
}

void SetMesh(UObject* component, UObject* mesh) {
  struct {
    UObject* mesh;
    bool reinit;
  } p{mesh, true};
  ASSERT_TRUE(CallByName(component, L"SetSkeletalMesh", &p));
}

void Play(UObject* component, UObject* animation, bool looping, float rate = 1) {
  struct {
    UObject* animation;
    bool looping;
  } p{animation, looping};
  ASSERT_TRUE(CallByName(component, L"PlayAnimation", &p));
  ASSERT_TRUE(CallByName(component, L"SetPlayRate", &rate));
}

UObject* AddComponentTo(UObject* actor, const wchar_t* cls, bool manual) {
  struct {
    UClass* cls;
    bool manual;
    FTransform relative;
    bool deferred;
    UObject* result;
  } p{ClassNamed(cls), manual, IdentityTransform(), false, nullptr};
  EXPECT_TRUE(CallByName(actor, L"AddComponentByClass", &p));
  return p.result;
}

bool AttachTo(UObject* child, UObject* parent, const wchar_t* socket, std::uint8_t location, std::uint8_t rotation,
              std::uint8_t scale) {
  struct {
    UObject* parent;
    FName socket;
    std::uint8_t location, rotation, scale;
    bool weld;
    bool result;
  } p{parent, MakeName(socket), location, rotation, scale, false, false};
  EXPECT_TRUE(CallByName(child, L"K2_AttachToComponent", &p));
  return p.result;
}

void SetRelative(UObject* component, FVector location, FRotator rotation) {
  struct {
    FVector location;
    FRotator rotation;
    bool sweep;
    FHitResult hit;
    bool teleport;
  } p{location, rotation, false, {}, true};
  ASSERT_TRUE(CallByName(component, L"K2_SetRelativeLocationAndRotation", &p));
}

FTransform GetBone(UObject* poseable, const wchar_t* bone) {
  struct {
    FName bone;
    std::uint8_t space;
    FTransform result;
  } p{MakeName(bone), kComponentSpace, {}};
  EXPECT_TRUE(CallByName(poseable, L"GetBoneTransformByName", &p));
  return p.result;
}

void SetBone(UObject* poseable, const wchar_t* bone, const FTransform& t) {
  struct {
    FName bone;
    FTransform t;
    std::uint8_t space;
  } p{MakeName(bone), t, kComponentSpace};
  ASSERT_TRUE(CallByName(poseable, L"SetBoneTransformByName", &p));
}

std::int32_t BoneIndexOf(UObject* component, const wchar_t* bone) {
  struct {
    FName bone;
    std::int32_t result;
  } p{MakeName(bone), 0};
  EXPECT_TRUE(CallByName(component, L"GetBoneIndex", &p));
  return p.result;
}

template <typename T>
T Read(const void* base, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof value);
  return value;
}

bool Freed(const void* memory) {
  MEMORY_BASIC_INFORMATION info{};
  return VirtualQuery(memory, &info, sizeof info) && info.State == MEM_FREE;
}

float Distance(FVector a, FVector b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }
// The same rotation (q and -q are one).
float QuatGap(FQuat a, FQuat b) {
  float dot = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
  return 1 - std::min(dot, 1.0f);
}

class Skeletal : public ::testing::Test {
 protected:
  void SetUp() override {
    BootOptions options;
    options.objectCount = 5000;
    options.gameplay = true;
    Boot(options);
    SetRealTimeSeconds(100);
  }
  // A knight standing at (x, 0, 0), facing +X (its mesh turned -90 as puppets stand).
  UObject* Knight(float x = 0) {
    UObject* actor = SpawnActor(ClassNamed(L"SkeletalMeshActor"), {x, 0, 0}, {0, -90, 0});
    UObject* mesh = reinterpret_cast<ASkeletalMeshActorFields*>(actor)->skeletalMeshComponent;
    EXPECT_EQ(mesh, RootComponent(actor));
    SetMesh(mesh, Load(game::kKnightMesh));
    return actor;
  }
  static UObject* MeshOf(UObject* actor) { return reinterpret_cast<ASkeletalMeshActorFields*>(actor)->skeletalMeshComponent; }
};

}  // namespace

TEST_F(Skeletal, KnightBonesComposeAlongTheirParentsAndThePoseableFollowsWrites) {
  UObject* actor = Knight();
  UObject* mesh = MeshOf(actor);
  std::vector<std::wstring> bones = BoneNames(mesh);
  for (const wchar_t* driven : {L"Pelvis", L"Spine_000", L"Spine_001", L"Spine_002", L"Neck", L"Head", L"Clavicle_R",
                                L"UpperArm_R", L"LowerArm_R", L"Hand_R", L"Wrist_R", L"Clavicle_L", L"UpperArm_L",
                                L"LowerArm_L", L"Hand_L"}) {
    std::int32_t i = BoneIndexOf(mesh, driven);
    ASSERT_GE(i, 0) << Narrow(driven);
    EXPECT_LT(BoneParent(mesh, i), i) << "parents come before children";
  }
  EXPECT_EQ(BoneIndexOf(mesh, L"Tail"), -1);

  // The reference pose: Hand_R in component space is the sum of the chain's offsets.
  FTransform hand;
  ASSERT_TRUE(BoneTransform(mesh, L"Hand_R", kComponentSpace, hand));
  EXPECT_NEAR(hand.translation.x, -22, 1e-3);
  EXPECT_NEAR(hand.translation.z, 95 + 10 + 15 + 15 + 16 - 28 - 26, 1e-3);

  UObject* poseable = AddComponentTo(actor, L"PoseableMeshComponent", true);
  SetMesh(poseable, SkeletalMeshOf(mesh));
  ASSERT_TRUE(CallByName(poseable, L"CopyPoseFromSkeletalComponent", &mesh));
  // Raise the upper arm forward by 90 degrees: the lower arm and hand follow it.
  FTransform upper = GetBone(poseable, L"UpperArm_R");
  FQuat raise = QuatFromAxisAngle({1, 0, 0}, 90);
  upper.rotation = QuatMul(raise, upper.rotation);
  SetBone(poseable, L"UpperArm_R", upper);
  FTransform movedHand = GetBone(poseable, L"Hand_R");
  FVector expected = {upper.translation.x, upper.translation.y + 54, upper.translation.z};  // (0, 0, -54) turned forward
  EXPECT_LT(Distance(movedHand.translation, expected), 1e-3);
  EXPECT_LT(QuatGap(movedHand.rotation, raise), 1e-5);
  // The source keeps its own pose.
  ASSERT_TRUE(BoneTransform(mesh, L"Hand_R", kComponentSpace, hand));
  EXPECT_NEAR(hand.translation.z, 97, 1e-3);
  // World space: the actor turned -90 at x 1000 puts component +Y along world +X.
  DestroyActor(actor);
  UObject* away = Knight(1000);
  ASSERT_TRUE(BoneTransform(MeshOf(away), L"Hand_R", kWorldSpace, hand));
  EXPECT_NEAR(hand.translation.x, 1000, 1e-2);
  EXPECT_NEAR(hand.translation.y, 22, 1e-2);  // on its right
}

TEST_F(Skeletal, AnimationsMoveBonesOverTimeAndADeathPlayedOnceHoldsItsLastPose) {
  UObject* mesh = MeshOf(Knight());
  Play(mesh, Load(game::kKnightWalk), true, 2.0f);
  FTransform before, after;
  RunFrame(0.05);
  ASSERT_TRUE(BoneTransform(mesh, L"Foot_R", kComponentSpace, before));
  RunFrame(0.05);
  RunFrame(0.05);
  ASSERT_TRUE(BoneTransform(mesh, L"Foot_R", kComponentSpace, after));
  EXPECT_GT(Distance(before.translation, after.translation), 5) << "the walk swings the legs";

  UObject* death = Load(game::kKnightDeath);
  Play(mesh, death, false);
  for (int i = 0; i < 40; ++i) RunFrame(0.05);  // 2 s of a 1.6 s animation
  FTransform head, later;
  ASSERT_TRUE(BoneTransform(mesh, L"Head", kComponentSpace, head));
  EXPECT_LT(head.translation.z, 40) << "lying down";
  for (int i = 0; i < 20; ++i) RunFrame(0.05);
  ASSERT_TRUE(BoneTransform(mesh, L"Head", kComponentSpace, later));
  EXPECT_LT(Distance(head.translation, later.translation), 1e-3) << "held";
  EXPECT_EQ(PlayingAnimation(mesh), death);
}

TEST_F(Skeletal, AChildAttachedAtASocketFollowsItWithEachRule) {
  UObject* actor = Knight(200);
  UObject* mesh = MeshOf(actor);
  const FName socket = MakeName(game::kWeaponSocket);
  UObject* blade = AddComponentTo(actor, L"StaticMeshComponent", true);
  SetRelative(blade, {5, 6, 7}, {0, 30, 0});
  FTransform placed = ComponentToWorld(blade);

  // Keeping the world transform leaves it where it stood.
  ASSERT_TRUE(AttachTo(blade, mesh, game::kWeaponSocket, kKeepWorld, kKeepWorld, kKeepWorld));
  EXPECT_LT(Distance(ComponentToWorld(blade).translation, placed.translation), 1e-2);
  EXPECT_LT(QuatGap(ComponentToWorld(blade).rotation, placed.rotation), 1e-5);
  EXPECT_EQ(AttachParentOf(blade), mesh);
  EXPECT_EQ(AttachSocketOf(blade), socket);

  // Snapped, it is the socket; a relative offset is along the socket's own axes.
  ASSERT_TRUE(AttachTo(blade, mesh, game::kWeaponSocket, kSnapToTarget, kSnapToTarget, kKeepRelative));
  FTransform at = SocketWorldTransform(mesh, socket);
  EXPECT_LT(Distance(ComponentToWorld(blade).translation, at.translation), 1e-3);
  SetRelative(blade, {0, -30, 0}, {});
  EXPECT_LT(Distance(ComponentToWorld(blade).translation, TransformPoint(at, {0, -30, 0})), 1e-3);

  // The attack swings the hand, and the blade goes with the socket.
  Play(mesh, Load(game::kKnightAttack), false);
  for (int i = 0; i < 8; ++i) RunFrame(0.05);
  FTransform swung = SocketWorldTransform(mesh, socket);
  EXPECT_GT(Distance(swung.translation, at.translation), 20);
  EXPECT_LT(Distance(ComponentToWorld(blade).translation, TransformPoint(swung, {0, -30, 0})), 1e-3);

  // Keeping relative does not move the relative transform; attaching under itself fails.
  ASSERT_TRUE(AttachTo(blade, mesh, L"", kKeepRelative, kKeepRelative, kKeepRelative));
  EXPECT_LT(Distance(ComponentToWorld(blade).translation, TransformPoint(ComponentToWorld(mesh), {0, -30, 0})), 1e-3);
  EXPECT_FALSE(AttachTo(mesh, blade, L"", kKeepRelative, kKeepRelative, kKeepRelative));
}

TEST_F(Skeletal, OnDemandAssetsExistOnlyOnceLoadedAndTheSwitchesShapeThem) {
  EXPECT_EQ(FindByPath(game::kKnightIdle), nullptr);
  EXPECT_NE(FindByPath(game::kKnightSword), nullptr);
  EXPECT_NE(FindByPath(game::kKnightDeathMontage), nullptr);
  UObject* idle = Load(game::kKnightIdle);
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(FindByPath(game::kKnightIdle), idle);
  EXPECT_TRUE(IsA(idle, ClassNamed(L"AnimSequenceBase")));
  EXPECT_TRUE(IsA(FindByPath(game::kKnightDeathMontage), ClassNamed(L"AnimCompositeBase")));

  game::SetKnightAnimsFailUntil(130);
  EXPECT_EQ(Load(game::kKnightWalk), nullptr);
  EXPECT_NE(Load(game::kKnightInAir), nullptr);
  SetRealTimeSeconds(131);
  EXPECT_NE(Load(game::kKnightWalk), nullptr);

  game::SetWrongClassAsset(L"Knight_Undead_Attack");
  EXPECT_TRUE(IsA(Load(game::kKnightAttack), ClassNamed(L"SoundWave")));
  game::SetKnightMeshFails(true);
  EXPECT_EQ(Load(game::kKnightMesh), nullptr);
  game::SetKnightMeshFails(false);
  game::SetKnightTwoBones(true);
  UObject* two = Load(game::kKnightMesh);
  EXPECT_EQ(BoneNames(two), (std::vector<std::wstring>{L"Pelvis", L"Hand_R"}));
}

TEST_F(Skeletal, TheCollectorFreesUnrootedLoadedAssetsThatNothingHolds) {
  UObject* loose = Load(game::kKnightWalk);
  UObject* rooted = Load(game::kKnightIdle);
  SetRooted(rooted, true);
  UObject* actor = Knight();  // the mesh is held by the component only
  UObject* mesh = SkeletalMeshOf(MeshOf(actor));
  CollectGarbage();
  EXPECT_TRUE(Freed(loose)) << "nothing holds the walk";
  EXPECT_EQ(FindByPath(game::kKnightWalk), nullptr);
  EXPECT_FALSE(Freed(rooted));
  EXPECT_FALSE(Freed(mesh));
  // Loading again gives a new object.
  EXPECT_NE(Load(game::kKnightWalk), nullptr);
  // Once the actor is gone, the mesh goes with it.
  DestroyActor(actor);
  CollectGarbage();
  CollectGarbage();
  EXPECT_TRUE(Freed(mesh));
  EXPECT_FALSE(Freed(rooted));
  // The game's own assets stay.
  EXPECT_NE(FindByPath(game::kKnightSword), nullptr);
}

TEST_F(Skeletal, ADestroyedComponentLeavesItsParentAtOnceAndFaultsOnceCollected) {
  UObject* actor = Knight();
  UObject* mesh = MeshOf(actor);
  UObject* poseable = AddComponentTo(actor, L"PoseableMeshComponent", true);
  ASSERT_TRUE(AttachTo(poseable, mesh, L"", kSnapToTarget, kSnapToTarget, kSnapToTarget));
  UObject* blade = AddComponentTo(actor, L"StaticMeshComponent", false);  // under the root
  EXPECT_EQ(AttachParentOf(blade), mesh);
  ASSERT_EQ(AttachChildrenOf(mesh).size(), 2u);
  ASSERT_TRUE(CallByName(actor, L"K2_DestroyComponent", &poseable));
  EXPECT_EQ(AttachChildrenOf(mesh), std::vector<UObject*>{blade});
  EXPECT_FALSE(IsLive(poseable));
  CollectGarbage();
  EXPECT_TRUE(Freed(poseable));
  DestroyActor(actor);
  CollectGarbage();
  EXPECT_TRUE(Freed(blade));
  EXPECT_TRUE(Freed(mesh));
}

TEST_F(Skeletal, WeaponItemsNameTheirVisualsInEachFormAndThePlayerTakesThemUp) {
  using game::UItemDataFields;
  auto* sword = reinterpret_cast<UItemDataFields*>(FindByPath(game::kSwordItem));
  ASSERT_NE(sword, nullptr);
  FUObjectItem* weak = ItemAt(sword->defaultVisual.weakIndex);
  ASSERT_NE(weak, nullptr);
  EXPECT_EQ(weak->serialNumber, sword->defaultVisual.weakSerial);
  EXPECT_EQ(PathOf(weak->object), NameText(sword->defaultVisual.assetPathName));

  // Only an asset path, item and class both loaded on demand.
  EXPECT_EQ(FindByPath(game::kHagDaggerItem), nullptr);
  auto* dagger = reinterpret_cast<UItemDataFields*>(LoadAsset(game::kHagDaggerItem));
  ASSERT_NE(dagger, nullptr);
  EXPECT_EQ(dagger->defaultVisual.weakIndex, 0);
  std::wstring visual = NameText(dagger->defaultVisual.assetPathName);
  EXPECT_EQ(FindByPath(visual), nullptr);
  auto* cls = static_cast<UClass*>(LoadAsset(visual));
  ASSERT_NE(cls, nullptr);
  EXPECT_TRUE(cls->castFlags & kCastActor);
  // An instance: a root with the blade under it.
  UObject* actor = SpawnActor(cls, {0, 0, 0}, {});
  std::vector<UObject*> children = AttachChildrenOf(RootComponent(actor));
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(ShapeOf(StaticMeshOf(children[0])).boundsMax.z, 35);

  // A sub-path; a path that is no class beside a fallback; a class that is no Actor.
  auto* gun = reinterpret_cast<UItemDataFields*>(FindByPath(L"/Game/Items/Weapons/Gun/DA_Slashgun.DA_Slashgun"));
  UObject* slashgun = LoadAsset(NameText(gun->defaultVisual.assetPathName) + L":" + detail::StringOf(gun->defaultVisual.subPath));
  ASSERT_NE(slashgun, nullptr);
  EXPECT_TRUE(static_cast<UClass*>(slashgun)->castFlags & kCastActor);
  auto* club = reinterpret_cast<UItemDataFields*>(FindByPath(L"/Game/Items/Weapons/Club/DA_WoodClub.DA_WoodClub"));
  EXPECT_TRUE(IsA(LoadAsset(NameText(club->defaultVisual.assetPathName)), ClassNamed(L"StaticMesh")));
  EXPECT_TRUE(club->fallbackVisual->castFlags & kCastActor);
  auto* scythe = reinterpret_cast<UItemDataFields*>(FindByPath(L"/Game/Items/Weapons/Scythe/DA_GraveScythe.DA_GraveScythe"));
  EXPECT_FALSE(static_cast<UClass*>(ItemAt(scythe->defaultVisual.weakIndex)->object)->castFlags & kCastActor);
  EXPECT_EQ(LoadAsset(game::kMissingItem), nullptr);

  // The player takes up the dagger: a new weapon actor holds it.
  UObject* before = Read<UObject*>(World().character, 0xC58);
  ASSERT_TRUE(game::EquipWeapon(L"HagDagger"));
  UObject* weapon = Read<UObject*>(World().character, 0xC58);
  EXPECT_NE(weapon, before);
  EXPECT_FALSE(IsLive(before));
  EXPECT_EQ(Read<UObject*>(weapon, 0x180), reinterpret_cast<UObject*>(dagger));
  EXPECT_FALSE(game::EquipWeapon(game::kNotAnItem));
  // Held by the weapon, the on-demand item survives collections.
  CollectGarbage();
  EXPECT_FALSE(Freed(dagger));
}
