// The stand-in game played in this process: fights, spawners, rest, pause,
// traps, the boss bar, the game's random choices, death, travel. Calls are
// watched where the library would see them: at the ProcessEvent and
// ProcessLocalScriptFunction entries at their fixed offsets.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "standin/brackenhold.h"
#include "standin/internal.h"
#include "standin/world.h"

using namespace standin;

namespace {

template <typename T>
T Read(const void* base, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof value);
  return value;
}

float Flat(FVector a, FVector b) { return std::hypot(a.x - b.x, a.y - b.y); }

struct Seen {
  std::wstring path;
  UObject* self;
  std::vector<std::uint8_t> params;  // the first 16 bytes
};
std::vector<Seen> g_seen;

void Record(UObject* self, UFunction* fn, const void* params) {
  std::vector<std::uint8_t> bytes(16, 0);
  if (params) std::memcpy(bytes.data(), params, std::min<std::size_t>(16, fn->parmsSize));
  g_seen.push_back({PathOf(fn), self, bytes});
}
// Every run of a function once: natives where ProcessEvent calls them, script
// functions where their body runs (called through ProcessEvent or directly).
void SeenProcessEvent(UObject* self, UFunction* fn, void* params) {
  if (fn->functionFlags & kFuncNative) Record(self, fn, params);
  detail::ProcessEventImpl(self, fn, params);
}
void SeenLocalScript(UObject* context, FFrame* frame, void* result) {
  Record(context, frame->node, frame->locals);
  detail::ProcessLocalScriptFunctionImpl(context, frame, result);
}

void Redirect(std::uintptr_t rva, void* body) {
  auto* stub = AtRva<std::uint8_t>(rva);
  std::memcpy(stub + 7, &body, 8);
  FlushInstructionCache(GetCurrentProcess(), stub, 17);
}

int Count(const wchar_t* path, UObject* self = nullptr) {
  int n = 0;
  for (const Seen& s : g_seen) n += s.path == path && (!self || s.self == self);
  return n;
}

class Play : public ::testing::Test {
 protected:
  void SetUp() override {
    BootOptions options;
    options.objectCount = 5000;
    options.gameplay = true;
    options.respawnSeconds = 2;
    options.levelSettleSeconds = 1;
    Boot(options);
    Redirect(rva::kProcessEvent, reinterpret_cast<void*>(&SeenProcessEvent));
    Redirect(rva::kProcessLocalScriptFunction, reinterpret_cast<void*>(&SeenLocalScript));
    Frames(0.2);
  }
  // Frames of 50 ms, with a garbage collection every 10 (freed actors fault if touched).
  void Frames(double seconds) {
    for (int i = 0; i < static_cast<int>(std::lround(seconds / 0.05)); ++i) {
      RunFrame(0.05);
      if (++frames_ % 10 == 0) CollectGarbage();
    }
  }
  UObject* Player() { return World().character; }
  void TeleportNear(UObject* actor, float dx = 150) {
    FVector at = ActorLocation(actor);
    struct {
      FVector location;
      FRotator rotation;
      std::uint8_t rest[8];
    } params{{at.x + dx, at.y, 98}, {0, 180, 0}, {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}};
    ASSERT_TRUE(CallByName(Player(), L"Teleport_to_Loc", &params));
  }
  // Fights the enemy until it is dead (false after 20 s).
  bool Kill(UObject* enemy) {
    for (int i = 0; i < 400; ++i) {
      if (Read<std::uint8_t>(enemy, 0x54E)) return true;
      if (game::Enemies().empty() || Read<std::uint8_t>(Player(), 0x9F0)) return false;
      if (Flat(ActorLocation(Player()), ActorLocation(enemy)) > 220) TeleportNear(enemy);
      FVector at = ActorLocation(enemy);
      game::Face(at.x, at.y);
      game::Attack();
      Frames(0.05);
    }
    return false;
  }
  UObject* SpawnerOf(UObject* enemy) { return Read<UObject*>(enemy, 0x960); }
  UObject* EnemyOfKind(const wchar_t* cls) {
    for (UObject* enemy : game::Enemies())
      if (NameText(enemy->cls->name) == cls) return enemy;
    return nullptr;
  }
  int frames_ = 0;
};

}  // namespace

