// The attack table and its sampling.
//
// Offsets are rotations in the actor's frame (X forward, Y right, Z up; the
// pose driver turns them into the mesh's frame): pitch swings a hanging arm
// forward and up (90 holds it out in front, 150 and more raises it overhead;
// negative draws it back) and tips the spine backwards (negative leans it
// forward); yaw turns to the right (negative sweeps an arm across the body to
// the left); roll turns about the forward axis. Every attack starts and ends
// at the rest pose (empty first and last keys), so the animation underneath
// shows through at both ends and attacks chain without a jump.
#include "sync/presence/attack_table.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace bh::sync {
namespace {

// Indexed by bone id. Entry 0 stands for no bone, and ids from 1 map to names by position.
constexpr std::string_view kBoneNames[kDrivenBoneCount + 1] = {
    "",         "Pelvis",     "Spine_000",  "Spine_001",  "Spine_002", "Neck",       "Head",       "Clavicle_R",
    "UpperArm_R", "LowerArm_R", "Hand_R",   "Wrist_R",    "Clavicle_L", "UpperArm_L", "LowerArm_L", "Hand_L"};

// Indexed through CategoryIndex, so any category value above 12 reads the last entry.
constexpr std::string_view kCategoryTexts[] = {"Sword", "Greatsword", "Dagger", "Spear", "Hammer", "Axe",   "Club",
                                               "Scythe", "Fist",      "Gun",    "Shield", "Tool",  "Unknown"};

// ---------------------------------------------------------------- classification

struct KeywordRow {
  // The category returned when any of the row's keywords matches.
  WeaponCategory category;
  // Keywords are matched as case-insensitive substrings of a path segment. Short ones such as
  // "Bat", "Cross" or "Wing" therefore match anywhere inside a longer name.
  std::initializer_list<std::string_view> keywords;
};
// Row order matters: "RustedGreatSword" must meet the Greatsword row before
// the Sword row, "Crossbow" the Gun row before anything else.
const KeywordRow kKeywordRows[] = {
    {WeaponCategory::Greatsword, {"GreatSword", "Zweihander", "Zerkhander", "WodasoGreatSword", "RustedGreatSword"}},
    {WeaponCategory::Dagger, {"Dagger", "Knife", "Katar", "Rapier", "PoisonPiercer", "Syringe", "Kabob"}},
    {WeaponCategory::Spear, {"Spear", "Lance", "Halberd", "Trident", "Harpo"}},
    {WeaponCategory::Hammer, {"Hammer", "MorningStar", "Mace", "Flail", "Bat", "CookingPot", "GolemArm"}},
    {WeaponCategory::Club, {"Club"}},
    {WeaponCategory::Axe, {"Axe"}},
    {WeaponCategory::Scythe, {"Scythe"}},
    {WeaponCategory::Fist, {"Cestus", "Claw"}},
    {WeaponCategory::Gun, {"Gun", "Rifle", "Shotgun", "Launcher", "Cross", "Slashgun", "SVT", "Jigeki"}},
    {WeaponCategory::Shield, {"Shield"}},
    {WeaponCategory::Tool, {"Torch", "Lamp", "SkullRod"}},
    {WeaponCategory::Sword, {"Sword", "Blade", "Voxord", "Wing"}},
};

// Lowers ASCII letters only. Every other byte, including UTF-8 bytes, is compared unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A plain sliding comparison at every start position. An empty word matches any text, and a word
// longer than the text never matches.
bool ContainsIgnoringCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < word.size() && LowerAscii(text[at + i]) == LowerAscii(word[i])) ++i;
    if (i == word.size()) return true;
  }
  return false;
}

// Splitting on '.' and ':' as well as slashes separates file names and dotted or colon-qualified
// suffixes into their own segments.
bool IsSeparator(char c) { return c == '/' || c == '.' || c == ':' || c == '\\'; }

// ---------------------------------------------------------------- keyframes

struct Offset {
  // A bone id with rotations in degrees, in the frame described at the top of the file.
  std::uint8_t bone;
  float pitch, yaw, roll;
};

// Copies the offsets into slots in the order given. Slots left unused keep the values from
// value-initialising key{}.
constexpr AttackKeyframe Key(float time, std::initializer_list<Offset> offsets) {
  AttackKeyframe key{};
  key.time = time;
  std::size_t slot = 0;
  for (const Offset& o : offsets) {
    key.slots[slot].bone = o.bone;
    key.slots[slot].pitch = o.pitch;
    key.slots[slot].yaw = o.yaw;
    key.slots[slot].roll = o.roll;
    ++slot;
  }
  return key;
}
// A key with no offsets, which SampleAttack turns into no entries, that is, the rest pose.
constexpr AttackKeyframe Rest(float time) { return Key(time, {}); }

