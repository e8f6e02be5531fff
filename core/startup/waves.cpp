// The two start-up waves and their OnReady handlers, registered during
// static initialisation. They live in this one translation unit because C++
// fixes the initialisation order only within a file: the first wave must
// register before the handler that posts the second.
#include "core/gamethread.h"
#include "core/identity.h"
#include "core/log.h"
#include "core/log_tags.h"
#include "core/startup/pump.h"
#include "core/startup/startup.h"
#include "coop/coop.h"
#include "hooks/hooks.h"
#include "sync/enemy/enemy_sync.h"
#include "sync/presence/presence.h"
#include "sync/rules/rules.h"
#include "ui/front/coop_menu.h"
#include "ui/front/overlay.h"
#include "ui/i18n.h"

namespace bh::core {
namespace {

// The first wave (WO-3): one posted task on the game thread; a fault in one
// start-up abandons the rest of the wave.
void StartFirstWave() {
  ui::InitI18n();
  if (!ui::OverlayInit()) LogError(tag::kBootstrap, "overlay init failed - continuing without the F5 menu / toasts");
  coop::Init();
  ui::InitCoopMenu();
  sync::PlayerSyncInit();
  LogInfo(tag::kBootstrap, "WO-3 modules ready ({} {}, game build {})", ModName, ModVersion, GameBuildId());
}

// The second wave (WO-4), posted by the second OnReady handler so that it
// runs on a later pump pass than the first.
void StartSecondWave() {
  sync::RulesInit();
  sync::EnemySyncInit();
  sync::SummonInit();
  LogInfo(tag::kBootstrap, "WO-4 modules ready (rules, enemy sync, summon)");
}

const bool g_wired = [] {
  hooks::SetGameThreadPump(&PumpOnGameThread);
  RegisterOnReady(&StartFirstWave);
  RegisterOnReady([] { PostToGameThread(&StartSecondWave); });
  return true;
}();

}  // namespace
}  // namespace bh::core