TEST_F(Play, AKilledEnemyTellsItsSpawnerAndComesBackAfterTheTimer) {
  UObject* spawner = game::Spawners()[0];
  UObject* enemy = Read<UObject*>(spawner, 0x2D8);
  g_seen.clear();
  ASSERT_TRUE(Kill(enemy));
  EXPECT_EQ(Count(L"/Game/Enemies/EnemyBase.EnemyBase_C:Kill", enemy), 1);
  EXPECT_GE(Count(L"/Game/Enemies/EnemyBase.EnemyBase_C:TryApplyDamage", enemy), 3);
  EXPECT_EQ(Read<std::uint8_t>(enemy, 0x530), 1);  // dying
  EXPECT_EQ(Read<float>(enemy, 0x720), 0.0f);
  // The spawner hears of it late (the death montage's notify), then its timer runs.
  EXPECT_EQ(Count(L"/Game/Enemies/EnemySpawner.EnemySpawner_C:ManagedEnemyDied", spawner), 0);
  Frames(0.8);
  ASSERT_EQ(Count(L"/Game/Enemies/EnemySpawner.EnemySpawner_C:ManagedEnemyDied", spawner), 1);
  for (const Seen& s : g_seen)
    if (s.path == L"/Game/Enemies/EnemySpawner.EnemySpawner_C:ManagedEnemyDied") {
      EXPECT_EQ(s.params[0], 1);                      // killed by the player
      EXPECT_EQ(Read<UObject*>(s.params.data(), 8), enemy);
    }
  EXPECT_EQ(Count(L"/Game/Enemies/EnemySpawner.EnemySpawner_C:StartRespawnTimer", spawner), 1);
  // Still the spawner's, dead, until the timer (2 s) respawns a new one; the old one is removed.
  Frames(1.0);
  EXPECT_EQ(Read<UObject*>(spawner, 0x2D8), enemy);
  EXPECT_EQ(Count(L"/Game/Enemies/EnemySpawner.EnemySpawner_C:Respawn", spawner), 0);
  Frames(1.5);
  EXPECT_EQ(Count(L"/Game/Enemies/EnemySpawner.EnemySpawner_C:Respawn", spawner), 1);
  EXPECT_EQ(Count(L"/Game/Enemies/EnemySpawner.EnemySpawner_C:RespawnEnemy", spawner), 1);
  UObject* fresh = Read<UObject*>(spawner, 0x2D8);
  ASSERT_TRUE(IsLive(fresh));
  EXPECT_NE(fresh, enemy);
  EXPECT_EQ(Read<std::uint8_t>(fresh, 0x54E), 0);
  EXPECT_EQ(Read<float>(fresh, 0x720), Read<float>(Read<UObject*>(fresh, 0x728), 0x130));
  EXPECT_EQ(Read<UObject*>(fresh, 0x960), spawner);
  CollectGarbage();
  for (UObject* e : game::Enemies()) EXPECT_NE(e, enemy);
}

TEST_F(Play, RestingRespawnsEverySpawnersEnemy) {
  UObject* first = Read<UObject*>(game::Spawners()[0], 0x2D8);
  ASSERT_TRUE(Kill(first));
  std::vector<UObject*> before;
  for (UObject* spawner : game::Spawners()) before.push_back(Read<UObject*>(spawner, 0x2D8));
  EXPECT_FALSE(game::Rest());  // no save point near
  TeleportNear(game::SavePoints()[0], 100);
  Frames(0.1);
  g_seen.clear();
  ASSERT_TRUE(game::Rest());
  EXPECT_EQ(Read<std::uint8_t>(Player(), 0xF49), 1);
  EXPECT_EQ(Read<float>(Player(), 0x870), 150.0f);
  for (std::size_t i = 0; i < game::Spawners().size(); ++i) {
    UObject* spawner = game::Spawners()[i];
    EXPECT_EQ(Count(L"/Game/Enemies/EnemySpawner.EnemySpawner_C:PlayerRested", spawner), 1);
    UObject* now = Read<UObject*>(spawner, 0x2D8);
    EXPECT_NE(now, before[i]);
    ASSERT_TRUE(IsLive(now));
    EXPECT_EQ(Read<std::uint8_t>(now, 0x54E), 0);
  }
  Frames(2.5);
  EXPECT_EQ(Read<std::uint8_t>(Player(), 0xF49), 0);
}

