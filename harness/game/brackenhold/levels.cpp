// The two levels: laid out from a seed (the same seed gives the same
// spawners, names, GUIDs and enemies in every process), populated when
// loaded, and travel between them.
#include <cmath>

#include "brackenhold/game_internal.h"

namespace standin::game {
namespace {

enum Kind { kSkeleton, kBossRat, kKnight, kStatue, kGolem, kTrap, kShrineBoss };

struct Random {
  std::uint32_t state;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  float Range(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next() % 100000) / 100000.0f; }
};

std::uint32_t Hash(const std::wstring& text) {
  std::uint32_t h = 2166136261u;
  for (wchar_t c : text) h = (h ^ static_cast<std::uint32_t>(c)) * 16777619u;
  return h;
}

// Somewhere 1800 to 4500 units from the level's centre: out of reach of the arrival point.
FVector Somewhere(Random& r) {
  float angle = r.Range(0, 6.2831853f), radius = r.Range(1800, 4500);
  return {radius * std::cos(angle), radius * std::sin(angle), kStandHeight};
}

}  // namespace

LevelLayout LayOutLevel(const std::wstring& name, std::uint32_t seed) {
  Random r{(seed ^ Hash(name)) | 1};
  LevelLayout l;
  l.name = name;
  bool shrine = name == kSecondLevel;
  std::wstring tag = shrine ? L"Shrine" : L"Hold";
  l.arrival = shrine ? FVector{0, 0, 92} : FVector{120, -40, 92};
  l.savePoints = shrine ? std::vector<FVector>{{200, 0, 0}, {2600, -2400, 0}} : std::vector<FVector>{{0, 0, 0}, {2600, 2200, 0}};
  std::vector<int> kinds = shrine ? std::vector<int>{kSkeleton, kSkeleton, kBossRat, kTrap, kKnight}
                                  : std::vector<int>{kSkeleton, kSkeleton, kBossRat, kKnight, kStatue, kGolem, kSkeleton};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    l.spawners.push_back({kinds[i], Somewhere(r), L"EnemySpawner_" + tag + L"_" + std::to_wstring(i)});
    FGuid guid{r.Next(), r.Next(), r.Next(), r.Next()};
    // As shipped: two spawners share a GUID (one copied in the editor), one never got one.
    if (i == 1) guid = l.guids[0];
    if (i == 2) guid = {};
    l.guids.push_back(guid);
  }
  if (shrine) l.placedEnemies.push_back({kShrineBoss, {3500, 0, kStandHeight}, L"Boner_Shrineboss_BP_Shrine_0"});
  else l.placedEnemies.push_back({kTrap, Somewhere(r), L"BP_TrapSkeleton_Hold_0"});
  return l;
}

void PopulateLevel(const LevelLayout& l) {
  Game& g = G();
  g.level = l.name;
  g.gameMode = SpawnActor(g.gameModeClass, {}, {});
  As<AGameModeFields>(g.gameMode)->pauseTimeDilation = 1;
  As<AGameModeFields>(g.gameMode)->enemyPause = 1;
  g.savePoints.clear();
  for (std::size_t i = 0; i < l.savePoints.size(); ++i)
    g.savePoints.push_back(SpawnActorNamed(g.savePointClass, L"BP_SavePoint_" + std::to_wstring(i), l.savePoints[i], {}));
  g.spawners.clear();
  for (std::size_t i = 0; i < l.spawners.size(); ++i) {
    const Placement& p = l.spawners[i];
    UObject* spawner = SpawnActorNamed(g.spawner, p.name, p.at, {});
    auto* s = As<ASpawnerFields>(spawner);
    s->saveGuid = l.guids[i];
    s->enemyClass = g.kinds[p.kind].klass;
    s->respawnSeconds = g.options.respawnSeconds;
    s->respawnLeft = -1;
    g.spawners.push_back(spawner);
  }
  // A fresh load: every spawner's enemy stands at its spawner, as the level saved it.
  for (std::size_t i = 0; i < g.spawners.size(); ++i)
    As<ASpawnerFields>(g.spawners[i])->enemy = SpawnEnemy(l.spawners[i].kind, g.spawners[i], l.spawners[i].at, {});
  for (const Placement& p : l.placedEnemies) SpawnEnemy(p.kind, nullptr, p.at, p.name);
  g.settleUntil = g.clock + g.options.levelSettleSeconds;
}

bool Travel(const std::wstring& level) {
  Game& g = G();
  if (!g.on || (level != kFirstLevel && level != kSecondLevel)) return false;
  if (g.pauseMenu) SetPauseMenu(false);
  SetBusy(false);
  // Everything of the old level goes; the controller and the camera manager stay.
  UWorld* old = World().world;
  UObject* character = World().character;
  for (UObject* actor : Actors())
    if (IsLive(actor) && detail::WorldOf(actor) == old && actor != World().controller &&
        !IsA(actor, ClassNamed(L"PlayerCameraManager")) && !IsA(actor, ClassNamed(L"BP_Lantern_C")))
      DestroyActor(actor);
  if (character) DestroyActor(character);
  g.bossBar = nullptr;
  g.walkTarget.reset();
  g.attackHitIn = -1;
  ChangeLevel(level);
  LevelLayout layout = LayOutLevel(level, g.options.levelSeed);
  PopulateLevel(layout);
  SpawnPlayerAt(layout.arrival, 0);
  Say("travelled to %s", Narrow(level).c_str());
  return true;
}

std::wstring CurrentLevel() { return G().level; }
bool GameplayOn() { return G().on; }

}  // namespace standin::game
