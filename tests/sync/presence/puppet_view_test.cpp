// Puppets as a player sees them: the stand-in game's window draws the level
// from the player's camera, with every shown skeletal mesh as its bones and
// every static mesh as its box; a puppet stands beside the player, seen
// from the side, in the middle of an attack.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <string>

#include "game_window.h"
#include "scene_palette.h"
#include "standin/internal.h"
#include "standin/skeletal.h"
#include "support/screenshot.h"
#include "support/standin_game.h"
#include "engine/objects.h"
#include "sync/presence/puppet.h"

// The game's frame handed to the window each frame (harness/game/scene_ext.cpp).
void ShowTheGame(standin::GameWindow* window);

using bh::sync::Puppet;

namespace {

constexpr float kDt = 1.0f / 60.0f;
constexpr double kPi = 3.14159265358979;

std::array<int, 3> Rgb(const float (&colour)[3]) {
  return {static_cast<int>(colour[0] * 255 + 0.5f), static_cast<int>(colour[1] * 255 + 0.5f),
          static_cast<int>(colour[2] * 255 + 0.5f)};
}

class PuppetView : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::BootOptions options;
    options.gameplay = true;
    fwtest::BootStandin(options);
    standin::GameWindow::Options window;
    window.width = 960;
    window.height = 540;
    window.activate = false;
    ASSERT_TRUE(game_.Start(window));
    ShowTheGame(&game_);
    Frame();
  }
  void Frame() { standin::RunFrame(kDt); }

  // Where the puppet stands: beside the player on its left, turned
  // across the view so its arms swing in the picture's plane.
  void SpawnBesideThePlayer(Puppet& puppet) {
    standin::UObject* player = standin::World().character;
    standin::FVector at = standin::ActorLocation(player);
    double yaw = standin::ActorRotation(player).yaw * kPi / 180.0;
    float c = static_cast<float>(std::cos(yaw)), s = static_cast<float>(std::sin(yaw));
    feet_ = {at.x + 40 * c + 170 * s, at.y + 40 * s - 170 * c, at.z - 90};
    yaw_ = standin::ActorRotation(player).yaw - 90;  // facing left in the picture
    ASSERT_TRUE(puppet.Spawn({feet_.x, feet_.y, feet_.z}, yaw_));
    puppet.Move({feet_.x, feet_.y, feet_.z}, yaw_);
  }

  // Settles into the idle cycle, then starts an attack.
  void StartAttack(Puppet& puppet) {
    for (int i = 0; i < 30; ++i) {
      Frame();
      puppet.Animate(0, 0, kDt);
    }
    puppet.Attack();
  }
  void Run(Puppet& puppet, float seconds) {
    int frames = static_cast<int>(std::lround(seconds / kDt));
    for (int i = 0; i < frames; ++i) {
      Frame();
      puppet.Animate(1, 0, kDt);
    }
  }
  // The picture of this moment: the scene stays the window's until the game's
  // next frame. A few frames first, so that the frame saved (the last one
  // presented) is surely drawn from it.
  void Shoot(const wchar_t* name, fwtest::Image& image) {
    std::wstring path = fwtest::ScreenshotPath(name);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(game_.WaitFrames(4));
    game_.RequestScreenshot(path);
    ASSERT_TRUE(game_.WaitFrames(3));
    ASSERT_TRUE(fwtest::ReadScreenshot(path, image));
  }

  // The screen point of a world point (the same projection the window draws with).
  bool Project(standin::FVector world, float& x, float& y) {
    standin::UObject* controller = standin::World().controller;
    struct {
      standin::FVector at;
      standin::FVector2D screen;
      bool relative;
      bool ret;
    } p{world, {}, false, false};
    if (!standin::CallByName(controller, L"ProjectWorldLocationToScreen", &p) || !p.ret) return false;
    x = p.screen.x;
    y = p.screen.y;
    return true;
  }

  standin::GameWindow game_;
  standin::FVector feet_{};
  float yaw_ = 0;
};

