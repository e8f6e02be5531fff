// How the game's things look in the window: colours (red, green, blue, 0..1)
// and enemy kinds' shapes and sizes. Tests that read screenshots use the
// same numbers.
#pragma once

#include "scene.h"

namespace standin::palette {

// Bodies by enemy state, in SceneEnemyState's order.
inline constexpr float kStates[6][3] = {
    {0.24f, 0.63f, 0.27f},  // idle: green
    {0.94f, 0.75f, 0.16f},  // chasing: yellow
    {1.00f, 0.40f, 0.08f},  // attacking: orange
    {0.67f, 0.27f, 0.90f},  // staggered: purple
    {0.22f, 0.22f, 0.22f},  // dead: dark grey
    {0.43f, 0.45f, 0.55f},  // dormant: slate
};
inline constexpr float kPlayer[3] = {0.16f, 0.43f, 0.94f};      // blue
inline constexpr float kPlayerHead[3] = {0.93f, 0.80f, 0.65f};
inline constexpr float kWeapon[3] = {0.85f, 0.86f, 0.90f};
inline constexpr float kBone[3] = {0.72f, 0.74f, 0.80f};     // a skeletal mesh's bones: armour steel
inline constexpr float kBlade[3] = {0.90f, 0.92f, 0.96f};    // static meshes by shape
inline constexpr float kHaft[3] = {0.55f, 0.38f, 0.22f};
inline constexpr float kBoxMesh[3] = {0.45f, 0.47f, 0.52f};
inline constexpr float kColumn[3] = {0.85f, 0.80f, 0.62f};
inline constexpr float kSavePoint[3] = {0.30f, 0.85f, 0.85f};
inline constexpr float kSavePointCrown[3] = {0.98f, 0.95f, 0.60f};
inline constexpr float kHoldGround[3] = {0.30f, 0.40f, 0.24f};  // grass, 400 cells
inline constexpr float kShrineGround[3] = {0.52f, 0.46f, 0.36f};  // sandstone, 250 cells
inline constexpr float kHoldSky[3] = {0.10f, 0.14f, 0.20f};
inline constexpr float kShrineSky[3] = {0.24f, 0.12f, 0.10f};

struct KindLook {
  const wchar_t* name;  // the game's kind
  standin::SceneEnemyShape shape;
  float size[3];  // depth, width, height
  float tint[3];  // head and arms
};
inline constexpr KindLook kKinds[] = {
    {L"Skeleton", standin::kShapeThin, {60, 70, 180}, {0.90f, 0.88f, 0.78f}},
    {L"BossRat", standin::kShapeBeast, {70, 60, 90}, {0.55f, 0.38f, 0.25f}},
    {L"Knight", standin::kShapeArmoured, {80, 100, 210}, {0.62f, 0.66f, 0.75f}},
    {L"Statue", standin::kShapeBlock, {110, 120, 230}, {0.68f, 0.66f, 0.60f}},
    {L"Golem", standin::kShapeGiant, {140, 170, 300}, {0.50f, 0.42f, 0.34f}},
    {L"TrapSkeleton", standin::kShapeThin, {60, 70, 170}, {0.55f, 0.70f, 0.45f}},
    {L"ShrineBoss", standin::kShapeCrowned, {130, 150, 340}, {0.95f, 0.93f, 0.85f}},
};

}  // namespace standin::palette
