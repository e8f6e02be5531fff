// The session checker's damage and attack accounting on small hand-made
// sessions: each hit must be matched by one drop on the copy that counts,
// each replayed attack by the owner's start just before.
#include <gtest/gtest.h>

#include "support/records.h"

namespace {

using fwtest::records::Attack;
using fwtest::records::CheckAttacks;
using fwtest::records::CheckDamage;
using fwtest::records::Damage;
using fwtest::records::Player;
using fwtest::records::Record;

const std::string kKey = "/Game/Maps/Level.Level:Spawner_0";

struct Noted {
  int who;  // 0 or 1
  double ms;
  bool hit;  // else a drop
  double damage;
  bool driven;
  double left = 100;  // a drop: the health it left
};

void Note(Player& p, const Noted& n) {
  Record r;
  r.ms = n.ms;
  (n.hit ? r.hits : r.drops).push_back({n.ms, kKey, n.damage, n.driven, n.left});
  p.records.push_back(r);
}

struct Case {
  const char* what;
  std::vector<Noted> notes;
  int lost, doubled;
};

TEST(DamageCheck, EachHitIsMatchedByOneDropOnTheCopyThatCounts) {
  const Case cases[] = {
      {"hits applied where they landed", {{0, 5000, true, 40, false}, {0, 5000, false, 40, false}}, 0, 0},
      {"the drop noted just before its hit", {{0, 5000, false, 40, false}, {0, 5001, true, 40, false}}, 0, 0},
      {"forwarded to the owner", {{1, 5000, true, 40, true}, {0, 5300, false, 40, false}}, 0, 0},
      {"a drop on a driven copy counts for nothing", {{1, 5000, true, 40, true}, {1, 5000, false, 40, true}}, 1, 0},
      {"a drop with no hit", {{0, 5000, false, 40, false}}, 0, 1},
      {"applied twice", {{1, 5000, true, 40, true}, {0, 5300, false, 40, false}, {0, 5400, false, 40, false}}, 0, 1},
      // Forwarded hits applied 1.2-1.4 s later, each drop a moment before
      // the hitter's next swing: a drop cannot be the work of a swing that
      // came after it on another machine.
      {"slow forwards overtaken by the next swings",
       {{1, 5000, true, 40, true},
        {0, 6420, false, 40, false},
        {1, 6440, true, 40, true},
        {1, 7120, true, 40, true},
        {0, 7620, false, 40, false},
        {1, 8290, true, 40, true},
        {0, 8300, false, 40, false},
        {0, 9500, false, 40, false}},
       0,
       0},
      // The owner's hit killed its copy and it left the level before a frame
      // showed the death; the guest's hit reached it too late to count.
      {"the owner's copy killed just before", {{0, 4900, true, 40, false}, {0, 4900, false, 40, false, -25.6}, {1, 5000, true, 40, true}}, 0, 0},
  };
  for (const Case& c : cases) {
    Player players[2] = {{"owner", {}}, {"guest", {}}};
    auto notes = c.notes;
    std::sort(notes.begin(), notes.end(), [](const Noted& a, const Noted& b) { return a.ms < b.ms; });
    for (const Noted& n : notes) Note(players[n.who], n);
    auto s = CheckDamage({&players[0], &players[1]}, 0, 20000);
    EXPECT_EQ(s.lost, c.lost) << c.what << ": " << s.firstLost;
    EXPECT_EQ(s.doubled, c.doubled) << c.what << ": " << s.firstDoubled;
  }
}

TEST(AttackCheck, AReplayFollowsTheOwnersStartWithItsChoicesAndALateOneSaysHowLate) {
  auto attack = [](double ms, int index, int variant, bool driven) {
    Record r;
    r.ms = ms;
    r.attacks.push_back({ms, kKey, index, variant, 3, driven});
    return r;
  };
  Player owner{"tove", {}}, guest{"mika", {}};
  owner.records = {attack(1000, 1, 0, false), attack(5000, 2, 1, false)};
  guest.records = {attack(1200, 1, 0, true), attack(5300, 2, 0, true), attack(14000, 1, 0, true)};
  auto s = CheckAttacks({&owner, &guest}, 0, 20000);
  EXPECT_EQ(s.replayed, 3);
  EXPECT_EQ(s.same, 1);
  EXPECT_EQ(s.differing, 1);
  EXPECT_EQ(s.unexplained, 1);
  EXPECT_EQ(s.late, 1);
  EXPECT_EQ(s.firstOffMs, 5300);
  guest.records = {attack(14000, 1, 0, true)};
  s = CheckAttacks({&owner, &guest}, 0, 20000);
  EXPECT_EQ(s.firstOffMs, 14000);
  EXPECT_NE(s.firstOff.find("mika replayed tove's attack start of 13.0 s before"), std::string::npos) << s.firstOff;
}

}  // namespace
