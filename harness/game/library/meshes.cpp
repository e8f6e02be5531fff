// Meshes and their components: skeletal meshes with bones and sockets,
// animations, static meshes; the skinned, skeletal, poseable and static mesh
// components' functions; attachment with its rules and the transforms it
// implies; visibility; materials; component creation and destruction.
//
// [SECTION] Maths
// [SECTION] Assets
// [SECTION] Poses and animation
// [SECTION] Attachment and transforms
// [SECTION] Functions
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "standin/internal.h"
#include "standin/library.h"
#include "standin/skeletal.h"
#include "standin/world.h"

namespace standin {

namespace {

using O = UObject*;
using C = UClass*;
// Passed as the flags argument of every DefineNative call in this file.
constexpr std::uint32_t kMember = detail::kMemberFunction;
// Used only through kDegToRad; for example, 90 degrees times kDegToRad is about 1.5708 radians.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;

// Bookkeeping for the whole process. InitComponent registers mesh components here, TickMeshes
// ticks them, and ReportMaterials scans them for override materials. Construct runs the per-class
// callbacks stored here, and TickComponent reads the tick counter to alternate bone refreshes.
struct MeshModel {
  std::unordered_set<UObject*> meshComponents;  // live mesh components (materials, poses)
  // Keyed by class pointer. SetConstruction overwrites any callback already stored for the same
  // class, so each class has at most one.
  std::unordered_map<const UClass*, std::function<void(UObject*)>> construction;
  // Incremented once per TickMeshes call, even while paused. TickComponent reads its low bit for
  // update-rate optimisations.
  std::uint64_t ticks = 0;
};
// The model is allocated on first use and never deleted. It therefore stays valid during program
// exit, whatever order static objects are destroyed in.
MeshModel& Model() {
  static MeshModel* model = new MeshModel();
  return *model;
}

// Decided by the class's cast flags rather than by a class-name lookup. A null object or an object
// without a class gives false.
bool IsScene(const UObject* o) { return o && o->cls && (o->cls->castFlags & kCastSceneComponent); }
// A null object gives false before the class is looked up by name.
bool IsClass(const UObject* o, const wchar_t* name) { return o && IsA(o, ClassNamed(name)); }
bool IsSkinned(const UObject* o) { return IsClass(o, L"SkinnedMeshComponent"); }

}  // namespace

// ---------------------------------------------------------------- [SECTION] Maths

FQuat QuatMul(const FQuat& a, const FQuat& b) {
  // Hamilton product with w as the scalar part. Rotating by the result applies b first and then a,
  // which is why Compose multiplies parent by child.
  return FQuat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
               a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Conjugate of q. It equals the inverse only for a unit quaternion, so RelativeTo is exact only
// when the parent rotation is normalised.
FQuat QuatInverse(const FQuat& q) { return FQuat{-q.x, -q.y, -q.z, q.w}; }

// Squared norm computed in double. A quaternion this close to zero becomes the identity rather
// than dividing by almost nothing. Example: {0,0,0,2} gives n = 4 and r = 0.5, so the result is
// {0,0,0,1}.
FQuat QuatNormalise(const FQuat& q) {
  double n = double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w;
  if (n <= 1e-12) return FQuat{0, 0, 0, 1};
  double r = 1.0 / std::sqrt(n);
  return FQuat{float(q.x * r), float(q.y * r), float(q.z * r), float(q.w * r)};
}

// Builds a transform at the default location through detail::TransformOf and keeps only its
// rotation.
FQuat QuatFromRotator(const FRotator& r) { return detail::TransformOf({}, r).rotation; }
FRotator RotatorFromQuaternion(const FQuat& q) { return detail::RotatorFromQuat(q); }

// The axis is not normalised here, so a non-unit axis gives a non-unit quaternion. Example: axis
// (1,0,0) at 90 degrees gives half = 0.7854 rad, so the result is {0.7071, 0, 0, 0.7071}.
FQuat QuatFromAxisAngle(FVector axis, float degrees) {
  double half = degrees * kDegToRad / 2, s = std::sin(half);
  return FQuat{float(axis.x * s), float(axis.y * s), float(axis.z * s), float(std::cos(half))};
}

// t = 2(q×v) is computed first, then the result is v + w·t + q×t; this is valid for a unit q.
// Example: 90 degrees about Z is {0,0,0.7071,0.7071}. With v = (1,0,0), ty = 1.4142, x = 1 −
// 0.7071·1.4142 = 0 and y = 0.7071·1.4142 = 1. The result is (0,1,0).
FVector RotateVector(const FQuat& q, FVector v) {
  // v + 2w(q x v) + 2 q x (q x v)
  double tx = 2 * (q.y * v.z - q.z * v.y), ty = 2 * (q.z * v.x - q.x * v.z), tz = 2 * (q.x * v.y - q.y * v.x);
  return FVector{float(v.x + q.w * tx + (q.y * tz - q.z * ty)), float(v.y + q.w * ty + (q.z * tx - q.x * tz)),
                 float(v.z + q.w * tz + (q.x * ty - q.y * tx))};
}

// Zero translation and identity rotation. The scale comes from MakeTransform's default argument.
FTransform IdentityTransform() { return MakeTransform({}, FQuat{0, 0, 0, 1}); }

FTransform MakeTransform(FVector location, FQuat rotation, FVector scale) {
  FTransform t{};
  t.rotation = rotation;
  t.translation = location;
  t.scale = scale;
  return t;
}

// Maps a transform given in the parent's frame into the frame the parent lives in. The child
// translation is scaled by the parent's scale, rotated by the parent's rotation and moved by the
// parent's translation. Rotations multiply parent-first and scales multiply axis by axis. Example:
// child at (1,0,0), parent scale 2, 90 degrees about Z, at (0,0,5) gives a translation of (0,2,5).
FTransform Compose(const FTransform& child, const FTransform& parent) {
  FVector scaled{child.translation.x * parent.scale.x, child.translation.y * parent.scale.y,
                 child.translation.z * parent.scale.z};
  FVector moved = RotateVector(parent.rotation, scaled);
  return MakeTransform({moved.x + parent.translation.x, moved.y + parent.translation.y, moved.z + parent.translation.z},
                       QuatMul(parent.rotation, child.rotation),
                       {child.scale.x * parent.scale.x, child.scale.y * parent.scale.y, child.scale.z * parent.scale.z});
}

// Inverse of Compose: RelativeTo(Compose(c, p), p) returns c when p's rotation is a unit
// quaternion and its scale is nonzero on every axis. A parent scale axis at or near zero yields 0
// on that axis instead of dividing.
FTransform RelativeTo(const FTransform& t, const FTransform& parent) {
  auto div = [](float a, float b) { return std::fabs(b) > 1e-8f ? a / b : 0.0f; };
  FQuat inverse = QuatInverse(parent.rotation);
  FVector back = RotateVector(inverse, {t.translation.x - parent.translation.x, t.translation.y - parent.translation.y,
                                        t.translation.z - parent.translation.z});
  return MakeTransform({div(back.x, parent.scale.x), div(back.y, parent.scale.y), div(back.z, parent.scale.z)},
                       QuatMul(inverse, t.rotation),
                       {div(t.scale.x, parent.scale.x), div(t.scale.y, parent.scale.y), div(t.scale.z, parent.scale.z)});
}

// Applies scale, then rotation, then translation, in the same order Compose uses for a child's
// translation.
FVector TransformPoint(const FTransform& t, FVector p) {
  FVector r = RotateVector(t.rotation, {p.x * t.scale.x, p.y * t.scale.y, p.z * t.scale.z});
  return FVector{r.x + t.translation.x, r.y + t.translation.y, r.z + t.translation.z};
}

// ---------------------------------------------------------------- [SECTION] Assets

detail::MeshState& detail::MeshOf(const UObject* o) {
  // Creates the MeshState on first access. Readers that must not attach one, such as MotionOf,
  // ShapeOf and PoseRefreshes, check Extra(o).mesh before calling this.
  ObjectExtra& extra = Extra(o);
  if (!extra.mesh) extra.mesh = std::make_unique<MeshState>();
  return *extra.mesh;
}

// Bones are stored in the order given. A parent is looked up by name among the bones already
// added, so a parent must precede its children; an unknown or later parent leaves -1 and the bone
// becomes a root. RefreshSpace depends on this ordering.
UObject* NewSkeletalMesh(UObject* package, const std::wstring& name, const std::vector<BoneSpec>& bones,
                         const std::vector<SocketSpec>& sockets, int materialSlots) {
  auto skeleton = std::make_shared<detail::Skeleton>();
  for (const BoneSpec& spec : bones) {
    detail::Bone bone{spec.name, MakeName(spec.name), -1, MakeTransform(spec.location, spec.rotation)};
    if (!spec.parent.empty()) bone.parent = skeleton->Find(MakeName(spec.parent));
    skeleton->bones.push_back(bone);
  }
  for (const SocketSpec& spec : sockets) {
    std::int32_t bone = skeleton->Find(MakeName(spec.bone));
    // A socket naming a bone that the skeleton lacks is dropped without error.
    if (bone >= 0) skeleton->sockets.push_back({MakeName(spec.name), bone, MakeTransform(spec.location, spec.rotation)});
  }
  UObject* mesh = NewObject(ClassNamed(L"SkeletalMesh"), package, name);
  detail::MeshState& state = detail::MeshOf(mesh);
  state.skeleton = std::move(skeleton);
  // One material per slot, named after the mesh. For example, a mesh "Body" with two slots gets
  // "Body_Mat0" and "Body_Mat1".
  for (int i = 0; i < materialSlots; ++i)
    state.materials.push_back(NewObject(ClassNamed(L"Material"), package, name + L"_Mat" + std::to_wstring(i)));
  return mesh;
}

UObject* NewAnimation(UClass* cls, UObject* package, const std::wstring& name, float lengthSeconds, AnimMotion motion) {
  UObject* animation = NewObject(cls, package, name);
  // Treats the object as the AnimSequenceBase field layout, so cls must be that class or a
  // subclass of it.
  auto* fields = reinterpret_cast<UAnimSequenceBaseFields*>(animation);
  fields->sequenceLength = lengthSeconds;
  fields->rateScale = 1.0f;
  // Stored as an integer in the MeshState; MotionOf casts it back.
  detail::MeshOf(animation).motion = static_cast<std::int32_t>(motion);
  return animation;
}

AnimMotion MotionOf(const UObject* animation) {
  // A null object, or one that never had mesh state, reads as kNone without a MeshState being
  // created.
  return animation && detail::Extra(animation).mesh ? static_cast<AnimMotion>(detail::MeshOf(animation).motion)
                                                     : AnimMotion::kNone;
}

float AnimationLength(const UObject* animation) {
  // Null and non-animation objects give 0. TickComponent then pins the position to 0, and Evaluate
  // uses u = 0.
  return IsClass(animation, L"AnimSequenceBase")
             ? reinterpret_cast<const UAnimSequenceBaseFields*>(animation)->sequenceLength
             : 0.0f;
}

UObject* NewStaticMesh(UObject* package, const std::wstring& name, const StaticMeshShape& shape, int materialSlots) {
  UObject* mesh = NewObject(ClassNamed(L"StaticMesh"), package, name);
  detail::MeshState& state = detail::MeshOf(mesh);
  state.shape = shape.kind;
  state.boundsMin = shape.boundsMin;
  state.boundsMax = shape.boundsMax;
  for (int i = 0; i < materialSlots; ++i)
    state.materials.push_back(NewObject(ClassNamed(L"Material"), package, name + L"_Mat" + std::to_wstring(i)));
  return mesh;
}

// A null mesh, or one without mesh state, returns a default-constructed shape.
StaticMeshShape ShapeOf(const UObject* staticMesh) {
  StaticMeshShape shape;
  if (!staticMesh || !detail::Extra(staticMesh).mesh) return shape;
  const detail::MeshState& state = detail::MeshOf(staticMesh);
  shape.kind = static_cast<StaticMeshShape::Kind>(state.shape);
  shape.boundsMin = state.boundsMin;
  shape.boundsMax = state.boundsMax;
  return shape;
}

// ---------------------------------------------------------------- [SECTION] Poses and animation

namespace {

// Reinterprets the component as the field layout of its class. The helpers here check the class
// with IsSkinned or IsClass before relying on it.
auto* Skinned(const UObject* c) { return reinterpret_cast<USkinnedMeshComponentFields*>(const_cast<UObject*>(c)); }
auto* Skeletal(const UObject* c) { return reinterpret_cast<USkeletalMeshComponentFields*>(const_cast<UObject*>(c)); }

// Returns nullptr for a null, dead or state-less mesh. The skeleton remains owned by the mesh
// through its shared pointer.
const detail::Skeleton* SkeletonOfMesh(const UObject* mesh) {
  if (!mesh || !IsLive(mesh) || !detail::Extra(mesh).mesh) return nullptr;
  return detail::MeshOf(mesh).skeleton.get();
}

// Accepts either a skinned component, in which case its skeletalMesh is followed, or a mesh
// itself.
const detail::Skeleton* SkeletonOf(const UObject* meshOrComponent) {
  if (IsSkinned(meshOrComponent)) return SkeletonOfMesh(Skinned(meshOrComponent)->skeletalMesh);
  return SkeletonOfMesh(meshOrComponent);
}

// Computes component-space transforms in index order. Each bone reads space[parent], so parents
// must already be computed, which holds when parents precede children. refreshes counts every
// recomputation and is read back by PoseRefreshes.
void RefreshSpace(detail::MeshState& pose, const detail::Skeleton& skeleton) {
  pose.space.resize(skeleton.bones.size());
  for (std::size_t i = 0; i < skeleton.bones.size(); ++i) {
    std::int32_t parent = skeleton.bones[i].parent;
    pose.space[i] = parent >= 0 ? Compose(pose.local[i], pose.space[parent]) : pose.local[i];
  }
  ++pose.refreshes;
}

// The component's pose, made (the reference pose) when its mesh changed.
detail::MeshState* PoseOf(const UObject* component) {
  const detail::Skeleton* skeleton = SkeletonOf(component);
  if (!skeleton) return nullptr;
  detail::MeshState& pose = detail::MeshOf(component);
  if (pose.posed != skeleton) {
    pose.posed = skeleton;
    pose.local.clear();
    for (const detail::Bone& bone : skeleton->bones) pose.local.push_back(bone.local);
    RefreshSpace(pose, *skeleton);
  }
  return &pose;
}

// Smoothstep 3u² − 2u³ on u clamped to [0, 1]. Examples: u = 0.25 gives 0.15625, u = 0.5 gives
// 0.5, and u = 2 gives 1.
float Smooth(float u) {
  u = std::clamp(u, 0.0f, 1.0f);
  return u * u * (3 - 2 * u);
}

// One bone's motion at time t of an animation of the given length: a
// rotation in its parent's frame and a translation offset.
struct BoneMotion {
  FQuat rotation{0, 0, 0, 1};
  FVector offset{};
};

// Procedural motion chosen by bone name; any bone not named under the motion keeps the identity. u
// is the fraction of the length and phase runs through one full cycle over the length. Example for
// walk at t = length/4: phase = π/2 and s = 1, so Thigh_R gets 28 degrees, Thigh_L −28, Calf_L −35
// and Calf_R 0.
BoneMotion Evaluate(AnimMotion motion, std::wstring_view bone, float t, float length) {
  const FVector kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};
  // A zero or negative length gives u = 0, so the cyclic motions hold their starting value.
  float u = length > 0 ? t / length : 0;
  float phase = static_cast<float>(2 * kPi * u);
  float s = std::sin(phase);
  BoneMotion m;
  // Left-multiplies onto the rotation so far. Each bone matches at most one branch, so each motion
  // applies at most one rotation to it.
  auto rot = [&](FVector axis, float degrees) { m.rotation = QuatMul(QuatFromAxisAngle(axis, degrees), m.rotation); };
  switch (motion) {
    case AnimMotion::kNone:
      break;
    case AnimMotion::kIdle:
      if (bone == L"Spine_001") rot(kX, 2.5f * s);
      else if (bone == L"Spine_002") rot(kX, 1.5f * s);
      else if (bone == L"Head") rot(kX, -2.0f * s);
      else if (bone == L"UpperArm_R") rot(kY, 6 + 2 * s);
      else if (bone == L"UpperArm_L") rot(kY, -6 - 2 * s);
      break;
    case AnimMotion::kWalk:
      if (bone == L"Thigh_R") rot(kX, 28 * s);
      else if (bone == L"Thigh_L") rot(kX, -28 * s);
      else if (bone == L"Calf_R") rot(kX, -35 * std::max(0.0f, -s));
      else if (bone == L"Calf_L") rot(kX, -35 * std::max(0.0f, s));
      else if (bone == L"UpperArm_R") rot(kX, -22 * s);
      else if (bone == L"UpperArm_L") rot(kX, 22 * s);
      else if (bone == L"LowerArm_R" || bone == L"LowerArm_L") rot(kX, 15);
      else if (bone == L"Spine_001") rot(kZ, 5 * s);
      else if (bone == L"Pelvis") m.offset = {0, 0, 2 * std::cos(2 * phase)};
      break;
    case AnimMotion::kInAir:
      if (bone == L"Thigh_R" || bone == L"Thigh_L") rot(kX, 40 + 5 * s);
      else if (bone == L"Calf_R" || bone == L"Calf_L") rot(kX, -60);
      else if (bone == L"UpperArm_R") rot(kY, 50);
      else if (bone == L"UpperArm_L") rot(kY, -50);
      else if (bone == L"LowerArm_R" || bone == L"LowerArm_L") rot(kX, 20);
      break;
    case AnimMotion::kAttack: {
      // Raised overhead by 35 % of the length, swung down by 60 %, back at rest at the end.
      float raise = Smooth(u / 0.35f), swing = Smooth((u - 0.35f) / 0.25f), back = Smooth((u - 0.6f) / 0.4f);
      float arm = 160 * raise - 140 * swing - 20 * back;
      float twist = -15 * raise + 35 * swing - 20 * back;
      if (bone == L"UpperArm_R") rot(kX, arm);
      else if (bone == L"LowerArm_R") rot(kX, 30 * raise - 20 * swing - 10 * back);
      else if (bone == L"Spine_001") rot(kZ, twist);
      else if (bone == L"Spine_002") rot(kX, 10 * swing * (1 - back));
      break;
    }
    case AnimMotion::kDeath: {
      // Falls backwards over three quarters of the length, then lies still.
      float e = Smooth(length > 0 ? t / (0.75f * length) : 1);
      if (bone == L"Pelvis") {
        rot(kX, 90 * e);
        m.offset = {0, -40 * e, -75 * e};
      } else if (bone == L"UpperArm_R") rot(kY, 70 * e);
      else if (bone == L"UpperArm_L") rot(kY, -70 * e);
      else if (bone == L"Calf_R" || bone == L"Calf_L") rot(kX, -15 * e);
      else if (bone == L"Head") rot(kX, 20 * e);
      break;
    }
  }
  return m;
}

// Each bone starts from its reference local transform. The motion rotation is applied before the
// reference rotation, in the parent's frame, and the offset is added to the translation. Starting
// from the reference on every call means poses never accumulate. pose.local must already hold one
// entry per bone, which PoseOf ensures.
void PoseAt(detail::MeshState& pose, const detail::Skeleton& skeleton, AnimMotion motion, float t, float length) {
  for (std::size_t i = 0; i < skeleton.bones.size(); ++i) {
    const detail::Bone& bone = skeleton.bones[i];
    BoneMotion m = Evaluate(motion, bone.name, t, length);
    FTransform local = bone.local;
    // Normalised so float error in the product does not skew the rotation.
    local.rotation = QuatNormalise(QuatMul(m.rotation, bone.local.rotation));
    local.translation = {local.translation.x + m.offset.x, local.translation.y + m.offset.y,
                         local.translation.z + m.offset.z};
    pose.local[i] = local;
  }
  RefreshSpace(pose, skeleton);
}

// Refreshes a skeletal mesh component's bones from its animation at its position.
void RefreshFromAnimation(UObject* component) {
  detail::MeshState* pose = PoseOf(component);
  if (!pose) return;
  auto* f = Skeletal(component);
  UObject* animation = f->animationMode == 1 && IsLive(f->animToPlay) ? f->animToPlay : nullptr;
  PoseAt(*pose, *pose->posed, MotionOf(animation), f->position, AnimationLength(animation));
}

// Order of checks: disabled ticking stops everything. Delta is scaled by a float read from the
// owning actor. A hidden component may be stopped before time advances or after it. An optimised
// component skips the refresh on odd ticks. Only a component past all of these refreshes its
// bones.
void TickComponent(UObject* component, float delta) {
  auto* f = Skeletal(component);
  detail::ActorState& state = detail::ActorOf(component);
  if (!state.tickEnabled) return;
  UObject* owner = component->outer;
  // The scaling applies only when the component's outer is an Actor.
  if (owner && IsA(owner, ClassNamed(L"Actor"))) delta *= reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(owner) + 0x98)[0];
  bool rendered = IsShown(component);
  if (!rendered && f->visibilityBasedAnimTick >= kOnlyTickPoseWhenRendered) return;
  UObject* animation = f->animationMode == 1 && IsLive(f->animToPlay) ? f->animToPlay : nullptr;
  if (animation && f->playing) {
    float length = AnimationLength(animation);
    // A negative playRate moves the position backwards.
    f->position += delta * f->playRate;
    if (length <= 0) {
      f->position = 0;
    } else if (f->looping) {
      // Wraps into [0, length). Example: length 2, position 1.9 and delta 0.2 give 2.1, then 0.1.
      // Going backwards, −0.1 gives fmod −0.1, which is then raised by the length to 1.9.
      f->position = std::fmod(f->position, length);
      if (f->position < 0) f->position += length;
    } else if (f->position >= length || f->position < 0) {
      // Clamped to whichever end was crossed. Clearing playing stops further advance, but later
      // ticks still refresh the bones at that position.
      f->position = std::clamp(f->position, 0.0f, length);
      f->playing = 0;  // a single play holds its last pose
    }
  }
  if (!rendered && f->visibilityBasedAnimTick != kAlwaysTickPoseAndRefreshBones) return;
  // Update-rate optimisations refresh the bones every other frame.
  if ((f->updateFlags & kUpdateRateOptimizationsBit) && (Model().ticks & 1)) return;
  RefreshFromAnimation(component);
}

// Reports every non-null override material of live registered components. Materials held in a
// mesh's own slot list are not added here.
void ReportMaterials(std::vector<const UObject*>& referenced) {
  for (UObject* component : Model().meshComponents) {
    if (!IsLive(component)) continue;
    const TArray<UObject*>& overrides = reinterpret_cast<UMeshComponentFields*>(component)->overrideMaterials;
    for (std::int32_t i = 0; i < overrides.count; ++i)
      if (overrides.data[i]) referenced.push_back(overrides.data[i]);
  }
}

// The freed pointer is erased as a component and also as a class key, because the freed object may
// itself be a class with a construction callback.
void OnFree(UObject* o) {
  MeshModel& m = Model();
  m.meshComponents.erase(o);
  m.construction.erase(static_cast<const UClass*>(o));
}

}  // namespace

