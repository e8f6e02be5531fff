// The stand-in game's own classes and rules: imitates what Brackenhold adds
// to the engine, as far as code loaded into the game reads and calls it.
//
// The classes (paths as the game has them; fields in brackenhold_layout.h):
//  - the player character: the native /Script/Brackenhold.FS_PlayerCharacter
//    and its Blueprint /Game/Player/FS_PlayerChar.FS_PlayerChar_C, with its
//    weapon (/Game/Items/Weapons/BP_WeaponBase.BP_WeaponBase_C, item at 0x180);
//  - enemies: the native /Script/Brackenhold.FS_EnemyCharacterBase, the
//    Blueprint /Game/Enemies/EnemyBase.EnemyBase_C and its kinds, each with
//    one FS_EnemyData asset; traps (dormant until ActivateTrap) and the
//    shrine boss /Game/Enemies/Boner_00/Skeletons24/ShrineBoss/
//    Boner_Shrineboss_BP.Boner_Shrineboss_BP_C;
//  - spawners /Game/Enemies/EnemySpawner.EnemySpawner_C;
//  - the game mode /Game/LD45/Blueprints/Base_LD45_GM.Base_LD45_GM_C, the
//    level manager /Script/Brackenhold.FS_LevelManager, the damage helpers
//    /Script/Brackenhold.FB_DamageAttributeUtilities;
//  - props: lanterns that tick every frame, save points, an enemy Blueprint
//    that loads late, an asset that exists only once loaded.
// The rules (with BootOptions::gameplay): two levels laid out from a seed,
// enemy AI (idle, notice, chase, attack, stagger, death and removal),
// spawners and their respawn timer, the player's movement, attacks, damage,
// death and respawn at the last save point, resting, pause and busy moments,
// travel. Calls between the game's objects go through ProcessEvent (or
// straight from one script function to another, as Blueprints do).
//
// Offers: the class names, spawning the player, the player's actions (what
// its keys and the FWGAME_SCRIPT actions do), what the game shows.
// Needs: engine.h, world.h and library.h (booted).
// Threads: game thread.
#pragma once

#include <string>
#include <vector>

#include "standin/engine.h"
#include "standin/skeletal.h"

