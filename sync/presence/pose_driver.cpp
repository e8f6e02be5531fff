// The pose driver.
//
// The source component keeps playing the puppet's animations (hidden); the
// poseable copies its pose every tick and the attack's offsets are written on
// top, so the offsets never accumulate from one tick to the next. Bones are
// written parents first: the engine keeps children relative to their parent,
// so an offset on the spine carries the arm and the arm's own offset adds to it.
#include "sync/presence/pose_driver.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/log.h"
#include "core/log_tags.h"
#include "engine/calls.h"
#include "engine/objects.h"
#include "sync/presence/pose_math.h"

namespace bh::sync {

using engine::Object;
using namespace engine::layout;
namespace E = engine;

namespace {

constexpr std::uint8_t kMovable = 2;
constexpr std::uint8_t kNoCollision = 0;
constexpr std::uint8_t kKeepRelative = 0;
constexpr std::uint8_t kSnapToTarget = 2;
constexpr std::uint8_t kComponentSpace = 1;
// The engine's bone indices are 16-bit; anything at or past this (and the
// engine's "none", -1) is a bone the skeleton lacks.
constexpr std::int32_t kMaxBoneIndex = 0x7FFF;
// Bounds on counts the engine answers, so a damaged component cannot keep a loop going.
constexpr std::int32_t kMaxMaterials = 256;
constexpr std::int32_t kMaxChildren = 1024;

struct DriverShared {
  E::ClassSlot poseableClass;
  // The driven bones' engine names, made once (an entry left zero is retried).
  std::array<E::EngineName, kDrivenBoneCount + 1> boneNames{};
};
// Every driver shares this state, and it is never destroyed, so the cached class slot and bone
// names outlive static teardown.
DriverShared& Shared() {
  static DriverShared* shared = new DriverShared();
  return *shared;
}

// Converts a driven bone's name on first use and caches it. A zero result is not kept, so the name
// is converted again on the next call. Callers here pass only ids 1..15.
E::EngineName BoneEngineName(int boneId) {
  E::EngineName& name = Shared().boneNames[boneId];
  if (name.IsZero()) name = E::ToEngineName(DrivenBoneName(boneId));
  return name;
}

Object* MeshAssetOf(Object* component) {
  Object* asset = E::ReadAt<Object*>(component, kSkinnedMeshAsset);
  return E::IsValidObject(asset) ? asset : nullptr;
}

// Re-attaches every child of parent (last first) to newParent at the same
// socket, keeping its relative transform; returns how many moved.
int MoveAttachments(Object* parent, Object* newParent, Object* skip) {
  int moved = 0;
  std::int32_t count = std::min(E::SceneComponent::GetNumChildrenComponents(parent), kMaxChildren);
  // Walking from the last child means a child that leaves parent's list when it is re-attached
  // does not shift the indices still to be visited.
  for (std::int32_t i = count - 1; i >= 0; --i) {
    Object* child = E::SceneComponent::GetChildComponent(parent, i);
    // In Attach the poseable is itself a child of source, so skip keeps it from being attached to
    // itself.
    if (!child || !E::IsValidObject(child) || child == skip || child == newParent) continue;
    E::EngineName socket = E::SceneComponent::GetAttachSocketName(child);
    if (E::SceneComponent::K2_AttachToComponent(child, newParent, socket, kKeepRelative, kKeepRelative, kKeepRelative,
                                                false))
      ++moved;
    else
      core::LogWarn(tag::kPoseDriver, "could not move attachment {} ({})", E::ObjectName(child), E::NameText(socket));
  }
  return moved;
}

}  // namespace

// The poseable is created, configured and snapped onto source before any member is set. Source is
// changed only after the bones resolve, so every failure before that point has just the new
// component to destroy.
bool PoseDriver::Attach(Object* actor, Object* source) {
  if (poseable_) Detach();
  if (!E::IsValidObject(actor) || !E::IsValidObject(source)) return false;
  Object* mesh = MeshAssetOf(source);
  if (!mesh) {
    core::LogWarn(tag::kPoseDriver, "attach: source has no skeletal mesh");
    return false;
  }
  E::Class* poseableClass = E::FindClass("PoseableMeshComponent", Shared().poseableClass);
  Object* poseable =
      poseableClass ? E::Actor::AddComponentByClass(actor, poseableClass, true, E::Transform{}, false) : nullptr;
  if (!E::IsValidObject(poseable) || !E::IsA(poseable, poseableClass)) {
    core::LogWarn(tag::kPoseDriver, "attach: AddComponentByClass(PoseableMeshComponent) failed");
    if (E::IsValidObject(poseable)) E::Actor::K2_DestroyComponent(actor, poseable);
    return false;
  }
  E::SceneComponent::SetMobility(poseable, kMovable);
  E::PrimitiveComponent::SetCollisionEnabled(poseable, kNoCollision);
  E::PrimitiveComponent::SetGenerateOverlapEvents(poseable, false);
  E::SkinnedMeshComponent::SetSkeletalMesh(poseable, mesh, true);
  E::WriteAt<std::uint8_t>(poseable, kSkinnedMeshByte604, 0);
  // Materials are copied slot by slot, at most 256 of them, skipping null slots, so the poseable
  // renders like the source.
  std::int32_t materials = std::min(E::PrimitiveComponent::GetNumMaterials(source), kMaxMaterials);
  for (std::int32_t i = 0; i < materials; ++i)
    if (Object* material = E::PrimitiveComponent::GetMaterial(source, i))
      E::PrimitiveComponent::SetMaterial(poseable, i, material);

  if (!E::SceneComponent::K2_AttachToComponent(poseable, source, E::EngineName{}, kSnapToTarget, kSnapToTarget,
                                               kSnapToTarget, false)) {
    core::LogWarn(tag::kPoseDriver, "attach: could not attach the poseable to the source mesh");
    E::Actor::K2_DestroyComponent(actor, poseable);
    return false;
  }

  actor_ = actor;
  source_ = source;
  poseable_ = poseable;
  mesh_ = mesh;
  // ResolveBones queries poseable_, so the members must be set first. When no driven bone is
  // found, Detach undoes the attach and Reset clears the members.
  if (!ResolveBones()) {
    core::LogWarn(tag::kPoseDriver, "attach: none of the WO-6 bones exist on {}, giving up", E::ObjectName(mesh));
    Detach();
    return false;
  }

  // Attachments move before source is hidden, so they stay shown and follow the poseable's bones.
  // The first pose copy fills the poseable before it is shown in source's place.
  int moved = MoveAttachments(source, poseable, poseable);
  E::PoseableMeshComponent::CopyPoseFromSkeletalComponent(poseable, source);
  E::WriteAt<std::uint8_t>(source, kSkinnedMeshByte604, 0);
  auto flags = E::ReadAt<std::uint8_t>(source, kSkinnedMeshFlags608);
  E::WriteAt<std::uint8_t>(source, kSkinnedMeshFlags608, static_cast<std::uint8_t>(flags & ~kSkinnedMeshFlags608Bit2));
  E::SkinnedMeshComponent::SetForcedLOD(source, 1);
  E::SceneComponent::SetHiddenInGame(source, true, false);
  hideMode_ = 0;
  core::LogInfo(tag::kPoseDriver, "attached to {}: {}/{} bones, {} attachment(s) moved, hide mode {}",
                E::ObjectName(actor), foundCount_, kDrivenBoneCount, moved, hideMode_);
  return true;
}

// Maps each driven id to the poseable's bone index and collects the ids that were found. It then
// stable-sorts them by engine index so that ApplyPose writes them in skeleton order. Example: if
// only Pelvis at index 0 and Hand_R at 40 are found, foundByIndex_ starts {1, 10} and foundCount_
// is 2.
bool PoseDriver::ResolveBones() {
  boneIndex_.fill(-1);
  foundCount_ = 0;
  std::string missing;
  for (int id = 1; id <= kDrivenBoneCount; ++id) {
    E::EngineName name = BoneEngineName(id);
    std::int32_t index = name.IsZero() ? -1 : E::SkinnedMeshComponent::GetBoneIndex(poseable_, name);
    if (index < 0 || index >= kMaxBoneIndex) {
      if (!missing.empty()) missing += ", ";
      missing += DrivenBoneName(id);
      continue;
    }
    boneIndex_[id] = static_cast<std::int16_t>(index);
    foundByIndex_[foundCount_++] = static_cast<std::uint8_t>(id);
  }
  std::stable_sort(foundByIndex_.begin(), foundByIndex_.begin() + foundCount_,
                   [&](std::uint8_t a, std::uint8_t b) { return boneIndex_[a] < boneIndex_[b]; });
  if (!missing.empty()) core::LogWarn(tag::kPoseDriver, "bones not found (their offsets are skipped): {}", missing);
  // Attach treats false as failure. Tick re-resolves after a mesh change and ignores the result,
  // so when no bone matches, ApplyPose has nothing to write.
  return foundCount_ > 0;
}

void PoseDriver::Detach() {
  if (poseable_ && E::IsValidObject(poseable_)) {
    if (E::IsValidObject(source_)) MoveAttachments(poseable_, source_, poseable_);
    if (E::IsValidObject(actor_)) E::Actor::K2_DestroyComponent(actor_, poseable_);
  }
  if (source_ && E::IsValidObject(source_)) {
    E::SceneComponent::SetHiddenInGame(source_, false, false);
    E::SkinnedMeshComponent::SetForcedLOD(source_, 0);
  }
  Reset();
}

void PoseDriver::Reset() {
  actor_ = source_ = poseable_ = mesh_ = nullptr;
  hideMode_ = 0;
  boneIndex_.fill(-1);
  foundCount_ = 0;
  weaponPath_.clear();
  weaponKnown_ = false;
  category_ = WeaponCategory::Unknown;
  combo_ = 0;
  attackId_ = 0;
  playing_ = false;
  elapsed_ = duration_ = 0;
  current_.clear();
  fading_.clear();
  fadeLeft_ = 0;
}

Object* PoseDriver::PoseableComponent() const { return poseable_ ? poseable_ : source_; }

// Classification runs only when the path differs from the last one, so repeated attacks with one
// weapon skip the keyword scan.
void PoseDriver::PlayAttack(std::string_view weaponPath, int combo) {
  if (!poseable_) return;
  if (!weaponKnown_ || weaponPath != weaponPath_) {
    weaponPath_.assign(weaponPath);
    weaponKnown_ = true;
    category_ = ClassifyWeapon(weaponPath_);
    core::LogInfo(tag::kPoseDriver, "weapon '{}' -> {}", weaponPath_, CategoryText(category_));
  }
  // The fade must start before attackId_ and elapsed_ change, because it copies current_, the old
  // attack's last sampled pose.
  if (playing_) StartFade();
  combo_ = NormaliseCombo(combo);
  attackId_ = AttackFor(category_, combo_);
  duration_ = AttackById(attackId_).seconds;
  elapsed_ = 0;
  playing_ = true;
}

void PoseDriver::Stop() {
  if (!playing_) return;
  StartFade();
  playing_ = false;
}

void PoseDriver::StartFade() {
  // With nothing sampled (no attack yet, or one that has just ended), no fade starts and an
  // earlier fade keeps running.
  if (current_.empty()) return;
  fading_ = current_;
  fadeLeft_ = kAttackFadeSeconds;
}

void PoseDriver::Tick(float dt) {
  if (!poseable_) return;
  // A vanished component means the actor is going away, so Reset drops everything without calling
  // the engine.
  if (!E::IsValidObject(poseable_) || !E::IsValidObject(source_)) {
    core::LogWarn(tag::kPoseDriver, "poseable or source vanished, dropping the pose driver");
    Reset();
    return;
  }
  Object* asset = MeshAssetOf(source_);
  if (!asset) return;
  // When the source switches mesh, the poseable follows and the bones are resolved again. If the
  // poseable still shows another asset, the tick stops before copying a mismatched pose.
  if (asset != mesh_) {
    E::SkinnedMeshComponent::SetSkeletalMesh(poseable_, asset, true);
    mesh_ = asset;
    ResolveBones();
  }
  if (E::ReadAt<Object*>(poseable_, kSkinnedMeshAsset) != asset) return;
  E::PoseableMeshComponent::CopyPoseFromSkeletalComponent(poseable_, source_);

  // A negative, zero or non-finite dt counts as 0, so time never runs backwards or turns into NaN.
  float step = dt > 0 && std::isfinite(dt) ? dt : 0.0f;
  current_.clear();
  if (playing_) {
    elapsed_ += step;
    // Example: a 0.6 s attack that is 0.15 s in gives t = 0.25. At t >= 1, or with a zero
    // duration, the attack ends and adds nothing this tick.
    float t = duration_ > 0 ? elapsed_ / duration_ : 1.0f;
    if (duration_ <= 0 || t >= 1.0f)
      playing_ = false;
    else
      SampleAttackWithAccent(attackId_, category_, combo_, t, current_);
  }
  if (fadeLeft_ > 0) {
    fadeLeft_ -= step;
    // The weight falls linearly: 0.03 s into the 0.12 s fade, the old pose is added at 0.09 / 0.12
    // = 0.75.
    if (fadeLeft_ > 0) {
      MergeFading(current_, fading_, fadeLeft_ / kAttackFadeSeconds);
    } else {
      fadeLeft_ = 0;
      fading_.clear();
    }
  }
  ApplyPose();
}

// Writes only bones that were found and have an entry, in skeleton order, and skips offsets whose
// summed magnitude is under 0.01 degrees. For each bone it reads the component-space transform,
// offsets the rotation together with the yaw offset, and writes it back.
void PoseDriver::ApplyPose() {
  for (int i = 0; i < foundCount_; ++i) {
    int id = foundByIndex_[i];
    const PoseEntry* entry = FindEntry(current_, id);
    if (!entry || std::fabs(entry->pitch) + std::fabs(entry->yaw) + std::fabs(entry->roll) < 0.01f) continue;
    E::EngineName name = BoneEngineName(id);
    E::Transform bone = E::PoseableMeshComponent::GetBoneTransformByName(poseable_, name, kComponentSpace);
    bone.rotation = ApplyOffset(bone.rotation, E::Rotator{entry->pitch, entry->yaw, entry->roll}, yawOffset_);
    E::PoseableMeshComponent::SetBoneTransformByName(poseable_, name, bone, kComponentSpace);
  }
}

}  // namespace bh::sync