// ticks advances even while paused, so the every-other-frame alternation continues across pauses.
void detail::TickMeshes(float deltaSeconds, bool paused) {
  MeshModel& m = Model();
  ++m.ticks;
  if (paused) return;
  UClass* skeletal = ClassNamed(L"SkeletalMeshComponent");
  // Iterates a snapshot, so changes to the set while components tick cannot invalidate the loop.
  std::vector<UObject*> components(m.meshComponents.begin(), m.meshComponents.end());
  for (UObject* component : components)
    if (IsLive(component) && IsA(component, skeletal)) TickComponent(component, deltaSeconds);
}

// ---------------------------------------------------------------- [SECTION] Attachment and transforms

namespace {

// Builds the relative transform from the stored location, rotator and scale.
FTransform RelativeOf(const detail::ActorState& s) {
  return MakeTransform(s.location, QuatFromRotator(s.rotation), s.scale);
}

// True when the owner has actor state and this component is its root.
bool IsRootOf(const UObject* component, const UObject* owner) {
  return owner && detail::Extra(owner).actor && detail::ActorOf(owner).root == component;
}

// Recursion stops at 32 levels; a component reached at depth 32 is treated as unattached. A named
// attachment is looked up first as a socket on the parent's skeleton, then as a bone. If neither
// exists, the parent's own transform is used.
FTransform WorldTransform(const UObject* component, int depth) {
  const detail::ActorState& s = detail::ActorOf(component);
  if (s.attachParent && depth < 32) {
    FTransform parent = WorldTransform(s.attachParent, depth + 1);
    // At the parent's socket (or bone) when it has one of that name.
    if (!(s.attachSocket == FName{0, 0}) && IsSkinned(s.attachParent)) {
      if (detail::MeshState* pose = PoseOf(s.attachParent)) {
        const detail::Skeleton& skeleton = *pose->posed;
        for (const detail::Socket& socket : skeleton.sockets)
          if (socket.name == s.attachSocket) {
            // A socket's relative transform is in its bone's frame. It goes from socket to bone
            // space, then through the bone's component-space transform to the parent's world
            // transform.
            parent = Compose(socket.relative, Compose(pose->space[socket.bone], parent));
            return Compose(RelativeOf(s), parent);
          }
        if (std::int32_t bone = skeleton.Find(s.attachSocket); bone >= 0) parent = Compose(pose->space[bone], parent);
      }
    }
    return Compose(RelativeOf(s), parent);
  }
  // The root stands where its actor stands; a component attached to nothing
  // has its relative transform in the world.
  if (IsRootOf(component, component->outer)) return RelativeOf(detail::ActorOf(component->outer));
  return RelativeOf(s);
}

// Also works on a component that is already unattached; the children list is then left alone.
void Detach(UObject* component) {
  detail::ActorState& s = detail::ActorOf(component);
  if (s.attachParent) std::erase(detail::ActorOf(s.attachParent).attachChildren, component);
  s.attachParent = nullptr;
  s.attachSocket = FName{0, 0};
}

void SetRelative(UObject* component, const FTransform& t) {
  detail::ActorState& s = detail::ActorOf(component);
  s.location = t.translation;
  // Stored as a rotator, so the quaternion is converted and the component's state keeps only the
  // rotator form.
  s.rotation = RotatorFromQuaternion(t.rotation);
  s.scale = t.scale;
}

// K2_AttachToComponent's rules: 0 keeps the relative part, 1 keeps the world
// part, 2 snaps to the target (zero, identity, one).
bool Attach(UObject* component, UObject* parent, FName socket, std::uint8_t locationRule, std::uint8_t rotationRule,
            std::uint8_t scaleRule) {
  // Rejects non-scene objects, dead objects and attaching a component to itself, changing nothing.
  if (!IsScene(component) || !IsScene(parent) || !IsLive(component) || !IsLive(parent) || component == parent) return false;
  // Walks up from the new parent. Meeting the component means the parent is its descendant, and
  // attaching would make a cycle.
  for (UObject* p = parent; p; p = detail::ActorOf(p).attachParent)
    if (p == component) return false;  // would attach to its own descendant
  // Captured before detaching, because the keep-world rules need the old world transform.
  FTransform world = WorldTransform(component, 0);
  detail::ActorState& s = detail::ActorOf(component);
  // A copy of the old state, so the keep-relative rules can restore the previous location,
  // rotation and scale.
  detail::ActorState old = s;
  Detach(component);
  s.attachParent = parent;
  s.attachSocket = socket;
  detail::ActorOf(parent).attachChildren.push_back(component);
  // Where the socket stands: the component's world transform with an identity relative.
  SetRelative(component, IdentityTransform());
  FTransform keep = RelativeTo(world, WorldTransform(component, 0));
  // Location, rotation and scale each follow their own rule. Any value other than keep-world or
  // snap restores the old value.
  s.location = locationRule == kKeepWorld ? keep.translation : locationRule == kSnapToTarget ? FVector{} : old.location;
  s.rotation = rotationRule == kKeepWorld   ? RotatorFromQuaternion(keep.rotation)
               : rotationRule == kSnapToTarget ? FRotator{}
                                               : old.rotation;
  s.scale = scaleRule == kKeepWorld ? keep.scale : scaleRule == kSnapToTarget ? FVector{1, 1, 1} : old.scale;
  return true;
}

}  // namespace

