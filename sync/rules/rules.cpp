// The pause rules. While co-op is active the game mode's two freeze switches
// read false to the game (each query sees its switch cleared for the call and
// restored after it), calls that would freeze enemies are skipped, a pause
// that happens anyway is undone on the next pass, and enemies found frozen
// are set running again every 0.5 s.
#include <cstring>
#include <vector>

#include "coop/coop.h"
#include "core/gamethread.h"
#include "core/log.h"
#include "core/log_tags.h"
#include "engine/calls.h"
#include "engine/game_paths.h"
#include "engine/objects.h"
#include "hooks/registry.h"
#include "sync/enemy/enemy_sync.h"
#include "sync/rules/rules.h"
#include "sync/rules/rules_clock.h"

namespace bh::sync {

namespace {

namespace paths = engine::game::rules;
using engine::Object;
using rules_detail::Now;

// Deeper nesting is taken as unbalanced pre and post hooks; the stack is emptied so it cannot grow
// without bound.
constexpr std::size_t kMaxQueryStack = 65;
constexpr float kUnfreezeInterval = 0.5f;
constexpr double kLogInterval = 10.0;
// An enemy whose custom time dilation is under this counts as frozen.
constexpr float kFrozenDilation = 0.01f;

// One game-mode query in flight: the switch cleared for it and its old value.
struct QueryEntry {
  Object* gameMode = nullptr;  // null: nothing was changed
  int flag = 0;
  std::uint8_t saved = 0;
};

// Shared by the hooks and the ticker through S(), one function-local static.
struct RulesState {
  bool initialized = false;
  bool active = false;
  Object* lastWorld = nullptr;
  std::vector<QueryEntry> stack;
  // Kept as a member so the vector's storage is reused between passes.
  std::vector<Object*> enemies;  // the last unfreeze pass's
  float unfreezeTimer = 0;
  std::int32_t pausesCancelled = 0;
  std::int32_t enemiesUnfrozen = 0;
  std::int32_t freezeCallsSkipped = 0;
  double lastPauseLine = -1e9;
  double lastUnfreezeLine = -1e9;
  Object* enemyNativeClass = nullptr;
  Object* enemyBaseClass = nullptr;
};

RulesState& S() {
  static RulesState s;
  return s;
}

bool Live(const Object* o) { return o && engine::IsValidObject(o); }

// A class by path, looked up again once the cached one is gone.
engine::Class* CachedClass(Object*& cache, const char* path) {
  if (!Live(cache)) cache = engine::FindClassByPath(path);
  return cache;
}

// Flag 0 selects the pause time dilation switch; any other value selects the enemy pause switch.
std::size_t FlagOffset(int flag) { return flag == 0 ? paths::kGameModePauseTimeDilation : paths::kGameModeEnemyPause; }

// ---------------------------------------------------------------- hooks

void ClearFlag(hooks::CallInfo& call, int flag) {
  // An entry is pushed for every query, even while inactive, so each post hook pops its own pre
  // hook's entry; a null game mode marks an entry that changed nothing.
  RulesState& s = S();
  QueryEntry entry;
  if (s.active && Live(call.object)) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(call.object);
    std::size_t offset = FlagOffset(flag);
    entry = {call.object, flag, bytes[offset]};
    bytes[offset] = 0;
  }
  if (s.stack.size() >= kMaxQueryStack) {
    core::LogWarn(tag::kRules, "game-mode query stack unbalanced ({} entries), emptied", s.stack.size());
    s.stack.clear();
  }
  s.stack.push_back(entry);
}

void RestoreAndAnswerFalse(hooks::CallInfo& call) {
  RulesState& s = S();
  // A post hook finding the stack empty (after a world change or overflow) does nothing.
  if (s.stack.empty()) return;
  QueryEntry entry = s.stack.back();
  s.stack.pop_back();
  // Entries pushed while inactive leave the game's own answer as it is.
  if (!entry.gameMode) return;
  if (Live(entry.gameMode)) reinterpret_cast<std::uint8_t*>(entry.gameMode)[FlagOffset(entry.flag)] = entry.saved;
  // Parameterless: the answer is the block's first byte (and the engine's
  // return slot, when it hands one).
  if (call.params) *static_cast<std::uint8_t*>(call.params) = 0;
  if (call.result && call.result != call.params) *static_cast<std::uint8_t*>(call.result) = 0;
}

bool SkipFreezing(hooks::CallInfo& call) {
  RulesState& s = S();
  // Returns true, and counts a skipped freeze call, only while active and when the first parameter
  // byte is nonzero; a zero request passes.
  if (!s.active || !call.params || *static_cast<const std::uint8_t*>(call.params) == 0) return false;
  ++s.freezeCallsSkipped;
  return true;
}

// ---------------------------------------------------------------- the pass

void UnfreezePass() {
  RulesState& s = S();
  engine::Class* native = CachedClass(s.enemyNativeClass, paths::kEnemyNativeClass);
  // Without the native class the pass does nothing; a missing base class only drops the function
  // call below.
  if (!native) return;
  engine::Class* base = CachedClass(s.enemyBaseClass, paths::kEnemyBaseClass);
  std::span<Object* const> found = GetAllActorsOfClass(native);
  s.enemies.assign(found.begin(), found.end());

  std::int32_t counted = 0;
  for (Object* enemy : s.enemies) {
    if (!Live(enemy)) continue;
    if (engine::ReadAt<std::uint8_t>(enemy, paths::kEnemyDead) != 0) continue;
    if (engine::ReadAt<std::uint8_t>(enemy, paths::kEnemyHeldByGame) != 0) continue;
    if (!(engine::ReadAt<float>(enemy, paths::kActorCustomTimeDilation) < kFrozenDilation)) continue;
    // Base-class enemies with their pause dilation byte set get that function called with a zeroed
    // 64-byte parameter block.
    if (base && engine::IsA(enemy, base) && engine::ReadAt<std::uint8_t>(enemy, paths::kEnemyPauseDilation) != 0) {
      if (engine::Function* fn = engine::FindFunction(enemy, paths::kSetPauseTimeDilationName)) {
        alignas(16) std::uint8_t block[64] = {};
        engine::ProcessEvent(enemy, fn, block);
      }
    }
    // Liveness and dilation are checked again after the call; the dilation is written to 1 only if
    // it is still under 0.01.
    if (!Live(enemy)) continue;
    if (engine::ReadAt<float>(enemy, paths::kActorCustomTimeDilation) < kFrozenDilation)
      engine::WriteAt<float>(enemy, paths::kActorCustomTimeDilation, 1.0f);
    // Counted whether the call or the write ended the freeze.
    ++counted;
  }
  if (counted == 0) return;
  s.enemiesUnfrozen += counted;
  double now = Now();
  // At most one log line per 10 s; the totals keep growing between lines.
  if (now - s.lastUnfreezeLine > kLogInterval) {
    s.lastUnfreezeLine = now;
    core::LogInfo(tag::kRules, "unfroze {} enemies (total {}, skipped freeze calls {})", counted, s.enemiesUnfrozen,
                  s.freezeCallsSkipped);
  }
}

void RulesTickImpl(float dt) {
  RulesState& s = S();
  Object* world = engine::GetWorld();
  // A new world drops cached enemies and pending query entries, which point into the old one.
  if (world != s.lastWorld) {
    s.lastWorld = world;
    s.enemies.clear();
    s.stack.clear();
  }

  // Active needs co-op, a world and a live local player character.
  bool active = coop::IsCoopActive() && world && Live(engine::GetLocalPlayerCharacter());
  if (active != s.active) {
    s.active = active;
    if (active) core::LogInfo(tag::kRules, "co-op rules ON: no pause, no enemy freeze");
    else core::LogInfo(tag::kRules, "co-op rules OFF: original pause behaviour");
  }
  // Resetting the timer makes the first pass come 0.5 s after the rules switch on.
  if (!active) {
    s.unfreezeTimer = 0;
    return;
  }

  // A pause is undone on every tick while active, each one counted.
  if (engine::GameplayStatics::IsGamePaused(world)) {
    engine::GameplayStatics::SetGamePaused(world, false);
    ++s.pausesCancelled;
    double now = Now();
    if (now - s.lastPauseLine > kLogInterval) {
      s.lastPauseLine = now;
      core::LogInfo(tag::kRules, "game pause cancelled (co-op), total {}", s.pausesCancelled);
    }
  }
  s.unfreezeTimer += dt;
  // The timer is reset to 0, not reduced, so with dt 0.3 it reads 0.3, then 0.6 and a pass runs,
  // then 0.
  if (s.unfreezeTimer >= kUnfreezeInterval) {
    s.unfreezeTimer = 0;
    UnfreezePass();
  }
}

}  // namespace

