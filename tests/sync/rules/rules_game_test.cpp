// The co-op rules and the teleport to the host inside a stand-in game with
// the detours installed: the game's own pause menu, busy moments, enemies,
// level manager, deaths and travel meet the hooks and tickers as they would
// in the game. The room is the co-op seam's; the host's states are
// delivered as if received. One monotonic test clock drives the pump, the
// registry's maintenance and the module clocks; frames are 0.05 s.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "coop/coop.h"
#include "core/clock.h"
#include "core/startup/pump.h"
#include "engine/calls.h"
#include "engine/objects.h"
#include "hooks/hooks.h"
#include "hooks/registry.h"
#include "standin/brackenhold_layout.h"
#include "standin/world.h"
#include "support/log_capture.h"
#include "support/game_room.h"
#include "support/standin_game.h"
#include "sync/enemy/enemy_sync.h"
#include "sync/presence/player_wire.h"
#include "sync/presence/presence.h"
#include "sync/presence/snapshots.h"
#include "sync/rules/rules.h"

namespace seam = bh::coop::testing;
namespace rules = bh::sync::testing;
namespace sg = standin::game;
using bh::coop::Member;
using namespace bh::sync;

namespace {

constexpr std::uint64_t kHost = 0x1100000000000001ull;
constexpr double kFrame = 0.05;

// The test's monotonic clock (seconds); skipped time moves it without frames.
double& g_now = fwtest::g_gameNow;
using fwtest::Room;
void Solo() { seam::UseRoom(true, kHost, Room(0, 1)); }
void Hosting() { seam::UseRoom(true, kHost, Room(0, 2)); }
void Guest() { seam::UseRoom(false, kHost, Room(1, 2)); }

sg::APlayerCharFields* Player() { return sg::As<sg::APlayerCharFields>(standin::World().character); }
sg::AEnemyFields* Enemy(standin::UObject* e) { return sg::As<sg::AEnemyFields>(e); }
std::string WorldName() { return bh::engine::ObjectName(fwtest::E(standin::World().world)); }

struct RulesGame : ::testing::Test {
  // What this process boots with (each TEST is its own process).
  virtual void Options(standin::BootOptions&) {}

  void SetUp() override {
    standin::BootOptions options;
    options.gameplay = true;
    Options(options);
    fwtest::BootStandin(options);
    fwtest::UseGameClock();
    presenceClock(&fwtest::GameNow);
    rules::SetRulesClock(&fwtest::GameNow);
    ASSERT_TRUE(bh::hooks::Init());
    PlayerSyncInit();
    RulesInit();
    EnemySyncInit();
    SummonInit();
    Solo();
    Frames(0.6);  // the hooks resolve at the registry's next maintenance
  }
  static void presenceClock(double (*now)()) { bh::sync::testing::SetClock(now); }

  // One frame: the host's state first (when it is being sent), then the engine's frame, whose
  // first ProcessEvent is a pump pass.
  void Frame() {
    if (hostSending_) DeliverHostState();
    g_now += kFrame;
    standin::RunFrame(kFrame);
  }
  void Frames(double seconds) {
    for (int i = 0, n = static_cast<int>(std::lround(seconds / kFrame)); i < n; ++i) Frame();
  }

  // The host stands at hostAt_ (its capsule centre, half height 90) facing hostYaw_.
  void DeliverHostState() {
    PlayerStateMessage m;
    m.slot = 0;
    m.sequence = ++hostSequence_;
    m.x = hostAt_.x;
    m.y = hostAt_.y;
    m.z = hostAt_.z;
    m.yaw = hostYaw_;
    m.movementMode = 1;
    m.worldHash = hostWorld_ ? hostWorld_ : WorldHashOf(WorldName());
    seam::DeliverFromSlot(0, 1, EncodePlayerState(m));
  }
  void StartHostStates() {
    hostSending_ = true;
    Frames(0.3);  // past the 0.1 s placement delay
  }