// A null component gives the identity.
FTransform ComponentToWorld(const UObject* component) { return component ? WorldTransform(component, 0) : IdentityTransform(); }

UObject* AttachParentOf(const UObject* component) { return detail::ActorOf(component).attachParent; }
std::vector<UObject*> AttachChildrenOf(const UObject* component) { return detail::ActorOf(component).attachChildren; }
FName AttachSocketOf(const UObject* component) { return detail::ActorOf(component).attachSocket; }
// Both flags must allow it; SetVisibility and SetHiddenInGame set them independently.
bool IsShown(const UObject* component) {
  const detail::ActorState& s = detail::ActorOf(component);
  return s.visible && !s.hiddenInGame;
}

UObject* SkeletalMeshOf(const UObject* component) { return IsSkinned(component) ? Skinned(component)->skeletalMesh : nullptr; }
UObject* StaticMeshOf(const UObject* component) {
  return IsClass(component, L"StaticMeshComponent")
             ? reinterpret_cast<const UStaticMeshComponentFields*>(component)->staticMesh
             : nullptr;
}
UObject* PlayingAnimation(const UObject* component) {
  return IsClass(component, L"SkeletalMeshComponent") ? Skeletal(component)->animToPlay : nullptr;
}

// Empty when there is no skeleton. Names are in skeleton order, so a position here is the index
// BoneParent takes.
std::vector<std::wstring> BoneNames(const UObject* meshOrComponent) {
  std::vector<std::wstring> names;
  if (const detail::Skeleton* skeleton = SkeletonOf(meshOrComponent))
    for (const detail::Bone& bone : skeleton->bones) names.push_back(bone.name);
  return names;
}