// ---- sword: a diagonal cut from over the right shoulder, a flat sweep, a thrust
constexpr AttackKeyframe kSwordDiagonal[] = {
    Rest(0),
    Key(0.35f, {{kSpine000, 0, 10, 0}, {kSpine001, 0, 10, 0}, {kSpine002, 5, 8, 0},
                {kUpperArmR, 150, 0, -30}, {kLowerArmR, 40, 0, 0}, {kHandR, 20, 0, 0}}),
    Key(0.55f, {{kSpine000, 0, -10, 0}, {kSpine001, -8, -10, 0}, {kSpine002, 0, -8, 0},
                {kUpperArmR, 40, -50, 0}, {kLowerArmR, 10, 0, 0}, {kHandR, -15, 0, 0}}),
    Key(0.68f, {{kSpine000, 0, -12, 0}, {kSpine001, -8, -12, 0}, {kSpine002, 0, -8, 0},
                {kUpperArmR, 30, -60, 0}, {kLowerArmR, 10, 0, 0}, {kHandR, -20, 0, 0}}),
    Rest(1),
};
// The upper arm is held out at pitch 78–85 while its yaw goes from +60 (wound right) to -60 at
// 0.55 and -75 at 0.72. The spine turns from +15 to -18 with it, and the hand stays pitched back
// by 60–70 degrees.
constexpr AttackKeyframe kSwordSweep[] = {
    Rest(0),
    Key(0.3f, {{kSpine000, 0, 15, 0}, {kSpine001, 0, 12, 0}, {kUpperArmR, 80, 60, 0}, {kLowerArmR, 30, 0, 0},
               {kHandR, -60, 20, 0}}),
    Key(0.55f, {{kSpine000, 0, -15, 0}, {kSpine001, -4, -12, 0}, {kUpperArmR, 85, -60, 0}, {kLowerArmR, 5, 0, 0},
                {kHandR, -70, -15, 0}}),
    Key(0.72f, {{kSpine000, 0, -18, 0}, {kSpine001, -4, -14, 0}, {kUpperArmR, 78, -75, 0}, {kLowerArmR, 5, 0, 0},
                {kHandR, -70, -20, 0}}),
    Rest(1),
};
// The wind-up draws the upper arm back to -30 with the elbow bent to 95. By 0.5 the arm is out in
// front at 85 with the elbow straight, held near that until 0.68.
constexpr AttackKeyframe kSwordThrust[] = {
    Rest(0),
    Key(0.3f, {{kSpine000, 0, 12, 0}, {kSpine001, 4, 8, 0}, {kUpperArmR, -30, 10, 0}, {kLowerArmR, 95, 0, 0}}),
    Key(0.5f, {{kSpine000, 0, -10, 0}, {kSpine001, -10, -6, 0}, {kUpperArmR, 85, 0, 0}, {kLowerArmR, 0, 0, 0}}),
    Key(0.68f, {{kSpine000, 0, -10, 0}, {kSpine001, -10, -6, 0}, {kUpperArmR, 88, -3, 0}, {kLowerArmR, 2, 0, 0}}),
    Rest(1),
};

// ---- greatsword: both arms, slow; raised high and brought down, and a wide sweep
constexpr AttackKeyframe kGreatswordOverhead[] = {
    Rest(0),
    Key(0.4f, {{kSpine000, 6, 0, 0}, {kSpine001, 6, 0, 0}, {kSpine002, 4, 0, 0}, {kUpperArmR, 165, 10, 0},
               {kLowerArmR, 30, 0, 0}, {kHandR, 25, 0, 0}, {kUpperArmL, 160, -10, 0}, {kLowerArmL, 30, 0, 0}}),
    Key(0.6f, {{kSpine000, -8, 0, 0}, {kSpine001, -8, 0, 0}, {kSpine002, -6, 0, 0}, {kUpperArmR, 45, 0, 0},
               {kLowerArmR, 5, 0, 0}, {kHandR, -20, 0, 0}, {kUpperArmL, 45, 0, 0}, {kLowerArmL, 5, 0, 0}}),
    Key(0.76f, {{kSpine000, -10, 0, 0}, {kSpine001, -9, 0, 0}, {kSpine002, -6, 0, 0}, {kUpperArmR, 30, 0, 0},
                {kLowerArmR, 5, 0, 0}, {kHandR, -25, 0, 0}, {kUpperArmL, 30, 0, 0}, {kLowerArmL, 5, 0, 0}}),
    Rest(1),
};
// Both arms wind to the right, at yaw 70 and 40, then carry across to -70 and -90. The left arm
// ends further round, at -100 against -85.
constexpr AttackKeyframe kGreatswordSweep[] = {
    Rest(0),
    Key(0.38f, {{kSpine000, 0, 25, 0}, {kSpine001, 0, 20, 0}, {kUpperArmR, 75, 70, 0}, {kLowerArmR, 20, 0, 0},
                {kUpperArmL, 75, 40, 0}, {kLowerArmL, 40, 0, 0}, {kHandR, -60, 0, 0}}),
    Key(0.6f, {{kSpine000, 0, -25, 0}, {kSpine001, -6, -20, 0}, {kUpperArmR, 80, -70, 0}, {kLowerArmR, 5, 0, 0},
               {kUpperArmL, 80, -90, 0}, {kLowerArmL, 20, 0, 0}, {kHandR, -70, 0, 0}}),
    Key(0.78f, {{kSpine000, 0, -28, 0}, {kSpine001, -6, -22, 0}, {kUpperArmR, 75, -85, 0}, {kLowerArmR, 5, 0, 0},
                {kUpperArmL, 75, -100, 0}, {kLowerArmL, 20, 0, 0}, {kHandR, -70, 0, 0}}),
    Rest(1),
};

