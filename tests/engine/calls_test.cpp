// The engine call wrappers against the stand-in's own declarations of the
// same functions: every wrapper's block as the engine reads it, its result,
// the function's flag word, and the lookups.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/calls.h"
#include "engine/objects.h"
#include "standin/skeletal.h"
#include "support/standin_game.h"

using namespace bh::engine;
using fwtest::E;

namespace {

// Every test boots a new world and records calls, so standin::LastCall can return the block and
// flag word of a function's latest call.
class Calls : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtest::BootStandin();
    standin::SetCallRecording(true);
  }
};

// Looks up a class by name, for use as a call target, a lookup key or an expected argument.
standin::UClass* C(const wchar_t* name) { return standin::ClassNamed(name); }
// N and S copy an FName's index and number to and from EngineName, so a name a wrapper returns can
// be compared with one from standin::MakeName.
EngineName N(standin::FName n) { return EngineName{n.index, n.number}; }
standin::FName S(EngineName n) { return standin::FName{n.index, n.number}; }
// Treats a wrapper-side Object pointer as a standin type, the reverse of E, on the basis that both
// name the same memory.
template <typename T>
T* As(Object* o) {
  return reinterpret_cast<T*>(o);
}
// Reads the float at byte 4 of the hit's raw bytes. memcpy avoids an unaligned or type-punned
// read. The sweep rows expect 1.0 there.
float HitTime(const HitResult& hit) {
  float t;
  std::memcpy(&t, hit.bytes + 4, sizeof t);
  return t;
}

}  // namespace