// An out-of-range index or a missing skeleton gives −1, the same value a root bone's parent has.
std::int32_t BoneParent(const UObject* meshOrComponent, std::int32_t bone) {
  const detail::Skeleton* skeleton = SkeletonOf(meshOrComponent);
  if (!skeleton || bone < 0 || bone >= static_cast<std::int32_t>(skeleton->bones.size())) return -1;
  return skeleton->bones[bone].parent;
}

// out is the identity even when false is returned. kComponentSpace gives component space; any
// other value gives world space.
bool BoneTransform(const UObject* component, std::wstring_view bone, std::uint8_t space, FTransform& out) {
  out = IdentityTransform();
  detail::MeshState* pose = IsSkinned(component) ? PoseOf(component) : nullptr;
  std::int32_t index = pose ? pose->posed->Find(MakeName(bone)) : -1;
  if (index < 0) return false;
  out = space == kComponentSpace ? pose->space[index] : Compose(pose->space[index], ComponentToWorld(component));
  return true;
}

// Uses the same socket-then-bone order as WorldTransform. A non-skinned component, or a name that
// matches nothing, gets the component's world transform.
FTransform SocketWorldTransform(const UObject* component, FName socket) {
  FTransform base = ComponentToWorld(component);
  detail::MeshState* pose = IsSkinned(component) ? PoseOf(component) : nullptr;
  if (!pose) return base;
  for (const detail::Socket& s : pose->posed->sockets)
    if (s.name == socket) return Compose(s.relative, Compose(pose->space[s.bone], base));
  if (std::int32_t bone = pose->posed->Find(socket); bone >= 0) return Compose(pose->space[bone], base);
  return base;
}