void RulesInit() {
  RulesState& s = S();
  // Calling it again registers nothing twice.
  if (s.initialized) return;
  s.initialized = true;
  // Each query is framed: the pre hook clears its switch and returns false, the post hook restores
  // the switch and writes false as the answer.
  hooks::AddPre(paths::kIsPausedTimeDilationEnabled, [](hooks::CallInfo& c) {
    ClearFlag(c, 0);
    return false;
  });
  hooks::AddPost(paths::kIsPausedTimeDilationEnabled, &RestoreAndAnswerFalse);
  hooks::AddPre(paths::kIsEnemyPauseTDLEnabled, [](hooks::CallInfo& c) {
    ClearFlag(c, 1);
    return false;
  });
  hooks::AddPost(paths::kIsEnemyPauseTDLEnabled, &RestoreAndAnswerFalse);
  hooks::AddPre(paths::kSetEnemiesPaused, &SkipFreezing);
  hooks::AddPre(paths::kSetPauseTimeDilation, &SkipFreezing);
  core::AddTicker("rules", &RulesTickImpl);
  core::LogInfo(tag::kRules, "initialized");
}

namespace testing {

void RulesTick(float dt) { RulesTickImpl(dt); }

RulesView ViewRules() {
  const RulesState& s = S();
  return {s.active, s.pausesCancelled, s.enemiesUnfrozen, s.freezeCallsSkipped, s.stack.size()};
}

}  // namespace testing

}  // namespace bh::sync
