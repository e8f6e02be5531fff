// The game's content in boot order: its classes before the world chain (which
// spawns the player), its actors after.
#include "standin/brackenhold.h"
#include "standin/internal.h"

namespace standin {

void detail::DefineGameClasses(const BootOptions&) {
  DefinePlayerClasses();
  DefineProps();
}

void detail::PopulateGame(const BootOptions& options) { PlaceProps(options); }

}  // namespace standin
