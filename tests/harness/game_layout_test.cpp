// The stand-in game's classes as code loaded into the game finds them: every
// field at its offset, every class and function by its path, every
// parameter block as the game lays it out. Offsets are written out as
// numbers here, apart from the stand-in's own declarations, so that a slip
// there shows.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "standin/brackenhold.h"
#include "standin/internal.h"
#include "standin/world.h"

using namespace standin;

namespace {

// Copies sizeof(T) bytes from base + offset with memcpy, so unaligned offsets and fields of
// another declared type can be read. Nothing checks that the object reaches that far; the caller
// picks offsets that lie inside it.
template <typename T>
T Read(const void* base, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof value);
  return value;
}

// Each test boots its own game with 5000 objects and gameplay on, rather than relying on a world
// an earlier test left behind.
void BootGame() {
  BootOptions options;
  options.objectCount = 5000;
  options.gameplay = true;
  Boot(options);
}

// Returns the first enemy whose class name matches exactly, or nullptr when no live enemy has that
// class, so callers assert before reading its fields.
UObject* EnemyOfKind(const wchar_t* cls) {
  for (UObject* enemy : game::Enemies())
    if (NameText(enemy->cls->name) == cls) return enemy;
  return nullptr;
}

}  // namespace

// EXPECT rather than ASSERT lets one run report every path that fails to resolve, each named in
// the message by Narrow.
TEST(GameLayout, EveryPathTheLibraryHooksOrCallsResolves) {
  BootGame();
  const wchar_t* paths[] = {
      L"/Script/Brackenhold.FS_EnemyCharacterBase:BP_StartAttackState",
      L"/Game/Enemies/EnemyBase.EnemyBase_C:ActivateTrap",
      L"/Game/Enemies/EnemyBase.EnemyBase_C:TryApplyDamage",
      L"/Game/Enemies/EnemyBase.EnemyBase_C:SetPauseTimeDilation",
      L"/Game/Enemies/EnemyBase.EnemyBase_C:Kill",
      L"/Game/Enemies/EnemyBase.EnemyBase_C:GetMaxHP",
      L"/Game/Enemies/EnemyBase.EnemyBase_C:GetAttackMontage_Base",
      L"/Game/Enemies/EnemyBase.EnemyBase_C:Enemy_GetBossInfo",
      L"/Game/Enemies/Boner_00/Skeletons24/ShrineBoss/Boner_Shrineboss_BP.Boner_Shrineboss_BP_C:DoNormalAttack",
      L"/Game/Enemies/Boner_00/Skeletons24/ShrineBoss/Boner_Shrineboss_BP.Boner_Shrineboss_BP_C:DoBigAttack",
      L"/Game/Enemies/EnemySpawner.EnemySpawner_C:ManagedEnemyDied",
      L"/Game/Enemies/EnemySpawner.EnemySpawner_C:Respawn",
      L"/Game/Enemies/EnemySpawner.EnemySpawner_C:RespawnEnemy",
      L"/Game/Enemies/EnemySpawner.EnemySpawner_C:StartRespawnTimer",
      L"/Game/Enemies/EnemySpawner.EnemySpawner_C:PlayerRested",
      L"/Game/Enemies/EnemySpawner.EnemySpawner_C:Reset",
      L"/Game/Enemies/EnemySpawner.EnemySpawner_C:Force Respawn",
      L"/Game/Enemies/EnemySpawner.EnemySpawner_C:SetEnemiesPaused",
      L"/Game/Enemies/EnemySpawner.EnemySpawner_C:GetSaveGUID",
      L"/Game/Player/FS_PlayerChar.FS_PlayerChar_C:ActivateBossHPBar",
      L"/Game/Player/FS_PlayerChar.FS_PlayerChar_C:DeactivateBossHPBar",
      L"/Game/Player/FS_PlayerChar.FS_PlayerChar_C:GetMaxHP",
      L"/Game/Player/FS_PlayerChar.FS_PlayerChar_C:Teleport_to_Loc",
      L"/Game/LD45/Blueprints/Base_LD45_GM.Base_LD45_GM_C:IsPausedTimeDilationEnabled",
      L"/Game/LD45/Blueprints/Base_LD45_GM.Base_LD45_GM_C:IsEnemyPauseTDLEnabled",
      L"/Script/Brackenhold.FS_LevelManager:IsProcessingLevelChanges",
      L"/Script/Brackenhold.FB_DamageAttributeUtilities:AddDataTagToDamage",
      L"/Script/GameplayTags.BlueprintGameplayTagLibrary:MakeGameplayTagContainerFromArray",
      L"/Script/Engine.GameplayStatics:GetAllActorsOfClass",
      L"/Script/Engine.Actor:K2_TeleportTo",
      L"/Script/Engine.CharacterMovementComponent:DisableMovement",
      L"/Script/Engine.CharacterMovementComponent:SetMovementMode",
  };
  for (const wchar_t* path : paths) EXPECT_NE(FindByPath(path), nullptr) << Narrow(path);
  // The classes and their chains.
  UClass* native = static_cast<UClass*>(FindByPath(L"/Script/Brackenhold.FS_EnemyCharacterBase"));
  UClass* base = static_cast<UClass*>(FindByPath(L"/Game/Enemies/EnemyBase.EnemyBase_C"));
  // ASSERT, because the next line dereferences base.
  ASSERT_TRUE(native && base);
  // The blueprint base must derive from the native class directly: its super is compared by
  // pointer, one level up.
  EXPECT_EQ(base->super, native);
  // Every spawned enemy, whatever its kind, must be an EnemyBase_C, so checks made against the
  // base class hold for all of them.
  for (UObject* enemy : game::Enemies()) EXPECT_TRUE(IsA(enemy, base)) << Narrow(PathOf(enemy));
  EXPECT_EQ(PathOf(World().character->cls), L"/Game/Player/FS_PlayerChar.FS_PlayerChar_C");
  EXPECT_EQ(PathOf(World().character->cls->super), L"/Script/Brackenhold.FS_PlayerCharacter");
  // The shrine boss's attacks and the base's damage are the base's own functions (hooks on them see every kind).
  UClass* shrine = static_cast<UClass*>(FindByPath(cls::kShrineBossPath));
  ASSERT_NE(shrine, nullptr);
  // These compare UFunction pointers, not names: a function of the same name declared on the
  // shrine class itself would resolve to a different object and fail here.
  EXPECT_EQ(FunctionNamed(shrine, L"TryApplyDamage"), FindByPath(L"/Game/Enemies/EnemyBase.EnemyBase_C:TryApplyDamage"));
  EXPECT_EQ(FunctionNamed(shrine, L"BP_StartAttackState"),
            FindByPath(L"/Script/Brackenhold.FS_EnemyCharacterBase:BP_StartAttackState"));
  // The kinds' class paths as the tier rules read them.
  for (const wchar_t* path : {L"/Game/Enemies/Adds/Add_BossRat.Add_BossRat_C",
                              L"/Game/Enemies/Knight/BP_Knight_Miniboss.BP_Knight_Miniboss_C",
                              L"/Game/Bestiary/Boss/BP_BestiaryBossStatue.BP_BestiaryBossStatue_C",
                              L"/Game/Enemies/Golem/BP_Golem.BP_Golem_C", L"/Game/Enemies/Skeleton/BP_Skeleton.BP_Skeleton_C"})
    EXPECT_NE(FindByPath(path), nullptr) << Narrow(path);
}

