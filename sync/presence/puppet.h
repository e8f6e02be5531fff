// Puppets: the character that stands for a remote member in this game. An
// actor spawned by the library (no collision, no game logic) with the knight
// model and animations, the member's weapon when it can be resolved, and
// procedural attacks through its pose driver.
//
// Offers: Puppet (create, spawn, move, animate, attack, set weapon, despawn,
// clean up) and its View for diagnostics and tests; the process-wide assets
// load on the first spawn and stay rooted. Weapon visuals are resolved once
// per item path for all puppets (3 tries, 10 s apart).
// Needs: engine access and call wrappers, toasts and texts (ui).
// Threads: the game thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/layout.h"

namespace bh::sync {

class Puppet {
 public:
  explicit Puppet(std::uint8_t slot);
  ~Puppet();  // cleans up
  Puppet(const Puppet&) = delete;
  Puppet& operator=(const Puppet&) = delete;

  std::uint8_t Slot() const;
  // The actor exists, was spawned in the current world and is live.
  bool IsSpawned() const;
  // Spawns at the member's feet facing yaw; true when spawned (or already).
  bool Spawn(const engine::Vector& feet, float yaw);
  // Places a spawned puppet (teleporting, no sweep) and remembers the place.
  void Move(const engine::Vector& feet, float yaw);
  // One animation step from the member's AnimState and horizontal speed.
  void Animate(std::uint16_t animState, float speed, float dt);
  // Starts an attack (the member's attack started).
  void Attack();
  // The member's weapon item path; empty: empty hands.
  void SetWeapon(std::string_view path);
  // Destroys the weapon and the actor spawned in this world, then cleans up.
  void Despawn();
  // Destroys whatever is still live and forgets actor, components and world.
  void CleanUp();

  // What the puppet holds and plays, for diagnostics and tests.
  enum class Phase : std::uint8_t { None = 0, Idle = 1, Walk = 2, Attack = 3, Dead = 4, InAir = 5 };
  struct View {
    engine::Object* actor = nullptr;
    engine::Object* mesh = nullptr;      // the actor's skeletal mesh component
    engine::Object* poseable = nullptr;  // the pose driver's, while it has one
    engine::Object* sword = nullptr;     // the knight sword component
    engine::Object* column = nullptr;    // the stand-in cylinder when the knight mesh failed
    engine::Object* weapon = nullptr;    // the member's weapon actor
    bool skeletal = false;
    Phase phase = Phase::None;
    engine::Object* animation = nullptr;
    bool looping = false;
    float rate = 1.0f;
    int combo = 0;
    bool attackPlaying = false;  // a procedural attack
    int attackId = 0;
    int attacksStarted = 0;      // procedural or animated, since creation
  };
  View Inspect() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

namespace testing {
// Moves the puppets' clock (asset and weapon retries) forward, as if that
// much time had passed.
void AdvancePuppetClock(std::int64_t milliseconds);
// How many item paths the weapon visual cache holds.
std::size_t CachedWeaponItems();
}  // namespace testing

}  // namespace bh::sync
