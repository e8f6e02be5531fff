// The game's own memory layouts, as code loaded into the game reads them:
// the engine fields of actors, characters, movement components and player
// controllers that the game's classes rely on, and Brackenhold's classes
// (player character, enemies, enemy data, spawners, the game mode) and its
// damage structure. Declared here on their own (never shared with the library
// under test) and pinned offset by offset. Fields the game keeps for itself
// and nobody outside reads are marked "stand-in".
// Threads: plain data; game thread only (see brackenhold.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "standin/layout.h"

namespace standin::game {

// ---------------------------------------------------------------- engine fields

struct AActorFields : UObject {
  std::uint8_t pad28[0x98 - 0x28];
  float customTimeDilation;  // 1 at spawn; the actor's own clock runs at this rate
  std::uint8_t pad9C[0x120 - 0x9C];
  UObject* owner;
  UObject* instigator;  // the pawn responsible for what this actor does
};
static_assert(offsetof(AActorFields, customTimeDilation) == 0x98 && offsetof(AActorFields, owner) == 0x120 &&
              offsetof(AActorFields, instigator) == 0x128);

// Movement modes (CharacterMovementComponent at 0x168).
inline constexpr std::uint8_t kMoveNone = 0;
inline constexpr std::uint8_t kMoveWalking = 1;
inline constexpr std::uint8_t kMoveFalling = 3;

struct UCharacterMovementFields : UObject {
  std::uint8_t pad28[0xC4 - 0x28];
  FVector velocity;
  std::uint8_t padD0[0x168 - 0xD0];
  std::uint8_t movementMode;
  std::uint8_t customMovementMode;
};
static_assert(offsetof(UCharacterMovementFields, velocity) == 0xC4 &&
              offsetof(UCharacterMovementFields, movementMode) == 0x168);

struct ACharacterFields : AActorFields {
  std::uint8_t pad130[0x280 - 0x130];
  UObject* mesh;
  UCharacterMovementFields* movement;
  UObject* capsule;
};
static_assert(offsetof(ACharacterFields, mesh) == 0x280 && offsetof(ACharacterFields, movement) == 0x288 &&
              offsetof(ACharacterFields, capsule) == 0x290);

struct APlayerControllerFields : AActorFields {
  std::uint8_t pad130[0x260 - 0x130];
  UObject* character;
  std::uint8_t pad268[0x288 - 0x268];
  FRotator controlRotation;
  std::uint8_t pad294[0x2B8 - 0x294];
  UObject* cameraManager;
};
static_assert(offsetof(APlayerControllerFields, character) == 0x260 &&
              offsetof(APlayerControllerFields, controlRotation) == 0x288 &&
              offsetof(APlayerControllerFields, cameraManager) == 0x2B8);

// ---------------------------------------------------------------- gameplay tags and damage

struct FGameplayTag {
  FName tagName;
};
static_assert(sizeof(FGameplayTag) == 8);

struct FGameplayTagContainer {
  TArray<FGameplayTag> gameplayTags;
  TArray<FGameplayTag> parentTags;
};
static_assert(sizeof(FGameplayTagContainer) == 32);

// One named value attached to a damage (FB_DamageAttributeUtilities.AddDataTagToDamage).
struct FDamageDataTag {
  FGameplayTag tag;
  float value;
};
static_assert(sizeof(FDamageDataTag) == 12 && alignof(FDamageDataTag) == 4);

// The game's damage structure (FS_Damage), passed by value to TryApplyDamage.
struct FDamage {
  float damage;                    // 0x00 hit points taken
  std::int32_t pad04;
  FGameplayTagContainer tags;      // 0x08 what kind of hit (Damage.Type.Slash ...)
  TArray<FDamageDataTag> values;   // 0x28 named values
  // 0x38: four 32-bit values the game carries with every hit.
  std::int32_t damageType;         //   0x38 0 physical, 1 fire, 2 holy
  float poise;                     //   0x3C poise damage; 40 or more staggers a normal enemy
  float knockback;                 //   0x40 push, units
  std::int32_t hitReaction;        //   0x44 0 none, 1 light, 2 heavy
  UObject* instigatorActor;        // 0x48 the actor that dealt it (a weapon, an enemy)
};
static_assert(sizeof(FDamage) == 0x50 && alignof(FDamage) == 8);
static_assert(offsetof(FDamage, tags) == 0x08 && offsetof(FDamage, values) == 0x28 &&
              offsetof(FDamage, damageType) == 0x38 && offsetof(FDamage, instigatorActor) == 0x48);

// TryApplyDamage(Damage, HitLocation) -> bool
struct TryApplyDamageParams {
  FDamage damage;
  FVector hitLocation;
  bool returnValue;
  std::uint8_t pad5D[3];
};
static_assert(sizeof(TryApplyDamageParams) == 0x60 && offsetof(TryApplyDamageParams, hitLocation) == 0x50 &&
              offsetof(TryApplyDamageParams, returnValue) == 0x5C);

// ---------------------------------------------------------------- the player character

struct APlayerCharFields : ACharacterFields {
  std::uint8_t pad298[0x870 - 0x298];
  float health;                   // 0x870
  std::uint8_t pad874[0x900 - 0x874];
  std::uint8_t fastMove;          // 0x900 sprinting
  std::uint8_t pad901[0x908 - 0x901];
  float maxHealth;                // 0x908 the fallback maximum
  float attackMarker;             // 0x90C a new value at each attack start
  std::uint8_t pad910[0x9F0 - 0x910];
  std::uint8_t dead;              // 0x9F0
  std::uint8_t pad9F1[0xC58 - 0x9F1];
  UObject* weapon;                // 0xC58 the equipped weapon actor
  std::uint8_t padC60[0xF49 - 0xC60];
  std::uint8_t resting;           // 0xF49 set while resting at a save point
};
static_assert(offsetof(APlayerCharFields, health) == 0x870 && offsetof(APlayerCharFields, fastMove) == 0x900 &&
              offsetof(APlayerCharFields, maxHealth) == 0x908 && offsetof(APlayerCharFields, attackMarker) == 0x90C &&
              offsetof(APlayerCharFields, dead) == 0x9F0 && offsetof(APlayerCharFields, weapon) == 0xC58 &&
              offsetof(APlayerCharFields, resting) == 0xF49);
inline constexpr std::uint32_t kPlayerCharacterNativeSize = 0x900;
inline constexpr std::uint32_t kPlayerCharacterSize = 0xF50;

// The weapon actor: its item at 0x180.
struct AWeaponFields : AActorFields {
  std::uint8_t pad130[0x180 - 0x130];
  UObject* item;
};
static_assert(offsetof(AWeaponFields, item) == 0x180);

// GetMaxHP(bIncludeBuffs) -> float, with locals: a 28-byte frame, the result at 4.
struct GetMaxHPParams {
  bool includeBuffs;
  std::uint8_t pad1[3];
  float returnValue;
  std::uint8_t locals[20];
};
static_assert(sizeof(GetMaxHPParams) == 28 && offsetof(GetMaxHPParams, returnValue) == 4);

// Teleport_to_Loc(Location, Rotation, bFadeScreen, bKeepVelocity, FadeSeconds): the game reads
// location and rotation only.
struct TeleportToLocParams {
  FVector location;
  FRotator rotation;
  bool fadeScreen;
  bool keepVelocity;
  std::uint8_t pad1A[2];
  float fadeSeconds;
};
static_assert(sizeof(TeleportToLocParams) == 32 && offsetof(TeleportToLocParams, rotation) == 12);

// ---------------------------------------------------------------- enemies

struct AEnemyFields : ACharacterFields {
  std::uint8_t pad298[0x530 - 0x298];
  std::uint8_t dying;              // 0x530
  std::uint8_t pad531[0x54C - 0x531];
  std::uint8_t heldByGame;         // 0x54C frozen on purpose by the game (a dormant trap): not to be unfrozen
  std::uint8_t pad54D;
  std::uint8_t dead;               // 0x54E
  std::uint8_t staggered;          // 0x54F
  std::uint8_t remoteControlled;   // 0x550 the AI does not think while set
  std::uint8_t pad551[0x574 - 0x551];
  std::uint8_t attacking;          // 0x574 action flags: any set means busy
  std::uint8_t pad575;
  std::uint8_t recovering;         // 0x576
  std::uint8_t pad577;
  std::uint8_t turning;            // 0x578
  std::uint8_t pad579[3];
  std::int32_t aiState;            // 0x57C state value A (EnemyAiState)
  std::int32_t swingsLeft;         // 0x580 state value B: swings left in the current attack
  std::uint8_t pad584[0x720 - 0x584];
  float hp;                        // 0x720
  float spawnMaxHp;                // 0x724 stand-in: the maximum at spawn (GetMaxHP when it does not follow the data)
  UObject* data;                   // 0x728 the kind's enemy data asset
  std::uint8_t pad730[0x7A4 - 0x730];
  std::int32_t attackIndex;        // 0x7A4
  std::uint8_t pad7A8[0x8C6 - 0x7A8];
  std::uint8_t dormant;            // 0x8C6 a trap enemy not woken yet
  std::uint8_t pad8C7[0x960 - 0x8C7];
  UObject* spawner;                // 0x960
  std::uint8_t pad968[0x9B4 - 0x968];
  std::uint8_t beingDestroyed;     // 0x9B4
  std::uint8_t pad9B5[0x9D0 - 0x9B5];
  UObject* attackMontage;          // 0x9D0 the default attack montage
  UObject* staggerMontage;         // 0x9D8
  std::uint8_t pad9E0[0xA90 - 0x9E0];
  std::uint8_t pendingRemoval;     // 0xA90
  std::uint8_t padA91[0xAA1 - 0xA91];
  std::uint8_t pauseDilation;      // 0xAA1 (EnemyBase_C) frozen by SetPauseTimeDilation
};
static_assert(offsetof(AEnemyFields, dying) == 0x530 && offsetof(AEnemyFields, heldByGame) == 0x54C &&
              offsetof(AEnemyFields, dead) == 0x54E && offsetof(AEnemyFields, staggered) == 0x54F &&
              offsetof(AEnemyFields, remoteControlled) == 0x550 && offsetof(AEnemyFields, attacking) == 0x574 &&
              offsetof(AEnemyFields, recovering) == 0x576 && offsetof(AEnemyFields, turning) == 0x578 &&
              offsetof(AEnemyFields, aiState) == 0x57C && offsetof(AEnemyFields, swingsLeft) == 0x580 &&
              offsetof(AEnemyFields, hp) == 0x720 && offsetof(AEnemyFields, data) == 0x728 &&
              offsetof(AEnemyFields, attackIndex) == 0x7A4 && offsetof(AEnemyFields, dormant) == 0x8C6 &&
              offsetof(AEnemyFields, spawner) == 0x960 && offsetof(AEnemyFields, beingDestroyed) == 0x9B4 &&
              offsetof(AEnemyFields, attackMontage) == 0x9D0 && offsetof(AEnemyFields, staggerMontage) == 0x9D8 &&
              offsetof(AEnemyFields, pendingRemoval) == 0xA90 && offsetof(AEnemyFields, pauseDilation) == 0xAA1);
inline constexpr std::uint32_t kEnemyNativeSize = 0xA98;
inline constexpr std::uint32_t kEnemyBlueprintSize = 0xAB0;

// State value A of an enemy.
enum EnemyAiState : std::int32_t {
  kAiIdle = 0,
  kAiNotice = 1,
  kAiChase = 2,
  kAiAttack = 3,
  kAiStagger = 4,
  kAiDead = 5,
  kAiDormant = 6,
  kAiReturn = 7,
};

// FS_EnemyData: one asset per enemy kind.
struct UEnemyDataFields : UObject {
  std::uint8_t pad28[0x130 - 0x28];
  float hp;                        // 0x130
  std::uint8_t pad134[0x250 - 0x134];
  std::uint8_t boss;               // 0x250
};
static_assert(offsetof(UEnemyDataFields, hp) == 0x130 && offsetof(UEnemyDataFields, boss) == 0x250);
inline constexpr std::uint32_t kEnemyDataSize = 0x258;

// Enemy_GetBossInfo() -> (BossName, BarStyle); ActivateBossHPBar(Boss, BossName, BarStyle).
struct BossInfoParams {
  FName bossName;
  std::int32_t barStyle;
  std::int32_t pad0C;
};
static_assert(sizeof(BossInfoParams) == 16);
struct BossBarParams {
  UObject* boss;
  FName bossName;
  std::int32_t barStyle;
  std::int32_t pad14;
};
static_assert(sizeof(BossBarParams) == 24 && offsetof(BossBarParams, barStyle) == 16);

// ---------------------------------------------------------------- spawners, game mode

struct FGuid {
  std::uint32_t a, b, c, d;
};
static_assert(sizeof(FGuid) == 16);

struct ASpawnerFields : AActorFields {
  std::uint8_t pad130[0x2C8 - 0x130];
  FGuid saveGuid;                  // 0x2C8 stand-in: what GetSaveGUID answers
  UObject* enemy;                  // 0x2D8 the spawned enemy
  UClass* enemyClass;              // 0x2E0 stand-in: the kind it spawns
  float respawnSeconds;            // 0x2E8 stand-in: the respawn timer's length
  float respawnLeft;               // 0x2EC stand-in: < 0 when the timer is not running
};
static_assert(offsetof(ASpawnerFields, enemy) == 0x2D8);
inline constexpr std::uint32_t kSpawnerSize = 0x2F0;

struct AGameModeFields : AActorFields {
  std::uint8_t pad130[0x460 - 0x130];
  std::uint8_t pauseTimeDilation;  // 0x460 busy moments freeze every enemy
  std::uint8_t pad461[0x598 - 0x461];
  std::uint8_t enemyPause;         // 0x598 busy moments pause enemies through their spawners
};
static_assert(offsetof(AGameModeFields, pauseTimeDilation) == 0x460 && offsetof(AGameModeFields, enemyPause) == 0x598);
inline constexpr std::uint32_t kGameModeSize = 0x5A0;

// ---------------------------------------------------------------- items

// FS_ItemData_C: what an item draws as.
struct UItemDataFields : UObject {
  std::uint8_t pad28[0xD8 - 0x28];
  FSoftObjectPtr defaultVisual;  // 0xD8 Default_Visual_BP: weak part 0xD8, asset path name 0xE8, sub-path 0xF0
  std::uint8_t pad100[0x108 - 0x100];
  UClass* fallbackVisual;        // 0x108 _Fallback_Visual_BP
};
static_assert(offsetof(UItemDataFields, defaultVisual) == 0xD8 &&
              offsetof(UItemDataFields, defaultVisual.assetPathName) == 0xE8 &&
              offsetof(UItemDataFields, defaultVisual.subPath) == 0xF0 &&
              offsetof(UItemDataFields, fallbackVisual) == 0x108 && sizeof(UItemDataFields) == 0x110);
inline constexpr std::uint32_t kItemDataSize = 0x110;
inline constexpr std::uint32_t kWeaponVisualSize = 0x240;

template <typename T>
T* As(UObject* object) {
  return reinterpret_cast<T*>(object);
}

}  // namespace standin::game
