#include "sync/enemy/enemy_sync.h"

namespace bh::sync {

void EnemySyncInit() {}

}  // namespace bh::sync