// ---- dagger: quick; a stab, a backhand slash, two stabs
constexpr AttackKeyframe kDaggerStab[] = {
    Rest(0),
    Key(0.25f, {{kSpine001, 2, 10, 0}, {kUpperArmR, 10, 10, 0}, {kLowerArmR, 100, 0, 0}}),
    Key(0.5f, {{kSpine001, -8, -8, 0}, {kUpperArmR, 82, -5, 0}, {kLowerArmR, 5, 0, 0}, {kHandR, -25, 0, 0}}),
    Key(0.7f, {{kSpine001, -8, -8, 0}, {kUpperArmR, 78, -5, 0}, {kLowerArmR, 10, 0, 0}, {kHandR, -20, 0, 0}}),
    Rest(1),
};
// Unlike the other sweeps, this one runs left to right. The arm starts across the body at yaw -50
// with the spine at -15, and ends out to the right at +55 to +65.
constexpr AttackKeyframe kDaggerBackhand[] = {
    Rest(0),
    Key(0.3f, {{kSpine001, 0, -15, 0}, {kUpperArmR, 70, -50, 20}, {kLowerArmR, 60, 0, 0}, {kHandR, -50, -20, 0}}),
    Key(0.55f, {{kSpine001, -4, 14, 0}, {kUpperArmR, 75, 55, 0}, {kLowerArmR, 10, 0, 0}, {kHandR, -60, 25, 0}}),
    Key(0.72f, {{kSpine001, -4, 16, 0}, {kUpperArmR, 70, 65, 0}, {kLowerArmR, 10, 0, 0}, {kHandR, -60, 25, 0}}),
    Rest(1),
};
// Two stab cycles between the rests instead of one. The elbow bends at 0.15 and 0.48 (95, 90) and
// extends at 0.32 and 0.66 (5, 0), with a held key at 0.82.
constexpr AttackKeyframe kDaggerDouble[] = {
    Rest(0),
    Key(0.15f, {{kSpine001, 2, 8, 0}, {kUpperArmR, 15, 5, 0}, {kLowerArmR, 95, 0, 0}}),
    Key(0.32f, {{kSpine001, -6, -6, 0}, {kUpperArmR, 80, 0, 0}, {kLowerArmR, 5, 0, 0}, {kHandR, -25, 0, 0}}),
    Key(0.48f, {{kSpine001, 0, 6, 0}, {kUpperArmR, 20, 10, 0}, {kLowerArmR, 90, 0, 0}}),
    Key(0.66f, {{kSpine001, -8, -8, 0}, {kUpperArmR, 85, -10, 0}, {kLowerArmR, 0, 0, 0}, {kHandR, -25, 0, 0}}),
    Key(0.82f, {{kSpine001, -8, -8, 0}, {kUpperArmR, 80, -10, 0}, {kLowerArmR, 10, 0, 0}, {kHandR, -20, 0, 0}}),
    Rest(1),
};

