// The autopilot: the local player plays by itself — walks to a spawner's
// enemy and fights it, rests at a save point when hurt or after a few fights,
// and now and then travels to the other level. Its choices come from its own
// seed (never from the game's rand, which the game's enemies draw from).
#include "brackenhold/game_internal.h"

namespace standin::game {
namespace {

enum class Goal { None, Fight, Rest, Travel };

struct Bot {
  bool on = false;
  std::uint32_t state = 1;
  Goal goal = Goal::None;
  UObject* enemy = nullptr;  // the spawner's enemy being fought (checked through its spawner)
  UObject* spawner = nullptr;
  double goalSince = 0;
  int fights = 0;
  double lastTravel = 0;
  bool travels = true;
  std::uint32_t seed = 1;
  std::uint32_t weaponTurns = 0;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};
Bot& B() {
  static Bot* bot = new Bot();
  return *bot;
}

UObject* LiveSpawnerEnemy(UObject* spawner) {
  if (!IsLive(spawner)) return nullptr;
  UObject* enemy = As<ASpawnerFields>(spawner)->enemy;
  return IsLive(enemy) && !As<AEnemyFields>(enemy)->dead && !As<AEnemyFields>(enemy)->dormant ? enemy : nullptr;
}

void Choose(Bot& b, UObject* self) {
  Game& g = G();
  b.goalSince = g.clock;
  auto* player = As<APlayerCharFields>(self);
  if (b.travels && g.clock - b.lastTravel > 60 && b.Next() % 4 == 0) {
    b.goal = Goal::Travel;
    return;
  }
  if (player->health < PlayerMaxHealth() * 0.5f || b.fights >= 3) {
    b.goal = Goal::Rest;
    return;
  }
  // Mostly the common kinds; now and then something big.
  bool bold = b.Next() % 4 == 0;
  std::vector<UObject*> spawners;
  for (UObject* spawner : g.spawners)
    if (UObject* enemy = LiveSpawnerEnemy(spawner);
        enemy && (bold || As<UEnemyDataFields>(As<AEnemyFields>(enemy)->data)->hp <= 200))
      spawners.push_back(spawner);
  if (spawners.empty()) {
    b.goal = Goal::Rest;
    return;
  }
  b.spawner = spawners[b.Next() % spawners.size()];
  b.goal = Goal::Fight;
  // Every other fight with another weapon, in an order of its own (the
  // choices above keep their sequence).
  if (++b.weaponTurns % 2 == 0) {
    std::vector<std::wstring> items = WeaponItems();
    EquipWeapon(items[(b.seed * 7u + b.weaponTurns / 2) % items.size()]);
  }
}

UObject* NearestSavePoint(FVector at) {
  UObject* best = nullptr;
  for (UObject* point : G().savePoints)
    if (IsLive(point) && (!best || Distance2D(ActorLocation(point), at) < Distance2D(ActorLocation(best), at))) best = point;
  return best;
}

void Update() {
  Bot& b = B();
  Game& g = G();
  if (!b.on || GamePaused()) return;
  UObject* self = World().character;
  if (!self || !IsLive(self) || As<APlayerCharFields>(self)->dead) {
    b.goal = Goal::None;
    return;
  }
  if (b.goal != Goal::None && g.clock - b.goalSince > 25) b.goal = Goal::None;  // stuck: something else
  if (b.goal == Goal::None) Choose(b, self);
  FVector at = ActorLocation(self);
  switch (b.goal) {
    case Goal::Fight: {
      UObject* enemy = LiveSpawnerEnemy(b.spawner);
      if (!enemy) {
        ++b.fights;
        b.goal = Goal::None;
        break;
      }
      if (As<APlayerCharFields>(self)->health < PlayerMaxHealth() * 0.35f) {  // losing: off to rest
        b.goal = Goal::Rest;
        b.goalSince = g.clock;
        g.walkTarget.reset();
        break;
      }
      FVector to = ActorLocation(enemy);
      if (Distance2D(at, to) > 200) {
        if (!g.walkTarget || Distance2D(*g.walkTarget, to) > 100) WalkTo(to.x, to.y, Distance2D(at, to) > 1500);
      } else {
        g.walkTarget.reset();
        Face(to.x, to.y);
        Attack(b.Next() % 5 == 0);
      }
      break;
    }
    case Goal::Rest: {
      UObject* point = NearestSavePoint(at);
      if (!point) {
        b.goal = Goal::None;
        break;
      }
      FVector to = ActorLocation(point);
      if (Distance2D(at, to) > 200) {
        if (!g.walkTarget) WalkTo(to.x, to.y, true);
      } else {
        g.walkTarget.reset();
        Rest();
        b.fights = 0;
        b.goal = Goal::None;
      }
      break;
    }
    case Goal::Travel:
      b.lastTravel = g.clock;
      b.goal = Goal::None;
      Travel(g.level == kFirstLevel ? kSecondLevel : kFirstLevel);
      break;
    case Goal::None:
      break;
  }
}

}  // namespace

void StartBot(std::uint32_t seed, bool travels) {
  Bot& b = B();
  b.travels = travels;
  b.on = G().on;
  b.state = seed ? seed : 1;
  b.seed = b.state;
  b.lastTravel = G().clock;
}

void UpdateBot() { Update(); }

}  // namespace standin::game
