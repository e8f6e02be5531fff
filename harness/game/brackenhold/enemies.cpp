// Enemies: the native FS_EnemyCharacterBase, the Blueprint EnemyBase_C and
// its kinds, their data assets and montages, and their AI — idle, notice the
// nearest player character, chase, attack (BP_StartAttackState, whose
// further choices come from the game's rand), stagger on heavy hits, death
// and removal. The AI never thinks while the enemy is remote-controlled or
// its custom time dilation is near 0; a paused game does not tick it at all.
#include <cmath>
#include <cstring>
#include <memory>

#include "brackenhold/game_internal.h"

namespace standin::game {
namespace {

constexpr float kNoticeRadius = 1200, kGiveUpRadius = 3000, kTrapWakeRadius = 500;
constexpr float kSwingSeconds = 0.7f, kSwingHitAt = 0.35f, kRecoverSeconds = 0.5f, kNoticeSeconds = 0.3f;
constexpr float kStaggerSeconds = 1.0f, kRemoveAfter = 3.0f, kDeathNoticeAfter = 0.6f;
constexpr double kPi = 3.14159265358979323846;

// Finds or lazily creates the EnemyMind kept in the object's extra game slot. A fresh mind has
// kind 0, so an enemy that never went through SpawnEnemy behaves as the first kind in the list.
EnemyMind& Mind(UObject* enemy) {
  auto& slot = detail::Extra(enemy).game;
  if (!slot) slot = std::make_shared<EnemyMind>();
  return *static_cast<EnemyMind*>(slot.get());
}

// Returns nullptr when the mind's kind index is outside the kinds vector. Think and the script
// bodies then do nothing.
EnemyKind* KindOf(UObject* enemy) {
  auto& kinds = G().kinds;
  int k = Mind(enemy).kind;
  return k >= 0 && k < static_cast<int>(kinds.size()) ? &kinds[k] : nullptr;
}

// The world's player characters, found once a frame (every enemy asks);
// forgotten whenever the engine frees an object.
const std::vector<UObject*>& PlayerCharacters() {
  // The list is cached per frame number. OnFree in game.cpp resets playerCharactersFrame to ~0ull,
  // so the next call rebuilds the list instead of returning a pointer that may have been freed.
  Game& g = G();
  std::vector<UObject*>& players = g.playerCharacters;
  if (g.playerCharactersFrame == FrameCount()) return players;
  g.playerCharactersFrame = FrameCount();
  players.clear();
  UClass* native = ClassNamed(cls::kPlayerCharacter);
  UClass* blueprint = ClassNamed(cls::kPlayerCharacterBlueprint);
  for (UObject* actor : Actors()) {
    // Keeps live actors of the native player class in the current world only. Without the native
    // class, nothing is collected.
    if (!native || !IsLive(actor) || !IsA(actor, native) || detail::WorldOf(actor) != World().world) continue;
    // Dead players are dropped only when they are also of the Blueprint class, because only then
    // can the dead field be read through APlayerCharFields.
    if (blueprint && IsA(actor, blueprint) && As<APlayerCharFields>(actor)->dead) continue;
    players.push_back(actor);
  }
  return players;
}

// The nearest live, not dead player character.
UObject* NearestPlayer(FVector at, float* distance) {
  // The starting distance of 1e30 stays in *distance when no player qualifies. Callers test the
  // returned pointer or compare the distance, so no player reads as out of every radius.
  UObject* best = nullptr;
  float bestDistance = 1e30f;
  for (UObject* actor : PlayerCharacters()) {
    // Checks again for live and dead because the cached list was built earlier in the frame, and a
    // player may have died or been freed since.
    if (!IsLive(actor) || (IsA(actor, ClassNamed(cls::kPlayerCharacterBlueprint)) && As<APlayerCharFields>(actor)->dead))
      continue;
    // The distance is 3D, unlike Step's 2D distance. A player standing above or below the enemy
    // therefore counts as farther away for noticing and for attack choice.
    float d = Distance(at, ActorLocation(actor));
    if (d < bestDistance) bestDistance = d, best = actor;
  }
  *distance = bestDistance;
  return best;
}

void SetVelocity(AEnemyFields* e, FVector v) {
  // Enemies without a movement component just skip the velocity. Their position is still moved
  // directly by Step.
  if (e->movement) e->movement->velocity = v;
}

// Moves toward a point at the kind's speed; true once there.
bool Step(UObject* self, FVector to, float speed, float dt, float stopAt) {
  // The enemy always turns to face the point, even when it is already in reach, so an attacking or
  // waiting enemy keeps tracking its target.
  FVector at = ActorLocation(self);
  float d = Distance2D(at, to);
  auto* e = As<AEnemyFields>(self);
  FRotator r = ActorRotation(self);
  r.yaw = static_cast<float>(std::atan2(to.y - at.y, to.x - at.x) * 180.0 / kPi);
  SetActorRotation(self, r);
  // stopAt is at least 20 everywhere it is called, so d is never 0 at the division below.
  if (d <= stopAt) {
    SetVelocity(e, {});
    return true;
  }
  // Clamps the move so it never passes the stop ring. Example: speed 300, dt 0.1, d 160, stopAt
  // 144 gives min(30, 16) = 16.
  float move = std::min(speed * dt, d - stopAt);
  float vx = (to.x - at.x) / d, vy = (to.y - at.y) / d;
  SetActorLocation(self, {at.x + vx * move, at.y + vy * move, at.z});
  // Velocity is set to full speed in the facing direction for animation, even on a shortened final
  // step. The z of the location is left unchanged.
  SetVelocity(e, {vx * speed, vy * speed, 0});
  return false;
}

// Works only as a toggle on a change. Calling twice with the same value, or with no live local
// character, does nothing. The bossBarUp flag is not set then, so a later call can retry.
void BossBar(UObject* self, bool up) {
  EnemyMind& mind = Mind(self);
  UObject* player = World().character;
  if (mind.bossBarUp == up || !player || !IsLive(player)) return;
  mind.bossBarUp = up;
  BossInfoParams info{};
  // The boss name and bar style come from the enemy's own Enemy_GetBossInfo. The shrine boss
  // overrides it, so the boss class decides what the bar shows.
  Invoke(self, L"Enemy_GetBossInfo", &info, sizeof info);
  BossBarParams bar{self, info.bossName, info.barStyle, 0};
  Invoke(player, up ? L"ActivateBossHPBar" : L"DeactivateBossHPBar", &bar, sizeof bar);
}

// Hits only the nearest player, and only within reach plus 60. The chase stops at 0.8 × reach,
// which leaves a margin for the player stepping back during the wind-up.
void HitPlayer(UObject* self, const EnemyKind& kind) {
  float d = 0;
  UObject* target = NearestPlayer(ActorLocation(self), &d);
  if (!target || d > kind.reach + 60) return;
  TryApplyDamageParams params{};
  params.damage.damage = kind.damage;
  // Poise equals damage, so whether the hit staggers the player depends on the kind's damage.
  params.damage.poise = kind.damage;
  params.damage.hitReaction = 1;
  params.damage.instigatorActor = self;
  params.hitLocation = ActorLocation(target);
  Invoke(target, L"TryApplyDamage", &params, sizeof params);
}

// The AI, from the enemy's tick; dt is the enemy's own clock.
void Think(UObject* self, float dt) {
  // Think advances one state per call. Transitions reset stateTime so each state measures its own
  // duration.
  auto* e = As<AEnemyFields>(self);
  EnemyMind& mind = Mind(self);
  EnemyKind* kind = KindOf(self);
  if (!kind) return;
  // Dead enemies are handled before the dilation and dormant check. Their notice and removal
  // timers depend only on dt, not on customTimeDilation.
  if (e->dead) {
    // The spawner hears of the death late, when the death montage says so
    // (a notify), not when the enemy died.
    if (mind.deathNoticeIn > 0 && (mind.deathNoticeIn -= dt) <= 0 && IsLive(e->spawner)) {
      struct {
        bool killedByPlayer;
        UObject* enemy;
      } notice{mind.killedByPlayer, self};
      Invoke(e->spawner, L"ManagedEnemyDied", &notice, sizeof notice);
    }
    // The removal flags are set before DestroyActor. Because removeIn is then ≤0, this branch
    // cannot run again even if a tick still arrives.
    if (mind.removeIn > 0 && (mind.removeIn -= dt) <= 0) {
      e->pendingRemoval = 1;
      e->beingDestroyed = 1;
      DestroyActor(self);
    }
    return;
  }
  // A frozen (dilation below 0.01) or dormant enemy does not think at all, and stateTime does not
  // advance. A notice delay therefore resumes where it left off.
  if (e->customTimeDilation < 0.01f || e->dormant) return;
  mind.stateTime += dt;
  // A remote-controlled enemy decides nothing, but an attack or a stagger it
  // was given still plays out (its swings land on whoever stands in reach).
  if (e->remoteControlled && e->aiState != kAiAttack && e->aiState != kAiStagger) return;
  float distance = 0;
  UObject* target = NearestPlayer(ActorLocation(self), &distance);
  switch (e->aiState) {
    case kAiIdle:
      SetVelocity(e, {});
      // Noticing needs a target within 1200 units in 3D. A target at distance 1e30 (none found)
      // never triggers it.
      if (target && distance <= kNoticeRadius) {
        e->aiState = kAiNotice;
        mind.stateTime = 0;
      }
      break;
    case kAiNotice:
      // A fixed 0.3 s pause before chasing. For kinds with a boss bar, the bar is raised only at
      // that point.
      if (mind.stateTime >= kNoticeSeconds) {
        e->aiState = kAiChase;
        mind.stateTime = 0;
        if (kind->bossBar) BossBar(self, true);
      }
      break;
    case kAiChase: {
      // Gives up when there is no player left, or when the enemy has moved more than 3000 units
      // (2D) from home, no matter how close the player is.
      if (!target || Distance2D(ActorLocation(self), mind.home) > kGiveUpRadius) {
        e->aiState = kAiReturn;
        if (kind->bossBar) BossBar(self, false);
        break;
      }
      // Stops at 0.8 × reach. Example: Skeleton reach 180 stops at 144 units and keeps chasing
      // until then.
      if (!Step(self, ActorLocation(target), kind->speed, dt, kind->reach * 0.8f)) break;
      // In reach: the AI picks the attack by distance and how long it has chased.
      std::int32_t index = (distance < kind->reach * 0.6f ? 0 : 1) + (mind.stateTime > 2 ? 1 : 0);
      index = std::min(index, kind->attacks - 1);
      mind.stateTime = 0;
      // For the shrine boss, index 2 goes to DoBigAttack and everything else to DoNormalAttack.
      // Both then call BP_StartAttackState with 2 or 0, so an index of 1 becomes 0.
      if (self->cls == G().shrineBoss) Invoke(self, index == 2 ? L"DoBigAttack" : L"DoNormalAttack");
      else {
        std::int32_t arg = index;
        Invoke(self, L"BP_StartAttackState", &arg, sizeof arg);
      }
      break;
    }
    case kAiAttack:
      // Recovery lasts 0.5 s on the enemy clock. A remote-controlled enemy falls back to idle, so
      // it does not start chasing on its own.
      if (e->recovering) {
        if (mind.stateTime >= kRecoverSeconds) {
          e->recovering = 0;
          e->aiState = e->remoteControlled ? kAiIdle : kAiChase;
          mind.stateTime = 0;
        }
        break;
      }
      mind.swingTime += dt;
      // swingHit ensures exactly one damage check per swing, at 0.35 s into each 0.7 s swing,
      // whether or not the player is in reach at that moment.
      if (!mind.swingHit && mind.swingTime >= kSwingHitAt) {
        mind.swingHit = true;
        HitPlayer(self, *kind);
      }
      if (mind.swingTime >= kSwingSeconds) {
        mind.swingTime = 0;
        mind.swingHit = false;
        // swingsLeft, drawn as 1 to 3 by BP_StartAttackState, counts swings down. Clamping to 0
        // keeps the value sane if it arrived already at 0 or below.
        if (--e->swingsLeft <= 0) {
          e->swingsLeft = 0;
          e->attacking = 0;
          e->turning = 0;
          e->recovering = 1;
          mind.stateTime = 0;
        }
      }
      break;
    case kAiStagger:
      // staggerLeft is set by TryApplyDamage and counts down on the enemy clock. A new heavy hit
      // during a stagger resets it to the full second.
      if ((mind.staggerLeft -= dt) <= 0) {
        e->staggered = 0;
        e->aiState = e->remoteControlled ? kAiIdle : kAiChase;
        mind.stateTime = 0;
      }
      break;
    case kAiReturn:
      // Arrival within 20 units of home heals the enemy back to its data asset's hp. Without a
      // data asset, hp stays as it is.
      if (Step(self, mind.home, kind->speed, dt, 20)) {
        e->aiState = kAiIdle;
        e->hp = kind->data ? As<UEnemyDataFields>(kind->data)->hp : e->hp;
      } else if (target && distance <= kNoticeRadius * 0.5f) {
        e->aiState = kAiChase;
        mind.stateTime = 0;
        if (kind->bossBar) BossBar(self, true);
      }
      break;
    default:
      break;
  }
}

// With the maxHpFollowsData option and a data asset, max hp reads the asset live, so editing the
// asset changes it. Otherwise the hp recorded at spawn is used.
float MaxHp(UObject* self) {
  auto* e = As<AEnemyFields>(self);
  if (!G().options.maxHpFollowsData || !e->data) return e->spawnMaxHp;
  return As<UEnemyDataFields>(e->data)->hp;
}

void DefineNativeEnemy() {
  Game& g = G();
  g.enemyNative = detail::DefineEngineClass(L"FS_EnemyCharacterBase", L"Character", kEnemyNativeSize, 0, L"/Script/Brackenhold");
  // BP_StartAttackState(AttackIndex): the attack's montage variant and its
  // number of swings come from the game's rand, drawn here.
  DefineScript(g.enemyNative, L"BP_StartAttackState", {In<std::int32_t>(L"AttackIndex")},
               {Code([](ScriptFrame& f) {
                 // Runs both from Think and from a Blueprint or remote caller. It stores the whole
                 // attack state on the enemy and in its mind, so the AI's Attack case plays the
                 // swings out.
                 auto* e = As<AEnemyFields>(f.self);
                 EnemyKind* kind = KindOf(f.self);
                 if (!kind || e->dead) return;
                 // Clamping keeps any incoming index within the kind's montage table.
                 std::int32_t index = std::clamp(f.Local<std::int32_t>(0), 0, kind->attacks - 1);
                 // The two GameRand draws come in a fixed order, variant first and then swings.
                 // Example: draws of 5 and 4 give variant 1 and swings 1 + 4 % 3 = 2.
                 std::int32_t variant = GameRand() % 2;
                 std::int32_t swings = 1 + GameRand() % 3;
                 e->attackIndex = index;
                 e->attacking = 1;
                 e->recovering = 0;
                 e->swingsLeft = swings;
                 e->aiState = kAiAttack;
                 EnemyMind& mind = Mind(f.self);
                 mind.stateTime = mind.swingTime = 0;
                 mind.swingHit = false;
                 // Each choice is appended to attackChoices with the enemy pointer. OnFree in
                 // game.cpp removes the records of freed enemies.
                 G().attackChoices.push_back({f.self, index, variant, swings});
                 if (G().attackObserver) G().attackObserver({f.self, index, variant, swings}, e->remoteControlled != 0);
                 struct {
                   UObject* montage;
                   float rate;
                   FName section;
                   float result;
                 } play{kind->attackMontages[index * 2 + variant], 1.0f, {}, 0};
                 Invoke(f.self, L"PlayAnimMontage", &play, sizeof play);
               })},
               0, kFuncEvent | kFuncBlueprintEvent);
}

void DefineEnemyBase() {
  Game& g = G();
  // The last DefineClass argument is true here as for each class the file defines; the two engine
  // classes use DefineEngineClass.
  g.enemyBase = DefineClass({L"EnemyBase_C", g.enemyNative, Package(L"/Game/Enemies/EnemyBase"), kEnemyBlueprintSize, 0, true});
  UClass* c = g.enemyBase;
  DefineScript(c, L"ReceiveTick", {In<float>(L"DeltaSeconds")},
               {Code([](ScriptFrame& f) { Think(f.self, f.Local<float>(0)); })}, 0, kFuncEvent | kFuncBlueprintEvent);
  DefineScript(c, L"GetMaxHP", {In<bool>(L"bIncludeBuffs"), Ret<float>()},
               {Code([](ScriptFrame& f) { f.Local<float>(4) = MaxHp(f.self); })}, 20);
  DefineScript(c, L"GetAttackMontage_Base", {In<std::int32_t>(L"AttackIndex"), Ret<UObject*>()},
               {Code([](ScriptFrame& f) {
                 EnemyKind* kind = KindOf(f.self);
                 std::int32_t i = f.Local<std::int32_t>(0);
                 // Always returns the A variant (index * 2) of the attack, or null for an
                 // out-of-range index or an unknown kind.
                 f.Local<UObject*>(8) = kind && i >= 0 && i < kind->attacks ? kind->attackMontages[i * 2] : nullptr;
               })});
  // TryApplyDamage(Damage, HitLocation) -> bool: the hit lands unless the enemy is dead.
  DefineScript(c, L"TryApplyDamage", {In<FDamage>(L"Damage"), In<FVector>(L"HitLocation"), Ret<bool>()},
               {Code([](ScriptFrame& f) {
                  // The frame's locals are read as the same TryApplyDamageParams block that
                  // HitPlayer sends to players.
                  auto* p = reinterpret_cast<TryApplyDamageParams*>(f.locals);
                  auto* e = As<AEnemyFields>(f.self);
                  EnemyKind* kind = KindOf(f.self);
                  // On refusal, returnValue is left as it was. Through Invoke that means false,
                  // because Invoke zero-fills the block beyond the copied bytes.
                  if (e->dead || e->dying || e->hp <= 0 || !std::isfinite(p->damage.damage) || !kind) return;
                  // Negative damage is treated as 0, but it still counts as a landed hit and
                  // returns true. The damage observer hears only positive damage.
                  e->hp -= std::max(0.0f, p->damage.damage);
                  p->returnValue = true;
                  if (G().damageObserver && p->damage.damage > 0)
                    G().damageObserver({f.self, p->damage.damage, false, e->remoteControlled != 0});
                  // Any hit wakes a dormant trap, even one of 0 damage.
                  if (e->dormant) Invoke(f.self, L"ActivateTrap", nullptr, 0);
                  // Stagger needs the enemy to survive and poise of at least the kind's threshold.
                  // Example: a Skeleton (40) hit with poise 50 drops its attack and is staggered
                  // for 1 s.
                  if (e->hp > 0 && p->damage.poise >= kind->poiseToStagger) {
                    e->staggered = 1;
                    e->attacking = e->recovering = e->turning = 0;
                    e->aiState = kAiStagger;
                    Mind(f.self).staggerLeft = kStaggerSeconds;
                    struct {
                      UObject* montage;
                      float rate;
                      FName section;
                      float result;
                    } play{e->staggerMontage, 1.0f, {}, 0};
                    Invoke(f.self, L"PlayAnimMontage", &play, sizeof play);
                  } else if (e->hp > 0 && (e->aiState == kAiIdle || e->aiState == kAiReturn)) {
                    e->aiState = kAiNotice;
                  }
                }),
                CallEvent(
                    L"Kill",
                    [](ScriptFrame& f) {
                      auto* e = As<AEnemyFields>(f.self);
                      // The Kill event fires only when this hit brought hp to 0 or below and the
                      // enemy is not dead yet. Its first parameter byte, bKilledByPlayer, is set
                      // to 1.
                      return e->hp <= 0 && !e->dead ? f.self : nullptr;
                    },
                    [](ScriptFrame&, std::uint8_t* p) { p[0] = 1; })});
  // Kill(bKilledByPlayer, bSkipDeathAnimation): dead, its spawner told, removed a few seconds later.
  DefineScript(c, L"Kill", {In<bool>(L"bKilledByPlayer"), In<bool>(L"bSkipDeathAnimation")},
               {Code([](ScriptFrame& f) {
                  auto* e = As<AEnemyFields>(f.self);
                  // Kill is idempotent: a second call on a dead enemy returns before touching the
                  // timers again.
                  if (e->dead) return;
                  e->dead = e->dying = 1;
                  e->hp = 0;
                  e->attacking = e->recovering = e->turning = e->staggered = 0;
                  e->aiState = kAiDead;
                  SetVelocity(e, {});
                  EnemyMind& mind = Mind(f.self);
                  // Starts the two death countdowns that Think runs: the spawner is told after 0.6
                  // s and the actor is destroyed after 3 s.
                  mind.removeIn = kRemoveAfter;
                  mind.deathNoticeIn = kDeathNoticeAfter;
                  mind.killedByPlayer = f.Local<bool>(0);
                  EnemyKind* kind = KindOf(f.self);
                  // Skipping the animation only suppresses the montage. The notice and removal
                  // timers run the same either way.
                  if (kind && !f.Local<bool>(1)) {
                    struct {
                      UObject* montage;
                      float rate;
                      FName section;
                      float result;
                    } play{kind->deathMontage, 1.0f, {}, 0};
                    Invoke(f.self, L"PlayAnimMontage", &play, sizeof play);
                  }
                  if (kind && kind->bossBar) BossBar(f.self, false);
                })});
  // ActivateTrap(bPlayIntro): a dormant trap wakes and hunts.
  DefineScript(c, L"ActivateTrap", {In<bool>(L"bPlayIntro")}, {Code([](ScriptFrame& f) {
                 auto* e = As<AEnemyFields>(f.self);
                 // Only dormant, living enemies wake. Repeated triggers from WakeNearbyTraps or
                 // TryApplyDamage after the first do nothing.
                 if (!e->dormant || e->dead) return;
                 e->dormant = 0;
                 e->heldByGame = 0;
                 // Waking sets dilation to 1 directly and goes to Notice, so the trap starts its
                 // 0.3 s wind-up toward a chase.
                 e->customTimeDilation = 1.0f;
                 e->aiState = kAiNotice;
                 Mind(f.self).stateTime = 0;
                 Say("%s woke", Narrow(NameText(f.self->name)).c_str());
               })});
  // SetPauseTimeDilation(bPaused): the game's busy moments freeze the enemy's clock.
  DefineScript(c, L"SetPauseTimeDilation", {In<bool>(L"bPaused")}, {Code([](ScriptFrame& f) {
                 auto* e = As<AEnemyFields>(f.self);
                 // Pausing always zeroes the clock. Unpausing restores it only if this function
                 // paused it, so a dilation of 0 set elsewhere is left alone. Dormant traps stay
                 // at 0 either way.
                 if (f.Local<bool>(0)) {
                   e->pauseDilation = 1;
                   e->customTimeDilation = 0;
                 } else if (e->pauseDilation) {
                   e->pauseDilation = 0;
                   e->customTimeDilation = e->dormant ? 0.0f : 1.0f;
                 }
               })});
  // Enemy_GetBossInfo() -> (BossName, BarStyle)
  DefineScript(c, L"Enemy_GetBossInfo", {Out<FName>(L"BossName"), Out<std::int32_t>(L"BarStyle")},
               {Code([](ScriptFrame& f) {
                 EnemyKind* kind = KindOf(f.self);
                 // An unknown kind gets a name made from the empty string. Bar style 0 is the
                 // default for every EnemyBase kind.
                 f.Local<FName>(0) = MakeName(kind ? kind->name : L"");
                 f.Local<std::int32_t>(8) = 0;
               })});
}

// Replaces the attack and boss-info functions only on the shrine boss class. Think selects between
// them by comparing the enemy's class with G().shrineBoss.
void DefineShrineBoss(UClass* boss) {
  // The shrine boss picks its own attacks; each calls BP_StartAttackState inside.
  DefineScript(boss, L"DoNormalAttack", {},
               {Code([](ScriptFrame& f) { As<AEnemyFields>(f.self)->turning = 0; }),
                CallEvent(L"BP_StartAttackState", {}, [](ScriptFrame&, std::uint8_t* p) { std::memset(p, 0, 4); })});
  DefineScript(boss, L"DoBigAttack", {},
               {Code([](ScriptFrame& f) { As<AEnemyFields>(f.self)->turning = 1; }),
                CallEvent(L"BP_StartAttackState", {}, [](ScriptFrame&, std::uint8_t* p) {
                  std::int32_t index = 2;
                  std::memcpy(p, &index, 4);
                })});
  // Overrides the base version, giving this boss a fixed name and bar style 1.
  DefineScript(boss, L"Enemy_GetBossInfo", {Out<FName>(L"BossName"), Out<std::int32_t>(L"BarStyle")},
               {Code([](ScriptFrame& f) {
                 f.Local<FName>(0) = MakeName(L"Boner the Shrine Keeper");
                 f.Local<std::int32_t>(8) = 1;
               })});
}

// Class paths chosen so that the tier rules meet each case: plain, "Add_"
// (before "Boss"), "Miniboss", "Bestiary" and "Boss" together, a boss by its
// data asset, a trap, and the shrine boss.
std::vector<EnemyKind> Kinds() {
  // Fields not passed here keep the EnemyKind defaults: no boss data, no boss bar, not dormant.
  auto kind = [](const wchar_t* name, const wchar_t* folder, const wchar_t* cls, float hp, float damage, float poise,
                 float speed, float reach, int attacks) {
    EnemyKind k;
    k.name = name, k.folder = folder, k.cls = cls, k.hp = hp, k.damage = damage, k.poiseToStagger = poise;
    k.speed = speed, k.reach = reach, k.attacks = attacks;
    return k;
  };
  // Order matters. The kind index stored in each EnemyMind, the indices in SpawnExtraEnemies and
  // the layouts' Placement kinds all refer to positions in this vector.
  std::vector<EnemyKind> kinds;
  kinds.push_back(kind(L"Skeleton", L"/Game/Enemies/Skeleton", L"BP_Skeleton_C", 120, 12, 40, 300, 180, 2));
  kinds.push_back(kind(L"BossRat", L"/Game/Enemies/Adds", L"Add_BossRat_C", 40, 6, 20, 420, 150, 1));
  kinds.push_back(kind(L"Knight", L"/Game/Enemies/Knight", L"BP_Knight_Miniboss_C", 400, 25, 90, 260, 200, 3));
  kinds.push_back(kind(L"Statue", L"/Game/Bestiary/Boss", L"BP_BestiaryBossStatue_C", 200, 15, 60, 200, 180, 2));
  kinds.push_back(kind(L"Golem", L"/Game/Enemies/Golem", L"BP_Golem_C", 900, 35, 150, 220, 260, 3));
  // The Golem is the only kind whose data asset carries the boss flag, and it also raises the boss
  // bar.
  kinds.back().bossData = kinds.back().bossBar = true;
  kinds.push_back(kind(L"TrapSkeleton", L"/Game/Enemies/Trap", L"BP_TrapSkeleton_C", 90, 14, 40, 320, 180, 2));
  kinds.back().dormant = true;
  kinds.push_back(kind(L"ShrineBoss", L"/Game/Enemies/Boner_00/Skeletons24/ShrineBoss", L"Boner_Shrineboss_BP_C", 1500,
                       40, 200, 250, 280, 3));
  // The shrine boss raises the bar, but its data asset's boss flag stays 0.
  kinds.back().bossBar = true;
  return kinds;
}

}  // namespace

void DefineEnemyClasses() {
  Game& g = G();
  DefineNativeEnemy();
  DefineEnemyBase();
  // The data asset class holds the per-kind hp and boss flag. SpawnEnemy copies the hp from it,
  // and MaxHp may read it live.
  UClass* dataClass = detail::DefineEngineClass(L"FS_EnemyData", L"Object", kEnemyDataSize, 0, L"/Script/Brackenhold");
  UClass* montageClass = ClassNamed(L"AnimMontage");
  g.kinds = Kinds();
  for (EnemyKind& k : g.kinds) {
    // Every kind's cls ends in "_C", so cutting two characters gives the package leaf, for example
    // BP_Skeleton for BP_Skeleton_C.
    std::wstring base = k.cls.substr(0, k.cls.size() - 2);  // without "_C"
    // The shrine boss is recognised by its class name, and its class is stored in G().shrineBoss
    // for Think's attack dispatch.
    bool shrine = k.cls == L"Boner_Shrineboss_BP_C";
    k.klass = DefineClass({k.cls, g.enemyBase, Package(k.folder + L"/" + base), kEnemyBlueprintSize, 0, true});
    if (shrine) {
      g.shrineBoss = k.klass;
      DefineShrineBoss(k.klass);
    }
    std::wstring data = L"DA_" + k.name;
    k.data = NewObject(dataClass, Package(L"/Game/Enemies/Data/" + data), data);
    As<UEnemyDataFields>(k.data)->hp = k.hp;
    As<UEnemyDataFields>(k.data)->boss = k.bossData ? 1 : 0;
    auto montage = [&](const std::wstring& name) {
      return NewObject(montageClass, Package(k.folder + L"/Anims/" + name), name);
    };
    // Montages are created attack by attack, with the A variant before the B variant, to match the
    // [index * 2 + variant] layout. Example: the Knight's 3 attacks give 6 montages, from
    // Attack0_A to Attack2_B.
    for (int i = 0; i < k.attacks; ++i)
      for (int v = 0; v < 2; ++v)
        k.attackMontages.push_back(montage(L"AM_" + k.name + L"_Attack" + std::to_wstring(i) + (v ? L"_B" : L"_A")));
    k.staggerMontage = montage(L"AM_" + k.name + L"_Stagger");
    k.deathMontage = montage(L"AM_" + k.name + L"_Death");
  }
}

UObject* SpawnEnemy(int kind, UObject* spawner, FVector at, std::wstring_view name) {
  Game& g = G();
  // An out-of-range kind or a failed spawn returns nullptr without creating a mind.
  if (kind < 0 || kind >= static_cast<int>(g.kinds.size())) return nullptr;
  EnemyKind& k = g.kinds[kind];
  // Height is forced to standing height, so callers can pass z = 0. The home position records this
  // corrected location.
  at.z = kStandHeight;
  UObject* enemy = SpawnActorNamed(k.klass, name, at, {0, 180, 0});
  if (!enemy) return nullptr;
  EnemyMind& mind = Mind(enemy);
  mind.kind = kind;
  mind.home = at;
  auto* e = As<AEnemyFields>(enemy);
  e->data = k.data;
  // Both current hp and spawnMaxHp come from the data asset at spawn time, not from the kind's own
  // hp field.
  e->hp = e->spawnMaxHp = As<UEnemyDataFields>(k.data)->hp;
  // attackIndex -1 marks "no attack yet", while attackMontage already points at attack 0's A
  // variant.
  e->attackMontage = k.attackMontages[0];
  e->staggerMontage = k.staggerMontage;
  e->spawner = spawner;
  e->attackIndex = -1;
  // Traps start asleep with a stopped clock. Think ignores them until ActivateTrap clears dormant.
  if (k.dormant) {
    e->dormant = 1;
    e->heldByGame = 1;
    e->customTimeDilation = 0;
    e->aiState = kAiDormant;
  }
  // A game that froze enemies for a busy moment freezes newcomers too.
  if (g.busy && g.busyFrozeEnemies) {
    // Sent through Invoke so the enemy's own SetPauseTimeDilation records pauseDilation and the
    // later unpause restores its clock.
    std::uint8_t paused = 1;
    Invoke(enemy, L"SetPauseTimeDilation", &paused, 1);
  }
  return enemy;
}

// Trap triggers: a player close to a dormant trap wakes it.
void WakeNearbyTraps() {
  // Only the local World().character triggers traps. Other player characters do not.
  UObject* player = World().character;
  if (!player || !IsLive(player) || As<APlayerCharFields>(player)->dead) return;
  for (UObject* enemy : LiveEnemies()) {
    auto* e = As<AEnemyFields>(enemy);
    if (!e->dormant || e->dead) continue;
    // Uses the 3D distance with a 500-unit radius. Each trap in range gets ActivateTrap with
    // bPlayIntro set.
    if (Distance(ActorLocation(enemy), ActorLocation(player)) > kTrapWakeRadius) continue;
    std::uint8_t intro = 1;
    Invoke(enemy, L"ActivateTrap", &intro, 1);
  }
}

std::vector<UObject*> LiveEnemies() {
  std::vector<UObject*> out;
  UWorld* world = World().world;
  for (UObject* actor : Actors())
    if (IsLive(actor) && G().enemyBase && IsA(actor, G().enemyBase) && detail::WorldOf(actor) == world) out.push_back(actor);
  return out;
}

std::vector<UObject*> Enemies() { return LiveEnemies(); }

std::vector<UObject*> SpawnExtraEnemies(int count) {
  std::vector<UObject*> out;
  // Indices into the Kinds() order: Skeleton, BossRat and Statue.
  const int kinds[] = {0, 1, 3};  // skeleton, rat, statue: no boss bars, no traps
  for (int i = 0; i < count; ++i) {
    // Lays enemies out on a grid 400 units apart, 30 per row, from (-6000, -6000). Example: i = 31
    // gives (-5600, -5600) and kind index kinds[1], the BossRat.
    FVector at{-6000.0f + 400.0f * static_cast<float>(i % 30), -6000.0f + 400.0f * static_cast<float>(i / 30), 0};
    // Extra enemies have no spawner and an empty name. Failed spawns are skipped, so the result
    // can be shorter than count.
    if (UObject* enemy = SpawnEnemy(kinds[i % 3], nullptr, at, {})) out.push_back(enemy);
  }
  return out;
}

}  // namespace standin::game
