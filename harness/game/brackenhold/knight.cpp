// The knight's assets: its skeletal mesh (bones, the Weapon_R socket, two
// materials), its sword, the engine's cylinder, and its animations, most of
// them loadable only on demand, with the switches that make loads fail, give
// a two-bone skeleton, or give the wrong class.
#include <cmath>

#include "brackenhold/game_internal.h"
#include "standin/skeletal.h"

namespace standin {
namespace game {
namespace {

// Read by LoadMesh and LoadAnim each time a load runs, so a setter call changes only loads that
// happen after it; with the defaults the mesh loads with its full skeleton, nothing is swapped for
// another class, and animations fail only while real time is below zero.
struct KnightSwitches {
  bool meshFails = false;
  // Real-time second before which any animation marked failsForAWhile loads as null.
  double animsFailUntil = 0;
  bool twoBones = false;
  // Compared with an asset's short name, the part after the dot; on a match that load returns a
  // SoundWave object under the expected name.
  std::wstring wrongClass;
};
// Allocated once on first call and never deleted, so every caller shares the same switches.
KnightSwitches& Switches() {
  static KnightSwitches* switches = new KnightSwitches();
  return *switches;
}

constexpr FVector kX{1, 0, 0};

// Each entry is a bone name, its parent's name and an offset; every parent is listed before its
// children, and root has no parent.
std::vector<BoneSpec> KnightBones() {
  // Facing +Y, z up, feet at z 0; its right side is -X.
  return {
      {L"root", L"", {0, 0, 0}},
      {L"Pelvis", L"root", {0, 0, 95}},
      {L"Spine_000", L"Pelvis", {0, 0, 10}},
      {L"Spine_001", L"Spine_000", {0, 0, 15}},
      {L"Spine_002", L"Spine_001", {0, 0, 15}},
      {L"Neck", L"Spine_002", {0, 0, 22}},
      {L"Head", L"Neck", {0, 0, 10}},
      {L"Clavicle_R", L"Spine_002", {-8, 0, 16}},
      {L"UpperArm_R", L"Clavicle_R", {-14, 0, 0}},
      {L"LowerArm_R", L"UpperArm_R", {0, 0, -28}},
      {L"Hand_R", L"LowerArm_R", {0, 0, -26}},
      {L"Wrist_R", L"Hand_R", {0, 0, -6}},
      {L"Clavicle_L", L"Spine_002", {8, 0, 16}},
      {L"UpperArm_L", L"Clavicle_L", {14, 0, 0}},
      {L"LowerArm_L", L"UpperArm_L", {0, 0, -28}},
      {L"Hand_L", L"LowerArm_L", {0, 0, -26}},
      {L"Thigh_R", L"Pelvis", {-11, 0, -5}},
      {L"Calf_R", L"Thigh_R", {0, 0, -45}},
      {L"Foot_R", L"Calf_R", {0, 4, -42}},
      {L"Thigh_L", L"Pelvis", {11, 0, -5}},
      {L"Calf_L", L"Thigh_L", {0, 0, -45}},
      {L"Foot_L", L"Calf_L", {0, 4, -42}},
  };
}

// The grip a little below the hand; a weapon's +Z points forward (+Y) from it.
SocketSpec WeaponSocket() { return {kWeaponSocket, L"Hand_R", {0, 3, -9}, QuatFromAxisAngle(kX, -90)}; }

// The checks run in a fixed order: meshFails returns null before any package is made; a matching
// wrongClass returns a SoundWave in the mesh's package; otherwise a skeletal mesh is built.
// SpawnKnight rejects both the null and the non-SkeletalMesh result.
UObject* LoadMesh() {
  KnightSwitches& s = Switches();
  if (s.meshFails) return nullptr;
  UObject* package = Package(L"/Game/NPCs/Knight/Knight_mesh");
  if (s.wrongClass == L"Knight_mesh") return NewObject(ClassNamed(L"SoundWave"), package, L"Knight_mesh");
  std::vector<BoneSpec> bones = KnightBones();
  // The short skeleton still has Hand_R, so the Weapon_R socket keeps its parent bone.
  if (s.twoBones) bones = {{L"Pelvis", L"", {0, 0, 95}}, {L"Hand_R", L"Pelvis", {-22, 0, 55}}};
  return NewSkeletalMesh(package, L"Knight_mesh", bones, {WeaponSocket()}, 2);
}

// An on-demand animation: object path, class name, length in seconds, the motion it drives, and
// whether the failure window in the switches applies to it.
struct AnimAsset {
  const wchar_t* path;
  const wchar_t* cls;
  float length;
  AnimMotion motion;
  bool failsForAWhile;
};
// Walk, attack and the attack montage can fail for a while; idle, in-air and death fail only
// through the wrong-class switch.
constexpr AnimAsset kAnims[] = {
    {kKnightIdle, L"AnimSequence", 2.0f, AnimMotion::kIdle, false},
    {kKnightWalk, L"AnimSequence", 1.0f, AnimMotion::kWalk, true},
    {kKnightInAir, L"AnimSequence", 0.8f, AnimMotion::kInAir, false},
    {kKnightAttack, L"AnimSequence", 1.2f, AnimMotion::kAttack, true},
    {kKnightAttackMontage, L"AnimMontage", 1.4f, AnimMotion::kAttack, true},
    {kKnightDeath, L"AnimSequence", 1.6f, AnimMotion::kDeath, false},
};

// "/Game/A/B.B" -> package "/Game/A/B", name "B".
void Split(const std::wstring& path, std::wstring& package, std::wstring& name) {
  // With no dot, rfind gives npos, so package takes the whole path and dot + 1 wraps to 0, making
  // name the whole path as well.
  std::size_t dot = path.rfind(L'.');
  package = path.substr(0, dot);
  name = path.substr(dot + 1);
}

// After animsFailUntil has passed, the same registered loader succeeds, so a later load of a
// failing entry can still work.
UObject* LoadAnim(const AnimAsset& anim) {
  KnightSwitches& s = Switches();
  if (anim.failsForAWhile && RealTimeSeconds() < s.animsFailUntil) return nullptr;
  std::wstring package, name;
  Split(anim.path, package, name);
  if (s.wrongClass == name) return NewObject(ClassNamed(L"SoundWave"), Package(package), name);
  return NewAnimation(ClassNamed(anim.cls), Package(package), name, anim.length, anim.motion);
}

}  // namespace

// The switches are copied from the options before any loader is registered, so the first load
// already sees them. The mesh and every kAnims entry load on demand, while the undead death
// montage, the sword and the cylinder are created right away.
void DefineKnight(const BootOptions& options) {
  KnightSwitches& s = Switches();
  s.meshFails = options.knightMeshFails;
  s.animsFailUntil = options.knightAnimsFailSeconds;
  s.twoBones = options.knightTwoBones;
  s.wrongClass = options.wrongClassAsset;
  RegisterLoadableAsset(kKnightMesh, &LoadMesh);
  // The lambda keeps a reference to an element of the namespace-scope kAnims array, which lives
  // for the whole program.
  for (const AnimAsset& anim : kAnims) RegisterLoadableAsset(anim.path, [&anim] { return LoadAnim(anim); });
  NewAnimation(ClassNamed(L"AnimMontage"), Package(L"/Game/Enemies/UndeadKnight/Animations/Knight_Undead_Death_Montage"),
               L"Knight_Undead_Death_Montage", 1.6f, AnimMotion::kDeath);
  NewStaticMesh(Package(L"/Game/Enemies/Boner_00/Equipment/ShinySword"), L"ShinySword",
                {StaticMeshShape::kBlade, {-4, -1.5f, -18}, {4, 1.5f, 95}});
  // The engine's basic cylinder: 100 across and 100 high, centred on its origin.
  NewStaticMesh(Package(L"/Engine/BasicShapes/Cylinder"), L"Cylinder", {StaticMeshShape::kCylinder, {-50, -50, -50}, {50, 50, 50}});
}

UObject* SpawnKnight(float x, float y, const std::wstring& animation) {
  UObject* mesh = LoadAsset(kKnightMesh);
  // A failed load and a wrong-class load both spawn nothing.
  if (!mesh || !IsA(mesh, ClassNamed(L"SkeletalMesh"))) return nullptr;
  SetRooted(mesh, true);
  float yaw = 0;
  if (UObject* player = World().character) {
    FVector at = ActorLocation(player);
    // Yaw in degrees toward the player in the XY plane. For example, a player 100 units along +Y
    // from the knight gives atan2(100, 0), which is 90. With no player the yaw stays 0.
    yaw = static_cast<float>(std::atan2(at.y - y, at.x - x) * 180.0 / 3.14159265358979323846);
  }
  // The skeleton faces +Y, so the actor is turned by yaw - 90 to aim that forward axis along the
  // yaw. For a player straight along +X, yaw is 0, the actor turns by -90, and +Y then points at
  // +X.
  UObject* actor = SpawnActor(ClassNamed(L"SkeletalMeshActor"), {x, y, 0}, {0, yaw - 90, 0});
  UObject* component = RootComponent(actor);
  // Each local struct is the parameter block handed to CallByName, so its member order and types
  // follow the called function's parameters.
  struct {
    UObject* mesh;
    bool reinit;
  } set{mesh, true};
  CallByName(component, L"SetSkeletalMesh", &set);
  struct {
    UClass* cls;
    bool manual;
    FTransform relative;
    bool deferred;
    UObject* result;
  } add{ClassNamed(L"StaticMeshComponent"), true, IdentityTransform(), false, nullptr};
  CallByName(actor, L"AddComponentByClass", &add);
  // Without a component the knight has no sword but still gets its animation.
  if (UObject* sword = add.result) {
    UObject* swordMesh = FindByPath(kKnightSword);
    struct {
      UObject* mesh;
      bool result;
    } setSword{swordMesh, false};
    CallByName(sword, L"SetStaticMesh", &setSword);
    struct {
      UObject* parent;
      FName socket;
      std::uint8_t location, rotation, scale;
      bool weld, result;
    } attach{component, MakeName(kWeaponSocket), kSnapToTarget, kSnapToTarget, kKeepRelative, false, false};
    CallByName(sword, L"K2_AttachToComponent", &attach);
  }
  // Any other name falls back to idle, and the attack montage is never picked here.
  const wchar_t* path = animation == L"walk"     ? kKnightWalk
                        : animation == L"inair"  ? kKnightInAir
                        : animation == L"attack" ? kKnightAttack
                        : animation == L"death"  ? kKnightDeath
                                                 : kKnightIdle;
  // If the load fails, for example inside the failure window, the knight stays spawned but plays
  // nothing, and the log line still names the path.
  if (UObject* anim = LoadAsset(path)) {
    SetRooted(anim, true);
    struct {
      UObject* anim;
      bool looping;
    } play{anim, animation != L"death"};
    CallByName(component, L"PlayAnimation", &play);
  }
  Say("knight at (%.0f, %.0f) plays %s", x, y, Narrow(path).c_str());
  return actor;
}

// These switches take effect the next time LoadMesh or LoadAnim runs.
void SetKnightMeshFails(bool fails) { Switches().meshFails = fails; }
void SetKnightAnimsFailUntil(double worldSeconds) { Switches().animsFailUntil = worldSeconds; }
void SetKnightTwoBones(bool twoBones) { Switches().twoBones = twoBones; }
void SetWrongClassAsset(const std::wstring& shortName) { Switches().wrongClass = shortName; }

}  // namespace game
}  // namespace standin
