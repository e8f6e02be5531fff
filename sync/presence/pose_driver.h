// The pose driver: weapon-specific attacks for a puppet without animation
// assets. It lays a poseable mesh component over the puppet's skeletal mesh
// (which it hides), copies the animated pose into it every tick, and adds the
// keyframed bone rotations of the attack table (attack_table.h) on top,
// cross-fading an interrupted attack out over 0.12 s.
//
// Offers: PoseDriver (Attach, Detach, Reset, Tick, PlayAttack, Stop,
// PoseableComponent) and read-only accessors for diagnostics and tests.
// Needs: engine access and call wrappers, the attack table, the pose maths.
// Threads: the game thread only (it calls the engine).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/layout.h"
#include "sync/presence/attack_table.h"

namespace bh::sync {

inline constexpr float kAttackFadeSeconds = 0.12f;

class PoseDriver {
 public:
  PoseDriver() = default;
  PoseDriver(const PoseDriver&) = delete;
  PoseDriver& operator=(const PoseDriver&) = delete;

  // Adds a poseable copy of source (a skeletal mesh component of actor),
  // moves source's attachments onto it and hides source. False (and nothing
  // left behind) when any step fails; an attached driver detaches first.
  bool Attach(engine::Object* actor, engine::Object* source);
  // Moves the attachments back, destroys the poseable, shows the source again.
  void Detach();
  // Forgets actor, components, bones and any attack without calling the
  // engine (for an actor that is being destroyed anyway).
  void Reset();
  // One step: the source's pose, then the attack's offsets. dt in seconds.
  void Tick(float dt);
  // Starts the attack of the weapon's category for a combo index (any int);
  // a playing attack fades out. Nothing while not attached.
  void PlayAttack(std::string_view weaponPath, int combo);
  // Ends the attack with a fade.
  void Stop();

  // The poseable while attached, else the source: where weapons are attached.
  engine::Object* PoseableComponent() const;
  bool HasPoseable() const { return poseable_ != nullptr; }
  void SetYawOffset(float degrees) { yawOffset_ = degrees; }

  // For diagnostics and tests.
  bool IsPlaying() const { return playing_; }
  int Combo() const { return combo_; }
  int CurrentAttack() const { return attackId_; }
  WeaponCategory Category() const { return category_; }
  int BonesFound() const { return foundCount_; }
  const Pose& CurrentPose() const { return current_; }

 private:
  bool ResolveBones();
  void StartFade();
  void ApplyPose();

  engine::Object* actor_ = nullptr;
  engine::Object* source_ = nullptr;
  engine::Object* poseable_ = nullptr;
  engine::Object* mesh_ = nullptr;  // the skeletal mesh asset both components show
  std::uint8_t hideMode_ = 0;
  std::array<std::int16_t, kDrivenBoneCount + 1> boneIndex_{};  // by bone id; -1 missing
  std::array<std::uint8_t, kDrivenBoneCount> foundByIndex_{};  // found ids, parents first
  int foundCount_ = 0;
  float yawOffset_ = 0;
  std::string weaponPath_;
  bool weaponKnown_ = false;
  WeaponCategory category_ = WeaponCategory::Unknown;
  int combo_ = 0;
  int attackId_ = 0;
  bool playing_ = false;
  float elapsed_ = 0;   // seconds into the attack
  float duration_ = 0;  // seconds
  Pose current_;
  Pose fading_;
  float fadeLeft_ = 0;  // seconds
};

}  // namespace bh::sync