// Returns 0 for an object without mesh state, and does not create one.
std::uint64_t PoseRefreshes(const UObject* component) {
  return component && detail::Extra(component).mesh ? detail::MeshOf(component).refreshes : 0;
}

// Only mesh components are registered for ticking and material reporting. Skinned components start
// with kAlwaysTickPose and update-rate optimisations on; TickComponent's visibility and
// every-other-tick rules read both settings.
void detail::InitComponent(UObject* component) {
  if (!IsClass(component, L"MeshComponent")) return;
  Model().meshComponents.insert(component);
  if (IsSkinned(component)) {
    Skinned(component)->visibilityBasedAnimTick = kAlwaysTickPose;
    Skinned(component)->updateFlags |= kUpdateRateOptimizationsBit;
  }
  if (IsClass(component, L"SkeletalMeshComponent")) Skeletal(component)->playRate = 1.0f;
}

void detail::SetConstruction(UClass* cls, std::function<void(UObject*)> construct) {
  Model().construction[cls] = std::move(construct);
}

// Collects the class chain from the most derived class upward, then runs the callbacks from the
// root down. A base class's construction therefore runs before a subclass's.
void detail::Construct(UObject* actor) {
  std::vector<const UStruct*> chain;
  for (const UStruct* c = actor->cls; c; c = c->super) chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (auto found = Model().construction.find(static_cast<const UClass*>(*it)); found != Model().construction.end())
      found->second(actor);
}

void detail::DestroyComponent(UObject* component) {
  // A null or dead component is ignored.
  if (!component || !IsLive(component)) return;
  detail::ActorState& s = detail::ActorOf(component);
  // Its children stay where they stand, attached to nothing.
  for (UObject* child : std::vector<UObject*>(s.attachChildren)) {
    FTransform world = WorldTransform(child, 0);
    Detach(child);
    // The child is now unattached, so its relative transform is set to its old world transform and
    // it stays where it was.
    SetRelative(child, world);
  }
  Detach(component);
  if (UObject* owner = component->outer; owner && Extra(owner).actor) {
    detail::ActorState& o = detail::ActorOf(owner);
    std::erase(o.components, component);
    // Destroying the root leaves the owner without a root until one is set again.
    if (o.root == component) o.root = nullptr;
  }
  MarkPendingKill(component);
}