namespace standin {

namespace cls {
inline constexpr wchar_t kPlayerCharacterPath[] = L"/Script/Brackenhold.FS_PlayerCharacter";
inline constexpr wchar_t kPlayerCharacter[] = L"FS_PlayerCharacter";
inline constexpr wchar_t kPlayerCharacterBlueprint[] = L"FS_PlayerChar_C";
inline constexpr wchar_t kPlayerCharacterBlueprintPath[] = L"/Game/Player/FS_PlayerChar.FS_PlayerChar_C";
inline constexpr wchar_t kEnemyNativePath[] = L"/Script/Brackenhold.FS_EnemyCharacterBase";
inline constexpr wchar_t kEnemyBasePath[] = L"/Game/Enemies/EnemyBase.EnemyBase_C";
inline constexpr wchar_t kSpawnerPath[] = L"/Game/Enemies/EnemySpawner.EnemySpawner_C";
inline constexpr wchar_t kShrineBossPath[] =
    L"/Game/Enemies/Boner_00/Skeletons24/ShrineBoss/Boner_Shrineboss_BP.Boner_Shrineboss_BP_C";
inline constexpr wchar_t kGameModePath[] = L"/Game/LD45/Blueprints/Base_LD45_GM.Base_LD45_GM_C";
inline constexpr wchar_t kLevelManagerPath[] = L"/Script/Brackenhold.FS_LevelManager";
// An enemy Blueprint that is not loaded at boot: it loads when the world clock
// reaches BootOptions::lateClassSeconds (one instance is spawned then, whose
// tick calls TryApplyDamage directly), or at LoadClass(kLateWarden); it can be
// unloaded and loaded again.
inline constexpr wchar_t kLateWarden[] = L"BP_LateWarden_C";
inline constexpr wchar_t kLateWardenTryApplyDamage[] = L"/Game/Enemies/BP_LateWarden.BP_LateWarden_C:TryApplyDamage";
}  // namespace cls

// Spawns the player character (FS_PlayerChar_C, loading its classes when they
// were unloaded) and gives it to the player controller.
UObject* SpawnPlayerCharacter();

// A static mesh that exists only once LoadAsset_Blocking asked for it.
inline constexpr wchar_t kOnDemandAsset[] = L"/Game/Props/SM_Crate.SM_Crate";

namespace game {

// ---------------------------------------------------------------- the knight

// The knight the game ships for its enemies and characters: a skeletal mesh
// (bones root, Pelvis, Spine_000..002, Neck, Head, the arms from Clavicle to
// Hand (Wrist_R under Hand_R), Thigh, Calf and Foot on each side; the socket
// "Weapon_R" on Hand_R), its sword, its animations. The mesh and the
// animations other than the death montage exist only once loaded (LoadObject,
// LoadAsset_Blocking); the sword, the death montage and the engine's cylinder
// are there from boot.
inline constexpr wchar_t kKnightMesh[] = L"/Game/NPCs/Knight/Knight_mesh.Knight_mesh";
inline constexpr wchar_t kKnightSword[] = L"/Game/Enemies/Boner_00/Equipment/ShinySword.ShinySword";
inline constexpr wchar_t kCylinder[] = L"/Engine/BasicShapes/Cylinder.Cylinder";
inline constexpr wchar_t kKnightIdle[] = L"/Game/NPCs/Knight/Knight_Idle_Standing.Knight_Idle_Standing";
inline constexpr wchar_t kKnightWalk[] = L"/Game/Enemies/UndeadKnight/Animations/Knight_Undead_Walk.Knight_Undead_Walk";
inline constexpr wchar_t kKnightInAir[] = L"/Game/Enemies/UndeadKnight/Animations/Knight_Undead_InAir.Knight_Undead_InAir";
inline constexpr wchar_t kKnightAttack[] = L"/Game/Enemies/UndeadKnight/Animations/Knight_Undead_Attack.Knight_Undead_Attack";
inline constexpr wchar_t kKnightAttackMontage[] =
    L"/Game/Enemies/UndeadKnight/Animations/Knight_Undead_Attack_Montage.Knight_Undead_Attack_Montage";
inline constexpr wchar_t kKnightDeath[] = L"/Game/Enemies/UndeadKnight/Animations/Knight_Undead_Death.Knight_Undead_Death";
inline constexpr wchar_t kKnightDeathMontage[] =
    L"/Game/Enemies/UndeadKnight/Animations/Knight_Undead_Death_Montage.Knight_Undead_Death_Montage";
inline constexpr wchar_t kWeaponSocket[] = L"Weapon_R";

// What the next loads give (assets already loaded stay as they are):
void SetKnightMeshFails(bool fails);
// Walk, attack and the attack montage fail to load while the world clock is below seconds.
void SetKnightAnimsFailUntil(double worldSeconds);
void SetKnightTwoBones(bool twoBones);
// The knight asset of this short name ("Knight_Undead_Attack") loads as a SoundWave; empty: none.
void SetWrongClassAsset(const std::wstring& shortName);

// ---------------------------------------------------------------- weapons

// The game's weapon items (FS_ItemData_C, with the game): one per kind, their
// Default_Visual_BP and _Fallback_Visual_BP in each form the game's data has
// (see items.cpp), and the visual actor classes they name (a root scene
// component with a static mesh component, "WeaponMesh", shaped like the kind).
std::vector<std::wstring> WeaponItems();
inline constexpr wchar_t kSwordItem[] = L"/Game/Items/Weapons/DA_Sword_Iron.DA_Sword_Iron";
inline constexpr wchar_t kHagDaggerItem[] = L"/Game/Items/Weapons/HagDagger/DA_HagDagger.DA_HagDagger";
inline constexpr wchar_t kSimpleAxeItem[] = L"/Game/Items/Weapons/Axe/SimpleAxe/DA_SimpleAxe.DA_SimpleAxe";
inline constexpr wchar_t kGreatSwordItem[] = L"/Game/Items/Weapons/RustedGreatSword/DA_RustedGreatSword.DA_RustedGreatSword";
inline constexpr wchar_t kNullWeaponItem[] = L"/Game/Items/Weapons/DA_NullWeapon.DA_NullWeapon";
// An object at an item's place that is no FS_ItemData_C, and a path nothing loads.
inline constexpr wchar_t kNotAnItem[] = L"/Game/Items/Consumables/DA_HealthPotion.DA_HealthPotion";
inline constexpr wchar_t kMissingItem[] = L"/Game/Items/Weapons/Lost/DA_LostBlade.DA_LostBlade";
// The shape of the item's visual mesh (a sword's when unknown).
StaticMeshShape WeaponShape(const UObject* item);
// The player takes up the item (full path, or a part of one: "HagDagger"):
// its weapon actor is replaced by a new one holding the item. False when no
// item matches or it cannot be loaded.
bool EquipWeapon(const std::wstring& item);

inline constexpr wchar_t kFirstLevel[] = L"Brackenhold_Hold";    // where the game starts
inline constexpr wchar_t kSecondLevel[] = L"Brackenhold_Shrine";  // the shrine boss's

// ---------------------------------------------------------------- the level

bool GameplayOn();
std::wstring CurrentLevel();
// The current level's spawners, save points, game mode, and live enemies.
std::vector<UObject*> Spawners();
std::vector<UObject*> SavePoints();
UObject* GameMode();
std::vector<UObject*> Enemies();
// Loads the level (a new world) and places the player at its arrival point.
bool Travel(const std::wstring& level);

// ---------------------------------------------------------------- the player's actions

// Movement input, -1..1 on each axis, relative to where the player faces.
struct MoveInput {
  float forward = 0, right = 0;
  bool fast = false;
};
void SetMoveInput(const MoveInput& input);
// Walks (or with fast, runs) to the point until within 60 units; any other move cancels it.
void WalkTo(float x, float y, bool fast = false);
void Face(float x, float y);
void Jump();
// Starts an attack (false while the last one is not over, or dead); it hits
// 0.25 s later what stands within reach in front.
bool Attack(bool heavy = false);
// Rests at a save point within 300 units: health back, the save point
// remembered, every spawner's PlayerRested. False when none is near.
bool Rest();
// The game's pause menu: pauses the world (and freezes enemies while the game
// mode asks for it); a busy moment (the inventory, a dialogue) only freezes them.
void SetPauseMenu(bool open);
void SetBusy(bool busy);
bool PauseMenuOpen();
bool BusyMoment();
void Die();

// ---------------------------------------------------------------- what the game shows

UObject* BossBarEnemy();  // null while no boss bar is up
struct AttackChoice {
  UObject* enemy;
  std::int32_t index, variant, swings;  // the AI's pick, then the game's rand picks inside BP_StartAttackState
};
std::vector<AttackChoice> AttackChoices();  // every attack start, oldest first

// Damage as the game sees it: each hit the local player's swing lands on an
// enemy (before anything else hears of it), and each time an enemy's health
// really drops in TryApplyDamage (whoever called it; driven: the copy was
// remote controlled then). For the state record: comparing every player's
// hits with the drops shows damage lost or applied twice.
struct DamageNote {
  UObject* enemy;
  float damage;
  bool playerHit;  // false: a drop of the enemy's health
  bool driven;
};
void SetDamageObserver(void (*observer)(const DamageNote&));
// Each attack start as AttackChoices() keeps it, as it happens (driven: the
// copy was remote controlled, so the start was replayed from its owner's).
void SetAttackObserver(void (*observer)(const AttackChoice&, bool driven));

// ---------------------------------------------------------------- scripted play

// Queues actions "t action; t action; ...", t in seconds from now on the
// game's clock (real time since boot, paused or not, across levels):
//   hold <w|a|s|d|shift> <seconds>, walk <x> <y>, run <x> <y>, face <x> <y>,
//   jump, attack, attack heavy, rest, pause, unpause, inventory open|close,
//   travel [level], die, weapon <item> (a path or part of one: "HagDagger"),
//   knight <x> <y> [idle|walk|inair|attack|death] (SpawnKnight).
// A knight standing at (x, y) facing the player, holding its sword at
// "Weapon_R" and looping the animation (death plays once), made through the
// engine's functions as any code would; to look at. Null when the mesh fails.
UObject* SpawnKnight(float x, float y, const std::wstring& animation);
// Window actions (key, click, text, shot) are skipped here; the window runs them.
void RunScript(const std::string& script);
bool ScriptDone();

// The autopilot: from now on the player walks to spawners' enemies and
// fights them, rests when hurt or after a few fights, and now and then
// travels (unless travels is false). Its choices come from the seed.
void StartBot(std::uint32_t seed, bool travels = true);

// Benchmarks: count more enemies of the plain kinds, on a grid around the
// level's centre, without spawners.
std::vector<UObject*> SpawnExtraEnemies(int count);

}  // namespace game
}  // namespace standin