// ---- spear: a two-handed thrust, an overhand thrust from above the shoulder, a sweep
constexpr AttackKeyframe kSpearThrust[] = {
    Rest(0),
    Key(0.3f, {{kSpine000, 0, 10, 0}, {kSpine001, 4, 8, 0}, {kUpperArmR, -20, 5, 0}, {kLowerArmR, 80, 0, 0},
               {kUpperArmL, 40, 0, 0}, {kLowerArmL, 50, 0, 0}}),
    Key(0.5f, {{kSpine000, 0, -8, 0}, {kSpine001, -12, -6, 0}, {kUpperArmR, 82, 0, 0}, {kLowerArmR, 0, 0, 0},
               {kUpperArmL, 75, 0, 0}, {kLowerArmL, 10, 0, 0}}),
    Key(0.7f, {{kSpine000, 0, -8, 0}, {kSpine001, -12, -6, 0}, {kUpperArmR, 85, 0, 0}, {kLowerArmR, 0, 0, 0},
               {kUpperArmL, 78, 0, 0}, {kLowerArmL, 8, 0, 0}}),
    Rest(1),
};
// The right arm rises above the shoulder to 140 with the elbow at 70, then drives forward to 100
// with the elbow straight. The left arm stays at 60–70 as a guide throughout.
constexpr AttackKeyframe kSpearHigh[] = {
    Rest(0),
    Key(0.3f, {{kSpine001, 6, 10, 0}, {kUpperArmR, 140, 20, 0}, {kLowerArmR, 70, 0, 0}, {kUpperArmL, 60, 0, 0}}),
    Key(0.52f, {{kSpine001, -10, -6, 0}, {kUpperArmR, 100, 0, 0}, {kLowerArmR, 0, 0, 0}, {kUpperArmL, 70, 0, 0}}),
    Key(0.7f, {{kSpine001, -10, -6, 0}, {kUpperArmR, 98, -2, 0}, {kLowerArmR, 4, 0, 0}, {kUpperArmL, 70, 0, 0}}),
    Rest(1),
};
// The same right-to-left path as the greatsword sweep. The left arm has no lower-arm offset here,
// so its elbow follows the animation underneath.
constexpr AttackKeyframe kSpearSweep[] = {
    Rest(0),
    Key(0.35f, {{kSpine000, 0, 22, 0}, {kSpine001, 0, 15, 0}, {kUpperArmR, 70, 75, 0}, {kLowerArmR, 20, 0, 0},
                {kUpperArmL, 60, 45, 0}, {kHandR, -60, 0, 0}}),
    Key(0.6f, {{kSpine000, 0, -22, 0}, {kSpine001, -4, -15, 0}, {kUpperArmR, 75, -70, 0}, {kLowerArmR, 5, 0, 0},
               {kUpperArmL, 65, -80, 0}, {kHandR, -70, 0, 0}}),
    Key(0.76f, {{kSpine000, 0, -25, 0}, {kSpine001, -4, -16, 0}, {kUpperArmR, 72, -80, 0}, {kLowerArmR, 5, 0, 0},
                {kUpperArmL, 62, -90, 0}, {kHandR, -70, 0, 0}}),
    Rest(1),
};

// ---- hammer (and club): a two-handed slam to the ground, a diagonal blow
constexpr AttackKeyframe kHammerSlam[] = {
    Rest(0),
    Key(0.45f, {{kSpine000, 8, 0, 0}, {kSpine001, 8, 0, 0}, {kUpperArmR, 170, 0, 0}, {kLowerArmR, 20, 0, 0},
                {kUpperArmL, 165, 0, 0}, {kLowerArmL, 20, 0, 0}}),
    Key(0.62f, {{kSpine000, -18, 0, 0}, {kSpine001, -15, 0, 0}, {kUpperArmR, 30, 0, 0}, {kLowerArmR, 0, 0, 0},
                {kUpperArmL, 30, 0, 0}, {kLowerArmL, 0, 0, 0}}),
    Key(0.8f, {{kSpine000, -20, 0, 0}, {kSpine001, -16, 0, 0}, {kUpperArmR, 25, 0, 0}, {kLowerArmR, 0, 0, 0},
               {kUpperArmL, 25, 0, 0}, {kLowerArmL, 0, 0, 0}}),
    Rest(1),
};
// One-handed: the upper arm goes from 150 with yaw 45, high on the right, down and across to 22
// with yaw -48. The spine turns from +15 to -18 with it.
constexpr AttackKeyframe kHammerDiagonal[] = {
    Rest(0),
    Key(0.4f, {{kSpine000, 4, 15, 0}, {kSpine001, 4, 12, 0}, {kUpperArmR, 150, 45, -20}, {kLowerArmR, 35, 0, 0}}),
    Key(0.6f, {{kSpine000, -10, -15, 0}, {kSpine001, -10, -12, 0}, {kUpperArmR, 30, -40, 0}, {kLowerArmR, 5, 0, 0}}),
    Key(0.76f, {{kSpine000, -12, -18, 0}, {kSpine001, -10, -14, 0}, {kUpperArmR, 22, -48, 0}, {kLowerArmR, 5, 0, 0}}),
    Rest(1),
};