TEST(GameLayout, ParameterBlocks) {
  BootGame();
  struct Case {
    const wchar_t* path;
    std::uint16_t parmsSize;
    std::uint16_t returnOffset;  // 0xFFFF: none
    // Entry i is the offset Call::ParamOffset must give for parameter i. The return value counts
    // as a parameter, so its offset also appears here.
    std::vector<std::uint16_t> offsets;
  };
  // Example: GetMaxHP has an 8-byte block with parameter 0 at 0 and the return at 4, so the return
  // is index 1. GetSaveGUID's block is 16 bytes with the return at 0, so the GUID is its only
  // parameter.
  const Case cases[] = {
      {L"/Game/Enemies/EnemyBase.EnemyBase_C:TryApplyDamage", 0x60, 0x5C, {0, 0x50, 0x5C}},
      {L"/Game/Enemies/EnemyBase.EnemyBase_C:Kill", 2, 0xFFFF, {0, 1}},
      {L"/Game/Enemies/EnemyBase.EnemyBase_C:GetMaxHP", 8, 4, {0, 4}},
      {L"/Game/Player/FS_PlayerChar.FS_PlayerChar_C:GetMaxHP", 8, 4, {0, 4}},
      {L"/Game/Player/FS_PlayerChar.FS_PlayerChar_C:Teleport_to_Loc", 32, 0xFFFF, {0, 12, 24, 25, 28}},
      {L"/Game/Player/FS_PlayerChar.FS_PlayerChar_C:ActivateBossHPBar", 24, 0xFFFF, {0, 8, 16}},
      {L"/Game/Enemies/EnemyBase.EnemyBase_C:Enemy_GetBossInfo", 12, 0xFFFF, {0, 8}},
      {L"/Script/Brackenhold.FS_EnemyCharacterBase:BP_StartAttackState", 4, 0xFFFF, {0}},
      {L"/Game/Enemies/EnemySpawner.EnemySpawner_C:ManagedEnemyDied", 16, 0xFFFF, {0, 8}},
      {L"/Game/Enemies/EnemySpawner.EnemySpawner_C:GetSaveGUID", 16, 0, {0}},
      {L"/Game/Enemies/EnemySpawner.EnemySpawner_C:SetEnemiesPaused", 1, 0xFFFF, {0}},
      {L"/Game/LD45/Blueprints/Base_LD45_GM.Base_LD45_GM_C:IsPausedTimeDilationEnabled", 1, 0, {0}},
      {L"/Script/Brackenhold.FS_LevelManager:IsProcessingLevelChanges", 16, 8, {0, 8}},
      {L"/Script/Engine.GameplayStatics:GetAllActorsOfClass", 32, 0xFFFF, {0, 8, 16}},
      {L"/Script/Brackenhold.FB_DamageAttributeUtilities:AddDataTagToDamage", 0x60, 0xFFFF, {0, 0x50, 0x58}},
      {L"/Script/GameplayTags.BlueprintGameplayTagLibrary:MakeGameplayTagContainerFromArray", 48, 16, {0, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    auto* fn = static_cast<UFunction*>(FindByPath(c.path));
    ASSERT_NE(fn, nullptr);
    // The block size at 0xB6 and the return offset at 0xB8 are read as raw 16-bit values at fixed
    // offsets, not through UFunction's declared members.
    EXPECT_EQ(Read<std::uint16_t>(fn, 0xB6), c.parmsSize);
    EXPECT_EQ(Read<std::uint16_t>(fn, 0xB8), c.returnOffset);
    // Streaming i names the parameter index that mismatched.
    for (std::size_t i = 0; i < c.offsets.size(); ++i) EXPECT_EQ(Call::ParamOffset(fn, static_cast<int>(i)), c.offsets[i]) << i;
  }
  // GetMaxHP keeps locals: called with a 28-byte block, its answer at offset 4.
  std::uint8_t block[28] = {};
  // The block is zeroed, and only the float at 4 is read back. 150 is the same value the player
  // holds at 0x870 in FieldsAtTheirOffsets.
  ASSERT_TRUE(CallByName(World().character, L"GetMaxHP", block));
  EXPECT_EQ(Read<float>(block, 4), 150.0f);
}

TEST(GameLayout, FieldsAtTheirOffsets) {
  BootGame();
  // One 16 ms frame runs first, so movement state has been updated before it is read. Without it,
  // the falling mode and the downward velocity below would not yet be set.
  RunFrame(0.016);
  // The player, its components and its controller.
  WorldView w = World();
  UObject* player = w.character;
  // Movement and capsule are adjacent pointers, 8 bytes apart. Enemies have a non-null pointer at
  // the same 0x288, checked below.
  auto* movement = Read<UObject*>(player, 0x288);
  auto* capsule = Read<UObject*>(player, 0x290);
  ASSERT_TRUE(movement && capsule);
  EXPECT_EQ(NameText(movement->cls->name), L"CharacterMovementComponent");
  EXPECT_EQ(NameText(capsule->cls->name), L"CapsuleComponent");
  float halfHeight = 0;
  // The half-height comes back through a called function rather than a raw read, so this also
  // checks that calls on the capsule dispatch.
  ASSERT_TRUE(CallByName(capsule, L"GetScaledCapsuleHalfHeight", &halfHeight));
  EXPECT_EQ(halfHeight, 90.0f);
  EXPECT_EQ(Read<std::uint8_t>(movement, 0x168), 3);  // spawned 4 units above the ground: falling
  EXPECT_LT(Read<float>(movement, 0xCC /* velocity.z */), 0.0f);
  EXPECT_EQ(Read<float>(player, 0x870), 150.0f);
  EXPECT_EQ(Read<float>(player, 0x908), 100.0f);
  EXPECT_EQ(Read<float>(player, 0x98), 1.0f);
  EXPECT_EQ(Read<std::uint8_t>(player, 0x9F0), 0);
  auto* weapon = Read<UObject*>(player, 0xC58);
  ASSERT_NE(weapon, nullptr);
  EXPECT_EQ(PathOf(Read<UObject*>(weapon, 0x180)), L"/Game/Items/Weapons/DA_Sword_Iron.DA_Sword_Iron");
  // EXPECT_FLOAT_EQ allows a few ulps of difference in the yaw read from the controller.
  EXPECT_FLOAT_EQ(Read<FRotator>(w.controller, 0x288).yaw, 90.0f);
  UObject* camera = Read<UObject*>(w.controller, 0x2B8);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(NameText(camera->cls->name), L"PlayerCameraManager");
  // Attacking moves the marker; resting sets 0xF49.
  float marker = Read<float>(player, 0x90C);
  // Only a change at 0x90C is checked, because the value the attack writes depends on the game.
  ASSERT_TRUE(game::Attack());
  EXPECT_NE(Read<float>(player, 0x90C), marker);

  // Enemies and their data, spawners and their enemies.
  for (UObject* spawner : game::Spawners()) {
    SCOPED_TRACE(Narrow(PathOf(spawner)));
    // The spawner's enemy at 0x2D8 and the enemy's back-pointer at 0x960 must point at each other.
    UObject* enemy = Read<UObject*>(spawner, 0x2D8);
    ASSERT_NE(enemy, nullptr);
    EXPECT_EQ(Read<UObject*>(enemy, 0x960), spawner);
    UObject* data = Read<UObject*>(enemy, 0x728);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(NameText(data->cls->name), L"FS_EnemyData");
    // At boot the enemy's 0x720 equals its data asset's 0x130. That asset field is what GetMaxHP
    // reports in MaxHpFollowsTheDataAsset.
    EXPECT_EQ(Read<float>(enemy, 0x720), Read<float>(data, 0x130));
    // The data byte at 0x250 is 1 for golems and 0 for every other kind.
    EXPECT_EQ(Read<std::uint8_t>(data, 0x250), NameText(enemy->cls->name) == L"BP_Golem_C" ? 1 : 0);
    EXPECT_EQ(Read<float>(enemy, 0x98), 1.0f);
    EXPECT_NE(Read<UObject*>(enemy, 0x9D0), nullptr);
    EXPECT_NE(Read<UObject*>(enemy, 0x9D8), nullptr);
    EXPECT_NE(Read<UObject*>(enemy, 0x288), nullptr);
    // No flag in this list is set on a spawner's enemy after one frame. std::hex prints the offset
    // of any flag that is set.
    for (std::size_t flag : {0x530, 0x9B4, 0xA90, 0x54C, 0x54E, 0x54F, 0x550, 0x574, 0x576, 0x578, 0x8C6, 0xAA1})
      EXPECT_EQ(Read<std::uint8_t>(enemy, flag), 0) << std::hex << flag;
  }
  // A dormant trap: asleep, frozen on purpose.
  UObject* trap = EnemyOfKind(L"BP_TrapSkeleton_C");
  ASSERT_NE(trap, nullptr);
  // The trap has 0x8C6 and 0x54C set, which the spawner loop requires to be 0. It passes there
  // only because no spawner holds it, as the null back-pointer below shows.
  EXPECT_EQ(Read<std::uint8_t>(trap, 0x8C6), 1);
  EXPECT_EQ(Read<std::uint8_t>(trap, 0x54C), 1);
  EXPECT_EQ(Read<float>(trap, 0x98), 0.0f);
  EXPECT_EQ(Read<UObject*>(trap, 0x960), nullptr);
  // The game mode's switches.
  UObject* mode = game::GameMode();
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(PathOf(mode->cls), L"/Game/LD45/Blueprints/Base_LD45_GM.Base_LD45_GM_C");
  // Both game mode switches start at 1.
  EXPECT_EQ(Read<std::uint8_t>(mode, 0x460), 1);
  EXPECT_EQ(Read<std::uint8_t>(mode, 0x598), 1);
  // Only answer[0] starts as 0xCC. A call that wrote nothing would leave 0xCC, so reading 0 or 1
  // proves the function wrote its answer.
  std::uint8_t answer[8] = {0xCC};
  // Only 0x598 is cleared. IsEnemyPauseTDLEnabled then answers 0, while
  // IsPausedTimeDilationEnabled still answers 1, which shows each reads its own byte.
  FieldAt<std::uint8_t>(mode, 0x598) = 0;
  ASSERT_TRUE(CallByName(mode, L"IsEnemyPauseTDLEnabled", answer));
  EXPECT_EQ(answer[0], 0);
  ASSERT_TRUE(CallByName(mode, L"IsPausedTimeDilationEnabled", answer));
  EXPECT_EQ(answer[0], 1);
}

// GetSaveGUID: two spawners of a level share a GUID, one answers zeros; the
// others are distinct.
TEST(GameLayout, SpawnerGuids) {
  // The checks below index GUIDs by position, so they rely on game::Spawners() returning spawners
  // in the same order on each boot.
  BootGame();
  std::vector<std::array<std::uint32_t, 4>> guids;
  for (UObject* spawner : game::Spawners()) {
    std::array<std::uint32_t, 4> guid{};
    ASSERT_TRUE(CallByName(spawner, L"GetSaveGUID", guid.data()));
    guids.push_back(guid);
  }
  // Indices 0–2 carry the fixed pattern, and at least one more GUID is compared against all of
  // them.
  ASSERT_GE(guids.size(), 4u);
  EXPECT_EQ(guids[0], guids[1]);
  EXPECT_EQ(guids[2], (std::array<std::uint32_t, 4>{}));
  // Every GUID from index 3 on must be non-zero and differ from each earlier one, including the
  // shared pair and the zero one.
  for (std::size_t i = 3; i < guids.size(); ++i) {
    EXPECT_NE(guids[i], (std::array<std::uint32_t, 4>{}));
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(guids[i], guids[j]) << i << " " << j;
  }
}

// With spawnerSaveGuid off, the function is absent from the class entirely, not merely returning
// zeros. Spawners are still built, so callers must cope with no GUID function.
TEST(GameLayout, SpawnersCanBeBuiltWithoutGetSaveGuid) {
  BootOptions options;
  options.objectCount = 5000;
  options.gameplay = true;
  options.spawnerSaveGuid = false;
  Boot(options);
  EXPECT_EQ(FindByPath(L"/Game/Enemies/EnemySpawner.EnemySpawner_C:GetSaveGUID"), nullptr);
  EXPECT_FALSE(game::Spawners().empty());
}

// GetMaxHP follows the data asset's HP, unless the game is built not to.
TEST(GameLayout, MaxHpFollowsTheDataAsset) {
  BootGame();
  UObject* enemy = EnemyOfKind(L"BP_Knight_Miniboss_C");
  ASSERT_NE(enemy, nullptr);
  UObject* data = Read<UObject*>(enemy, 0x728);
  // The data asset is changed after spawn, and GetMaxHP picks up the new 1360, so it reads the
  // asset on every call.
  FieldAt<float>(data, 0x130) = 1360.0f;
  std::uint8_t block[28] = {};
  ASSERT_TRUE(CallByName(enemy, L"GetMaxHP", block));
  EXPECT_EQ(Read<float>(block, 4), 1360.0f);
}

// This is the same write as in the previous test, but with maxHpFollowsData off.
TEST(GameLayout, MaxHpCanStayWhatTheEnemySpawnedWith) {
  BootOptions options;
  options.objectCount = 5000;
  options.gameplay = true;
  options.maxHpFollowsData = false;
  Boot(options);
  UObject* enemy = EnemyOfKind(L"BP_Knight_Miniboss_C");
  ASSERT_NE(enemy, nullptr);
  FieldAt<float>(Read<UObject*>(enemy, 0x728), 0x130) = 1360.0f;
  std::uint8_t block[28] = {};
  ASSERT_TRUE(CallByName(enemy, L"GetMaxHP", block));
  // GetMaxHP ignores the data asset here and answers 400, the value the knight spawned with.
  EXPECT_EQ(Read<float>(block, 4), 400.0f);
}
