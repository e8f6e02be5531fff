// Figures for the stand-in game's own frame (not a test: prints, asserts
// nothing): what a frame of the game costs with 100 and 500 enemies, without
// the library, so that later measurements know what is the game's.
//
//   scripts/wine-run.sh build/<build>/tests/game_bench.exe
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "standin/brackenhold.h"
#include "standin/world.h"

using Clock = std::chrono::steady_clock;

int main() {
  standin::BootOptions options;
  options.gameplay = true;
  standin::Boot(options);
  std::printf("stand-in game frame (50 ms of game time per frame, Wine or Windows as run)\n");
  int have = static_cast<int>(standin::game::Enemies().size());
  for (int target : {100, 500}) {
    standin::game::SpawnExtraEnemies(target - have);
    have = static_cast<int>(standin::game::Enemies().size());
    standin::game::WalkTo(-4000, -4000, true);  // into the crowd: they notice, chase and attack
    for (int i = 0; i < 40; ++i) standin::RunFrame(0.05);
    const int frames = 400;
    std::uint64_t calls = standin::ProcessEventCalls();
    auto begin = Clock::now();
    for (int i = 0; i < frames; ++i) {
      standin::RunFrame(0.05);
      if (i % 60 == 59) standin::CollectGarbage();
    }
    double us = std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / frames;
    std::printf("  %4d enemies: %8.1f us per frame, %6.0f ProcessEvent calls per frame\n", have, us,
                double(standin::ProcessEventCalls() - calls) / frames);
  }
  return 0;
}
