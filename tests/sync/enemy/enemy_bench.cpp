// Figures for enemy synchronisation on the game thread (not a test: prints,
// asserts nothing): one scan and one state broadcast with 100 and 500
// enemies, against the stand-in game's own frame measured in the same run,
// and the bytes per second of the states with every enemy in range.
//
//   scripts/wine-run.sh build/<build>/tests/enemy_bench.exe
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "coop/coop.h"
#include "core/gamethread.h"
#include "standin/world.h"
#include "sync/enemy/enemy_sync.h"

namespace seam = bh::coop::testing;
using Clock = std::chrono::steady_clock;

namespace {

template <typename F>
double MsPer(int runs, F&& f) {
  auto begin = Clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count() / runs;
}

}  // namespace

int main() {
  standin::BootOptions options;
  options.gameplay = true;
  standin::Boot(options);
  bh::core::SetGameThreadId(GetCurrentThreadId());
  std::array<bh::coop::Member, 4> room{};
  room[0] = {true, 0, 1, "Hana", true};
  room[1] = {true, 1, 2, "Ada", false};
  seam::UseRoom(true, 1, room);
  bh::sync::EnemySyncInit();
  bh::sync::enemy::testing::Tick(0.0f);  // the session starts, the first scan runs

  std::printf("enemy synchronisation, per call on the game thread (ms), with the game's own frame as the baseline\n");
  std::printf("%8s %12s %10s %8s %12s %10s %14s\n", "enemies", "game frame", "scan", "ratio", "broadcast", "ratio",
              "states B/s");
  for (int target : {100, 500}) {
    int have = static_cast<int>(standin::game::Enemies().size());
    if (have < target) standin::game::SpawnExtraEnemies(target - have);
    // The player stands among them, so that every one is in range.
    standin::FVector centre{};
    auto enemies = standin::game::Enemies();
    for (standin::UObject* e : enemies) {
      standin::FVector at = standin::ActorLocation(e);
      centre.x += at.x / enemies.size(), centre.y += at.y / enemies.size(), centre.z += at.z / enemies.size();
    }
    standin::SetActorLocation(standin::World().character, centre);
    bh::sync::enemy::testing::Tick(0.0f);  // the module's player list sees the move
    int inRange = 0;
    for (standin::UObject* e : enemies) {
      standin::FVector at = standin::ActorLocation(e);
      float dx = at.x - centre.x, dy = at.y - centre.y, dz = at.z - centre.z;
      inRange += dx * dx + dy * dy + dz * dz <= 6000.0f * 6000.0f;
    }
    double frame = MsPer(50, [] { standin::RunFrame(1.0 / 60); });
    double scan = MsPer(50, [] { bh::sync::enemy::testing::Scan(); });
    seam::TakeSent();
    std::size_t bytes = 0;
    double broadcast = MsPer(50, [&] {
      bh::sync::enemy::testing::Broadcast();
      for (const auto& m : seam::TakeSent())
        if (m.peer == 2) bytes += m.bytes.size();
    });
    std::printf("%8zu %12.3f %10.3f %8.2f %12.3f %10.2f %14.0f   (%d in range)\n", enemies.size(), frame, scan,
                scan / frame, broadcast, broadcast / frame, static_cast<double>(bytes) / 50 * 10, inRange);
  }
  return 0;
}