// The pause menu pauses the world; with the game mode's switches on it also
// freezes enemies (custom time dilation 0) through the spawners and the
// enemies themselves. The world's real-time clock keeps running.
TEST_F(Play, PauseFreezesEnemiesAndUnpauseRestoresThem) {
  UObject* enemy = Read<UObject*>(game::Spawners()[0], 0x2D8);
  TeleportNear(enemy, 600);  // near enough to be noticed and chased
  Frames(0.8);
  g_seen.clear();
  game::SetPauseMenu(true);
  EXPECT_TRUE(GamePaused());
  EXPECT_EQ(Count(L"/Game/LD45/Blueprints/Base_LD45_GM.Base_LD45_GM_C:IsEnemyPauseTDLEnabled"), 1);
  EXPECT_EQ(Count(L"/Game/Enemies/EnemySpawner.EnemySpawner_C:SetEnemiesPaused"), static_cast<int>(game::Spawners().size()));
  for (UObject* e : game::Enemies()) {
    EXPECT_EQ(Read<float>(e, 0x98), 0.0f) << Narrow(PathOf(e));
    if (!Read<std::uint8_t>(e, 0x8C6)) EXPECT_EQ(Read<std::uint8_t>(e, 0xAA1), 1) << Narrow(PathOf(e));
  }
  FVector at = ActorLocation(enemy);
  double clock = RealTimeSeconds();
  g_seen.clear();
  Frames(1.0);
  EXPECT_NEAR(RealTimeSeconds(), clock + 1.0, 1e-6);
  EXPECT_EQ(ActorLocation(enemy).x, at.x);
  EXPECT_EQ(Count(L"/Game/Enemies/EnemyBase.EnemyBase_C:ReceiveTick"), 0);
  EXPECT_GT(Count(L"/Game/UI/WBP_PauseMenu.WBP_PauseMenu_C:Tick"), 0);  // the widgets still tick
  EXPECT_GT(Count(L"/Game/UI/WBP_HUD.WBP_HUD_C:Tick"), 0);
  game::SetPauseMenu(false);
  EXPECT_FALSE(GamePaused());
  for (UObject* e : game::Enemies()) {
    if (Read<std::uint8_t>(e, 0x8C6)) continue;  // a dormant trap stays frozen
    EXPECT_EQ(Read<float>(e, 0x98), 1.0f) << Narrow(PathOf(e));
    EXPECT_EQ(Read<std::uint8_t>(e, 0xAA1), 0) << Narrow(PathOf(e));
  }
  Frames(0.5);
  EXPECT_NE(ActorLocation(enemy).x, at.x);  // chasing again
}

TEST_F(Play, WithTheGameModesSwitchesOffABusyMomentFreezesNothing) {
  FieldAt<std::uint8_t>(game::GameMode(), 0x460) = 0;
  FieldAt<std::uint8_t>(game::GameMode(), 0x598) = 0;
  g_seen.clear();
  game::SetBusy(true);
  EXPECT_EQ(Count(L"/Game/Enemies/EnemySpawner.EnemySpawner_C:SetEnemiesPaused"), 0);
  EXPECT_EQ(Count(L"/Game/Enemies/EnemyBase.EnemyBase_C:SetPauseTimeDilation"), 0);
  EXPECT_EQ(Read<float>(Read<UObject*>(game::Spawners()[0], 0x2D8), 0x98), 1.0f);
  game::SetBusy(false);
}

TEST_F(Play, ATrapWakesWhenThePlayerComesNear) {
  UObject* trap = EnemyOfKind(L"BP_TrapSkeleton_C");
  ASSERT_NE(trap, nullptr);
  TeleportNear(trap, 1000);
  Frames(0.5);
  EXPECT_EQ(Read<std::uint8_t>(trap, 0x8C6), 1);
  EXPECT_EQ(Count(L"/Game/Enemies/EnemyBase.EnemyBase_C:ActivateTrap", trap), 0);
  TeleportNear(trap, 300);
  Frames(0.1);
  EXPECT_EQ(Count(L"/Game/Enemies/EnemyBase.EnemyBase_C:ActivateTrap", trap), 1);
  EXPECT_EQ(Read<std::uint8_t>(trap, 0x8C6), 0);
  EXPECT_EQ(Read<std::uint8_t>(trap, 0x54C), 0);
  EXPECT_EQ(Read<float>(trap, 0x98), 1.0f);
  Frames(1.0);
  EXPECT_NE(Read<std::int32_t>(trap, 0x57C), 0);  // noticed the player, no longer idle
}