// ---- axe: a chop from high on the right, a flat chop at chest height
constexpr AttackKeyframe kAxeDiagonal[] = {
    Rest(0),
    Key(0.38f, {{kSpine000, 3, 14, 0}, {kSpine001, 3, 12, 0}, {kUpperArmR, 155, 20, -30}, {kLowerArmR, 50, 0, 0},
                {kHandR, 20, 0, 0}}),
    Key(0.58f, {{kSpine000, -8, -12, 0}, {kSpine001, -10, -12, 0}, {kUpperArmR, 35, -45, 0}, {kLowerArmR, 10, 0, 0},
                {kHandR, -20, 0, 0}}),
    Key(0.74f, {{kSpine000, -8, -14, 0}, {kSpine001, -10, -14, 0}, {kUpperArmR, 28, -55, 0}, {kLowerArmR, 10, 0, 0},
                {kHandR, -25, 0, 0}}),
    Rest(1),
};
// The upper-arm pitch stays between 84 and 88, keeping the chop at chest height, while its yaw
// goes from 65 to -68.
constexpr AttackKeyframe kAxeHorizontal[] = {
    Rest(0),
    Key(0.36f, {{kSpine000, 0, 20, 0}, {kSpine001, 0, 15, 0}, {kUpperArmR, 85, 65, 0},
                {kLowerArmR, 40, 0, 0}, {kHandR, -60, 0, 0}}),
    Key(0.58f, {{kSpine000, 0, -18, 0}, {kSpine001, -4, -14, 0}, {kUpperArmR, 88, -55, 0},
                {kLowerArmR, 5, 0, 0}, {kHandR, -70, 0, 0}}),
    Key(0.75f, {{kSpine000, 0, -20, 0}, {kSpine001, -4, -15, 0}, {kUpperArmR, 84, -68, 0},
                {kLowerArmR, 5, 0, 0}, {kHandR, -70, 0, 0}}),
    Rest(1),
};

// ---- scythe: a low two-handed reap from right to left, and back
constexpr AttackKeyframe kScytheSweep[] = {
    Rest(0),
    Key(0.38f, {{kSpine000, 0, 30, 0}, {kSpine001, 4, 20, 0}, {kUpperArmR, 50, 80, 0}, {kLowerArmR, 20, 0, 0},
                {kUpperArmL, 50, 50, 0}, {kLowerArmL, 40, 0, 0}, {kHandR, -50, 0, 0}}),
    Key(0.62f, {{kSpine000, -6, -30, 0}, {kSpine001, -10, -20, 0}, {kUpperArmR, 55, -80, 0}, {kLowerArmR, 5, 0, 0},
                {kUpperArmL, 55, -95, 0}, {kLowerArmL, 20, 0, 0}, {kHandR, -60, 0, 0}}),
    Key(0.78f, {{kSpine000, -6, -32, 0}, {kSpine001, -10, -22, 0}, {kUpperArmR, 52, -88, 0}, {kLowerArmR, 5, 0, 0},
                {kUpperArmL, 52, -100, 0}, {kLowerArmL, 20, 0, 0}, {kHandR, -60, 0, 0}}),
    Rest(1),
};
// The mirror of the scythe sweep. The arms start round to the left (yaw -70 and -90) and finish to
// the right (+92 and +60), and the spine yaw flips from -30 to +32.
constexpr AttackKeyframe kScytheReverse[] = {
    Rest(0),
    Key(0.38f, {{kSpine000, 0, -30, 0}, {kSpine001, 4, -20, 0}, {kUpperArmR, 60, -70, 0}, {kLowerArmR, 30, 0, 0},
                {kUpperArmL, 55, -90, 0}, {kLowerArmL, 30, 0, 0}, {kHandR, -50, 0, 0}}),
    Key(0.62f, {{kSpine000, -6, 30, 0}, {kSpine001, -10, 20, 0}, {kUpperArmR, 55, 85, 0}, {kLowerArmR, 5, 0, 0},
                {kUpperArmL, 50, 55, 0}, {kLowerArmL, 30, 0, 0}, {kHandR, -60, 0, 0}}),
    Key(0.78f, {{kSpine000, -6, 32, 0}, {kSpine001, -10, 22, 0}, {kUpperArmR, 52, 92, 0}, {kLowerArmR, 5, 0, 0},
                {kUpperArmL, 48, 60, 0}, {kLowerArmL, 30, 0, 0}, {kHandR, -60, 0, 0}}),
    Rest(1),
};

