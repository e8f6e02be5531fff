// Puppets: the character that stands for a remote member in this game. An
// actor spawned by the library (no collision, no game logic) with the knight
// model and animations, the member's weapon when it can be resolved, and
// procedural attacks through its pose driver.
//
// Offers: Puppet (create, spawn, move, animate, attack, set weapon, despawn,
// clean up); the process-wide assets load on the first spawn and stay rooted.
// Needs: engine access and call wrappers, toasts and texts (ui).
// Threads: the game thread only.
#pragma once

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

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace bh::sync
