// Procedural attacks as data: the bones a pose driver moves, the weapon
// categories and how a weapon's item path is classified, the 22 built-in
// attacks as keyframes of bone rotation offsets, and sampling them.
//
// Offers: DrivenBone and its names, WeaponCategory with ClassifyWeapon and
// CategoryText, AttackKeyframe and the AttackTable, AttackFor (category and
// combo index), HandAccentFor, SampleAttack (smoothstep between keys),
// AddHandAccent and MergeFading (the pose driver's per-tick steps).
// Needs: nothing (no engine, no Windows).
// Threads: static data and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace bh::sync {

// ---- the driven bones (ids 1..15; 0 is no bone)
inline constexpr int kDrivenBoneCount = 15;
enum DrivenBone : std::uint8_t {
  kNoBone = 0,
  kPelvis = 1,
  kSpine000 = 2,
  kSpine001 = 3,
  kSpine002 = 4,
  kNeck = 5,
  kHead = 6,
  kClavicleR = 7,
  kUpperArmR = 8,
  kLowerArmR = 9,
  kHandR = 10,
  kWristR = 11,
  kClavicleL = 12,
  kUpperArmL = 13,
  kLowerArmL = 14,
  kHandL = 15,
};
// The skeleton's name of a bone id ("Pelvis" ... "Hand_L"); "" for any other id.
std::string_view DrivenBoneName(int boneId);

// ---- weapons
enum class WeaponCategory : std::uint8_t {
  Sword = 0,
  Greatsword = 1,
  Dagger = 2,
  Spear = 3,
  Hammer = 4,
  Axe = 5,
  Club = 6,
  Scythe = 7,
  Fist = 8,
  Gun = 9,
  Shield = 10,
  Tool = 11,
  Unknown = 12,
};
// "Sword" ... "Tool"; "Unknown" for 12 and any other value.
std::string_view CategoryText(WeaponCategory category);

// The category of a weapon item path: segments (split at '/', '.', ':' and
// '\\') from the last to the first, each against the keyword rows in order,
// case-insensitively; the empty path is Fist, a path without a keyword Sword.
WeaponCategory ClassifyWeapon(std::string_view path);

// ---- attacks
inline constexpr int kBoneSlotsPerKey = 12;

// One key of an attack: a normalised time and up to 12 bone offsets (degrees),
// filled from the first slot; a slot with bone 0 is empty. Laid out as the
// packed 196-byte record the table was authored in.
struct AttackBoneOffset {
  std::uint8_t bone = kNoBone;
  std::uint8_t pad[3] = {};
  float pitch = 0, yaw = 0, roll = 0;
};
struct AttackKeyframe {
  float time = 0;
  std::array<AttackBoneOffset, kBoneSlotsPerKey> slots{};
};
static_assert(sizeof(AttackBoneOffset) == 16 && sizeof(AttackKeyframe) == 196);

struct Attack {
  std::string_view name;  // "sword.diagonal"
  float seconds;          // duration
  std::span<const AttackKeyframe> keys;
};

inline constexpr int kAttackCount = 22;
// The attack of an id 0..21 (an id outside gives attack 0).
const Attack& AttackById(int id);

// A combo index reduced to 0..2 (4 -> 1, -1 -> 2).
int NormaliseCombo(int combo);
// The attack id for a category and combo index (any int; categories above 12 count as 12).
int AttackFor(WeaponCategory category, int combo);

// An extra rotation of the weapon hand per category and combo, weighted by
// sin(pi t) over the attack, and a scale of every offset.
struct HandAccent {
  float pitch = 0, yaw = 0, roll = 0;
  float scale = 1.0f;
};
HandAccent HandAccentFor(WeaponCategory category, int combo);

// ---- poses
// One bone's rotation offset (degrees), as sampled.
struct PoseEntry {
  std::uint8_t bone = kNoBone;
  float pitch = 0, yaw = 0, roll = 0;
};
using Pose = std::vector<PoseEntry>;

// The attack's offsets at normalised time t: smoothstep between the two keys
// around t, one entry per bone that occurs in either key, in bone id order.
// Nothing outside 0 < t < 1 or for fewer than two keys.
void SampleAttack(std::span<const AttackKeyframe> keys, float t, Pose& out);
// Sampling plus the category's hand accent (scale, then the hand rotation × sin(pi t)).
void SampleAttackWithAccent(int attackId, WeaponCategory category, int combo, float t, Pose& out);
// Adds weight × each fading entry to the entry of the same bone, appending
// the bones the pose lacks.
void MergeFading(Pose& pose, const Pose& fading, float weight);
// The entry of a bone, or null.
const PoseEntry* FindEntry(const Pose& pose, int boneId);

}  // namespace bh::sync
