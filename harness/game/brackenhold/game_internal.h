// What the pieces of the game share among themselves: its classes, enemy
// kinds, the current level and the player's controls, in one struct.
// Game thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "standin/brackenhold.h"
#include "standin/brackenhold_layout.h"
#include "standin/internal.h"
#include "standin/library.h"
#include "standin/world.h"

namespace standin::game {

inline constexpr float kStandHeight = 90.0f;  // a character's location above the ground (its capsule's half height)
inline constexpr float kGravity = 980.0f;

struct EnemyKind {
  std::wstring name;     // "Skeleton": montages and data are named after it
  std::wstring folder;   // "/Game/Enemies/Skeleton"
  std::wstring cls;      // the Blueprint class's name
  float hp = 100;
  bool bossData = false;   // the data asset's boss flag
  bool bossBar = false;    // engaging it raises the boss bar
  bool dormant = false;    // a trap: spawned asleep
  float damage = 10;
  float poiseToStagger = 40;
  float speed = 300;
  float reach = 180;
  int attacks = 2;
  UClass* klass = nullptr;
  UObject* data = nullptr;
  std::vector<UObject*> attackMontages;  // [index * 2 + variant]
  UObject* staggerMontage = nullptr;
  UObject* deathMontage = nullptr;
};

// What the game keeps beside each enemy (not in its memory).
struct EnemyMind {
  int kind = 0;
  FVector home{};
  float stateTime = 0;      // seconds in the current state, enemy clock
  float swingTime = 0;      // into the current swing
  bool swingHit = false;
  float removeIn = -1;      // after death: seconds until it is removed
  float deathNoticeIn = -1; // after death: seconds until its spawner hears of it (the death montage's notify)
  bool killedByPlayer = false;
  float staggerLeft = 0;
  bool bossBarUp = false;
};

struct Save {
  std::wstring level;
  FVector at{};
};

struct AttackChoiceRecord {
  UObject* enemy;
  std::int32_t index, variant, swings;
};

struct Game {
  BootOptions options;
  bool on = false;
  double clock = 0;  // real seconds since boot, across levels and pauses
  double lastRealTime = 0;

  // Classes.
  UClass* enemyNative = nullptr;
  UClass* enemyBase = nullptr;
  UClass* shrineBoss = nullptr;
  UClass* spawner = nullptr;
  UClass* gameModeClass = nullptr;
  UClass* savePointClass = nullptr;
  UClass* weaponClass = nullptr;
  UClass* pauseWidgetClass = nullptr;
  UObject* hud = nullptr;  // the HUD widget: ticks every frame, paused or not
  UObject* weaponItem = nullptr;
  std::vector<EnemyKind> kinds;

  // The level.
  std::wstring level;
  UObject* gameMode = nullptr;
  std::vector<UObject*> spawners, savePoints;
  Save save;
  double settleUntil = -1;  // FS_LevelManager reports level changes until then (game clock)

  // The player's controls and state.
  MoveInput held;
  std::vector<std::pair<double, MoveInput>> holds;  // until (game clock), what is held
  std::optional<FVector> walkTarget;
  float attackCooldown = 0, attackHitIn = -1;
  bool heavyAttack = false;
  float respawnIn = -1, restLeft = 0;
  UObject* bossBar = nullptr;
  bool pauseMenu = false, busy = false;
  bool busyFrozeEnemies = false;  // the game mode asked for it when the busy moment began
  UObject* pauseWidget = nullptr;
  std::vector<AttackChoiceRecord> attackChoices;
  void (*damageObserver)(const DamageNote&) = nullptr;
  void (*attackObserver)(const AttackChoice&, bool driven) = nullptr;
  std::vector<UObject*> playerCharacters;  // this frame's (enemies.cpp)
  std::uint64_t playerCharactersFrame = ~0ull;
  std::vector<std::pair<double, std::string>> script;  // (at, action), oldest first
  double scriptStart = 0;
};
Game& G();

// Where one of a level's things stands.
struct Placement {
  int kind;  // enemy kind (spawners, placed enemies)
  FVector at;
  std::wstring name;
};
struct LevelLayout {
  std::wstring name;
  FVector arrival;
  std::vector<FVector> savePoints;
  std::vector<Placement> spawners;
  std::vector<Placement> placedEnemies;
  std::vector<FGuid> guids;  // one per spawner
};
LevelLayout LayOutLevel(const std::wstring& name, std::uint32_t seed);

// items.cpp
void DefineItems();
// knight.cpp
void DefineKnight(const BootOptions& options);
// player.cpp
void DefinePlayerClasses();
void UpdatePlayer(float dt);
UObject* SpawnPlayerAt(FVector at, float yaw);
float PlayerMaxHealth();
// enemies.cpp
void DefineEnemyClasses();
UObject* SpawnEnemy(int kind, UObject* spawner, FVector at, std::wstring_view name);
void WakeNearbyTraps();
std::vector<UObject*> LiveEnemies();
// spawners.cpp
void DefineSpawnerClass();
void UpdateSpawners(float dt);
// rules.cpp: the game mode, pause and busy moments, the level manager, damage utilities, items
void DefineRuleClasses();
void UpdateWidgets(float dt);
// levels.cpp
void PopulateLevel(const LevelLayout& layout);
// script.cpp, bot.cpp
void UpdateScript();
void UpdateBot();

UObject* FieldObject(UObject* object, std::uint32_t offset);
float Distance(FVector a, FVector b);
float Distance2D(FVector a, FVector b);
// Calls a function by name through ProcessEvent with a block of its own size; false when missing.
bool Invoke(UObject* self, std::wstring_view function, void* params = nullptr, std::size_t size = 0);
void Say(const char* format, ...);  // "game: ..." on the console

}  // namespace standin::game
