// Placeholder until the puppet lands: nothing is ever spawned.
#include "sync/presence/puppet.h"

namespace bh::sync {

struct Puppet::State {
  std::uint8_t slot = 0;
};

Puppet::Puppet(std::uint8_t slot) : state_(std::make_unique<State>()) { state_->slot = slot; }
Puppet::~Puppet() { CleanUp(); }
std::uint8_t Puppet::Slot() const { return state_->slot; }
bool Puppet::IsSpawned() const { return false; }
bool Puppet::Spawn(const engine::Vector&, float) { return false; }
void Puppet::Move(const engine::Vector&, float) {}
void Puppet::Animate(std::uint16_t, float, float) {}
void Puppet::Attack() {}
void Puppet::SetWeapon(std::string_view) {}
void Puppet::Despawn() { CleanUp(); }
void Puppet::CleanUp() {}

}  // namespace bh::sync
