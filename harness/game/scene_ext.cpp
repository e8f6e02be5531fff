// The game's frame as the window draws it: each frame, on the game thread,
// what stands in the level (ground, save points, the player and its weapon,
// every enemy with its kind, state and health), the camera the player
// controller's projection answers with, and the HUD (the player's health, the
// boss bar), copied into a plain Scene and handed to the window
// (harness/render/scene.h). Nothing here changes the game.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>

#include "brackenhold/game_internal.h"
#include "game_window.h"
#include "scene_palette.h"
#include "standin/skeletal.h"

namespace {

using namespace standin;
using namespace standin::game;

// Copies the three channels one by one, so a colour row from the palette can be stored in an
// item's own array.
void Copy(float (&out)[3], const float (&in)[3]) {
  for (int i = 0; i < 3; ++i) out[i] = in[i];
}

// The checks run in priority order, so each enemy gets exactly one state. Dead beats dormant,
// which beats staggered, which beats attacking, which beats chasing. For example, an enemy whose
// dead flag is set while its attacking flag is still on is drawn as dead. A state flag or the
// matching aiState value is enough for each case, except chasing, which comes only from aiState
// (chase or notice).
SceneEnemyState StateOf(const AEnemyFields* e) {
  if (e->dead || e->aiState == kAiDead) return SceneEnemyState::kDead;
  if (e->dormant || e->aiState == kAiDormant) return SceneEnemyState::kDormant;
  if (e->staggered || e->aiState == kAiStagger) return SceneEnemyState::kStaggered;
  if (e->attacking || e->aiState == kAiAttack) return SceneEnemyState::kAttacking;
  if (e->aiState == kAiChase || e->aiState == kAiNotice) return SceneEnemyState::kChasing;
  return SceneEnemyState::kIdle;
}

// Two lookups: the enemy's class picks a kind from the game's kinds, and that kind's name then
// picks a palette look.
const palette::KindLook& LookOf(UObject* enemy) {
  const Game& g = G();
  for (const EnemyKind& kind : g.kinds) {
    if (enemy->cls != kind.klass) continue;
    for (const palette::KindLook& look : palette::kKinds)
      if (kind.name == look.name) return look;
  }
  // Used when no kind has this class, or when a matching kind's name has no look, so every enemy
  // is still drawn with the first look.
  return palette::kKinds[0];
}

void AddEnemies(Scene& scene) {
  for (UObject* enemy : Enemies()) {
    auto* e = As<AEnemyFields>(enemy);
    const palette::KindLook& look = LookOf(enemy);
    FVector at = ActorLocation(enemy);
    SceneItem item;
    item.kind = SceneItemKind::kEnemy;
    item.variant = look.shape;
    item.state = StateOf(e);
    // The box is placed kStandHeight below the actor's location, so it rises from there by sizeZ.
    item.x = at.x, item.y = at.y, item.z = at.z - kStandHeight;
    item.yaw = ActorRotation(enemy).yaw;
    item.sizeX = look.size[0], item.sizeY = look.size[1], item.sizeZ = look.size[2];
    Copy(item.colour, palette::kStates[static_cast<int>(item.state)]);
    Copy(item.tint, look.tint);
    // The data asset's hp is the maximum when the enemy has one, else spawnMaxHp; the same choice
    // is made for the boss bar below.
    float max = e->data ? As<UEnemyDataFields>(e->data)->hp : e->spawnMaxHp;
    // health stays at the item's default for a dead enemy or a maximum of zero or less; e.g. hp 30
    // of max 120 gives 0.25.
    if (item.state != SceneEnemyState::kDead && max > 0) item.health = e->hp / max;
    scene.items.push_back(item);
  }
}

FVector Sub(FVector a, FVector b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Length(FVector v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// A box with its z axis along dir (unit) standing at base.
SceneItem Along(FVector base, FVector dir, float width, float depth, float length, const float (&colour)[3]) {
  // Any axis across dir, then the third.
  FVector across = std::fabs(dir.z) < 0.9f ? FVector{-dir.y, dir.x, 0} : FVector{1, 0, 0};
  // {-dir.y, dir.x, 0} is square to dir, but it grows short as dir nears vertical, hence the x
  // axis fallback above; dividing by n makes it unit length.
  float n = Length(across);
  across = {across.x / n, across.y / n, across.z / n};
  // The cross product of dir and across is the third axis, square to both, so the three rows form
  // the box's frame.
  FVector third{dir.y * across.z - dir.z * across.y, dir.z * across.x - dir.x * across.z, dir.x * across.y - dir.y * across.x};
  SceneItem item;
  item.kind = SceneItemKind::kPart;
  item.x = base.x, item.y = base.y, item.z = base.z;
  // The rows are x, y and z: width lies across, depth along the third axis and length along dir.
  float axes[3][3] = {{across.x, across.y, across.z}, {third.x, third.y, third.z}, {dir.x, dir.y, dir.z}};
  std::memcpy(item.axes, axes, sizeof axes);
  item.sizeX = width, item.sizeY = depth, item.sizeZ = length;
  Copy(item.colour, colour);
  return item;
}

// A skeletal mesh as its bones: a box from each bone's parent to it.
void AddBones(Scene& scene, UObject* component) {
  // Every bone's world position is gathered first, so a parent can be looked up by its index
  // whatever order the bones come in.
  std::vector<std::wstring> bones = BoneNames(component);
  std::vector<FVector> at(bones.size());
  for (std::size_t i = 0; i < bones.size(); ++i) {
    FTransform t;
    BoneTransform(component, bones[i], kWorldSpace, t);
    at[i] = t.translation;
  }
  for (std::size_t i = 0; i < bones.size(); ++i) {
    // The parent index is used straight into at, so it must follow the order of BoneNames.
    std::int32_t parent = BoneParent(component, static_cast<std::int32_t>(i));
    bool head = bones[i] == L"Head";
    // Root bones get no segment, having no parent; Head is the only one kept, for its own box.
    if (parent < 0 && !head) continue;
    FVector from = parent >= 0 ? at[parent] : at[i];
    FVector d = Sub(at[i], from);
    float length = Length(d);
    // The head gets a fixed 20x22x26 box, pointed along the bone's own up axis, on top of any
    // segment from its parent.
    if (head) {
      FTransform t;
      BoneTransform(component, bones[i], kWorldSpace, t);
      scene.items.push_back(Along(at[i], RotateVector(t.rotation, {0, 0, 1}), 20, 22, 26, palette::kBone));
    }
    // A bone closer than one unit to its parent gets no segment, which also keeps the division by
    // length below away from zero.
    if (length < 1) continue;
    // Bones whose names start with Spine, and Neck, are drawn 26 by 18; all others 9 by 9.
    bool spine = bones[i].rfind(L"Spine", 0) == 0 || bones[i] == L"Neck";
    float width = spine ? 26 : 9;
    scene.items.push_back(Along(from, {d.x / length, d.y / length, d.z / length}, width, spine ? 18 : 9, length, palette::kBone));
  }
}

// A static mesh as its bounds, along the component's own axes.
void AddStaticMesh(Scene& scene, UObject* component) {
  StaticMeshShape shape = ShapeOf(StaticMeshOf(component));
  FTransform world = ComponentToWorld(component);
  // The item's base is the centre of the bounds' bottom face, taken into world space by the
  // component's transform.
  FVector base = TransformPoint(world, {(shape.boundsMin.x + shape.boundsMax.x) / 2, (shape.boundsMin.y + shape.boundsMax.y) / 2,
                                        shape.boundsMin.z});
  SceneItem item;
  item.kind = SceneItemKind::kPart;
  item.x = base.x, item.y = base.y, item.z = base.z;
  const FVector unit[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    FVector axis = RotateVector(world.rotation, unit[i]);
    item.axes[i][0] = axis.x, item.axes[i][1] = axis.y, item.axes[i][2] = axis.z;
  }
  // The bounds are local, so each extent is multiplied by the component's scale on that axis.
  item.sizeX = (shape.boundsMax.x - shape.boundsMin.x) * world.scale.x;
  item.sizeY = (shape.boundsMax.y - shape.boundsMin.y) * world.scale.y;
  item.sizeZ = (shape.boundsMax.z - shape.boundsMin.z) * world.scale.z;
  const float(&colour)[3] = shape.kind == StaticMeshShape::kBlade      ? palette::kBlade
                            : shape.kind == StaticMeshShape::kHaft     ? palette::kHaft
                            : shape.kind == StaticMeshShape::kCylinder ? palette::kColumn
                                                                       : palette::kBoxMesh;
  Copy(item.colour, colour);
  scene.items.push_back(item);
}

// Every shown mesh component of every actor: skeletal meshes as bones
// (whichever is shown: a poseable over a hidden source), static meshes as boxes.
void AddMeshes(Scene& scene) {
  // Skeletal meshes are matched through SkinnedMeshComponent and drawn as bones; static meshes are
  // drawn as boxes.
  UClass* skinned = ClassNamed(L"SkinnedMeshComponent");
  UClass* staticMesh = ClassNamed(L"StaticMeshComponent");
  for (UObject* actor : Actors()) {
    if (!IsLive(actor)) continue;
    for (UObject* component : Components(actor)) {
      if (!IsLive(component) || !IsShown(component)) continue;
      if (IsA(component, skinned) && SkeletalMeshOf(component)) AddBones(scene, component);
      else if (IsA(component, staticMesh) && StaticMeshOf(component)) AddStaticMesh(scene, component);
    }
  }
}

}  // namespace

void ShowTheGame(standin::GameWindow* window) {
  // Runs once per game frame on the game thread. When g.on is false, it returns before building
  // anything, so the window is handed no scene that frame.
  standin::AddFrameExtension([window] {
    const Game& g = G();
    if (!g.on) return;
    Scene scene;
    // The second level takes the shrine sky and ground; every other level takes the hold's.
    const bool shrine = g.level == kSecondLevel;
    Copy(scene.sky, shrine ? palette::kShrineSky : palette::kHoldSky);
    ViewCamera view = GetViewCamera();
    scene.camera = {view.location.x, view.location.y, view.location.z, view.rotation.pitch, view.rotation.yaw,
                    view.fovDegrees};

    SceneItem ground;
    ground.kind = SceneItemKind::kGround;
    ground.variant = shrine ? 1 : 0;
    ground.sizeX = ground.sizeY = 12000;
    Copy(ground.colour, shrine ? palette::kShrineGround : palette::kHoldGround);
    scene.items.push_back(ground);

    for (UObject* point : SavePoints()) {
      FVector at = ActorLocation(point);
      SceneItem item;
      item.kind = SceneItemKind::kSavePoint;
      item.x = at.x, item.y = at.y, item.z = at.z;
      item.sizeX = item.sizeY = 90, item.sizeZ = 170;
      Copy(item.colour, palette::kSavePoint);
      Copy(item.tint, palette::kSavePointCrown);
      scene.items.push_back(item);
    }

    if (UObject* player = World().character) {
      auto* p = As<APlayerCharFields>(player);
      FVector at = ActorLocation(player);
      float yaw = ActorRotation(player).yaw;
      SceneItem body;
      body.kind = SceneItemKind::kPlayer;
      body.x = at.x, body.y = at.y, body.z = at.z - kStandHeight;
      body.yaw = yaw;
      body.sizeX = 55, body.sizeY = 75, body.sizeZ = 180;
      Copy(body.colour, p->dead ? palette::kStates[static_cast<int>(SceneEnemyState::kDead)] : palette::kPlayer);
      Copy(body.tint, palette::kPlayerHead);
      scene.items.push_back(body);
      if (p->weapon && !p->dead) {
        // Held in the right hand; an attack swings it from raised to low.
        constexpr float kRad = 3.14159265f / 180.0f;
        float c = std::cos(yaw * kRad), s = std::sin(yaw * kRad);
        SceneItem blade;
        blade.kind = SceneItemKind::kWeapon;
        // The blade sits 20 units along the facing and 50 to one side; at yaw 0 that is x+20,
        // y+50.
        blade.x = at.x + 20 * c - 50 * s, blade.y = at.y + 20 * s + 50 * c, blade.z = at.z + 10;
        blade.yaw = yaw;
        blade.pitch = 35;
        // While the cooldown runs, t climbs from 0, and pitch drops from 70 to -50 over the first
        // third, then holds. At cooldown 0.7, t is 0 and pitch is 70; at 0.35, t*3 is 1.5, clamped
        // to 1, so pitch is -50. With no cooldown the blade rests at 35.
        if (g.attackCooldown > 0) {
          float t = 1 - g.attackCooldown / 0.7f;
          blade.pitch = 70 - 120 * (t * 3 < 1 ? t * 3 : 1);
        }
        // Shaped like the item's mesh: a dagger short, a great sword long.
        StaticMeshShape shape = WeaponShape(As<AWeaponFields>(p->weapon)->item);
        // The blade is at least 10 wide, so a very thin mesh still shows.
        blade.sizeX = 8, blade.sizeY = std::max(10.0f, shape.boundsMax.x - shape.boundsMin.x);
        blade.sizeZ = shape.boundsMax.z - shape.boundsMin.z;
        Copy(blade.colour, palette::kWeapon);
        scene.items.push_back(blade);
      }
      scene.playerHealth = p->health / 150.0f;
    }

    AddEnemies(scene);
    AddMeshes(scene);
    if (UObject* boss = BossBarEnemy()) {
      auto* e = As<AEnemyFields>(boss);
      // A maximum of zero or less gives an empty bar rather than a division by zero.
      float max = e->data ? As<UEnemyDataFields>(e->data)->hp : e->spawnMaxHp;
      scene.bossBar = true;
      scene.bossHealth = max > 0 ? e->hp / max : 0;
    }
    scene.paused = g.pauseMenu;
    window->SetScene(scene);
  });
}

// What drawing the game's view cost the render thread (CPU time, Present apart).
void PrintDrawCost(standin::GameWindow* window) {
  standin::GameWindow::PresentStats draw = window->TakeDrawStats();
  standin::GameWindow::PresentStats present = window->TakePresentStats();
  // With no drawn frames nothing is printed, which also keeps the means from dividing by zero.
  if (!draw.frames) return;
  // The nanosecond totals are shown in milliseconds; the Present mean is 0 when no Present was
  // counted.
  std::printf("game: renderer drew %llu frames, %.3f ms mean, %.3f ms max (Present %.3f ms mean)\n",
              static_cast<unsigned long long>(draw.frames), draw.totalNs / 1e6 / draw.frames, draw.maxNs / 1e6,
              present.frames ? present.totalNs / 1e6 / present.frames : 0.0);
}