  static bool GamePaused() {
    return bh::engine::GameplayStatics::IsGamePaused(fwtest::E(standin::World().world));
  }
  // A game-mode query called as the game calls it; the answer is the block's first byte.
  static bool AskGameMode(const char* function) {
    bh::engine::Object* mode = fwtest::E(sg::GameMode());
    std::uint8_t block[16] = {};
    bh::engine::ProcessEvent(mode, bh::engine::FindFunction(mode, function), block);
    return block[0] != 0;
  }
  static void CallPaused(standin::UObject* target, const char* function, bool paused) {
    bh::engine::Object* object = fwtest::E(target);
    std::uint8_t block[16] = {static_cast<std::uint8_t>(paused)};
    bh::engine::ProcessEvent(object, bh::engine::FindFunction(object, function), block);
  }
  // Enemies of the level the game has not frozen on purpose (dormant traps are).
  static std::vector<standin::UObject*> AwakeEnemies() {
    std::vector<standin::UObject*> out;
    for (standin::UObject* e : sg::Enemies())
      if (!Enemy(e)->heldByGame && !Enemy(e)->dead) out.push_back(e);
    return out;
  }

  bool hostSending_ = false;
  standin::FVector hostAt_{600, 300, 90};
  float hostYaw_ = 45;
  std::uint16_t hostWorld_ = 0;  // 0: this machine's world
  std::uint16_t hostSequence_ = 0;
  fwtest::LogCapture log_;
};

// ---------------------------------------------------------------- pause rules

TEST_F(RulesGame, InCoopAMenuPauseIsUndoneOnTheNextPassAndLoggedAtMostEveryTenSeconds) {
  Hosting();
  Frame();
  EXPECT_TRUE(rules::ViewRules().active);
  EXPECT_TRUE(log_.contains("[rules] co-op rules ON: no pause, no enemy freeze")) << log_.all();

  sg::SetPauseMenu(true);
  EXPECT_TRUE(GamePaused());
  Frame();
  EXPECT_FALSE(GamePaused());
  EXPECT_EQ(rules::ViewRules().pausesCancelled, 1);
  EXPECT_EQ(log_.count("game pause cancelled (co-op), total 1"), 1) << log_.all();
  // The menu's busy moment asked the game mode and froze nothing.
  for (standin::UObject* e : AwakeEnemies()) {
    EXPECT_EQ(Enemy(e)->pauseDilation, 0);
    EXPECT_GE(Enemy(e)->customTimeDilation, 1.0f);
  }
  EXPECT_EQ(rules::ViewRules().queryStackDepth, 0u);
  EXPECT_EQ(sg::As<sg::AGameModeFields>(sg::GameMode())->pauseTimeDilation, 1);  // restored after each query
  EXPECT_EQ(sg::As<sg::AGameModeFields>(sg::GameMode())->enemyPause, 1);

  // The player keeps opening the menu: every pause is cancelled, one line per 10 s.
  for (int i = 0; i < 240; ++i) {  // 12 s
    sg::SetPauseMenu(false);
    sg::SetPauseMenu(true);
    Frame();
    ASSERT_FALSE(GamePaused());
  }
  EXPECT_EQ(rules::ViewRules().pausesCancelled, 241);
  EXPECT_EQ(log_.count("game pause cancelled (co-op), total"), 2) << log_.all();
  sg::SetPauseMenu(false);

  // Out of co-op the game pauses again.
  Solo();
  Frame();
  EXPECT_TRUE(log_.contains("[rules] co-op rules OFF: original pause behaviour")) << log_.all();
  sg::SetPauseMenu(true);
  Frames(0.5);
  EXPECT_TRUE(GamePaused());
  EXPECT_EQ(rules::ViewRules().pausesCancelled, 241);
}

TEST_F(RulesGame, TheGameModeQueriesAnswerWhatItHoldsOutsideCoopAndFalseInCoop) {
  EXPECT_TRUE(AskGameMode("IsPausedTimeDilationEnabled"));
  EXPECT_TRUE(AskGameMode("IsEnemyPauseTDLEnabled"));
  // Outside co-op a busy moment freezes the enemies through the spawners and directly.
  sg::SetBusy(true);
  for (standin::UObject* e : AwakeEnemies()) {
    EXPECT_EQ(Enemy(e)->pauseDilation, 1);
    EXPECT_EQ(Enemy(e)->customTimeDilation, 0.0f);
  }
  EXPECT_EQ(rules::ViewRules().freezeCallsSkipped, 0);
  sg::SetBusy(false);

  Hosting();
  Frame();
  EXPECT_FALSE(AskGameMode("IsPausedTimeDilationEnabled"));
  EXPECT_FALSE(AskGameMode("IsEnemyPauseTDLEnabled"));
  EXPECT_EQ(sg::As<sg::AGameModeFields>(sg::GameMode())->pauseTimeDilation, 1);
  EXPECT_EQ(sg::As<sg::AGameModeFields>(sg::GameMode())->enemyPause, 1);
  EXPECT_EQ(rules::ViewRules().queryStackDepth, 0u);

  // A freeze call made anyway is skipped; an unfreeze call always runs.
  standin::UObject* enemy = AwakeEnemies().front();
  CallPaused(sg::Spawners().front(), "SetEnemiesPaused", true);
  CallPaused(enemy, "SetPauseTimeDilation", true);
  EXPECT_EQ(Enemy(enemy)->pauseDilation, 0);
  EXPECT_EQ(rules::ViewRules().freezeCallsSkipped, 2);
  Enemy(enemy)->pauseDilation = 1;
  Enemy(enemy)->customTimeDilation = 0;
  CallPaused(enemy, "SetPauseTimeDilation", false);
  EXPECT_EQ(Enemy(enemy)->pauseDilation, 0);
  EXPECT_EQ(Enemy(enemy)->customTimeDilation, 1.0f);
  EXPECT_EQ(rules::ViewRules().freezeCallsSkipped, 2);
}

TEST_F(RulesGame, EnemiesFrozenBeforeCoopRunAgainWithinHalfASecondButNotOnesTheGameHolds) {
  sg::SetBusy(true);  // outside co-op: frozen
  std::vector<standin::UObject*> awake = AwakeEnemies();
  ASSERT_FALSE(awake.empty());
  std::vector<standin::UObject*> held;
  for (standin::UObject* e : sg::Enemies())
    if (Enemy(e)->heldByGame) held.push_back(e);
  ASSERT_FALSE(held.empty());  // dormant traps
  // One frozen by other means than the busy moment: only its dilation is 0.
  Enemy(awake.back())->pauseDilation = 0;
  for (standin::UObject* e : awake) ASSERT_EQ(Enemy(e)->customTimeDilation, 0.0f);

  Hosting();
  Frames(0.5);
  for (standin::UObject* e : awake) {
    EXPECT_EQ(Enemy(e)->pauseDilation, 0);
    EXPECT_GE(Enemy(e)->customTimeDilation, 1.0f);
  }
  for (standin::UObject* e : held) EXPECT_EQ(Enemy(e)->customTimeDilation, 0.0f);
  EXPECT_EQ(rules::ViewRules().enemiesUnfrozen, static_cast<int>(awake.size()));
  EXPECT_EQ(log_.count(fmt::format("unfroze {} enemies (total {}, skipped freeze calls 0)", awake.size(), awake.size())),
            1)
      << log_.all();
  sg::SetBusy(false);
}

// ---------------------------------------------------------------- teleport to the host

struct SummonGame : RulesGame {
  void SetUp() override {
    RulesGame::SetUp();
    Guest();
    StartHostStates();
  }
  static standin::FVector Expected(standin::FVector host, float yaw) {
    double angle = (yaw + 90.0) * 3.14159265358979323846 / 180.0;
    return {host.x + static_cast<float>(150 * std::cos(angle)), host.y + static_cast<float>(150 * std::sin(angle)),
            host.z - 90 + 90 + 10};
  }
  static std::uint8_t MovementMode() { return Player()->movement->movementMode; }
  static std::string Toast(int kind, const char* text) { return fmt::format("toast[{}]: {}", kind, text); }
};

TEST_F(SummonGame, AGuestLandsBesideTheHostIsHeldWhileTheLevelSettlesAndOneRequestRunsAtATime) {
  EXPECT_EQ(SummonPageMode(), SummonMode::Guest);
  rules::RequestSummon();
  rules::RequestSummon();  // while the first runs: nothing
  EXPECT_EQ(log_.count("[summon] teleported next to the host via Teleport_to_Loc"), 1) << log_.all();
  EXPECT_EQ(log_.count(Toast(0, "Teleporting to the host…")), 1) << log_.all();
  EXPECT_TRUE(SummonBusy());

  standin::FVector at = standin::ActorLocation(standin::World().character);
  standin::FVector want = Expected(hostAt_, 45);
  EXPECT_NEAR(at.x, want.x, 0.01);
  EXPECT_NEAR(at.y, want.y, 0.01);
  EXPECT_NEAR(at.z, 100, 0.01);
  EXPECT_NEAR(standin::ActorRotation(standin::World().character).yaw, 45, 0.01);
  EXPECT_EQ(MovementMode(), standin::game::kMoveNone);

  // Held while the level manager reports changes (1.5 s here), then 0.5 s settled.
  PostSummonRequest();  // the page's button while busy: nothing either
  Frames(1.8);
  EXPECT_TRUE(SummonBusy());
  EXPECT_EQ(MovementMode(), standin::game::kMoveNone);
  Frames(0.4);
  EXPECT_FALSE(SummonBusy());
  EXPECT_EQ(log_.count(Toast(1, "Teleported to the host")), 1) << log_.all();
  EXPECT_EQ(log_.count("[summon] teleported next to the host"), 1);
  EXPECT_FALSE(log_.contains("level streaming still busy"));
  Frames(0.5);
  EXPECT_EQ(MovementMode(), standin::game::kMoveWalking);  // fell the 10 units and walks
  EXPECT_NEAR(standin::ActorLocation(standin::World().character).z, 90, 0.5);

  // Another one once idle.
  PostSummonRequest();
  Frame();
  EXPECT_EQ(log_.count("[summon] teleported next to the host"), 2) << log_.all();
}

TEST_F(SummonGame, ATeleportToLocThatLeavesThePlayerOutOfReachFallsBackToK2TeleportTo) {
  // The game's teleport leaves the player 301 units off the target.
  bh::hooks::AddPost("/Game/Player/FS_PlayerChar.FS_PlayerChar_C:Teleport_to_Loc", [](bh::hooks::CallInfo& call) {
    standin::FVector target;
    std::memcpy(&target, call.params, sizeof target);
    standin::SetActorLocation(reinterpret_cast<standin::UObject*>(call.object), {target.x + 301, target.y, target.z});
  });
  Frames(0.6);
  rules::RequestSummon();
  EXPECT_TRUE(log_.contains("Teleport_to_Loc left the player 301 units from the target")) << log_.all();
  EXPECT_EQ(log_.count("[summon] teleported next to the host via K2_TeleportTo"), 1) << log_.all();
  standin::FVector at = standin::ActorLocation(standin::World().character);
  standin::FVector want = Expected(hostAt_, 45);
  EXPECT_NEAR(at.x, want.x, 0.01);
  EXPECT_NEAR(at.y, want.y, 0.01);
}

TEST_F(SummonGame, EachRefusalShowsItsToastAndTeleportsNothing) {
  struct Case {
    const char* name;
    void (*setUp)(SummonGame&);
    void (*tearDown)(SummonGame&);
    const char* toast;
  };
  static standin::UObject* savedCharacter = nullptr;
  const Case cases[] = {
      {"solo", [](SummonGame&) { Solo(); }, [](SummonGame&) { Guest(); },
       "You can only teleport to the host after joining someone's room"},
      {"host", [](SummonGame&) { Hosting(); }, [](SummonGame&) { Guest(); },
       "You can only teleport to the host after joining someone's room"},
      {"no world",
       [](SummonGame&) {
         auto* controller = sg::As<sg::APlayerControllerFields>(standin::World().controller);
         savedCharacter = controller->character;
         controller->character = nullptr;
       },
       [](SummonGame&) { sg::As<sg::APlayerControllerFields>(standin::World().controller)->character = savedCharacter; },
       "You are not in the game world yet"},
      {"dead", [](SummonGame&) { Player()->dead = 1; }, [](SummonGame&) { Player()->dead = 0; },
       "You can't teleport while dead"},
      {"no position",
       [](SummonGame& t) {
         t.hostSending_ = false;
         t.Frames(2.5);
       },
       [](SummonGame& t) { t.StartHostStates(); }, "The host's position hasn't arrived yet. Please try again in a moment."},
      {"other map",
       [](SummonGame& t) {
         t.hostWorld_ = static_cast<std::uint16_t>(WorldHashOf(WorldName()) + 1);
         t.Frames(0.3);
       },
       [](SummonGame& t) {
         t.hostWorld_ = 0;
         t.Frames(0.3);
       },
       "The host is on another map, so you can't teleport there directly yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp(*this);
    int before = log_.count(Toast(2, c.toast));
    rules::RequestSummon();
    EXPECT_EQ(log_.count(Toast(2, c.toast)), before + 1) << log_.all();
    EXPECT_FALSE(SummonBusy());
    c.tearDown(*this);
  }
  EXPECT_FALSE(log_.contains("teleported next to the host")) << log_.all();
  // Everything back in place: the request goes through.
  rules::RequestSummon();
  EXPECT_TRUE(log_.contains("teleported next to the host via Teleport_to_Loc")) << log_.all();
}

TEST_F(SummonGame, ADeathThenARespawnInTheOtherLevelRemindsOnceWithinThreeMinutesAndNotAfter) {
  const std::string reminder = Toast(0, "You're back at your save point. F5 > Teleport takes you back to the host.");
  // The player rested at Brackenhold_Hold's save point at the start; it dies in the shrine.
  ASSERT_TRUE(sg::Travel(sg::kSecondLevel));
  Frames(0.5);
  EXPECT_EQ(log_.count(reminder), 0);
  sg::Die();
  Frames(3.5);  // back at the save point, in the other level
  ASSERT_EQ(sg::CurrentLevel(), sg::kFirstLevel);
  EXPECT_EQ(log_.count(reminder), 1) << log_.all();
  ASSERT_TRUE(sg::Travel(sg::kSecondLevel));  // another world change soon after: no second reminder
  Frames(0.5);
  EXPECT_EQ(log_.count(reminder), 1);

  // A death noticed, then the next world change 179 s and 181 s later.
  for (double later : {181.0, 179.0}) {
    SCOPED_TRACE(later);
    int before = log_.count(reminder);
    Player()->dead = 1;
    Frame();
    g_now += later - kFrame;
    Player()->dead = 0;
    ASSERT_TRUE(sg::Travel(sg::CurrentLevel() == sg::kFirstLevel ? sg::kSecondLevel : sg::kFirstLevel));
    Frames(0.3);
    EXPECT_EQ(log_.count(reminder), before + (later < 180 ? 1 : 0)) << log_.all();
  }

  // Revived where it died (no level load), then off to the other level by
  // choice a minute later: that journey is no way back to a save point.
  int before = log_.count(reminder);
  Player()->dead = 1;
  Frame();
  Player()->dead = 0;
  Frames(60);
  ASSERT_TRUE(sg::Travel(sg::CurrentLevel() == sg::kFirstLevel ? sg::kSecondLevel : sg::kFirstLevel));
  Frames(0.3);
  EXPECT_EQ(log_.count(reminder), before) << log_.all();
}

TEST_F(SummonGame, AWorldChangeCancelsAHoldAndTheNewCharacterMoves) {
  rules::RequestSummon();
  ASSERT_TRUE(SummonBusy());
  ASSERT_TRUE(sg::Travel(sg::kSecondLevel));
  Frames(0.2);
  EXPECT_FALSE(SummonBusy());
  EXPECT_NE(MovementMode(), standin::game::kMoveNone);
  EXPECT_FALSE(log_.contains("Teleported to the host")) << log_.all();
}

struct SummonSlowLevel : SummonGame {
  void Options(standin::BootOptions& options) override { options.levelSettleSeconds = 30; }
};

TEST_F(SummonSlowLevel, AGuestIsReleasedAfterTenSecondsWhenTheLevelNeverSettles) {
  rules::RequestSummon();
  ASSERT_TRUE(SummonBusy());
  Frames(9.8);
  EXPECT_TRUE(SummonBusy());
  EXPECT_EQ(MovementMode(), standin::game::kMoveNone);
  Frames(0.4);
  EXPECT_FALSE(SummonBusy());
  EXPECT_EQ(log_.count("[WRN] [summon] level streaming still busy after 10 s; releasing the player"), 1) << log_.all();
  EXPECT_EQ(log_.count("toast[1]: Teleported to the host"), 1);
  Frames(0.5);
  EXPECT_EQ(MovementMode(), standin::game::kMoveWalking);
}

}  // namespace