// Every row calls one wrapper, then checks the call's self, that the native flag was set during it
// and restored after it, and, when `seen` is given, each argument in the block.
TEST_F(Calls, EveryWrapperLaysOutItsBlockAsTheEngineDeclaresIt) {
  standin::WorldView w = standin::World();
  standin::UObject* actor = fwtest::Lantern(0);
  standin::UObject* scene = standin::RootComponent(actor);
  // The character's components are used by position, so the order stated here must match what
  // standin::Components returns.
  std::vector<standin::UObject*> parts = standin::Components(w.character);  // capsule, mesh, movement
  standin::UObject* capsule = parts[0];
  standin::UObject* mesh = parts[1];
  standin::UObject* movement = parts[2];
  // staticMesh becomes the scene's only child through the attach row below. Later rows read it by
  // socket name and as child 0.
  standin::UObject* staticMesh = standin::AddComponent(actor, C(L"StaticMeshComponent"), L"Crate");
  standin::UObject* poseable = standin::AddComponent(actor, C(L"PoseableMeshComponent"), L"Pose");
  standin::UObject* camera = standin::FindByPath(L"/Game/Maps/Brackenhold_Hold.Brackenhold_Hold:PlayerCameraManager_0");
  standin::UObject* montage = standin::NewObject(C(L"AnimMontage"), standin::Package(L"/Game/Anims"), L"AM_Swing");
  standin::UObject* material = standin::NewObject(C(L"Material"), standin::Package(L"/Game/Mats"), L"M_Glow");
  standin::UObject* crate = standin::NewObject(C(L"StaticMesh"), standin::Package(L"/Game/Meshes"), L"SM_Box");
  standin::FName hand = standin::MakeName(L"hand_r");
  // Its play length of 1.25 is what the GetPlayLength row expects.
  standin::UObject* walk = standin::NewAnimation(C(L"AnimSequence"), standin::Package(L"/Game/Anims/Walk"), L"Walk", 1.25f,
                                                standin::AnimMotion::kWalk);
  ASSERT_NE(camera, nullptr);

  // Distinct values in every part of the transform. sameTransform checks one component each of
  // rotation, translation and scale, enough to catch a field written at the wrong place in the
  // block.
  Transform transform;
  transform.rotation = Quat{0.1f, 0.2f, 0.3f, 0.9f};
  transform.translation = Vector{7, 8, 9};
  transform.scale = Vector{2, 2, 2};
  auto sameTransform = [](const standin::FTransform& t) {
    return t.rotation.y == 0.2f && t.translation.z == 9 && t.scale.x == 2;
  };

  using Record = standin::CallRecord;
  using Fn = standin::UFunction;
  // cls and function pick the UFunction whose last call is checked. A null target means the call
  // must have been made on that class's default object. `seen` may be empty; it reads arguments by
  // parameter index through Arg<T>(fn, i).
  struct Row {
    const wchar_t* cls;
    const wchar_t* function;
    standin::UObject* target;            // null: the library's default object
    std::function<void()> call;          // through the wrapper, checking its result
    std::function<void(const Record&, const Fn*)> seen;  // the block as the engine read it
  };
  const Row rows[] = {
      {L"Actor", L"AddComponentByClass", actor,
       [&] { EXPECT_TRUE(IsA(Actor::AddComponentByClass(E(actor), E(C(L"SceneComponent")), true, transform, true), E(C(L"SceneComponent")))); },
       [&](const Record& r, const Fn* f) {
         // Indices 0 to 3 are the class, the first bool, the transform and the last bool, in
         // declaration order.
         EXPECT_EQ(r.Arg<standin::UClass*>(f, 0), C(L"SceneComponent"));
         EXPECT_TRUE(r.Arg<bool>(f, 1));
         EXPECT_TRUE(sameTransform(r.Arg<standin::FTransform>(f, 2)));
         EXPECT_TRUE(r.Arg<bool>(f, 3));
       }},
      {L"Actor", L"K2_GetActorLocation", actor,
       [&] { EXPECT_EQ(Actor::K2_GetActorLocation(E(actor)).x, standin::ActorLocation(actor).x); }, {}},
      {L"Actor", L"K2_GetActorRotation", actor,
       [&] { EXPECT_EQ(Actor::K2_GetActorRotation(E(actor)).yaw, standin::ActorRotation(actor).yaw); }, {}},
      {L"Actor", L"K2_GetComponentsByClass", actor,
       [&] {
         EngineArray<Object*> found = Actor::K2_GetComponentsByClass(E(actor), E(C(L"StaticMeshComponent")));
         ASSERT_EQ(found.count, 1);
         EXPECT_EQ(found.data[0], E(staticMesh));
       },
       [&](const Record& r, const Fn* f) { EXPECT_EQ(r.Arg<standin::UClass*>(f, 0), C(L"StaticMeshComponent")); }},
      {L"Actor", L"K2_GetRootComponent", actor, [&] { EXPECT_EQ(Actor::K2_GetRootComponent(E(actor)), E(scene)); }, {}},
      {L"Actor", L"GetActorRelativeScale3D", actor,
       [&] {
         // Sets the scale through the component first, so the actor-level read has a known y of 3.
         SceneComponent::SetRelativeScale3D(E(scene), {2, 3, 4});
         EXPECT_EQ(Actor::GetActorRelativeScale3D(E(actor)).y, 3);
       },
       {}},
      {L"AnimSequenceBase", L"GetPlayLength", walk,
       [&] { EXPECT_FLOAT_EQ(AnimSequenceBase::GetPlayLength(E(walk)), 1.25f); }, {}},
      {L"Actor", L"K2_SetActorLocationAndRotation", actor,
       [&] {
         HitResult hit;
         // The second call passes null for the hit result and must still return true.
         EXPECT_TRUE(Actor::K2_SetActorLocationAndRotation(E(actor), {1, 2, 3}, {4, 5, 6}, true, &hit, true));
         EXPECT_EQ(HitTime(hit), 1.0f);
         EXPECT_EQ(standin::ActorRotation(actor).roll, 6);
         EXPECT_TRUE(Actor::K2_SetActorLocationAndRotation(E(actor), {1, 2, 3}, {4, 5, 6}, true, nullptr, true));
       },
       [&](const Record& r, const Fn* f) {
         // Index 3 is the hit-result slot, which is not read here. The last bool is at index 4.
         EXPECT_EQ(r.Arg<standin::FVector>(f, 0).z, 3);
         EXPECT_EQ(r.Arg<standin::FRotator>(f, 1).pitch, 4);
         EXPECT_TRUE(r.Arg<bool>(f, 2));
         EXPECT_TRUE(r.Arg<bool>(f, 4));
       }},
      {L"Actor", L"K2_TeleportTo", actor,
       [&] {
         EXPECT_TRUE(Actor::K2_TeleportTo(E(actor), {11, 12, 13}, {0, 45, 0}));
         EXPECT_EQ(standin::ActorLocation(actor).y, 12);
         EXPECT_EQ(standin::ActorRotation(actor).yaw, 45);
       },
       {}},
      {L"Actor", L"SetActorEnableCollision", actor, [&] { Actor::SetActorEnableCollision(E(actor), true); },
       [&](const Record& r, const Fn* f) { EXPECT_TRUE(r.Arg<bool>(f, 0)); }},
      {L"Actor", L"SetActorTickEnabled", actor, [&] { Actor::SetActorTickEnabled(E(actor), true); },
       [&](const Record& r, const Fn* f) { EXPECT_TRUE(r.Arg<bool>(f, 0)); }},
      {L"ActorComponent", L"SetComponentTickEnabled", scene, [&] { ActorComponent::SetComponentTickEnabled(E(scene), true); },
       [&](const Record& r, const Fn* f) { EXPECT_TRUE(r.Arg<bool>(f, 0)); }},
      {L"SceneComponent", L"K2_AttachToComponent", staticMesh,
       [&] { EXPECT_TRUE(SceneComponent::K2_AttachToComponent(E(staticMesh), E(scene), N(hand), 1, 2, 3, true)); },
       [&](const Record& r, const Fn* f) {
         EXPECT_EQ(r.Arg<standin::UObject*>(f, 0), scene);
         // The socket name and the three byte-sized rules 1, 2, 3 must arrive in this order,
         // followed by the bool.
         EXPECT_EQ(r.Arg<standin::FName>(f, 1), hand);
         EXPECT_EQ(r.Arg<std::uint8_t>(f, 2), 1);
         EXPECT_EQ(r.Arg<std::uint8_t>(f, 3), 2);
         EXPECT_EQ(r.Arg<std::uint8_t>(f, 4), 3);
         EXPECT_TRUE(r.Arg<bool>(f, 5));
       }},
      {L"SceneComponent", L"GetAttachSocketName", staticMesh,
       [&] { EXPECT_EQ(S(SceneComponent::GetAttachSocketName(E(staticMesh))), hand); }, {}},
      {L"SceneComponent", L"GetNumChildrenComponents", scene,
       [&] { EXPECT_EQ(SceneComponent::GetNumChildrenComponents(E(scene)), 1); }, {}},
      {L"SceneComponent", L"GetChildComponent", scene,
       [&] {
         // The attach row left exactly one child, so index 1 is out of range and gives null. The
         // recorded block is from this second call, which is why `seen` expects 1.
         EXPECT_EQ(SceneComponent::GetChildComponent(E(scene), 0), E(staticMesh));
         EXPECT_EQ(SceneComponent::GetChildComponent(E(scene), 1), nullptr);
       },
       [&](const Record& r, const Fn* f) { EXPECT_EQ(r.Arg<std::int32_t>(f, 0), 1); }},
      {L"SceneComponent", L"K2_SetRelativeLocationAndRotation", staticMesh,
       [&] {
         HitResult hit;
         SceneComponent::K2_SetRelativeLocationAndRotation(E(staticMesh), {5, 6, 7}, {1, 2, 3}, true, &hit, false);
         EXPECT_EQ(HitTime(hit), 1.0f);
         // The component's location is read back through standin::ActorLocation, with z = 7 as
         // passed.
         EXPECT_EQ(standin::ActorLocation(staticMesh).z, 7);
       },
       [&](const Record& r, const Fn* f) {
         EXPECT_EQ(r.Arg<standin::FRotator>(f, 1).roll, 3);
         // The last bool was passed as false, unlike the actor row's true, so a constant written
         // there would be caught.
         EXPECT_FALSE(r.Arg<bool>(f, 4));
       }},
      {L"SceneComponent", L"SetHiddenInGame", scene, [&] { SceneComponent::SetHiddenInGame(E(scene), false, true); },
       [&](const Record& r, const Fn* f) {
         EXPECT_FALSE(r.Arg<bool>(f, 0));
         EXPECT_TRUE(r.Arg<bool>(f, 1));
       }},
      {L"SceneComponent", L"SetMobility", scene, [&] { SceneComponent::SetMobility(E(scene), 2); },
       [&](const Record& r, const Fn* f) { EXPECT_EQ(r.Arg<std::uint8_t>(f, 0), 2); }},
      {L"SceneComponent", L"SetRelativeScale3D", scene,
       [&] { SceneComponent::SetRelativeScale3D(E(scene), {1.5f, 2.5f, 3.5f}); },
       [&](const Record& r, const Fn* f) { EXPECT_EQ(r.Arg<standin::FVector>(f, 0).z, 3.5f); }},
      {L"SceneComponent", L"SetVisibility", scene, [&] { SceneComponent::SetVisibility(E(scene), true, false); },
       [&](const Record& r, const Fn* f) {
         EXPECT_TRUE(r.Arg<bool>(f, 0));
         EXPECT_FALSE(r.Arg<bool>(f, 1));
       }},
      {L"PrimitiveComponent", L"GetMaterial", capsule,
       [&] { EXPECT_EQ(PrimitiveComponent::GetMaterial(E(capsule), 3), E(material)); },
       [&](const Record& r, const Fn* f) { EXPECT_EQ(r.Arg<std::int32_t>(f, 0), 3); }},
      {L"PrimitiveComponent", L"GetNumMaterials", capsule,
       [&] { EXPECT_EQ(PrimitiveComponent::GetNumMaterials(E(capsule)), 7); }, {}},
      {L"PrimitiveComponent", L"SetCollisionEnabled", capsule, [&] { PrimitiveComponent::SetCollisionEnabled(E(capsule), 3); },
       [&](const Record& r, const Fn* f) { EXPECT_EQ(r.Arg<std::uint8_t>(f, 0), 3); }},
      {L"PrimitiveComponent", L"SetGenerateOverlapEvents", capsule,
       [&] { PrimitiveComponent::SetGenerateOverlapEvents(E(capsule), true); },
       [&](const Record& r, const Fn* f) { EXPECT_TRUE(r.Arg<bool>(f, 0)); }},
      {L"PrimitiveComponent", L"SetMaterial", capsule, [&] { PrimitiveComponent::SetMaterial(E(capsule), 2, E(material)); },
       [&](const Record& r, const Fn* f) {
         EXPECT_EQ(r.Arg<std::int32_t>(f, 0), 2);
         EXPECT_EQ(r.Arg<standin::UObject*>(f, 1), material);
       }},
      {L"PrimitiveComponent", L"SetReceivesDecals", capsule, [&] { PrimitiveComponent::SetReceivesDecals(E(capsule), true); },
       [&](const Record& r, const Fn* f) { EXPECT_TRUE(r.Arg<bool>(f, 0)); }},
      {L"PrimitiveComponent", L"SetRenderCustomDepth", capsule,
       [&] { PrimitiveComponent::SetRenderCustomDepth(E(capsule), true); },
       [&](const Record& r, const Fn* f) { EXPECT_TRUE(r.Arg<bool>(f, 0)); }},
      {L"PrimitiveComponent", L"SetSimulatePhysics", capsule, [&] { PrimitiveComponent::SetSimulatePhysics(E(capsule), true); },
       [&](const Record& r, const Fn* f) { EXPECT_TRUE(r.Arg<bool>(f, 0)); }},
      {L"SkinnedMeshComponent", L"GetBoneIndex", mesh,
       [&] { EXPECT_EQ(SkinnedMeshComponent::GetBoneIndex(E(mesh), N(hand)), 5); },
       [&](const Record& r, const Fn* f) { EXPECT_EQ(r.Arg<standin::FName>(f, 0), hand); }},
      {L"SkinnedMeshComponent", L"GetBoneName", mesh,
       [&] { EXPECT_EQ(S(SkinnedMeshComponent::GetBoneName(E(mesh), 9)), hand); },
       [&](const Record& r, const Fn* f) { EXPECT_EQ(r.Arg<std::int32_t>(f, 0), 9); }},
      {L"SkinnedMeshComponent", L"HideBoneByName", mesh, [&] { SkinnedMeshComponent::HideBoneByName(E(mesh), N(hand), 1); },
       [&](const Record& r, const Fn* f) {
         EXPECT_EQ(r.Arg<standin::FName>(f, 0), hand);
         EXPECT_EQ(r.Arg<std::uint8_t>(f, 1), 1);
       }},
      {L"SkinnedMeshComponent", L"UnHideBoneByName", mesh, [&] { SkinnedMeshComponent::UnHideBoneByName(E(mesh), N(hand)); },
       [&](const Record& r, const Fn* f) { EXPECT_EQ(r.Arg<standin::FName>(f, 0), hand); }},
      {L"SkinnedMeshComponent", L"SetForcedLOD", mesh, [&] { SkinnedMeshComponent::SetForcedLOD(E(mesh), 2); },
       [&](const Record& r, const Fn* f) { EXPECT_EQ(r.Arg<std::int32_t>(f, 0), 2); }},
      {L"SkinnedMeshComponent", L"SetSkeletalMesh", mesh, [&] { SkinnedMeshComponent::SetSkeletalMesh(E(mesh), E(material), true); },
       [&](const Record& r, const Fn* f) {
         EXPECT_EQ(r.Arg<standin::UObject*>(f, 0), material);
         EXPECT_TRUE(r.Arg<bool>(f, 1));
       }},
      {L"SkeletalMeshComponent", L"PlayAnimation", mesh, [&] { SkeletalMeshComponent::PlayAnimation(E(mesh), E(montage), true); },
       [&](const Record& r, const Fn* f) {
         EXPECT_EQ(r.Arg<standin::UObject*>(f, 0), montage);
         EXPECT_TRUE(r.Arg<bool>(f, 1));
       }},
      {L"SkeletalMeshComponent", L"SetAnimationMode", mesh, [&] { SkeletalMeshComponent::SetAnimationMode(E(mesh), 1); },
       [&](const Record& r, const Fn* f) { EXPECT_EQ(r.Arg<std::uint8_t>(f, 0), 1); }},
      {L"SkeletalMeshComponent", L"SetPlayRate", mesh, [&] { SkeletalMeshComponent::SetPlayRate(E(mesh), 1.25f); },
       [&](const Record& r, const Fn* f) { EXPECT_EQ(r.Arg<float>(f, 0), 1.25f); }},
      {L"StaticMeshComponent", L"SetStaticMesh", staticMesh,
       [&] { EXPECT_TRUE(StaticMeshComponent::SetStaticMesh(E(staticMesh), E(crate))); },
       [&](const Record& r, const Fn* f) { EXPECT_EQ(r.Arg<standin::UObject*>(f, 0), crate); }},
      {L"PoseableMeshComponent", L"CopyPoseFromSkeletalComponent", poseable,
       [&] { PoseableMeshComponent::CopyPoseFromSkeletalComponent(E(poseable), E(mesh)); },
       [&](const Record& r, const Fn* f) { EXPECT_EQ(r.Arg<standin::UObject*>(f, 0), mesh); }},
      {L"PoseableMeshComponent", L"GetBoneTransformByName", poseable,
       [&] {
         Transform t = PoseableMeshComponent::GetBoneTransformByName(E(poseable), N(hand), 1);
         // w = 1 and scale 1 are what the engine returned for this bone. The row checks that the
         // result is copied out of the block.
         EXPECT_EQ(t.rotation.w, 1);
         EXPECT_EQ(t.scale.y, 1);
       },
       [&](const Record& r, const Fn* f) {
         EXPECT_EQ(r.Arg<standin::FName>(f, 0), hand);
         EXPECT_EQ(r.Arg<std::uint8_t>(f, 1), 1);
       }},
      {L"PoseableMeshComponent", L"SetBoneTransformByName", poseable,
       [&] { PoseableMeshComponent::SetBoneTransformByName(E(poseable), N(hand), transform, 2); },
       [&](const Record& r, const Fn* f) {
         EXPECT_EQ(r.Arg<standin::FName>(f, 0), hand);
         EXPECT_TRUE(sameTransform(r.Arg<standin::FTransform>(f, 1)));
         EXPECT_EQ(r.Arg<std::uint8_t>(f, 2), 2);
       }},
      {L"CapsuleComponent", L"GetScaledCapsuleHalfHeight", capsule,
       [&] { EXPECT_EQ(CapsuleComponent::GetScaledCapsuleHalfHeight(E(capsule)), 88.0f); }, {}},
      {L"CharacterMovementComponent", L"DisableMovement", movement,
       [&] { CharacterMovementComponent::DisableMovement(E(movement)); }, {}},
      {L"CharacterMovementComponent", L"SetMovementMode", movement,
       [&] { CharacterMovementComponent::SetMovementMode(E(movement), 3, 9); },
       [&](const Record& r, const Fn* f) {
         EXPECT_EQ(r.Arg<std::uint8_t>(f, 0), 3);
         EXPECT_EQ(r.Arg<std::uint8_t>(f, 1), 9);
       }},
      {L"Character", L"GetCurrentMontage", w.character,
       [&] { EXPECT_EQ(Character::GetCurrentMontage(E(w.character)), E(montage)); }, {}},
      {L"Character", L"PlayAnimMontage", w.character,
       [&] { EXPECT_EQ(Character::PlayAnimMontage(E(w.character), E(montage), 2.0f, N(hand)), 0.75f); },
       [&](const Record& r, const Fn* f) {
         EXPECT_EQ(r.Arg<standin::UObject*>(f, 0), montage);
         EXPECT_EQ(r.Arg<float>(f, 1), 2.0f);
         EXPECT_EQ(r.Arg<standin::FName>(f, 2), hand);
       }},
      {L"PlayerCameraManager", L"GetCameraLocation", camera,
       [&] { EXPECT_EQ(PlayerCameraManager::GetCameraLocation(E(camera)).z, standin::ActorLocation(camera).z + 60); }, {}},
      {L"PlayerController", L"GetViewportSize", w.controller,
       [&] {
         // Width and height start at 0 so the check shows the wrapper wrote them. The next call
         // passes null for width.
         std::int32_t width = 0, height = 0;
         PlayerController::GetViewportSize(E(w.controller), &width, &height);
         EXPECT_EQ(width, 1280);
         EXPECT_EQ(height, 720);
         PlayerController::GetViewportSize(E(w.controller), nullptr, &height);
       },
       {}},
      {L"PlayerController", L"ProjectWorldLocationToScreen", w.controller,
       [&] {
         Vector2 screen;
         EXPECT_TRUE(PlayerController::ProjectWorldLocationToScreen(E(w.controller), {100, 200, 300}, &screen, true));
         // (100, 200, 300) projects to (660, 330) in this world. The next call passes a null
         // screen pointer and must still return true.
         EXPECT_EQ(screen.x, 660);
         EXPECT_EQ(screen.y, 330);
         EXPECT_TRUE(PlayerController::ProjectWorldLocationToScreen(E(w.controller), {100, 200, 300}, nullptr, true));
       },
       [&](const Record& r, const Fn* f) {
         EXPECT_EQ(r.Arg<standin::FVector>(f, 0).y, 200);
         EXPECT_TRUE(r.Arg<bool>(f, 2));
       }},
      {L"GameplayStatics", L"BeginDeferredActorSpawnFromClass", nullptr,
       [&] {
         Object* spawned = GameplayStatics::BeginDeferredActorSpawnFromClass(E(w.world), E(C(L"BP_Lantern_C")), transform, 2,
                                                                             E(w.character));
         // A deferred spawn gives an actor that is not finished until FinishSpawningActor returns
         // it. Its y of 8 comes from the transform's translation.
         ASSERT_NE(spawned, nullptr);
         EXPECT_FALSE(standin::ActorFinished(As<standin::UObject>(spawned)));
         EXPECT_EQ(GameplayStatics::FinishSpawningActor(spawned, transform), spawned);
         EXPECT_TRUE(standin::ActorFinished(As<standin::UObject>(spawned)));
         EXPECT_EQ(standin::ActorLocation(As<standin::UObject>(spawned)).y, 8);
       },
       [&](const Record& r, const Fn* f) {
         EXPECT_EQ(r.Arg<standin::UObject*>(f, 0), w.world);
         EXPECT_EQ(r.Arg<standin::UClass*>(f, 1), C(L"BP_Lantern_C"));
         EXPECT_TRUE(sameTransform(r.Arg<standin::FTransform>(f, 2)));
         EXPECT_EQ(r.Arg<std::uint8_t>(f, 3), 2);
         EXPECT_EQ(r.Arg<standin::UObject*>(f, 4), w.character);
       }},
      {L"GameplayStatics", L"GetRealTimeSeconds", nullptr,
       [&] {
         standin::SetRealTimeSeconds(12.5);
         // 12.5 is exact in a float, so the value set on the world compares equal after the
         // conversion.
         EXPECT_EQ(GameplayStatics::GetRealTimeSeconds(E(w.world)), 12.5f);
       },
       [&](const Record& r, const Fn* f) { EXPECT_EQ(r.Arg<standin::UObject*>(f, 0), w.world); }},
      {L"GameplayStatics", L"SetGamePaused", nullptr,
       [&] {
         // The record holds only the last call, which unpaused, so `seen` expects false at index
         // 1.
         EXPECT_TRUE(GameplayStatics::SetGamePaused(E(w.world), true));
         EXPECT_TRUE(standin::GamePaused());
         EXPECT_TRUE(GameplayStatics::IsGamePaused(E(w.world)));
         EXPECT_TRUE(GameplayStatics::SetGamePaused(E(w.world), false));
         EXPECT_FALSE(GameplayStatics::IsGamePaused(E(w.world)));
       },
       [&](const Record& r, const Fn* f) { EXPECT_FALSE(r.Arg<bool>(f, 1)); }},
      {L"KismetStringLibrary", L"Conv_StringToName", nullptr,
       [&] {
         char16_t text[] = u"hand_r";
         // Count and capacity are 7: the six characters of "hand_r" plus the terminator.
         EXPECT_EQ(S(KismetStringLibrary::Conv_StringToName(EngineString{text, 7, 7})), hand);
       },
       {}},
      {L"KismetSystemLibrary", L"Conv_SoftObjectReferenceToObject", nullptr,
       [&] {
         SoftObjectRef ref;
         ref.assetPath = ToEngineName("/Game/Props/BP_Lantern.BP_Lantern_C");
         char16_t sub[] = u"UpdateGlow";
         // 11 is the ten characters of "UpdateGlow" plus the terminator, which `seen` checks
         // arrived. The reference resolves to the function declared on BP_Lantern_C.
         ref.subPath = EngineString{sub, 11, 11};
         EXPECT_EQ(KismetSystemLibrary::Conv_SoftObjectReferenceToObject(ref),
                   E(standin::OwnFunction(C(L"BP_Lantern_C"), L"UpdateGlow")));
       },
       [&](const Record& r, const Fn* f) {
         auto ref = r.Arg<standin::FSoftObjectPtr>(f, 0);
         // The engine must read a tag of -1 in the soft reference it receives.
         EXPECT_EQ(ref.tag, -1);
         EXPECT_EQ(ref.subPath.count, 11);
       }},
  };

  // Canned returns are keyed by function and set before the loop, for getters whose results the
  // booted world does not supply.
  standin::SetCannedReturn(standin::OwnFunction(C(L"PrimitiveComponent"), L"GetMaterial"), material);
  standin::SetCannedReturn(standin::OwnFunction(C(L"PrimitiveComponent"), L"GetNumMaterials"), std::int32_t{7});
  standin::SetCannedReturn(standin::OwnFunction(C(L"SkinnedMeshComponent"), L"GetBoneIndex"), std::int32_t{5});
  standin::SetCannedReturn(standin::OwnFunction(C(L"SkinnedMeshComponent"), L"GetBoneName"), hand);
  standin::SetCannedReturn(standin::OwnFunction(C(L"Character"), L"GetCurrentMontage"), montage);

  for (const Row& row : rows) {
    SCOPED_TRACE(standin::Narrow(row.cls) + "::" + standin::Narrow(row.function));
    // The function declared on this class itself. Calls made through a subclass are recorded
    // against it.
    const standin::UFunction* fn = standin::OwnFunction(C(row.cls), row.function);
    ASSERT_NE(fn, nullptr);
    // The flag word is saved so the check below can show the wrapper restored it exactly.
    std::uint32_t flagsBefore = fn->functionFlags;
    row.call();
    auto record = standin::LastCall(fn);
    ASSERT_TRUE(record.has_value());
    // Library rows have no target, so their self must be the class default object.
    EXPECT_EQ(record->self, row.target ? row.target : C(row.cls)->defaultObject);
    EXPECT_TRUE(record->flagsDuringCall & standin::kFuncNative);
    EXPECT_EQ(fn->functionFlags, flagsBefore);
    if (row.seen) row.seen(*record, fn);
  }
  // Destruction is checked after the table, because the actor and its component cannot be used
  // once destroyed.
  Actor::K2_DestroyComponent(E(actor), E(staticMesh));
  EXPECT_EQ(standin::LastCall(standin::OwnFunction(C(L"Actor"), L"K2_DestroyComponent"))->Arg<standin::UObject*>(
                standin::OwnFunction(C(L"Actor"), L"K2_DestroyComponent"), 0),
            staticMesh);
  Actor::K2_DestroyActor(E(actor));
  EXPECT_FALSE(IsValidObject(E(actor)));
}