// ---- fists: a right straight, a left straight, an uppercut
constexpr AttackKeyframe kFistRight[] = {
    Rest(0),
    Key(0.25f, {{kSpine001, 0, 12, 0}, {kUpperArmR, 20, 10, 0}, {kLowerArmR, 120, 0, 0}}),
    Key(0.5f, {{kSpine001, -6, -15, 0}, {kUpperArmR, 85, -5, 0}, {kLowerArmR, 5, 0, 0}}),
    Key(0.68f, {{kSpine001, -6, -15, 0}, {kUpperArmR, 82, -5, 0}, {kLowerArmR, 10, 0, 0}}),
    Rest(1),
};
// The right straight mirrored: left-side bones, with every yaw sign flipped.
constexpr AttackKeyframe kFistLeft[] = {
    Rest(0),
    Key(0.25f, {{kSpine001, 0, -12, 0}, {kUpperArmL, 20, -10, 0}, {kLowerArmL, 120, 0, 0}}),
    Key(0.5f, {{kSpine001, -6, 15, 0}, {kUpperArmL, 85, 5, 0}, {kLowerArmL, 5, 0, 0}}),
    Key(0.68f, {{kSpine001, -6, 15, 0}, {kUpperArmL, 82, 5, 0}, {kLowerArmL, 10, 0, 0}}),
    Rest(1),
};
// It starts with the spine leaned forward to -8 and the fist low (upper arm -10, elbow 100). It
// then tips the spine back to +6 and lifts the arm to 130, with the elbow still bent at about 60.
constexpr AttackKeyframe kFistUppercut[] = {
    Rest(0),
    Key(0.28f, {{kSpine000, -8, 10, 0}, {kSpine001, -6, 8, 0}, {kUpperArmR, -10, 5, 0}, {kLowerArmR, 100, 0, 0}}),
    Key(0.5f, {{kSpine000, 6, -8, 0}, {kSpine001, 6, -6, 0}, {kUpperArmR, 130, 0, 0}, {kLowerArmR, 60, 0, 0}}),
    Key(0.68f, {{kSpine000, 6, -8, 0}, {kSpine001, 6, -6, 0}, {kUpperArmR, 125, 0, 0}, {kLowerArmR, 65, 0, 0}}),
    Rest(1),
};

// ---- gun: raise and aim, the shot kicks the arm and the head up, settle, hold
constexpr AttackKeyframe kGunShot[] = {
    Rest(0),
    Key(0.2f, {{kUpperArmR, 85, 0, 0}, {kLowerArmR, 5, 0, 0}, {kHandR, -85, 0, 0}, {kUpperArmL, 70, -25, 0},
               {kLowerArmL, 30, 0, 0}}),
    Key(0.3f, {{kSpine001, 6, 0, 0}, {kHead, 6, 0, 0}, {kUpperArmR, 105, 0, 0}, {kLowerArmR, 25, 0, 0},
               {kHandR, -60, 0, 0}, {kUpperArmL, 78, -25, 0}, {kLowerArmL, 35, 0, 0}}),
    Key(0.45f, {{kSpine001, 2, 0, 0}, {kHead, 2, 0, 0}, {kUpperArmR, 88, 0, 0}, {kLowerArmR, 8, 0, 0},
                {kHandR, -80, 0, 0}, {kUpperArmL, 72, -25, 0}, {kLowerArmL, 30, 0, 0}}),
    Key(0.75f, {{kUpperArmR, 85, 0, 0}, {kLowerArmR, 5, 0, 0}, {kHandR, -85, 0, 0}, {kUpperArmL, 70, -25, 0},
                {kLowerArmL, 30, 0, 0}}),
    Rest(1),
};

// ---- shield: braced, then shoved forward with both arms and the body behind it
constexpr AttackKeyframe kShieldPush[] = {
    Rest(0),
    Key(0.3f, {{kSpine000, 4, 12, 0}, {kSpine001, 4, 10, 0}, {kUpperArmR, 40, 20, 0}, {kLowerArmR, 80, 0, 0},
               {kUpperArmL, 30, -10, 0}, {kLowerArmL, 70, 0, 0}}),
    Key(0.5f, {{kSpine000, -10, -8, 0}, {kSpine001, -12, -6, 0}, {kUpperArmR, 85, 0, 0}, {kLowerArmR, 10, 0, 0},
               {kUpperArmL, 70, -10, 0}, {kLowerArmL, 30, 0, 0}}),
    Key(0.7f, {{kSpine000, -10, -8, 0}, {kSpine001, -12, -6, 0}, {kUpperArmR, 82, 0, 0}, {kLowerArmR, 12, 0, 0},
               {kUpperArmL, 68, -10, 0}, {kLowerArmL, 30, 0, 0}}),
    Rest(1),
};

