// The stand-in engine's meshes: skeletal meshes (bones, reference pose,
// sockets, material slots), animations (AnimSequenceBase assets with a
// length and a motion), static meshes (a shape and its bounds), and what the
// skeletal, poseable and static mesh components make of them — poses in
// component space, animation over time, sockets, attachment and world
// transforms, visibility — with the engine's quaternion and transform maths.
//
// Offers: making these assets (the game's knight and weapons use it), and
// reading what the engine holds (for tests and the renderer): bone and socket
// transforms, a component's world transform, attach parent and children,
// whether it is shown.
// Needs: engine.h (booted), world.h for the actors the components belong to.
// Threads: game thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "standin/engine.h"

namespace standin {

// ---------------------------------------------------------------- maths

// Quaternions are (x, y, z, w); a ⊗ b rotates by b, then by a.
FQuat QuatMul(const FQuat& a, const FQuat& b);
FQuat QuatInverse(const FQuat& q);
FQuat QuatNormalise(const FQuat& q);
// The engine's rotator to quaternion (half angles of pitch, yaw, roll).
FQuat QuatFromRotator(const FRotator& r);
FRotator RotatorFromQuaternion(const FQuat& q);
// A right-handed rotation of degrees about the (unit) axis, as the
// quaternion's own formula turns vectors.
FQuat QuatFromAxisAngle(FVector axis, float degrees);
FVector RotateVector(const FQuat& q, FVector v);
FTransform IdentityTransform();
FTransform MakeTransform(FVector location, FQuat rotation, FVector scale = {1, 1, 1});
// child * parent: the child's transform, relative to parent, taken into parent's space.
FTransform Compose(const FTransform& child, const FTransform& parent);
// The transform relative to parent (the inverse of Compose).
FTransform RelativeTo(const FTransform& t, const FTransform& parent);
FVector TransformPoint(const FTransform& t, FVector local);

// ---------------------------------------------------------------- assets

struct BoneSpec {
  std::wstring name;
  std::wstring parent;  // empty: the root (only the first bone)
  FVector location{};   // relative to the parent, reference pose
  FQuat rotation{0, 0, 0, 1};
};
struct SocketSpec {
  std::wstring name;
  std::wstring bone;
  FVector location{};
  FQuat rotation{0, 0, 0, 1};
};
// A SkeletalMesh asset in package with the bones (parents listed before
// their children) and sockets, and materialSlots materials of its own
// (named "<name>_Mat<i>", in the same package).
UObject* NewSkeletalMesh(UObject* package, const std::wstring& name, const std::vector<BoneSpec>& bones,
                         const std::vector<SocketSpec>& sockets, int materialSlots);

// How an animation moves a humanoid's bones (by their names; bones a
// skeleton lacks are skipped).
enum class AnimMotion : std::int32_t {
  kNone,    // the reference pose
  kIdle,    // breathing: the spine and arms sway a little
  kWalk,    // legs and arms swing in turn, one stride per length
  kInAir,   // knees drawn up, arms out
  kAttack,  // the right arm raised overhead, swung down, back to rest
  kDeath,   // falls backwards, ends lying on the back
};
// An animation asset of cls (AnimSequenceBase or one of its subclasses) of
// length seconds at rate 1.
UObject* NewAnimation(UClass* cls, UObject* package, const std::wstring& name, float lengthSeconds, AnimMotion motion);
AnimMotion MotionOf(const UObject* animation);
float AnimationLength(const UObject* animation);

struct StaticMeshShape {
  enum Kind : std::int32_t { kBox, kCylinder, kBlade, kHaft } kind = kBox;
  FVector boundsMin{-50, -50, -50}, boundsMax{50, 50, 50};  // the mesh's own space
};
UObject* NewStaticMesh(UObject* package, const std::wstring& name, const StaticMeshShape& shape, int materialSlots = 1);
StaticMeshShape ShapeOf(const UObject* staticMesh);

// ---------------------------------------------------------------- what the components hold

// The mesh asset a skinned mesh component uses (0x480), a static mesh
// component's mesh (0x470), and the animation a skeletal mesh component plays.
UObject* SkeletalMeshOf(const UObject* component);
UObject* StaticMeshOf(const UObject* component);
UObject* PlayingAnimation(const UObject* component);
// The bones of a skeletal mesh or of a skinned mesh component's mesh, in order.
std::vector<std::wstring> BoneNames(const UObject* meshOrComponent);
std::int32_t BoneParent(const UObject* meshOrComponent, std::int32_t bone);
// A bone's transform in a skinned mesh component's current pose: component
// space (kComponentSpace) or world space (kWorldSpace). False for a bone the
// mesh lacks (the transform is then the identity).
bool BoneTransform(const UObject* component, std::wstring_view bone, std::uint8_t space, FTransform& out);
// A socket's (or, for a name that is no socket, a bone's) world transform;
// for a name that is neither, the component's own.
FTransform SocketWorldTransform(const UObject* component, FName socket);
// Where a scene component stands: its relative transform composed along its
// attach parents (at their sockets) up to the actor's transform at the root.
FTransform ComponentToWorld(const UObject* component);
UObject* AttachParentOf(const UObject* component);
std::vector<UObject*> AttachChildrenOf(const UObject* component);
FName AttachSocketOf(const UObject* component);
// Visible (SetVisibility) and not hidden in game (SetHiddenInGame).
bool IsShown(const UObject* component);
// How many times the component's bones were refreshed (an animation tick, a
// copied pose, a bone written).
std::uint64_t PoseRefreshes(const UObject* component);

}  // namespace standin
