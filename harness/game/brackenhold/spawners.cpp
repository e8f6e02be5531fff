// Spawners: EnemySpawner_C keeps one enemy of its kind at 0x2D8, hears of
// its death (ManagedEnemyDied), respawns it when its timer runs out, and
// starts over when the player rests (PlayerRested) or the game resets it.
// Calls between its own functions go straight from script to script; the
// timer calls Respawn through ProcessEvent, as the engine's timers do.
#include <cstring>

#include "brackenhold/game_internal.h"

namespace standin::game {
namespace {

ASpawnerFields* S(UObject* spawner) { return As<ASpawnerFields>(spawner); }

int KindIndex(UClass* cls) {
  auto& kinds = G().kinds;
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i].klass == cls) return static_cast<int>(i);
  return -1;
}

bool EnemyGoneOrDead(UObject* spawner) {
  UObject* enemy = S(spawner)->enemy;
  return !IsLive(enemy) || As<AEnemyFields>(enemy)->dead;
}

}  // namespace

void DefineSpawnerClass() {
  Game& g = G();
  UClass* c = DefineClass({L"EnemySpawner_C", ClassNamed(L"Actor"), Package(L"/Game/Enemies/EnemySpawner"), kSpawnerSize, 0, true});
  g.spawner = c;
  if (g.options.spawnerSaveGuid)
    DefineScript(c, L"GetSaveGUID", {Ret<FGuid>()}, {Code([](ScriptFrame& f) { f.Local<FGuid>(0) = S(f.self)->saveGuid; })});
  // RespawnEnemy: the old enemy (alive or not) goes, a fresh one stands at the spawner.
  DefineScript(c, L"RespawnEnemy", {}, {Code([](ScriptFrame& f) {
                 ASpawnerFields* s = S(f.self);
                 if (IsLive(s->enemy)) {
                   As<AEnemyFields>(s->enemy)->beingDestroyed = 1;
                   DestroyActor(s->enemy);
                 }
                 s->respawnLeft = -1;
                 s->enemy = SpawnEnemy(KindIndex(s->enemyClass), f.self, ActorLocation(f.self), {});
               })});
  DefineScript(c, L"Respawn", {}, {When([](ScriptFrame& f) { return EnemyGoneOrDead(f.self); }, CallScript(L"RespawnEnemy"))});
  DefineScript(c, L"Force Respawn", {}, {CallScript(L"RespawnEnemy")});
  DefineScript(c, L"StartRespawnTimer", {},
               {Code([](ScriptFrame& f) { S(f.self)->respawnLeft = S(f.self)->respawnSeconds; })});
  DefineScript(c, L"Reset", {}, {Code([](ScriptFrame& f) { S(f.self)->respawnLeft = -1; }), CallScript(L"RespawnEnemy")});
  DefineScript(c, L"PlayerRested", {}, {CallScript(L"Reset")});
  // ManagedEnemyDied(bKilledByPlayer, Enemy): the spawner's own enemy died: the timer starts.
  DefineScript(c, L"ManagedEnemyDied", {In<bool>(L"bKilledByPlayer"), In<UObject*>(L"Enemy")},
               {When([](ScriptFrame& f) { return f.Local<UObject*>(8) == S(f.self)->enemy; }, CallScript(L"StartRespawnTimer"))});
  // SetEnemiesPaused(bPaused): the game's busy moments, passed on to the enemy.
  DefineScript(c, L"SetEnemiesPaused", {In<bool>(L"bPaused")},
               {CallEvent(
                   L"SetPauseTimeDilation",
                   [](ScriptFrame& f) { return IsLive(S(f.self)->enemy) ? S(f.self)->enemy : nullptr; },
                   [](ScriptFrame& f, std::uint8_t* p) { p[0] = f.Local<bool>(0); })});
}

void UpdateSpawners(float dt) {
  for (UObject* spawner : G().spawners) {
    if (!IsLive(spawner)) continue;
    ASpawnerFields* s = S(spawner);
    if (s->respawnLeft < 0 || (s->respawnLeft -= dt) > 0) continue;
    s->respawnLeft = -1;
    Invoke(spawner, L"Respawn");
  }
}

std::vector<UObject*> Spawners() { return G().spawners; }

}  // namespace standin::game
