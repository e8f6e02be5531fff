// The local player's character: the native FS_PlayerCharacter and its
// Blueprint FS_PlayerChar_C (reloadable), its weapon, and what the player
// does each frame: moving, falling, attacking, taking hits, dying and coming
// back at the last save point, resting.
#include <cmath>
#include <cstring>

#include "brackenhold/game_internal.h"

namespace standin {
namespace game {
namespace {

// Speeds in units per second; Move uses kRunSpeed whenever the held input or any active hold asks
// for fast.
constexpr float kWalkSpeed = 450, kRunSpeed = 800, kJumpSpeed = 520;
// An accepted attack starts a 0.7 s cooldown, and its damage lands 0.25 s later in LandAttack,
// only on enemies within 260 units.
constexpr float kAttackReach = 260, kAttackCooldown = 0.7f, kAttackHitDelay = 0.25f;
constexpr float kMaxHealth = 150;       // what GetMaxHP answers
constexpr float kFallbackMaxHealth = 100;  // the stale value at 0x908
// Seconds from death until UpdatePlayer revives the player, and seconds a rest keeps resting set.
constexpr float kRespawnDelay = 3, kRestSeconds = 2;
constexpr double kPi = 3.14159265358979323846;

APlayerCharFields* Player() { return As<APlayerCharFields>(World().character); }
APlayerControllerFields* Controller() { return As<APlayerControllerFields>(World().controller); }

// Degrees measured from +X toward +Y. For example, from (0, 0) to (0, 100) gives 90.
float YawTo(FVector from, FVector to) {
  return static_cast<float>(std::atan2(to.y - from.y, to.x - from.x) * 180.0 / kPi);
}

// Registered through DefineReloadableClass, so it may run more than once. With gameplay off the
// Blueprint gets only ReceiveTick, and the native class is returned early.
UClass* LoadPlayerCharacterClasses() {
  UClass* native =
      detail::DefineEngineClass(cls::kPlayerCharacter, L"Character", kPlayerCharacterNativeSize, 0, L"/Script/Brackenhold");
  UObject* package = Package(L"/Game/Player/FS_PlayerChar");
  UClass* blueprint = DefineClass({cls::kPlayerCharacterBlueprint, native, package, kPlayerCharacterSize, 0, true});
  // The parent ReceiveTick gets DeltaSeconds copied from the locals; then the tick body is
  // counted; then GetCurrentMontage is called.
  DefineScript(blueprint, L"ReceiveTick", {In<float>(L"DeltaSeconds")},
               {CallParent([](ScriptFrame& f, std::uint8_t* p) { std::memcpy(p, f.locals, sizeof(float)); }),
                Code([](ScriptFrame&) { detail::CountTickBody(); }), CallEvent(L"GetCurrentMontage")},
               0, kFuncEvent | kFuncBlueprintEvent);
  if (!G().on) return native;
  // The maximum with the player's stats; 0x908 keeps an older value.
  DefineScript(blueprint, L"GetMaxHP", {In<bool>(L"bIncludeBuffs"), Ret<float>()},
               {Code([](ScriptFrame& f) { f.Local<float>(4) = kMaxHealth; })}, 20);
  // The game reads location and rotation; the fade and velocity switches do nothing here.
  DefineScript(blueprint, L"Teleport_to_Loc",
               {In<FVector>(L"Location"), In<FRotator>(L"Rotation"), In<bool>(L"bFadeScreen"),
                In<bool>(L"bKeepVelocity"), In<float>(L"FadeSeconds")},
               {Code([](ScriptFrame& f) {
                 auto* player = As<APlayerCharFields>(f.self);
                 SetActorLocation(f.self, f.Local<FVector>(0));
                 // The rotation starts at offset 12, right after the 12-byte FVector. Only its yaw
                 // turns the actor, but the controller gets the full rotation when it drives this
                 // character.
                 FRotator rotation = f.Local<FRotator>(12);
                 SetActorRotation(f.self, {0, rotation.yaw, 0});
                 if (APlayerControllerFields* controller = Controller(); controller && controller->character == f.self)
                   controller->controlRotation = rotation;
                 // Velocity is cleared whatever bKeepVelocity says.
                 if (player->movement) player->movement->velocity = {};
                 detail::NotifyTeleport(f.self);
               })});
  DefineScript(blueprint, L"ActivateBossHPBar",
               {In<UObject*>(L"Boss"), In<FName>(L"BossName"), In<std::int32_t>(L"BarStyle")},
               {Code([](ScriptFrame& f) {
                 // Travel clears this again.
                 G().bossBar = f.Local<UObject*>(0);
                 Say("boss bar up: %s", Narrow(NameText(f.Local<FName>(8))).c_str());
               })});
  DefineScript(blueprint, L"DeactivateBossHPBar",
               {In<UObject*>(L"Boss"), In<FName>(L"BossName"), In<std::int32_t>(L"BarStyle")},
               {Code([](ScriptFrame& f) {
                 // The bar is cleared only when the boss that owns it asks, so a deactivate for
                 // any other boss leaves the bar up.
                 if (G().bossBar == f.Local<UObject*>(0)) G().bossBar = nullptr;
               })});
  // A hit on the player: TryApplyDamage(Damage, HitLocation) -> bool.
  DefineScript(blueprint, L"TryApplyDamage",
               {In<FDamage>(L"Damage"), In<FVector>(L"HitLocation"), Ret<bool>()},
               {Code([](ScriptFrame& f) {
                 auto* p = reinterpret_cast<TryApplyDamageParams*>(f.locals);
                 auto* player = As<APlayerCharFields>(f.self);
                 // A dead player, or damage that is not above zero (NaN included, since the test
                 // is a negated greater-than), leaves health and returnValue untouched.
                 if (player->dead || !(p->damage.damage > 0)) return;
                 player->health -= p->damage.damage;
                 p->returnValue = true;
                 // Only the world's current character dies here; any other instance just loses
                 // health.
                 if (player->health <= 0 && f.self == World().character) Die();
               })});
  return native;
}

// Horizontal intent is the held input plus every active hold, and a walk target overrides it. A
// dead or resting player gets no horizontal speed but still falls and lands.
void Move(UObject* self, float dt) {
  auto* player = As<APlayerCharFields>(self);
  UCharacterMovementFields* movement = player->movement;
  if (!movement || movement->movementMode == kMoveNone || dt <= 0) return;
  Game& g = G();
  FVector at = ActorLocation(self);
  FRotator facing = ActorRotation(self);
  float vx = 0, vy = 0;
  bool fast = g.held.fast;
  for (auto& [until, input] : g.holds) fast = fast || input.fast;
  if (!player->dead && !player->resting) {
    float forward = g.held.forward, right = g.held.right;
    for (auto& [until, input] : g.holds) {
      forward += input.forward;
      right += input.right;
    }
    if (g.walkTarget) {
      float d = Distance2D(at, *g.walkTarget);
      // Within 60 units the target is dropped, and this frame moves by held input instead.
      if (d < 60) {
        g.walkTarget.reset();
      } else {
        facing.yaw = YawTo(at, *g.walkTarget);
        forward = 1;
        right = 0;
      }
    }
    float speed = fast ? kRunSpeed : kWalkSpeed;
    double yaw = facing.yaw * kPi / 180.0;
    // This rotates forward and right into world axes. For example, with yaw 90 and forward 1, vx
    // is 0 and vy is the full speed.
    vx = static_cast<float>((forward * std::cos(yaw) - right * std::sin(yaw)) * speed);
    vy = static_cast<float>((forward * std::sin(yaw) + right * std::cos(yaw)) * speed);
  }
  // fastMove is true only while the player actually moves horizontally.
  player->fastMove = fast && (vx != 0 || vy != 0);
  float vz = movement->velocity.z;
  float ground = kStandHeight;
  // Falling starts when the mode already says so or when the player is more than 0.5 above
  // kStandHeight; gravity then applies on every falling frame.
  if (movement->movementMode == kMoveFalling || at.z > ground + 0.5f) {
    movement->movementMode = kMoveFalling;
    vz -= kGravity * dt;
  }
  at = {at.x + vx * dt, at.y + vy * dt, at.z + vz * dt};
  // On landing the player is clamped to the ground; the vz < 0 test also catches a walking player
  // who has dropped below it.
  if (at.z <= ground && (movement->movementMode == kMoveFalling || vz < 0)) {
    at.z = ground;
    vz = 0;
    movement->movementMode = kMoveWalking;
  }
  movement->velocity = {vx, vy, vz};
  SetActorLocation(self, at);
  SetActorRotation(self, facing);
  if (APlayerControllerFields* controller = Controller()) controller->controlRotation = {0, facing.yaw, 0};
}

// The swing lands: every live enemy within reach in front of the player takes the weapon's damage.
void LandAttack(UObject* self) {
  auto* player = As<APlayerCharFields>(self);
  FVector at = ActorLocation(self);
  double yaw = ActorRotation(self).yaw * kPi / 180.0;
  bool heavy = G().heavyAttack;
  for (UObject* enemy : LiveEnemies()) {
    auto* e = As<AEnemyFields>(enemy);
    if (e->dead || e->dying) continue;
    FVector to = ActorLocation(enemy);
    float d = Distance2D(at, to);
    if (d > kAttackReach) continue;
    // The direction to the enemy must lie within a cosine of 0.3 (about 72.5 degrees) of the
    // facing; an enemy closer than 1 unit skips this test.
    if (d > 1 && ((to.x - at.x) * std::cos(yaw) + (to.y - at.y) * std::sin(yaw)) / d < 0.3) continue;
    TryApplyDamageParams params{};
    FDamage& damage = params.damage;
    damage.damage = heavy ? 65.0f : 40.0f;
    // Each hit allocates its own tag for the damage's tag list.
    auto* tag = static_cast<FGameplayTag*>(detail::EngineAlloc(sizeof(FGameplayTag)));
    tag->tagName = MakeName(heavy ? L"Damage.Type.Heavy" : L"Damage.Type.Slash");
    damage.tags.gameplayTags = {tag, 1, 1};
    damage.damageType = 0;
    damage.poise = heavy ? 60.0f : 25.0f;
    damage.knockback = heavy ? 120.0f : 40.0f;
    damage.hitReaction = heavy ? 2 : 1;
    // The weapon actor is the instigator when one was spawned, otherwise the player.
    damage.instigatorActor = player->weapon ? player->weapon : self;
    params.hitLocation = to;
    // The observer hears of each hit before TryApplyDamage runs; its last flag reports a
    // remote-controlled enemy.
    if (G().damageObserver) G().damageObserver({enemy, damage.damage, true, e->remoteControlled != 0});
    Invoke(enemy, L"TryApplyDamage", &params, sizeof params);
  }
}

}  // namespace

// With gameplay off only the reloadable player classes exist. SpawnPlayerAt needs weaponClass and
// weaponItem, which are set here only when gameplay is on.
void DefinePlayerClasses() {
  DefineReloadableClass(cls::kPlayerCharacter, &LoadPlayerCharacterClasses);
  if (!G().on) return;
  UClass* item = DefineClass({L"FS_ItemData_C", ClassNamed(L"Object"), Package(L"/Game/Items/FS_ItemData"), 0x110, 0, true});
  G().weaponItem = NewObject(item, Package(L"/Game/Items/Weapons/DA_Sword_Iron"), L"DA_Sword_Iron");
  G().weaponClass = DefineClass({L"BP_WeaponBase_C", ClassNamed(L"Actor"), Package(L"/Game/Items/Weapons/BP_WeaponBase"),
                                 0x190, 0, true});
}

float PlayerMaxHealth() { return kMaxHealth; }

UObject* SpawnPlayerAt(FVector at, float yaw) {
  // If the reloadable class fails to load, SpawnActor is given a null class.
  UClass* cls = LoadClass(cls::kPlayerCharacter) ? ClassNamed(cls::kPlayerCharacterBlueprint) : nullptr;
  UObject* character = SpawnActor(cls, at, {0, yaw, 0});
  if (APlayerController* controller = World().controller) controller->character = character;
  G().playerCharactersFrame = ~0ull;
  // With gameplay off the character is returned without health, weapon or instigator setup.
  if (!character || !G().on) return character;
  auto* player = As<APlayerCharFields>(character);
  player->health = kMaxHealth;
  // Health starts at 150 while this field keeps 100.
  player->maxHealth = kFallbackMaxHealth;
  if (APlayerControllerFields* controller = Controller()) controller->controlRotation = {0, yaw, 0};
  UObject* weapon = SpawnActor(G().weaponClass, at, {});
  auto* w = As<AWeaponFields>(weapon);
  w->owner = character;
  w->instigator = character;
  w->item = G().weaponItem;
  player->weapon = weapon;
  As<AActorFields>(character)->instigator = character;
  return character;
}

// Every frame (game time: none while paused).
void UpdatePlayer(float dt) {
  Game& g = G();
  // Holds whose end time has passed are dropped before Move sums the rest.
  std::erase_if(g.holds, [&](auto& h) { return h.first <= g.clock; });
  UObject* self = World().character;
  if (!self || !IsLive(self)) return;
  auto* player = As<APlayerCharFields>(self);
  if (player->dead) {
    g.walkTarget.reset();
    if (g.respawnIn > 0 && (g.respawnIn -= dt) <= 0) {
      g.respawnIn = -1;
      // The save is copied before Travel replaces the character, which is then fetched again. If
      // Travel fails, the old character is revived in the current level.
      Save save = g.save;
      if (save.level != g.level) {
        Travel(save.level);
        self = World().character;
        player = As<APlayerCharFields>(self);
      }
      if (!self) return;
      // The player comes back 150 units along +X from the save point, at standing height.
      SetActorLocation(self, {save.at.x + 150, save.at.y, kStandHeight});
      player->dead = 0;
      player->health = kMaxHealth;
      if (player->movement) {
        player->movement->movementMode = kMoveWalking;
        player->movement->velocity = {};
      }
      detail::NotifyTeleport(self);
      Say("player back at the save point in %s", Narrow(g.level).c_str());
    }
    return;
  }
  // The timer ends the rest once it crosses zero.
  if (g.restLeft > 0 && (g.restLeft -= dt) <= 0) player->resting = 0;
  Move(self, dt);
  if (g.attackCooldown > 0) g.attackCooldown -= dt;
  // A value of -1 means no hit is pending; Die and Travel set it so that a swing in progress never
  // lands.
  if (g.attackHitIn > 0 && (g.attackHitIn -= dt) <= 0) {
    g.attackHitIn = -1;
    LandAttack(self);
  }
  // The camera manager stands behind and above the player (third person);
  // the view looks from its camera location (60 above it) down at the player.
  if (auto* controller = Controller(); controller && controller->cameraManager) {
    FVector at = ActorLocation(self);
    float yaw = ActorRotation(self).yaw;
    double radians = yaw * kPi / 180.0;
    // The camera manager sits 350 behind along the facing and 90 up. For example, a player at (0,
    // 0, 92) with yaw 0 puts it at (-350, 0, 182), and the view at z 242, pitched down 15.
    FVector manager{at.x - 350 * static_cast<float>(std::cos(radians)), at.y - 350 * static_cast<float>(std::sin(radians)),
                    at.z + 90};
    SetActorLocation(controller->cameraManager, manager);
    ViewCamera view = GetViewCamera();
    view.location = {manager.x, manager.y, manager.z + 60};
    view.rotation = {-15, yaw, 0};
    SetViewCamera(view);
  }
}

// Direct input replaces the held input and cancels any walk target.
void SetMoveInput(const MoveInput& input) {
  G().held = input;
  G().walkTarget.reset();
}

// Held input is zeroed apart from fast, and Move steers toward the target until it is within 60
// units.
void WalkTo(float x, float y, bool fast) {
  G().walkTarget = FVector{x, y, 0};
  G().held = MoveInput{0, 0, fast};
}

// Only yaw changes; pitch and roll of the actor stay as they were.
void Face(float x, float y) {
  UObject* self = World().character;
  if (!self) return;
  FRotator r = ActorRotation(self);
  r.yaw = YawTo(ActorLocation(self), {x, y, 0});
  SetActorRotation(self, r);
  if (auto* controller = Controller()) controller->controlRotation = {0, r.yaw, 0};
}

// A jump only starts from walking; Move then applies gravity from the next frame.
void Jump() {
  APlayerCharFields* player = Player();
  if (!player || player->dead || !player->movement || player->movement->movementMode != kMoveWalking) return;
  player->movement->movementMode = kMoveFalling;
  player->movement->velocity.z = kJumpSpeed;
}

// The call fails while dead, resting or cooling down, and each accepted attack bumps attackMarker
// by one.
bool Attack(bool heavy) {
  Game& g = G();
  APlayerCharFields* player = Player();
  if (!player || player->dead || player->resting || g.attackCooldown > 0) return false;
  g.attackCooldown = kAttackCooldown;
  g.attackHitIn = kAttackHitDelay;
  g.heavyAttack = heavy;
  player->attackMarker += 1.0f;
  return true;
}

// The player needs a live save point within 300 units; if several are near, the last one in the
// list is used. Resting restores health, records the save, and tells every live spawner
// PlayerRested.
bool Rest() {
  Game& g = G();
  UObject* self = World().character;
  if (!self || As<APlayerCharFields>(self)->dead) return false;
  UObject* near = nullptr;
  for (UObject* point : g.savePoints)
    if (IsLive(point) && Distance2D(ActorLocation(point), ActorLocation(self)) <= 300) near = point;
  if (!near) return false;
  auto* player = As<APlayerCharFields>(self);
  player->resting = 1;
  player->health = kMaxHealth;
  g.restLeft = kRestSeconds;
  g.walkTarget.reset();
  g.save = {g.level, ActorLocation(near)};
  Say("rested at %s", Narrow(NameText(near->name)).c_str());
  for (UObject* spawner : g.spawners)
    if (IsLive(spawner)) Invoke(spawner, L"PlayerRested");
  return true;
}

// A second call while already dead does nothing; UpdatePlayer handles the revival after
// kRespawnDelay.
void Die() {
  Game& g = G();
  APlayerCharFields* player = Player();
  if (!player || player->dead) return;
  player->dead = 1;
  player->health = 0;
  player->resting = 0;
  if (player->movement) player->movement->velocity = {};
  g.walkTarget.reset();
  g.attackHitIn = -1;
  g.respawnIn = kRespawnDelay;
  Say("player died");
}

}  // namespace game

// This uses the first level's arrival point with a yaw of 90.
UObject* SpawnPlayerCharacter() { return game::SpawnPlayerAt({120, -40, 92}, 90); }

}  // namespace standin
