// The game's rules beside its characters: the game mode and its two pause
// switches, the pause menu and busy moments (the inventory, a dialogue) that
// freeze enemies while the game mode asks for it, the level manager, the
// damage helpers, save points.
#include <cstring>

#include "brackenhold/game_internal.h"

namespace standin::game {
namespace {

constexpr std::uint32_t kStatic = detail::kLibraryFunction;

// A busy moment starts or ends: the game mode's switches say how enemies freeze.
void FreezeEnemies(bool freeze) {
  Game& g = G();
  if (!IsLive(g.gameMode)) return;
  std::uint8_t answer[8] = {};
  Invoke(g.gameMode, L"IsPausedTimeDilationEnabled", answer, sizeof answer);
  bool timeDilation = answer[0] != 0;
  std::memset(answer, 0, sizeof answer);
  Invoke(g.gameMode, L"IsEnemyPauseTDLEnabled", answer, sizeof answer);
  bool enemyPause = answer[0] != 0;
  std::uint8_t paused = freeze ? 1 : 0;
  if (freeze) g.busyFrozeEnemies = enemyPause || timeDilation;
  if (enemyPause)
    for (UObject* spawner : g.spawners)
      if (IsLive(spawner)) Invoke(spawner, L"SetEnemiesPaused", &paused, 1);
  if (timeDilation)
    for (UObject* enemy : LiveEnemies()) Invoke(enemy, L"SetPauseTimeDilation", &paused, 1);
}

void SetWorldPaused(bool paused) {
  UObject* statics = ClassNamed(L"GameplayStatics")->defaultObject;
  struct {
    UObject* world;
    bool paused;
    bool result;
  } params{World().world, paused, false};
  Invoke(statics, L"SetGamePaused", &params, sizeof params);
}

}  // namespace

void DefineRuleClasses() {
  Game& g = G();
  UObject* package = Package(L"/Game/LD45/Blueprints/Base_LD45_GM");
  g.gameModeClass = DefineClass({L"Base_LD45_GM_C", ClassNamed(L"GameModeBase"), package, kGameModeSize, 0, true});
  // Parameterless; the answer is the block's first byte.
  DefineScript(g.gameModeClass, L"IsPausedTimeDilationEnabled", {Ret<bool>()},
               {Code([](ScriptFrame& f) { f.Local<bool>(0) = As<AGameModeFields>(f.self)->pauseTimeDilation != 0; })});
  DefineScript(g.gameModeClass, L"IsEnemyPauseTDLEnabled", {Ret<bool>()},
               {Code([](ScriptFrame& f) { f.Local<bool>(0) = As<AGameModeFields>(f.self)->enemyPause != 0; })});

  // IsProcessingLevelChanges(WorldContextObject), on the default object: true
  // for a while after a teleport or a level load.
  UClass* manager = detail::DefineEngineClass(L"FS_LevelManager", L"Object", 0x60, 0, L"/Script/Brackenhold");
  DefineNative(manager, L"IsProcessingLevelChanges", {In<UObject*>(L"WorldContextObject"), Ret<bool>()},
               [](Call& c) { c.Ret<bool>() = G().clock < G().settleUntil; }, kStatic);
  AddTeleportObserver([](UObject* actor) {
    if (actor == World().character) G().settleUntil = G().clock + G().options.levelSettleSeconds;
  });

  // AddDataTagToDamage(Damage&, DataTag, Value): appends a named value to the damage.
  UClass* damage = detail::DefineEngineClass(L"FB_DamageAttributeUtilities", L"BlueprintFunctionLibrary", 0x28, 0,
                                             L"/Script/Brackenhold");
  DefineNative(damage, L"AddDataTagToDamage", {Out<FDamage>(L"Damage"), In<FGameplayTag>(L"DataTag"), In<float>(L"Value")},
               [](Call& c) {
                 FDamage& d = c.Arg<FDamage>(0);
                 std::int32_t n = d.values.data && d.values.count > 0 ? d.values.count : 0;
                 if (n + 1 > d.values.max || !d.values.data) {
                   auto* grown = static_cast<FDamageDataTag*>(detail::EngineAlloc(sizeof(FDamageDataTag) * (n * 2 + 2)));
                   if (n) std::memcpy(grown, d.values.data, sizeof(FDamageDataTag) * n);
                   d.values.data = grown;
                   d.values.max = n * 2 + 2;
                 }
                 d.values.data[n] = {c.Arg<FGameplayTag>(1), c.Arg<float>(2)};
                 d.values.count = n + 1;
               },
               kStatic);

  g.savePointClass = DefineClass({L"BP_SavePoint_C", ClassNamed(L"Actor"), Package(L"/Game/Props/BP_SavePoint"), 0x240, 0, true});
  g.pauseWidgetClass = DefineClass({L"WBP_PauseMenu_C", ClassNamed(L"UserWidget"), Package(L"/Game/UI/WBP_PauseMenu"), 0x280, 0, true});
  DefineScript(g.pauseWidgetClass, L"Tick", {In<float>(L"InDeltaTime")}, {}, 0, kFuncEvent | kFuncBlueprintEvent);
  // The HUD (health, the boss bar) is a widget too, and widgets tick while the world is paused.
  UClass* hud = DefineClass({L"WBP_HUD_C", ClassNamed(L"UserWidget"), Package(L"/Game/UI/WBP_HUD"), 0x280, 0, true});
  DefineScript(hud, L"Tick", {In<float>(L"InDeltaTime")}, {}, 0, kFuncEvent | kFuncBlueprintEvent);
  g.hud = NewObject(hud, Package(L"/Engine/Transient"), L"WBP_HUD_C_0");
}

void SetPauseMenu(bool open) {
  Game& g = G();
  if (g.pauseMenu == open) return;
  g.pauseMenu = open;
  Say("pause menu %s", open ? "open" : "closed");
  SetWorldPaused(open);
  SetBusy(open);
  if (open) {
    g.pauseWidget = NewObject(g.pauseWidgetClass, World().gameInstance, L"", {.pagedMemory = true});
  } else if (g.pauseWidget) {
    MarkPendingKill(g.pauseWidget);
    g.pauseWidget = nullptr;
  }
}

void SetBusy(bool busy) {
  Game& g = G();
  if (g.busy == busy) return;
  g.busy = busy;
  FreezeEnemies(busy);
}

// The widgets tick every frame, the world paused or not.
void UpdateWidgets(float dt) {
  Game& g = G();
  if (g.hud) Invoke(g.hud, L"Tick", &dt, sizeof dt);
  if (!g.pauseWidget || !IsLive(g.pauseWidget)) return;
  Invoke(g.pauseWidget, L"Tick", &dt, sizeof dt);
}

UObject* GameMode() { return G().gameMode; }
bool PauseMenuOpen() { return G().pauseMenu; }
bool BusyMoment() { return G().busy; }
std::vector<UObject*> SavePoints() { return G().savePoints; }
UObject* BossBarEnemy() { return G().bossBar; }

std::vector<AttackChoice> AttackChoices() {
  std::vector<AttackChoice> out;
  for (auto& c : G().attackChoices) out.push_back({c.enemy, c.index, c.variant, c.swings});
  return out;
}

void SetDamageObserver(void (*observer)(const DamageNote&)) { G().damageObserver = observer; }
void SetAttackObserver(void (*observer)(const AttackChoice&, bool driven)) { G().attackObserver = observer; }

}  // namespace standin::game