// The position in this array is the attack id used by kCategoryAttacks and AttackById, so
// reordering rows changes which attack each category and combo plays.
const Attack kAttacks[kAttackCount] = {
    {"sword.diagonal", 0.55f, kSwordDiagonal},
    {"sword.sweep", 0.55f, kSwordSweep},
    {"sword.thrust", 0.55f, kSwordThrust},
    {"greatsword.overhead", 0.9f, kGreatswordOverhead},
    {"greatsword.sweep", 0.9f, kGreatswordSweep},
    {"dagger.stab", 0.35f, kDaggerStab},
    {"dagger.backhand", 0.35f, kDaggerBackhand},
    {"dagger.double", 0.35f, kDaggerDouble},
    {"spear.thrust", 0.6f, kSpearThrust},
    {"spear.high", 0.6f, kSpearHigh},
    {"spear.sweep", 0.6f, kSpearSweep},
    {"hammer.slam", 0.85f, kHammerSlam},
    {"hammer.diagonal", 0.85f, kHammerDiagonal},
    {"axe.diagonal", 0.7f, kAxeDiagonal},
    {"axe.horizontal", 0.7f, kAxeHorizontal},
    {"scythe.sweep", 0.8f, kScytheSweep},
    {"scythe.reverse", 0.8f, kScytheReverse},
    {"fist.right", 0.35f, kFistRight},
    {"fist.left", 0.35f, kFistLeft},
    {"fist.uppercut", 0.35f, kFistUppercut},
    {"gun.shot", 0.4f, kGunShot},
    {"shield.push", 0.5f, kShieldPush},
};

// By category 0..12 and combo 0..2.
constexpr std::uint8_t kCategoryAttacks[13][3] = {
    {0, 1, 2},     // Sword
    {3, 4, 3},     // Greatsword
    {5, 6, 7},     // Dagger
    {8, 9, 10},    // Spear
    {11, 12, 11},  // Hammer
    {13, 14, 13},  // Axe
    {11, 12, 11},  // Club
    {15, 16, 15},  // Scythe
    {17, 18, 19},  // Fist
    {20, 20, 20},  // Gun
    {21, 21, 21},  // Shield
    {0, 1, 2},     // Tool
    {0, 1, 2},     // Unknown
};

// Values past the last category clamp to row 12, so kCategoryTexts and kCategoryAttacks both need
// 13 rows.
int CategoryIndex(WeaponCategory category) { return std::min<int>(static_cast<int>(category), 12); }

constexpr float kPi = 3.14159265358979f;

// Returns the pose's first entry for the bone, or appends a zero entry and returns that one, so
// callers can add to it.
PoseEntry& EntryFor(Pose& pose, int boneId) {
  for (PoseEntry& e : pose)
    if (e.bone == boneId) return e;
  pose.push_back(PoseEntry{static_cast<std::uint8_t>(boneId), 0, 0, 0});
  return pose.back();
}

}  // namespace

// Ids outside 1..kDrivenBoneCount, including 0, yield an empty view.
std::string_view DrivenBoneName(int boneId) {
  return boneId >= 1 && boneId <= kDrivenBoneCount ? kBoneNames[boneId] : std::string_view();
}

std::string_view CategoryText(WeaponCategory category) { return kCategoryTexts[CategoryIndex(category)]; }

// Segments are taken from the end of the path backwards, so the file-name part is tested before
// its folders. Within a segment the first matching row wins, and no match in any segment gives
// Sword. For "Weapons/RustedGreatSword.RustedGreatSword", the last segment "RustedGreatSword"
// meets "GreatSword" first and gives Greatsword. An empty path gives Fist.
WeaponCategory ClassifyWeapon(std::string_view path) {
  if (path.empty()) return WeaponCategory::Fist;
  std::size_t end = path.size();
  while (end > 0) {
    std::size_t begin = end;
    while (begin > 0 && !IsSeparator(path[begin - 1])) --begin;
    std::string_view segment = path.substr(begin, end - begin);
    if (!segment.empty())
      for (const KeywordRow& row : kKeywordRows)
        for (std::string_view keyword : row.keywords)
          if (ContainsIgnoringCase(segment, keyword)) return row.category;
    // This steps over the separator. Consecutive separators produce empty segments, which are
    // skipped, and reaching begin = 0 ends the loop.
    end = begin > 0 ? begin - 1 : 0;
  }
  return WeaponCategory::Sword;
}

// Any id out of range falls back to attack 0.
const Attack& AttackById(int id) { return kAttacks[id >= 0 && id < kAttackCount ? id : 0]; }

// In C++ % keeps the sign of the dividend, so -1 % 3 = -1, lifted to 2. Any int therefore cycles
// 0, 1, 2.
int NormaliseCombo(int combo) {
  int m = combo % 3;
  return m < 0 ? m + 3 : m;
}

int AttackFor(WeaponCategory category, int combo) {
  return kCategoryAttacks[CategoryIndex(category)][NormaliseCombo(combo)];
}