// The topmost row of the image where colour appears inside the box around the puppet.
int TopRow(const fwtest::Image& image, const std::array<int, 3>& colour, int x0, int x1) {
  for (int y = 0; y < image.height; ++y)
    if (fwtest::CountNear(image, colour, 24, x0, y, x1, y + 1) > 0) return y;
  return -1;
}

}  // namespace

TEST_F(PuppetView, DaggerStabReachesForward) {
  Puppet puppet(1);
  SpawnBesideThePlayer(puppet);
  puppet.SetWeapon(standin::Narrow(standin::game::kHagDaggerItem));
  ASSERT_NE(puppet.Inspect().weapon, nullptr);
  StartAttack(puppet);
  Run(puppet, 0.5f * 0.35f);  // mid-stab
  fwtest::Image image;
  Shoot(L"puppet_dagger_stab", image);
  ASSERT_TRUE(puppet.Inspect().attackPlaying);

  // The knife hand is out in front of the chest: along the puppet's facing,
  // well away from where a hanging hand would be.
  Puppet::View v = puppet.Inspect();
  standin::FTransform hand{};
  ASSERT_TRUE(standin::BoneTransform(reinterpret_cast<standin::UObject*>(v.poseable), L"Hand_R", standin::kWorldSpace, hand));
  double yaw = yaw_ * kPi / 180.0;
  double ahead = (hand.translation.x - feet_.x) * std::cos(yaw) + (hand.translation.y - feet_.y) * std::sin(yaw);
  EXPECT_GT(ahead, 35) << "the hand reaches forward";
  EXPECT_GT(hand.translation.z - feet_.z, 110) << "at chest height";
  // Drawn: the knight's bones and the dagger's blade.
  float cx = 0, cy = 0;
  ASSERT_TRUE(Project({feet_.x, feet_.y, feet_.z + 100}, cx, cy));
  int x0 = static_cast<int>(cx) - 200, x1 = static_cast<int>(cx) + 200;
  EXPECT_GT(fwtest::CountNear(image, Rgb(standin::palette::kBone), 24, x0, 0, x1, image.height), 200);
  EXPECT_GT(fwtest::CountNear(image, Rgb(standin::palette::kBlade), 24, x0, 0, x1, image.height), 20);
}

TEST_F(PuppetView, GreatswordOverheadComesDownFromAboveTheHead) {
  Puppet puppet(1);
  SpawnBesideThePlayer(puppet);
  puppet.SetWeapon(standin::Narrow(standin::game::kGreatSwordItem));
  ASSERT_NE(puppet.Inspect().weapon, nullptr);
  StartAttack(puppet);
  Run(puppet, 0.42f * 0.9f);  // the top of the swing
  ASSERT_TRUE(puppet.Inspect().attackPlaying);
  fwtest::Image raised, struck;
  Shoot(L"puppet_greatsword_overhead", raised);
  Run(puppet, 0.2f * 0.9f);  // the blow
  ASSERT_TRUE(puppet.Inspect().attackPlaying);
  Shoot(L"puppet_greatsword_overhead_blow", struck);

  float cx = 0, cy = 0, headX = 0, headY = 0;
  ASSERT_TRUE(Project({feet_.x, feet_.y, feet_.z + 100}, cx, cy));
  ASSERT_TRUE(Project({feet_.x, feet_.y, feet_.z + 185}, headX, headY));
  int x0 = static_cast<int>(cx) - 250, x1 = static_cast<int>(cx) + 250;
  // Raised, the blade stands above the head; in the blow it has come down in front.
  int raisedTop = TopRow(raised, Rgb(standin::palette::kBlade), x0, x1);
  int struckTop = TopRow(struck, Rgb(standin::palette::kBlade), x0, x1);
  ASSERT_GE(raisedTop, 0);
  ASSERT_GE(struckTop, 0);
  EXPECT_LT(raisedTop, static_cast<int>(headY) - 20);
  EXPECT_GT(struckTop, raisedTop + 40);
}