// Runs once with the declared flags and once with the native bit cleared. Either way the bit is
// set during the call and the exact earlier word is put back.
TEST_F(Calls, FlagWordIsLeftAsItWasWithOrWithoutTheNativeBit) {
  standin::UObject* actor = fwtest::Lantern(1);
  auto* fn = const_cast<standin::UFunction*>(standin::OwnFunction(C(L"Actor"), L"K2_GetActorLocation"));
  for (std::uint32_t flags : {fn->functionFlags, fn->functionFlags & ~standin::kFuncNative}) {
    fn->functionFlags = flags;
    Actor::K2_GetActorLocation(E(actor));
    EXPECT_TRUE(standin::LastCall(fn)->flagsDuringCall & standin::kFuncNative);
    EXPECT_EQ(fn->functionFlags, flags);
  }
}

// One function serves targets of different subclasses: a lantern first, then the character, each
// recorded with its own self.
TEST_F(Calls, MemberLookupThroughASubclassServesOtherSubclasses) {
  standin::WorldView w = standin::World();
  const standin::UFunction* fn = standin::OwnFunction(C(L"Actor"), L"K2_GetActorLocation");
  Actor::K2_GetActorLocation(E(fwtest::Lantern(2)));  // BP_Lantern_C -> Actor
  EXPECT_EQ(standin::LastCall(fn)->self, fwtest::Lantern(2));
  Vector at = Actor::K2_GetActorLocation(E(w.character));  // FS_PlayerChar_C -> ... -> Actor
  EXPECT_EQ(standin::LastCall(fn)->self, w.character);
  EXPECT_EQ(at.x, standin::ActorLocation(w.character).x);
}