// Only the sword combo 2, dagger combos 0 and 2 and spear combos 0 and 1 get an extra right-hand
// pitch, each with scale 1. Every other case returns a HandAccent with its default member values.
HandAccent HandAccentFor(WeaponCategory category, int combo) {
  int c = NormaliseCombo(combo);
  switch (category) {
    case WeaponCategory::Sword:
      if (c == 2) return {-65, 0, 0, 1.0f};
      break;
    case WeaponCategory::Dagger:
      if (c == 0 || c == 2) return {-55, 0, 0, 1.0f};
      break;
    case WeaponCategory::Spear:
      if (c == 0) return {-65, 0, 0, 1.0f};
      if (c == 1) return {-35, 0, 0, 1.0f};
      break;
    default:
      break;
  }
  return {};
}

// The result is empty, that is, the rest pose, for t at or outside (0, 1) and for tables with
// fewer than two keys. The scan stops at the second-to-last key at most. For keys at 0, 0.35,
// 0.55, 0.68 and 1 with t = 0.6, it stops at the 0.55–0.68 pair, giving d ≈ 0.385.
void SampleAttack(std::span<const AttackKeyframe> keys, float t, Pose& out) {
  out.clear();
  if (!(t > 0.0f && t < 1.0f) || keys.size() < 2) return;
  std::size_t i = 0;
  while (i + 1 < keys.size() - 1 && t > keys[i + 1].time) ++i;
  const AttackKeyframe& a = keys[i];
  const AttackKeyframe& b = keys[i + 1];
  float span = b.time - a.time;
  float d = span > 1e-6f ? std::clamp((t - a.time) / span, 0.0f, 1.0f) : 1.0f;
  // Smoothstep eases the blend so the motion slows into each key. For d = 0.385, e ≈ 0.148 × 2.23
  // ≈ 0.33.
  float e = d * d * (3.0f - 2.0f * d);
  // Sums are kept per bone id. A bone present in only one of the two keys is blended toward zero
  // by the other key's weight.
  float sum[kDrivenBoneCount + 1][3] = {};
  bool present[kDrivenBoneCount + 1] = {};
  auto add = [&](const AttackKeyframe& key, float weight) {
    for (const AttackBoneOffset& slot : key.slots) {
      // Empty or out-of-range bone ids are skipped, which also keeps the sum index in bounds.
      if (slot.bone == kNoBone || slot.bone > kDrivenBoneCount) continue;
      present[slot.bone] = true;
      sum[slot.bone][0] += weight * slot.pitch;
      sum[slot.bone][1] += weight * slot.yaw;
      sum[slot.bone][2] += weight * slot.roll;
    }
  };
  add(a, 1.0f - e);
  add(b, e);
  // Output holds one entry per bone, in ascending bone id.
  for (int bone = 1; bone <= kDrivenBoneCount; ++bone)
    if (present[bone])
      out.push_back(PoseEntry{static_cast<std::uint8_t>(bone), sum[bone][0], sum[bone][1], sum[bone][2]});
}

// The accent is chosen from category and combo, not from attackId. A non-unit scale multiplies
// every offset. The hand accent is weighted by sin(πt), which is 0 at both ends and 1 at t = 0.5,
// so spear combo 0 adds the full -65 pitch at mid-attack. A right hand missing from the pose is
// added by EntryFor.
void SampleAttackWithAccent(int attackId, WeaponCategory category, int combo, float t, Pose& out) {
  SampleAttack(AttackById(attackId).keys, t, out);
  // An empty sample means rest, and it stays empty so the animation underneath shows through.
  if (out.empty()) return;
  HandAccent accent = HandAccentFor(category, combo);
  if (accent.scale != 1.0f)
    for (PoseEntry& e : out) {
      e.pitch *= accent.scale;
      e.yaw *= accent.scale;
      e.roll *= accent.scale;
    }
  if (accent.pitch != 0 || accent.yaw != 0 || accent.roll != 0) {
    float w = std::sin(kPi * t);
    PoseEntry& hand = EntryFor(out, kHandR);
    hand.pitch += accent.pitch * w;
    hand.yaw += accent.yaw * w;
    hand.roll += accent.roll * w;
  }
}

// Adds the fading pose, scaled by weight, onto the current one. Bones found only in the fading
// pose are appended, even when the weight is zero.
void MergeFading(Pose& pose, const Pose& fading, float weight) {
  for (const PoseEntry& f : fading) {
    PoseEntry& e = EntryFor(pose, f.bone);
    e.pitch += weight * f.pitch;
    e.yaw += weight * f.yaw;
    e.roll += weight * f.roll;
  }
}

// The first entry for the bone, or null when the pose has none.
const PoseEntry* FindEntry(const Pose& pose, int boneId) {
  for (const PoseEntry& e : pose)
    if (e.bone == boneId) return &e;
  return nullptr;
}

}  // namespace bh::sync