// ---------------------------------------------------------------- [SECTION] Functions

namespace {

// The larger of the mesh's own slot count and the override array's length. Example: a mesh with 2
// slots and 3 overrides gives 3. A non-mesh component gives 0.
std::int32_t NumMaterials(const UObject* component) {
  UObject* mesh = IsSkinned(component) ? Skinned(component)->skeletalMesh : StaticMeshOf(component);
  std::int32_t own = mesh && IsLive(mesh) && detail::Extra(mesh).mesh
                         ? static_cast<std::int32_t>(detail::MeshOf(mesh).materials.size())
                         : 0;
  if (!IsClass(component, L"MeshComponent")) return 0;
  return std::max(own, reinterpret_cast<const UMeshComponentFields*>(component)->overrideMaterials.count);
}

// A non-null override wins. Otherwise the mesh's own slot is used, and an index beyond both gives
// nullptr.
UObject* MaterialAt(const UObject* component, std::int32_t i) {
  if (!IsClass(component, L"MeshComponent") || i < 0) return nullptr;
  const TArray<UObject*>& overrides = reinterpret_cast<const UMeshComponentFields*>(component)->overrideMaterials;
  if (i < overrides.count && overrides.data[i]) return overrides.data[i];
  UObject* mesh = IsSkinned(component) ? Skinned(component)->skeletalMesh : StaticMeshOf(component);
  if (!mesh || !IsLive(mesh) || !detail::Extra(mesh).mesh) return nullptr;
  const auto& own = detail::MeshOf(mesh).materials;
  return i < static_cast<std::int32_t>(own.size()) ? own[i] : nullptr;
}

template <typename F>
void ForSelfAndChildren(UObject* component, bool propagate, F f, int depth = 0) {
  f(detail::ActorOf(component));
  if (!propagate || depth > 32) return;
  for (UObject* child : detail::ActorOf(component).attachChildren) ForSelfAndChildren(child, true, f, depth + 1);
}

// A bone's index in the component's mesh, -1 when missing.
std::int32_t BoneIndex(const UObject* component, FName name) {
  const detail::Skeleton* skeleton = SkeletonOf(component);
  return skeleton ? skeleton->Find(name) : -1;
}

}  // namespace

