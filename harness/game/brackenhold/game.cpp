// The game's content in boot order — its classes before the world chain
// (which spawns the player), its level after — and its frame: the player,
// spawner timers, trap triggers, the pause menu, the script.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "brackenhold/game_internal.h"

namespace standin {
namespace game {

Game& G() {
  static Game* game = new Game();
  return *game;
}

float Distance(FVector a, FVector b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}
float Distance2D(FVector a, FVector b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); }

bool Invoke(UObject* self, std::wstring_view function, void* params, std::size_t size) {
  UFunction* fn = self ? FunctionNamed(self->cls, function) : nullptr;
  if (!fn) return false;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(fn->parmsSize) + 16, 0);
  std::size_t n = std::min<std::size_t>(size, fn->parmsSize);
  if (params && n) std::memcpy(block.data(), params, n);
  ProcessEvent(self, fn, block.data());
  if (params && n) std::memcpy(params, block.data(), n);
  return true;
}

void Say(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::printf("game: %s\n", text);
  std::fflush(stdout);
}

namespace {

// What the game holds on to is let go when the engine frees it, as the
// engine clears the references it tracks.
void OnFree(UObject* o) {
  Game& g = G();
  g.playerCharactersFrame = ~0ull;
  std::erase(g.spawners, o);
  std::erase(g.savePoints, o);
  if (g.gameMode == o) g.gameMode = nullptr;
  if (g.bossBar == o) g.bossBar = nullptr;
  if (g.pauseWidget == o) g.pauseWidget = nullptr;
  std::erase_if(g.attackChoices, [&](auto& c) { return c.enemy == o; });
  for (UObject* spawner : g.spawners)
    if (As<ASpawnerFields>(spawner)->enemy == o) As<ASpawnerFields>(spawner)->enemy = nullptr;
  if (g.enemyBase)
    for (UObject* enemy : LiveEnemies())
      if (As<AEnemyFields>(enemy)->spawner == o) As<AEnemyFields>(enemy)->spawner = nullptr;
  if (UObject* character = World().character; character && character != o && g.on &&
                                              IsA(character, ClassNamed(cls::kPlayerCharacterBlueprint)) &&
                                              As<APlayerCharFields>(character)->weapon == o)
    As<APlayerCharFields>(character)->weapon = nullptr;
}

void Frame() {
  Game& g = G();
  double now = RealTimeSeconds();
  double delta = now - g.lastRealTime;
  g.lastRealTime = now;
  float dt = delta > 0 && delta < 0.25 ? static_cast<float>(delta) : 0.0f;  // a new world's clock starts over
  g.clock += dt;
  float gameDt = GamePaused() ? 0.0f : dt;
  UpdatePlayer(gameDt);
  UpdateSpawners(gameDt);
  if (!GamePaused()) WakeNearbyTraps();
  UpdateWidgets(dt);
  UpdateScript();
  UpdateBot();
}

}  // namespace
}  // namespace game

void detail::DefineGameClasses(const BootOptions& options) {
  game::Game& g = game::G();
  g.options = options;
  g.on = options.gameplay;
  game::DefinePlayerClasses();
  DefineProps();
  game::DefineKnight(options);
  // Without gameplay the bare world stays as small as it always was (the
  // player's tick, the lanterns): code that samples the engine's script
  // functions finds the same few.
  if (!g.on) return;
  game::DefineEnemyClasses();
  game::DefineSpawnerClass();
  game::DefineRuleClasses();
  game::DefineItems();
  AddFreeListener(&game::OnFree);
}

void detail::PopulateGame(const BootOptions& options) {
  PlaceProps(options);
  game::Game& g = game::G();
  if (!g.on) return;
  game::LevelLayout layout = game::LayOutLevel(game::kFirstLevel, options.levelSeed);
  game::PopulateLevel(layout);
  g.save = {layout.name, layout.savePoints[0]};
  g.lastRealTime = RealTimeSeconds();
  SetViewCamera({});
  AddFrameExtension(&game::Frame);
}

}  // namespace standin