TEST_F(Play, TravelChangesTheWorldAndTheShrineBossRaisesTheBossBar) {
  UWorld* before = World().world;
  UObject* oldPlayer = Player();
  ASSERT_TRUE(game::Travel(game::kSecondLevel));
  EXPECT_NE(World().world, before);
  EXPECT_EQ(NameText(World().world->name), L"Brackenhold_Shrine");
  EXPECT_NE(Player(), oldPlayer);
  EXPECT_EQ(game::CurrentLevel(), L"Brackenhold_Shrine");
  // The level manager reports the load for a while (1 s here).
  UObject* manager = static_cast<UClass*>(FindByPath(cls::kLevelManagerPath))->defaultObject;
  struct {
    UObject* world;
    bool processing;
  } ask{World().world, false};
  ASSERT_TRUE(CallByName(manager, L"IsProcessingLevelChanges", &ask));
  EXPECT_TRUE(ask.processing);
  Frames(1.2);
  ASSERT_TRUE(CallByName(manager, L"IsProcessingLevelChanges", &ask));
  EXPECT_FALSE(ask.processing);

  UObject* boss = FindByPath(L"/Game/Maps/Brackenhold_Shrine.Brackenhold_Shrine:Boner_Shrineboss_BP_Shrine_0");
  ASSERT_NE(boss, nullptr);
  EXPECT_EQ(PathOf(boss->cls), cls::kShrineBossPath);
  EXPECT_EQ(game::BossBarEnemy(), nullptr);
  g_seen.clear();
  TeleportNear(boss, 900);
  EXPECT_TRUE(CallByName(manager, L"IsProcessingLevelChanges", &ask) && ask.processing);  // a teleport too
  Frames(1.0);
  EXPECT_EQ(game::BossBarEnemy(), boss);
  ASSERT_EQ(Count(L"/Game/Player/FS_PlayerChar.FS_PlayerChar_C:ActivateBossHPBar", Player()), 1);
  EXPECT_EQ(Count(L"/Game/Enemies/Boner_00/Skeletons24/ShrineBoss/Boner_Shrineboss_BP.Boner_Shrineboss_BP_C:Enemy_GetBossInfo",
                  boss),
            1);
  for (const Seen& s : g_seen)
    if (s.path == L"/Game/Player/FS_PlayerChar.FS_PlayerChar_C:ActivateBossHPBar")
      EXPECT_EQ(Read<UObject*>(s.params.data(), 0), boss);
  // It fights with its own attacks, each starting an attack state inside.
  Frames(4.0);
  int attacks = Count(L"/Game/Enemies/Boner_00/Skeletons24/ShrineBoss/Boner_Shrineboss_BP.Boner_Shrineboss_BP_C:DoNormalAttack") +
                Count(L"/Game/Enemies/Boner_00/Skeletons24/ShrineBoss/Boner_Shrineboss_BP.Boner_Shrineboss_BP_C:DoBigAttack");
  EXPECT_GT(attacks, 0);
  EXPECT_EQ(Count(L"/Script/Brackenhold.FS_EnemyCharacterBase:BP_StartAttackState", boss), attacks);
}

// BP_StartAttackState draws its choices from the game's rand: seeded alike
// before the call, an enemy makes the same choices.
TEST_F(Play, TheSameSeedGivesTheSameAttackChoices) {
  UObject* knight = EnemyOfKind(L"BP_Knight_Miniboss_C");
  ASSERT_NE(knight, nullptr);
  std::vector<std::pair<int, int>> first, second;
  for (auto* out : {&first, &second}) {
    SeedGameRand(1234);
    for (std::int32_t index : {0, 1, 2, 1, 0, 2}) {
      std::size_t before = game::AttackChoices().size();
      ASSERT_TRUE(CallByName(knight, L"BP_StartAttackState", &index));
      ASSERT_EQ(game::AttackChoices().size(), before + 1);
      game::AttackChoice c = game::AttackChoices().back();
      EXPECT_EQ(c.index, index);
      EXPECT_EQ(Read<std::int32_t>(knight, 0x7A4), index);
      EXPECT_EQ(Read<std::uint8_t>(knight, 0x574), 1);
      EXPECT_EQ(Read<std::int32_t>(knight, 0x580), c.swings);
      out->push_back({c.variant, c.swings});
      // The montage it plays is the variant the game picked.
      std::uint8_t current[8] = {};
      ASSERT_TRUE(CallByName(knight, L"GetCurrentMontage", current));
      std::wstring montage = NameText(Read<UObject*>(current, 0)->name);
      EXPECT_EQ(montage.back(), c.variant ? L'B' : L'A') << Narrow(montage);
    }
  }
  EXPECT_EQ(first, second);
  bool varied = false;
  for (auto& choice : first) varied |= choice != first[0];
  EXPECT_TRUE(varied);
}

