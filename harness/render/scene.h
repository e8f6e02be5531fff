// What the game window draws for the game: a plain description of one frame,
// filled by the game on its thread and handed to the window, which draws the
// latest one on its render thread. Units and axes are the game's: x forward,
// y right, z up, centimetres, degrees.
#pragma once

#include <cstdint>
#include <vector>

namespace standin {

enum class SceneItemKind : std::uint8_t {
  kGround,     // the level's floor: size is its extent, variant the level
  kSavePoint,  // a pillar with a crown
  kPlayer,     // a character
  kEnemy,      // a character: variant is its kind, state its AI state
  kWeapon,     // a blade held by a character
  kPart,       // a box along its own axes: a bone between two joints, a mesh's bounds
};

// An enemy's state as it is drawn (its body's colour).
enum class SceneEnemyState : std::uint8_t { kIdle, kChasing, kAttacking, kStaggered, kDead, kDormant };

// How an enemy kind is built.
enum SceneEnemyShape : std::uint8_t { kShapeThin, kShapeBeast, kShapeArmoured, kShapeBlock, kShapeGiant, kShapeCrowned };

struct SceneItem {
  SceneItemKind kind = SceneItemKind::kGround;
  std::uint8_t variant = 0;  // the level (ground), the shape (enemy: SceneEnemyShape)
  SceneEnemyState state = SceneEnemyState::kIdle;
  float x = 0, y = 0, z = 0;  // where it stands (its feet)
  float yaw = 0;              // where it faces
  float pitch = 0;            // a weapon's swing
  float sizeX = 100, sizeY = 100, sizeZ = 100;
  float colour[3] = {1, 1, 1};  // 0..1: a character's body (an enemy's state)
  float tint[3] = {1, 1, 1};    // 0..1: a character's head and arms (an enemy's kind)
  float health = -1;            // 0..1 draws a bar above it; below 0 none
  // kPart: unit axes (x, y, z); the box spans sizeX and sizeY centred on
  // (x, y, z) and sizeZ up its z axis from there.
  float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

struct SceneCamera {
  float x = 0, y = 0, z = 0;
  float pitch = 0, yaw = 0;  // degrees
  float fovDegrees = 90;     // horizontal
};

struct Scene {
  SceneCamera camera;
  std::vector<SceneItem> items;
  float sky[3] = {0.10f, 0.14f, 0.20f};
  float playerHealth = -1;  // 0..1: the player's bar at the bottom left
  bool bossBar = false;     // the boss bar at the top
  float bossHealth = 0;
  bool paused = false;      // a dimmed frame
};

}  // namespace standin