// When the target's class lacks the function, or the class itself is missing, the wrapper returns
// a zero or default result and makes no engine call.
TEST_F(Calls, MissingFunctionGivesTheZeroResultWithoutACall) {
  std::uint64_t before = standin::ProcessEventCalls();
  // A lantern is no Character; a null target has no class.
  EXPECT_EQ(Character::PlayAnimMontage(E(fwtest::Lantern(3)), nullptr, 1.0f, {}), 0.0f);
  EXPECT_EQ(Actor::K2_GetActorLocation(nullptr).x, 0.0f);
  Transform t = PoseableMeshComponent::GetBoneTransformByName(E(fwtest::Lantern(3)), {}, 0);
  // A default transform has w = 1, not the all-zero value.
  EXPECT_EQ(t.rotation.w, 1.0f);  // the identity, as a default transform
  // Width starts at -1 and ends at 0, so the out value is set even when no call is made.
  std::int32_t width = -1;
  PlayerController::GetViewportSize(E(fwtest::Lantern(3)), &width, nullptr);
  EXPECT_EQ(width, 0);
  // A library class the engine lacks.
  standin::UnloadClass(L"GameplayStatics");
  EXPECT_EQ(GameplayStatics::GetRealTimeSeconds(E(standin::World().world)), 0.0f);
  // No ProcessEvent call was made in any of the cases above.
  EXPECT_EQ(standin::ProcessEventCalls(), before);
}