TEST_F(Play, DyingBringsThePlayerBackAtItsSavePointEvenInTheOtherLevel) {
  // Rest at the second save point, travel away, die: back in the first level at that save point.
  UObject* point = game::SavePoints()[1];
  FVector save = ActorLocation(point);
  TeleportNear(point, 100);
  Frames(0.1);
  ASSERT_TRUE(game::Rest());
  ASSERT_TRUE(game::Travel(game::kSecondLevel));
  UWorld* shrine = World().world;
  game::Die();
  EXPECT_EQ(Read<std::uint8_t>(Player(), 0x9F0), 1);
  EXPECT_EQ(Read<float>(Player(), 0x870), 0.0f);
  Frames(3.5);
  EXPECT_NE(World().world, shrine);
  EXPECT_EQ(game::CurrentLevel(), L"Brackenhold_Hold");
  EXPECT_EQ(Read<std::uint8_t>(Player(), 0x9F0), 0);
  EXPECT_EQ(Read<float>(Player(), 0x870), 150.0f);
  EXPECT_LT(std::hypot(ActorLocation(Player()).x - save.x, ActorLocation(Player()).y - save.y), 300.0f);
}

// A damage built the way code loaded into the game would build one.
TEST_F(Play, DamageFromTagsAndNamedValues) {
  UObject* knight = EnemyOfKind(L"BP_Knight_Miniboss_C");
  UObject* lib = static_cast<UClass*>(FindByPath(L"/Script/GameplayTags.BlueprintGameplayTagLibrary"))->defaultObject;
  UObject* util = static_cast<UClass*>(FindByPath(L"/Script/Brackenhold.FB_DamageAttributeUtilities"))->defaultObject;
  FName tags[2] = {MakeName(L"Damage.Type.Slash"), MakeName(L"Damage.Source.Player")};
  std::uint8_t make[48] = {};
  TArray<FName> in{tags, 2, 2};
  std::memcpy(make, &in, sizeof in);
  ASSERT_TRUE(CallByName(lib, L"MakeGameplayTagContainerFromArray", make));
  auto container = Read<TArray<FName>>(make, 16);
  ASSERT_EQ(container.count, 2);
  EXPECT_EQ(container.data[1], tags[1]);

  std::uint8_t params[0x60] = {};  // TryApplyDamage's block: the damage, then the hit location
  float damage = 100;
  std::memcpy(params, &damage, 4);
  std::memcpy(params + 0x08, make + 16, 32);  // the tags
  float poise = 95;                            // above the knight's 90: a stagger
  std::memcpy(params + 0x3C, &poise, 4);
  std::uint8_t add[0x60] = {};
  std::memcpy(add, params, 0x50);
  FName value = MakeName(L"Data.CritChance");
  float v = 0.25f;
  std::memcpy(add + 0x50, &value, 8);
  std::memcpy(add + 0x58, &v, 4);
  ASSERT_TRUE(CallByName(util, L"AddDataTagToDamage", add));
  std::memcpy(params, add, 0x50);
  ASSERT_EQ(Read<std::int32_t>(params, 0x30), 1);  // one named value
  EXPECT_EQ(Read<FName>(Read<std::uint8_t*>(params, 0x28), 0), value);

  ASSERT_TRUE(CallByName(knight, L"TryApplyDamage", params));
  EXPECT_EQ(params[0x5C], 1);
  EXPECT_EQ(Read<float>(knight, 0x720), 300.0f);
  EXPECT_EQ(Read<std::uint8_t>(knight, 0x54F), 1);  // staggered
  std::uint8_t current[8] = {};
  ASSERT_TRUE(CallByName(knight, L"GetCurrentMontage", current));
  EXPECT_EQ(Read<UObject*>(current, 0), Read<UObject*>(knight, 0x9D8));
  Frames(1.2);
  EXPECT_EQ(Read<std::uint8_t>(knight, 0x54F), 0);
}

