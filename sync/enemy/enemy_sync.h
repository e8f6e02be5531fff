// Enemy synchronisation: every enemy of a level has the same identity on
// every machine, exactly one member simulates it (the host decides who), and
// every other machine keeps its copy frozen and driven from the owner's
// states; deaths and respawns are aligned between the copies.
//
// Offers: EnemySyncInit (second start-up wave), the actor query shared with
// the co-op rules (GetAllActorsOfClass), the other members' presence as
// their player states report it, and lookups of the enemy table.
// Needs: player presence (published positions, world hashes), co-op
// membership and messaging (coop), engine access and calls, hooks on the
// game's spawner functions, the game's enemy fields (engine/game_paths.h).
// Threads: the game thread.
#pragma once

#include <cstdint>
#include <span>

#include "engine/layout.h"

namespace bh::sync {

void EnemySyncInit();

// The current world's actors of cls through the engine's GetAllActorsOfClass,
// into one buffer of 16384 pointers kept for the process. When the engine
// had to grow the array the result is dropped (an error line) and empty.
// The span is valid until the next call.
std::span<engine::Object* const> GetAllActorsOfClass(engine::Class* cls);
inline constexpr std::int32_t kActorQueryCapacity = 16384;

// A member as its latest player state reported it.
struct PresenceView {
  bool fresh = false;      // a state from a present member at most 2 s old
  bool dead = false;       // that state said dead
  bool sameWorld = false;  // in this machine's world
};
PresenceView ViewPresence(std::uint8_t slot);

// The module's monotonic clock, seconds.
double EnemySyncNow();

// Lookups of the enemy table (0 / 0 when unknown; owner 0 is the host).
std::uint64_t EnemyIdOf(const engine::Object* enemy);
std::uint8_t OwnerOf(std::uint64_t id);
// Enemies with a copy in this world that slot owns (as this machine knows
// the owners), and the seconds since slot's latest player state arrived
// (-1 when none has). For the network page.
std::uint32_t OwnedEnemyCount(std::uint8_t slot);
double SecondsSinceState(std::uint8_t slot);

namespace enemy::testing {
// Replaces the module's clock (seconds); null restores the real one.
void SetClock(double (*now)());
// One "enemysync" pass with step dt; one scan.
void Tick(float dt);
void Scan();
void Broadcast();
std::size_t RecordCount();
}  // namespace enemy::testing

}  // namespace bh::sync
