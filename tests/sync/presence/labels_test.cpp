/*
 * Checks the name-label helpers: opacity by distance, label text and colour per slot, and the
 * hand-off of the latest label list to the render thread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sync/presence/labels.h"

using namespace bh::sync;

// 3250 lies halfway between 2500 and 4000 and expects 0.5; 4000 is still shown at alpha 0, and
// 4001 returns no value at all.
TEST(NameLabels, OpacityFadesFrom2500To4000UnitsAndStopsBeyond) {
  struct Case {
    float distance;
    bool shown;
    float alpha;
  } cases[] = {{0, true, 1}, {2500, true, 1}, {3250, true, 0.5f}, {4000, true, 0}, {4001, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    std::optional<float> alpha = LabelAlpha(c.distance);
    ASSERT_EQ(alpha.has_value(), c.shown);
    if (alpha) EXPECT_NEAR(*alpha, c.alpha, 1e-5);
  }
  EXPECT_FALSE(LabelAlpha(std::nanf("")).has_value());
}

TEST(NameLabels, TextAndColour) {
  EXPECT_EQ(LabelText("Ada", "Player", 1), "Ada");
  // An empty name falls back to the given word plus the slot plus one: slot 2 with "Player" gives
  // "Player3".
  EXPECT_EQ(LabelText("", "Player", 2), "Player3");
  EXPECT_EQ(LabelText("", "玩家", 0), "玩家1");
  EXPECT_EQ(LabelColour(0), 0xFF78D7FFu);  // gold: red 255, green 215, blue 120 (ABGR)
  EXPECT_EQ(LabelColour(3), 0xFFFFFFFFu);
}

TEST(NameLabels, TheRenderThreadCopiesTheLatestList) {
  PublishNameLabels({NameLabel{10, 20, 1, "Ada", 0xFFFFFFFF}});
  // The second publish replaces the first list outright, so the copy has its two entries, the
  // default one included.
  PublishNameLabels({NameLabel{30, 40, 0.5f, "Kit", 0xFFFFFFFF}, NameLabel{}});
  std::vector<NameLabel> copy;
  CopyNameLabels(copy);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0].text, "Kit");
}
