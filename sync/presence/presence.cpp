#include "sync/presence/presence.h"

namespace bh::sync {

void PlayerSyncInit() {}

}  // namespace bh::sync