// Hooks OnFree and ReportMaterials into the object system, then registers the natives below.
void detail::DefineMeshFunctions() {
  AddFreeListener(&OnFree);
  AddReferenceReporter(&ReportMaterials);

  UClass* actor = ClassNamed(L"Actor");
  // A new component of the class, at the relative transform; unless attached
  // by hand, a scene component goes under the root (or becomes it).
  DefineNative(actor, L"AddComponentByClass",
               {In<C>(L"Class"), In<bool>(L"bManualAttachment"), In<FTransform>(L"RelativeTransform"),
                In<bool>(L"bDeferredFinish"), Ret<O>()},
               [](Call& c) {
                 UClass* cls = c.Arg<C>(0);
                 // A null class, a class that is not an actor component, or a dead actor returns
                 // without setting the return value.
                 if (!cls || !(cls->castFlags & kCastActorComponent) || !IsLive(c.self)) return;
                 UObject* component = NewComponent(cls, c.self, L"");
                 if (IsScene(component)) {
                   SetRelative(component, c.Arg<FTransform>(2));
                   detail::ActorState& owner = ActorOf(c.self);
                   // With manual attachment, a scene component is left unattached. Otherwise the
                   // first scene component becomes the root, and later ones attach to the root
                   // keeping the given relative transform.
                   if (!c.Arg<bool>(1)) {
                     if (!owner.root) owner.root = component;
                     else Attach(component, owner.root, FName{0, 0}, kKeepRelative, kKeepRelative, kKeepRelative);
                   }
                 }
                 c.Ret<O>() = component;
               },
               kMember);
  DefineNative(actor, L"K2_DestroyComponent", {In<O>(L"Component")},
               [](Call& c) {
                 // Only a component whose outer is this actor is destroyed.
                 if (UObject* component = c.Arg<O>(0); component && component->outer == c.self) DestroyComponent(component);
               },
               kMember);
  DefineNative(actor, L"K2_GetComponentsByClass", {In<C>(L"ComponentClass"), Ret<TArray<O>>()},
               [](Call& c) {
                 std::vector<UObject*> found;
                 for (UObject* component : ActorOf(c.self).components)
                   if (IsLive(component) && IsA(component, c.Arg<C>(0))) found.push_back(component);
                 TArray<O>& out = c.Ret<TArray<O>>();
                 // Allocates one slot more than the number found, while count and max report only
                 // the components found.
                 out.data = static_cast<O*>(EngineAlloc(sizeof(O) * (found.size() + 1)));
                 std::copy(found.begin(), found.end(), out.data);
                 out.count = out.max = static_cast<std::int32_t>(found.size());
               },
               kMember);

  // SceneComponent
  UClass* scene = ClassNamed(L"SceneComponent");
  DefineNative(scene, L"GetAttachSocketName", {Ret<FName>()}, [](Call& c) { c.Ret<FName>() = ActorOf(c.self).attachSocket; },
               kMember);
  DefineNative(scene, L"GetChildComponent", {In<std::int32_t>(L"ChildIndex"), Ret<O>()},
               [](Call& c) {
                 auto& children = ActorOf(c.self).attachChildren;
                 std::int32_t i = c.Arg<std::int32_t>(0);
                 // An out-of-range index gives nullptr.
                 c.Ret<O>() = i >= 0 && i < static_cast<std::int32_t>(children.size()) ? children[i] : nullptr;
               },
               kMember);
  DefineNative(scene, L"GetNumChildrenComponents", {Ret<std::int32_t>()},
               [](Call& c) { c.Ret<std::int32_t>() = static_cast<std::int32_t>(ActorOf(c.self).attachChildren.size()); },
               kMember);
  DefineNative(scene, L"K2_AttachToComponent",
               {In<O>(L"Parent"), In<FName>(L"SocketName"), In<std::uint8_t>(L"LocationRule"),
                In<std::uint8_t>(L"RotationRule"), In<std::uint8_t>(L"ScaleRule"), In<bool>(L"bWeldSimulatedBodies"),
                Ret<bool>()},
               [](Call& c) {
                 c.Ret<bool>() = Attach(c.self, c.Arg<O>(0), c.Arg<FName>(1), c.Arg<std::uint8_t>(2),
                                        c.Arg<std::uint8_t>(3), c.Arg<std::uint8_t>(4));
               },
               kMember);
  // On a root attached to nothing the relative transform is the actor's.
  DefineNative(scene, L"K2_SetRelativeLocationAndRotation",
               {In<FVector>(L"NewLocation"), In<FRotator>(L"NewRotation"), In<bool>(L"bSweep"),
                Out<FHitResult>(L"SweepHitResult"), In<bool>(L"bTeleport")},
               [](Call& c) {
                 detail::ActorState& own = ActorOf(c.self);
                 // An unattached root keeps its transform on the actor's state, which is where
                 // WorldTransform reads it, so the new values are written there.
                 bool root = !own.attachParent && IsRootOf(c.self, c.self->outer);
                 detail::ActorState& s = root ? ActorOf(c.self->outer) : own;
                 s.location = c.Arg<FVector>(0);
                 s.rotation = c.Arg<FRotator>(1);
                 // No collision test is made. The hit result is reset and reports the move as
                 // unobstructed: time 1, and every location at the new position.
                 if (c.Arg<bool>(2)) {
                   FHitResult& hit = c.Arg<FHitResult>(3);
                   hit = FHitResult{};
                   hit.time = 1.0f;
                   hit.location = hit.impactPoint = hit.traceEnd = s.location;
                 }
               },
               kMember);
  DefineNative(scene, L"SetRelativeScale3D", {In<FVector>(L"NewScale3D")},
               [](Call& c) {
                 detail::ActorState& own = ActorOf(c.self);
                 // Same redirect as K2_SetRelativeLocationAndRotation: an unattached root writes
                 // the actor's scale.
                 bool root = !own.attachParent && IsRootOf(c.self, c.self->outer);
                 (root ? ActorOf(c.self->outer) : own).scale = c.Arg<FVector>(0);
               },
               kMember);
  // The actor's: its root component's relative scale, where SetRelativeScale3D keeps it.
  DefineNative(ClassNamed(L"Actor"), L"GetActorRelativeScale3D", {Ret<FVector>()},
               [](Call& c) {
                 UObject* root = ActorOf(c.self).root;
                 bool own = root && ActorOf(root).attachParent;
                 // Mirrors SetRelativeScale3D's choice of where the scale is stored. No root gives
                 // (1,1,1).
                 c.Ret<FVector>() = !root ? FVector{1, 1, 1} : own ? ActorOf(root).scale : ActorOf(c.self).scale;
               },
               kMember);
  DefineNative(scene, L"SetHiddenInGame", {In<bool>(L"NewHidden"), In<bool>(L"bPropagateToChildren")},
               [](Call& c) {
                 bool hidden = c.Arg<bool>(0);
                 // With propagation, the flag is set on every attached descendant, down to the
                 // depth limit.
                 ForSelfAndChildren(c.self, c.Arg<bool>(1), [&](detail::ActorState& s) { s.hiddenInGame = hidden; });
               },
               kMember);
  DefineNative(scene, L"SetVisibility", {In<bool>(L"bNewVisibility"), In<bool>(L"bPropagateToChildren")},
               [](Call& c) {
                 bool visible = c.Arg<bool>(0);
                 ForSelfAndChildren(c.self, c.Arg<bool>(1), [&](detail::ActorState& s) { s.visible = visible; });
               },
               kMember);
  DefineNative(scene, L"SetMobility", {In<std::uint8_t>(L"NewMobility")},
               [](Call& c) { ActorOf(c.self).mobility = c.Arg<std::uint8_t>(0); }, kMember);

  // PrimitiveComponent
  UClass* primitive = ClassNamed(L"PrimitiveComponent");
  DefineNative(primitive, L"GetMaterial", {In<std::int32_t>(L"ElementIndex"), Ret<O>()},
               [](Call& c) { c.Ret<O>() = MaterialAt(c.self, c.Arg<std::int32_t>(0)); }, kMember);
  DefineNative(primitive, L"GetNumMaterials", {Ret<std::int32_t>()}, [](Call& c) { c.Ret<std::int32_t>() = NumMaterials(c.self); },
               kMember);
  // Overrides a slot the mesh has (or an override already made).
  DefineNative(primitive, L"SetMaterial", {In<std::int32_t>(L"ElementIndex"), In<O>(L"Material")},
               [](Call& c) {
                 std::int32_t i = c.Arg<std::int32_t>(0);
                 UObject* material = c.Arg<O>(1);
                 // Only a slot that already exists, on the mesh or as an override, can be
                 // overridden. A null material is accepted, and MaterialAt then falls back to the
                 // mesh's slot.
                 if (!IsClass(c.self, L"MeshComponent") || i < 0 || i >= NumMaterials(c.self)) return;
                 if (material && !IsClass(material, L"MaterialInterface")) return;
                 TArray<UObject*>& overrides = reinterpret_cast<UMeshComponentFields*>(c.self)->overrideMaterials;
                 if (i >= overrides.count) {
                   // Grows to exactly i + 1 entries, copying the old ones; count and max become i
                   // + 1.
                   auto* grown = static_cast<UObject**>(EngineAlloc(sizeof(UObject*) * (i + 1)));
                   for (std::int32_t k = 0; k < overrides.count; ++k) grown[k] = overrides.data[k];
                   overrides.data = grown;
                   overrides.count = overrides.max = i + 1;
                 }
                 overrides.data[i] = material;
               },
               kMember);
  DefineNative(primitive, L"SetCollisionEnabled", {In<std::uint8_t>(L"NewType")},
               [](Call& c) { ActorOf(c.self).collisionEnabled = c.Arg<std::uint8_t>(0); }, kMember);
  DefineNative(primitive, L"SetGenerateOverlapEvents", {In<bool>(L"bInGenerateOverlapEvents")},
               [](Call& c) { ActorOf(c.self).generateOverlaps = c.Arg<bool>(0); }, kMember);
  DefineNative(primitive, L"SetReceivesDecals", {In<bool>(L"bNewReceivesDecals")},
               [](Call& c) { ActorOf(c.self).receivesDecals = c.Arg<bool>(0); }, kMember);
  DefineNative(primitive, L"SetRenderCustomDepth", {In<bool>(L"bValue")},
               [](Call& c) { ActorOf(c.self).renderCustomDepth = c.Arg<bool>(0); }, kMember);
  DefineNative(primitive, L"SetSimulatePhysics", {In<bool>(L"bSimulate")},
               [](Call& c) { ActorOf(c.self).simulatePhysics = c.Arg<bool>(0); }, kMember);

  // SkinnedMeshComponent
  UClass* skinned = ClassNamed(L"SkinnedMeshComponent");
  DefineNative(skinned, L"GetBoneIndex", {In<FName>(L"BoneName"), Ret<std::int32_t>()},
               [](Call& c) { c.Ret<std::int32_t>() = BoneIndex(c.self, c.Arg<FName>(0)); }, kMember);
  DefineNative(skinned, L"GetBoneName", {In<std::int32_t>(L"BoneIndex"), Ret<FName>()},
               [](Call& c) {
                 const detail::Skeleton* skeleton = SkeletonOf(c.self);
                 std::int32_t i = c.Arg<std::int32_t>(0);
                 // An out-of-range index or a missing skeleton leaves the return value untouched.
                 if (skeleton && i >= 0 && i < static_cast<std::int32_t>(skeleton->bones.size()))
                   c.Ret<FName>() = skeleton->bones[i].fname;
               },
               kMember);
  DefineNative(skinned, L"HideBoneByName", {In<FName>(L"BoneName"), In<std::uint8_t>(L"PhysBodyOption")}, {}, kMember);
  DefineNative(skinned, L"UnHideBoneByName", {In<FName>(L"BoneName")}, {}, kMember);
  DefineNative(skinned, L"SetForcedLOD", {In<std::int32_t>(L"InNewForcedLOD")},
               [](Call& c) { Skinned(c.self)->forcedLod = c.Arg<std::int32_t>(0); }, kMember);
  // Only a SkeletalMesh (or none) is taken; the pose starts over from the reference pose.
  DefineNative(skinned, L"SetSkeletalMesh", {In<O>(L"NewMesh"), In<bool>(L"bReinitPose")},
               [](Call& c) {
                 UObject* mesh = c.Arg<O>(0);
                 // A non-SkeletalMesh is ignored. Null is accepted, after which PoseOf finds no
                 // skeleton and returns nullptr.
                 if (mesh && !IsClass(mesh, L"SkeletalMesh")) return;
                 Skinned(c.self)->skeletalMesh = mesh;
                 detail::MeshState& pose = MeshOf(c.self);
                 // bReinitPose forces a rebuild of the reference pose even for the same mesh. A
                 // different mesh rebuilds anyway, because posed no longer matches.
                 if (c.Arg<bool>(1)) pose.posed = nullptr;
                 PoseOf(c.self);
               },
               kMember);

  // SkeletalMeshComponent: the single animation node.
  UClass* skeletal = ClassNamed(L"SkeletalMeshComponent");
  // Switches to the single node and plays from the start at rate 1; a
  // single play holds its last pose. Anything not an animation plays nothing.
  DefineNative(skeletal, L"PlayAnimation", {In<O>(L"NewAnimToPlay"), In<bool>(L"bLooping")},
               [](Call& c) {
                 UObject* animation = c.Arg<O>(0);
                 auto* f = Skeletal(c.self);
                 // Mode 1 is the only mode TickComponent and RefreshFromAnimation play from.
                 f->animationMode = 1;
                 f->animToPlay = IsClass(animation, L"AnimSequenceBase") ? animation : nullptr;
                 f->looping = c.Arg<bool>(1);
                 // A non-animation argument leaves nothing playing, so the next refresh shows the
                 // reference pose.
                 f->playing = f->animToPlay != nullptr;
                 f->position = 0;
                 f->playRate = 1.0f;
               },
               kMember);
  // Any mode other than 1 stops advancing, and the next refresh returns the bones to the reference
  // pose.
  DefineNative(skeletal, L"SetAnimationMode", {In<std::uint8_t>(L"InAnimationMode")},
               [](Call& c) { Skeletal(c.self)->animationMode = c.Arg<std::uint8_t>(0); }, kMember);
  DefineNative(skeletal, L"SetPlayRate", {In<float>(L"Rate")}, [](Call& c) { Skeletal(c.self)->playRate = c.Arg<float>(0); },
               kMember);
  DefineNative(skeletal, L"GetPlayRate", {Ret<float>()}, [](Call& c) { c.Ret<float>() = Skeletal(c.self)->playRate; },
               kMember);

  DefineNative(ClassNamed(L"StaticMeshComponent"), L"SetStaticMesh", {In<O>(L"NewMesh"), Ret<bool>()},
               [](Call& c) {
                 UObject* mesh = c.Arg<O>(0);
                 auto* f = reinterpret_cast<UStaticMeshComponentFields*>(c.self);
                 // A wrong class, or the mesh already set, returns without setting the result to
                 // true.
                 if ((mesh && !IsClass(mesh, L"StaticMesh")) || mesh == f->staticMesh) return;
                 f->staticMesh = mesh;
                 c.Ret<bool>() = true;
               },
               kMember);

  // PoseableMeshComponent: a pose of its own, set bone by bone or copied.
  UClass* poseable = ClassNamed(L"PoseableMeshComponent");
  // Copies the source's current pose: bone for bone with the same mesh, else by name.
  DefineNative(poseable, L"CopyPoseFromSkeletalComponent", {In<O>(L"InComponentToCopy")},
               [](Call& c) {
                 UObject* source = c.Arg<O>(0);
                 if (!IsLive(source) || !IsClass(source, L"SkeletalMeshComponent")) return;
                 detail::MeshState* to = PoseOf(c.self);
                 detail::MeshState* from = PoseOf(source);
                 if (!to || !from) return;
                 // With the same skeleton, the whole local array is copied. Otherwise bones are
                 // matched by FName, and unmatched bones keep their current local transform.
                 if (to->posed == from->posed) {
                   to->local = from->local;
                 } else {
                   for (std::size_t i = 0; i < to->posed->bones.size(); ++i)
                     if (std::int32_t j = from->posed->Find(to->posed->bones[i].fname); j >= 0) to->local[i] = from->local[j];
                 }
                 RefreshSpace(*to, *to->posed);
               },
               kMember);
  // Component space (1) or world space (anything else); the identity for a bone the mesh lacks.
  DefineNative(poseable, L"GetBoneTransformByName", {In<FName>(L"BoneName"), In<std::uint8_t>(L"BoneSpace"), Ret<FTransform>()},
               [](Call& c) {
                 FTransform t;
                 // The result flag is not read. On failure, BoneTransform has already set t to the
                 // identity.
                 BoneTransform(c.self, NameText(c.Arg<FName>(0)), c.Arg<std::uint8_t>(1), t);
                 c.Ret<FTransform>() = t;
               },
               kMember);
  // The bone takes the transform; its children keep theirs relative to it.
  DefineNative(poseable, L"SetBoneTransformByName",
               {In<FName>(L"BoneName"), In<FTransform>(L"InTransform"), In<std::uint8_t>(L"BoneSpace")},
               [](Call& c) {
                 detail::MeshState* pose = PoseOf(c.self);
                 std::int32_t bone = pose ? pose->posed->Find(c.Arg<FName>(0)) : -1;
                 if (bone < 0) return;
                 FTransform t = c.Arg<FTransform>(1);
                 // World-space input is first brought into component space, then into the parent
                 // bone's frame. A root bone stores the component-space transform directly.
                 if (c.Arg<std::uint8_t>(2) != kComponentSpace) t = RelativeTo(t, ComponentToWorld(c.self));
                 std::int32_t parent = pose->posed->bones[bone].parent;
                 pose->local[bone] = parent >= 0 ? RelativeTo(t, pose->space[parent]) : t;
                 // The children's locals are unchanged, so recomputing space moves them with the
                 // bone.
                 RefreshSpace(*pose, *pose->posed);
               },
               kMember);

  DefineNative(ClassNamed(L"AnimSequenceBase"), L"GetPlayLength", {Ret<float>()},
               [](Call& c) { c.Ret<float>() = AnimationLength(c.self); }, kMember);
}

}  // namespace standin
