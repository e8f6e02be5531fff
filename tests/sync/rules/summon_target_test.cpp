// Where a guest lands beside the host.
#include <gtest/gtest.h>

#include <cmath>

#include "sync/rules/rules.h"

using bh::sync::PublishedPosition;
using bh::sync::SummonTarget;

TEST(SummonTarget, TheGuestStandsToTheHostsRightFacingTheHostsWayAboveTheFeetByItsHalfHeight) {
  struct Case {
    float yaw, halfHeight;
    float x, y, z;  // host at (1000, -200) with its feet at 50
  };
  const float d = 150 / std::sqrt(2.0f);
  const Case cases[] = {
      {45, 90, 1000 - d, -200 + d, 150},  // facing north-east: 150 away at yaw 135
      {0, 88, 1000, -50, 148},            // facing +x: right is +y
      {90, 90, 850, -200, 150},
      {-90, 90, 1150, -200, 150},
      {180, 120, 1000, -350, 180},
      {45, 0, 1000 - d, -200 + d, 150},  // no capsule: 90
      {45, 1, 1000 - d, -200 + d, 150},  // not above 1: 90
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << ", half height " << c.halfHeight);
    auto p = SummonTarget(PublishedPosition{1000, -200, 50, c.yaw}, c.halfHeight);
    EXPECT_NEAR(p.location.x, c.x, 0.01);
    EXPECT_NEAR(p.location.y, c.y, 0.01);
    EXPECT_NEAR(p.location.z, c.z, 0.01);
    float dx = p.location.x - 1000, dy = p.location.y + 200;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 150, 0.01);
    EXPECT_EQ(p.rotation.pitch, 0);
    EXPECT_EQ(p.rotation.yaw, c.yaw);
    EXPECT_EQ(p.rotation.roll, 0);
  }
}
