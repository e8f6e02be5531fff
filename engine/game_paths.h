// The game's own classes, functions and fields, by object path, name or
// offset, as the supported game build has them: the one place that names
// what the modules look up, hook, call and read in the game's content.
//
// Offers: constants only.
// Needs: nothing.
// Threads: plain data.
#pragma once

#include <cstddef>

namespace bh::engine::game {

// Native base class of the player character.
inline constexpr char kPlayerCharacterClass[] = "/Script/Brackenhold.FS_PlayerCharacter";
// Function of the game instance answering the active save slot (int32, -1: none).
inline constexpr char kGetActiveSaveSlotIndex[] = "GetActiveSaveSlotIndex";

// Short name of the player character's Blueprint class.
inline constexpr char kPlayerCharBlueprint[] = "FS_PlayerChar_C";
// The player character's maximum health (bIncludeBuffs) -> float: a 28-byte
// frame, the result at 4.
inline constexpr char kGetMaxHP[] = "GetMaxHP";
inline constexpr std::size_t kGetMaxHPFrameBytes = 28;
inline constexpr std::size_t kGetMaxHPResult = 4;

// Character fields (every Character).
inline constexpr std::size_t kCharacterMovement = 0x288;  // CharacterMovementComponent*
inline constexpr std::size_t kCharacterCapsule = 0x290;   // CapsuleComponent*
inline constexpr std::size_t kMovementVelocity = 0xC4;    // 3 x f32
inline constexpr std::size_t kMovementMode = 0x168;       // u8

// FS_PlayerChar_C fields.
inline constexpr std::size_t kPlayerHealth = 0x870;         // f32
inline constexpr std::size_t kPlayerFastMove = 0x900;       // u8
inline constexpr std::size_t kPlayerMaxHealth = 0x908;      // f32, the fallback maximum
inline constexpr std::size_t kPlayerAttackMarker = 0x90C;   // f32, changes at each attack start
inline constexpr std::size_t kPlayerDead = 0x9F0;           // u8
inline constexpr std::size_t kPlayerWeapon = 0xC58;         // the equipped weapon actor
inline constexpr std::size_t kWeaponItem = 0x180;           // the weapon actor's item
inline constexpr std::size_t kPlayerResting = 0xF49;        // u8

// Player controller fields.
inline constexpr std::size_t kControlRotation = 0x288;      // pitch, yaw, roll (3 x f32)
inline constexpr std::size_t kPlayerCameraManager = 0x2B8;  // PlayerCameraManager*

// ---- enemies and their spawners
namespace enemy {
inline constexpr char kBaseClass[] = "/Game/Enemies/EnemyBase.EnemyBase_C";
inline constexpr char kSpawnerClass[] = "/Game/Enemies/EnemySpawner.EnemySpawner_C";
inline constexpr char kPlayerCharClass[] = "/Game/Player/FS_PlayerChar.FS_PlayerChar_C";
inline constexpr char kSpawnerFunctionPrefix[] = "/Game/Enemies/EnemySpawner.EnemySpawner_C:";
inline constexpr char kTryApplyDamage[] = "/Game/Enemies/EnemyBase.EnemyBase_C:TryApplyDamage";

inline constexpr std::size_t kDying = 0x530;           // u8 \ any of the three set:
inline constexpr std::size_t kBeingDestroyed = 0x9B4;  // u8  | the enemy is on its way out
inline constexpr std::size_t kPendingRemoval = 0xA90;  // u8 /
inline constexpr std::size_t kDead = 0x54E;             // u8
inline constexpr std::size_t kStaggered = 0x54F;        // u8
inline constexpr std::size_t kRemoteControlled = 0x550; // u8, set while a copy is driven from remote states
inline constexpr std::size_t kActionFlags[] = {0x574, 0x576, 0x578};  // u8 each; any set: busy
inline constexpr std::size_t kStateA = 0x57C;           // i32
inline constexpr std::size_t kStateB = 0x580;           // i32
inline constexpr std::size_t kHp = 0x720;               // f32
inline constexpr std::size_t kData = 0x728;             // the enemy data asset
inline constexpr std::size_t kDormant = 0x8C6;          // u8, a trap enemy not woken yet
inline constexpr std::size_t kSpawner = 0x960;          // the spawner the enemy refers to
inline constexpr std::size_t kSpawnedEnemy = 0x2D8;     // on the spawner: its enemy
inline constexpr std::size_t kDataBoss = 0x250;         // u8 on the data asset

// The game's damage structure (FS_Damage) as TryApplyDamage takes it.
inline constexpr std::size_t kDamageAmount = 0x00;      // f32
inline constexpr std::size_t kDamageTags = 0x08;        // gameplay tag container: tags array first
inline constexpr std::size_t kDamageValues = 0x28;      // array of {tag (name, 8 bytes), f32 value}
inline constexpr std::size_t kDamageValueStride = 12;
inline constexpr std::size_t kDamageExtra = 0x38;       // four 32-bit values carried unchanged
inline constexpr std::size_t kDamageInstigator = 0x48;  // actor
inline constexpr std::size_t kDamageBytes = 0x50;
inline constexpr std::size_t kActorOwner = 0x120;       // an actor's owner
inline constexpr std::size_t kActorInstigator = 0x128;  // an actor's instigator (a pawn)

// The combat relay's hooks and calls.
inline constexpr char kStartAttackState[] = "/Script/Brackenhold.FS_EnemyCharacterBase:BP_StartAttackState";
inline constexpr char kActivateTrap[] = "/Game/Enemies/EnemyBase.EnemyBase_C:ActivateTrap";
inline constexpr char kShrineBossClass[] =
    "/Game/Enemies/Boner_00/Skeletons24/ShrineBoss/Boner_Shrineboss_BP.Boner_Shrineboss_BP_C";
inline constexpr char kDoNormalAttack[] =
    "/Game/Enemies/Boner_00/Skeletons24/ShrineBoss/Boner_Shrineboss_BP.Boner_Shrineboss_BP_C:DoNormalAttack";
inline constexpr char kDoBigAttack[] =
    "/Game/Enemies/Boner_00/Skeletons24/ShrineBoss/Boner_Shrineboss_BP.Boner_Shrineboss_BP_C:DoBigAttack";
inline constexpr char kManagedEnemyDied[] = "/Game/Enemies/EnemySpawner.EnemySpawner_C:ManagedEnemyDied";
inline constexpr char kActivateBossHPBar[] = "/Game/Player/FS_PlayerChar.FS_PlayerChar_C:ActivateBossHPBar";
inline constexpr char kDeactivateBossHPBar[] = "/Game/Player/FS_PlayerChar.FS_PlayerChar_C:DeactivateBossHPBar";

inline constexpr std::size_t kAttackIndex = 0x7A4;            // i32, the attack being played
inline constexpr std::size_t kDefaultAttackMontage = 0x9D0;   // montage
inline constexpr std::size_t kStaggerMontage = 0x9D8;         // montage
inline constexpr std::size_t kDataHp = 0x130;                 // f32 on the data asset: the kind's health

// ManagedEnemyDied(bKilledByPlayer, Enemy): 0, 8.
inline constexpr std::size_t kManagedEnemyDiedEnemy = 8;
// Activate/DeactivateBossHPBar(Boss, BossName, BarStyle): 0, 8, 16 in 24 bytes.
inline constexpr std::size_t kBossBarName = 8;
inline constexpr std::size_t kBossBarStyle = 16;
inline constexpr std::size_t kBossBarBytes = 24;
// Enemy_GetBossInfo() -> (BossName, BarStyle): 0, 8 in 16 bytes.
inline constexpr std::size_t kBossInfoStyle = 8;
inline constexpr std::size_t kBossInfoBytes = 16;
// GetAttackMontage_Base(AttackIndex) -> montage: 0, 8 in 16 bytes.
inline constexpr std::size_t kAttackMontageResult = 8;
inline constexpr std::size_t kAttackMontageBytes = 16;
// TryApplyDamage(Damage, HitLocation) -> bool: damage 0, location 0x50, result 0x5C; 0x60 bytes.
inline constexpr std::size_t kTryApplyDamageHitLocation = 0x50;
inline constexpr std::size_t kTryApplyDamageBytes = 0x60;
inline constexpr std::size_t kDamageTagContainerBytes = 32;  // tags array, parent tags array

// Building a damage: BlueprintGameplayTagLibrary.MakeGameplayTagContainerFromArray(Tags) -> container
// (tags 0, container 16, 48 bytes) and FB_DamageAttributeUtilities.AddDataTagToDamage(Damage&, DataTag,
// Value) (0, 0x50, 0x58 in 0x60 bytes).
inline constexpr char kGameplayTagLibraryClass[] = "/Script/GameplayTags.BlueprintGameplayTagLibrary";
inline constexpr char kMakeTagContainer[] = "MakeGameplayTagContainerFromArray";
inline constexpr std::size_t kMakeTagContainerResult = 16;
inline constexpr std::size_t kMakeTagContainerBytes = 48;
inline constexpr char kDamageUtilitiesClass[] = "/Script/Brackenhold.FB_DamageAttributeUtilities";
inline constexpr char kAddDataTagToDamage[] = "AddDataTagToDamage";
inline constexpr std::size_t kAddDataTagTag = 0x50;
inline constexpr std::size_t kAddDataTagValue = 0x58;
inline constexpr std::size_t kAddDataTagBytes = 0x60;
}  // namespace enemy

// ---- the co-op rules (no pause, no enemy freeze) and the teleport to the host
namespace rules {

// The game mode and its two queries (parameterless; the answer is the first
// byte of the block), and the switches they read.
inline constexpr char kIsPausedTimeDilationEnabled[] =
    "/Game/LD45/Blueprints/Base_LD45_GM.Base_LD45_GM_C:IsPausedTimeDilationEnabled";
inline constexpr char kIsEnemyPauseTDLEnabled[] = "/Game/LD45/Blueprints/Base_LD45_GM.Base_LD45_GM_C:IsEnemyPauseTDLEnabled";
inline constexpr std::size_t kGameModePauseTimeDilation = 0x460;  // u8
inline constexpr std::size_t kGameModeEnemyPause = 0x598;         // u8

// The calls that freeze enemies while the player is busy; the one bool
// parameter ("paused") at 0.
inline constexpr char kSetEnemiesPaused[] = "/Game/Enemies/EnemySpawner.EnemySpawner_C:SetEnemiesPaused";
inline constexpr char kSetPauseTimeDilation[] = "/Game/Enemies/EnemyBase.EnemyBase_C:SetPauseTimeDilation";
inline constexpr char kSetPauseTimeDilationName[] = "SetPauseTimeDilation";

// Enemies: the native base class and the Blueprint base.
inline constexpr char kEnemyNativeClass[] = "/Script/Brackenhold.FS_EnemyCharacterBase";
inline constexpr char kEnemyBaseClass[] = "/Game/Enemies/EnemyBase.EnemyBase_C";
inline constexpr std::size_t kActorCustomTimeDilation = 0x98;  // f32 (every actor)
inline constexpr std::size_t kEnemyHeldByGame = 0x54C;         // u8, beside the dead flag: frozen on purpose
inline constexpr std::size_t kEnemyDead = 0x54E;               // u8
inline constexpr std::size_t kEnemyPauseDilation = 0xAA1;      // u8 (EnemyBase_C)

// The player character's Blueprint by path, and its teleport:
// Teleport_to_Loc(Location, Rotation, bFadeScreen, bKeepVelocity, FadeSeconds)
// at 0, 12, 24, 25, 28 in a 32-byte block.
inline constexpr char kPlayerCharBlueprintPath[] = "/Game/Player/FS_PlayerChar.FS_PlayerChar_C";
inline constexpr char kTeleportToLoc[] = "Teleport_to_Loc";
inline constexpr std::size_t kTeleportToLocBytes = 32;
inline constexpr std::size_t kTeleportToLocLocation = 0;
inline constexpr std::size_t kTeleportToLocRotation = 12;

// The level manager: IsProcessingLevelChanges(WorldContextObject) -> bool on
// its default object; the world at 0, the answer at 8.
inline constexpr char kLevelManagerClass[] = "/Script/Brackenhold.FS_LevelManager";
inline constexpr char kIsProcessingLevelChanges[] = "IsProcessingLevelChanges";
inline constexpr std::size_t kIsProcessingLevelChangesResult = 8;
}  // namespace rules

}  // namespace bh::engine::game
