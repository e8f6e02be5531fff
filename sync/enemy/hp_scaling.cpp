// Health scaling: enemies get tougher with more players. Not applied yet:
// every entry point below is where the scaling goes; until then a received
// HpScale is only decoded and counted, and nothing is changed in the game.
#include "core/log.h"
#include "core/log_tags.h"
#include "sync/enemy/enemy_internal.h"

namespace bh::sync::enemy {

void OnHpScale(std::uint8_t from, coop::ByteView data) {
  core::LogDebug(tag::kEnemySync, "HpScale from slot {} ({} bytes) not applied", from, data.size());
}
void ResetHpScaleForSession() {}
void EndHpScaling() {}
void ScanHpTiers() {}
void HpScaleTick() {}
void RequestHpScaleResend() {}
void FollowOwnersMaxHp(EnemyRecord&, float) {}

}  // namespace bh::sync::enemy