// GetAllActorsOfClass fills the caller's buffer, or gives the array a new one
// when it is too small.
TEST_F(Play, GetAllActorsOfClassGrowsASmallBuffer) {
  UObject* statics = ClassNamed(L"GameplayStatics")->defaultObject;
  UClass* enemyClass = static_cast<UClass*>(FindByPath(cls::kEnemyBasePath));
  std::size_t live = game::Enemies().size();
  std::vector<UObject*> big(64), small(2);
  for (auto* buffer : {&big, &small}) {
    struct {
      UObject* world;
      UClass* cls;
      TArray<UObject*> out;
    } params{World().world, enemyClass, {buffer->data(), 0, static_cast<std::int32_t>(buffer->size())}};
    ASSERT_TRUE(CallByName(statics, L"GetAllActorsOfClass", &params));
    EXPECT_EQ(params.out.count, static_cast<std::int32_t>(live));
    EXPECT_EQ(params.out.data == buffer->data(), buffer == &big);
  }
}

// The autopilot plays by itself: it fights (enemies die by its hand) and
// rests.
TEST_F(Play, TheAutopilotFightsAndRests) {
  game::StartBot(7);
  Frames(60);
  EXPECT_GE(Count(L"/Game/Enemies/EnemyBase.EnemyBase_C:Kill"), 1);
  EXPECT_GE(Count(L"/Game/Enemies/EnemyBase.EnemyBase_C:TryApplyDamage"), 3);
  EXPECT_GE(Count(L"/Game/Enemies/EnemySpawner.EnemySpawner_C:PlayerRested"), 1);
}

// The player controller projects with the game's camera: behind and above
// the player, looking where the player faces.
TEST_F(Play, TheControllerProjectsWithTheGamesCamera) {
  game::Face(ActorLocation(Player()).x, ActorLocation(Player()).y + 1000);  // facing +y
  Frames(0.1);
  ViewCamera view = GetViewCamera();
  ASSERT_TRUE(view.set);
  std::uint8_t size[8] = {};
  ASSERT_TRUE(CallByName(World().controller, L"GetViewportSize", size));
  EXPECT_EQ(Read<std::int32_t>(size, 0), view.width);
  EXPECT_EQ(Read<std::int32_t>(size, 4), view.height);
  std::uint8_t camera[12] = {};
  ASSERT_TRUE(CallByName(Read<UObject*>(World().controller, 0x2B8), L"GetCameraLocation", camera));
  EXPECT_NEAR(Read<FVector>(camera, 0).x, view.location.x, 0.01);
  EXPECT_NEAR(Read<FVector>(camera, 0).z, view.location.z, 0.01);
  // The view axis (facing +y, looking 15 degrees down).
  const double down = -15 * 3.14159265358979323846 / 180;
  FVector axis{view.location.x, view.location.y + 1000 * static_cast<float>(std::cos(down)),
               view.location.z + 1000 * static_cast<float>(std::sin(down))};
  FVector player = ActorLocation(Player());
  struct Case {
    const char* name;
    FVector world;
    bool inFront;
    int dx, dy;  // -1 left of / above the centre, 0 at it, 1 right of / below it
  };
  const Case cases[] = {
      {"on the view axis", axis, true, 0, 0},
      {"right of the axis", {axis.x - 300, axis.y, axis.z}, true, 1, 0},  // facing +y, -x is to the right
      {"the player, below the axis", player, true, 0, 1},
      {"behind the camera", {view.location.x, view.location.y - 500, view.location.z}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct {
      FVector world;
      FVector2D screen;
      bool relative;
      bool result;
    } p{c.world, {}, false, false};
    ASSERT_TRUE(CallByName(World().controller, L"ProjectWorldLocationToScreen", &p));
    EXPECT_EQ(p.result, c.inFront);
    if (!c.inFront) continue;
    float dx = p.screen.x - view.width / 2.0f, dy = p.screen.y - view.height / 2.0f;
    if (c.dx == 0) EXPECT_NEAR(dx, 0, 1);
    else EXPECT_GT(dx * c.dx, 50);
    if (c.dy == 0) EXPECT_NEAR(dy, 0, 1);
    else EXPECT_GT(dy * c.dy, 50);
  }
}
