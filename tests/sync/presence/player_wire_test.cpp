/*
 * Pins the exact bytes of the three presence messages (state, action, weapon) and checks that each
 * decoder turns away wrong sizes, wrong type bytes, out-of-range slots, kinds or health,
 * non-finite floats and malformed weapon paths. F and Cat build the expected bytes from raw floats
 * and joined pieces, so each layout can be read field by field.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "sync/presence/player_wire.h"

using namespace bh::sync;
using bh::coop::Bytes;

namespace {

// Copies the float's in-memory bytes unchanged, so the expectation holds only if the encoder
// writes floats in the machine's native representation.
Bytes F(float v) {
  Bytes out(4);
  std::memcpy(out.data(), &v, 4);
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

PlayerStateMessage SomeState() {
  PlayerStateMessage m;
  m.slot = 2;
  m.sequence = 0x1234;
  m.x = 1.5f, m.y = -2, m.z = 300;
  m.yaw = -90, m.pitch = 10;
  m.vx = 100, m.vy = 0, m.vz = -5;
  m.movementMode = 1;
  m.animState = 2;
  m.weaponHash = 0xBEEF;
  m.healthPercent = 75;
  m.worldHash = 0x0A0B;
  return m;
}

}  // namespace

TEST(PlayerWire, MessagesHaveTheirExactBytesAndRoundTrip) {
  Bytes state = EncodePlayerState(SomeState());
  // 44 bytes in all: type 20, slot, the sequence low byte first (0x1234 gives 0x34 0x12), eight
  // 4-byte floats, then eight trailing bytes with weaponHash and worldHash also low byte first and
  // health 75 between them.
  EXPECT_EQ(state, Cat({{20, 2, 0x34, 0x12}, F(1.5f), F(-2), F(300), F(-90), F(10), F(100), F(0), F(-5),
                        {1, 2, 0, 0xEF, 0xBE, 75, 0x0B, 0x0A}}));
  ASSERT_EQ(state.size(), kPlayerStateBytes);
  PlayerStateMessage s;
  ASSERT_TRUE(DecodePlayerState(state, s));
  // Re-encoding the decoded message reproduces every byte, so decoding loses no field.
  EXPECT_EQ(EncodePlayerState(s), state);

  Bytes action = EncodePlayerAction({1, 3, 0, 4, 5, 6});
  // Type 21, slot 1, kind 3, then four bytes for the third field before the three floats.
  EXPECT_EQ(action, Cat({{21, 1, 3, 0, 0, 0, 0}, F(4), F(5), F(6)}));
  PlayerActionMessage a;
  ASSERT_TRUE(DecodePlayerAction(action, a));
  EXPECT_EQ(a.kind, 3);
  EXPECT_EQ(a.z, 6);

  Bytes weapon = EncodePlayerWeapon({3, "/Game/Items/Sword.Sword"});
  EXPECT_EQ(weapon.size(), 4 + 23u);
  // Weapon header: type 22, slot, the path length in two bytes low first (23, 0); the path bytes
  // follow with no terminator.
  EXPECT_EQ(Bytes(weapon.begin(), weapon.begin() + 4), (Bytes{22, 3, 23, 0}));
  PlayerWeaponMessage w;
  ASSERT_TRUE(DecodePlayerWeapon(weapon, w));
  EXPECT_EQ(w.path, "/Game/Items/Sword.Sword");
  ASSERT_TRUE(DecodePlayerWeapon(EncodePlayerWeapon({0, ""}), w));
  EXPECT_EQ(w.path, "");  // empty hands
  // A path past 256 bytes is cut there, at a character boundary.
  std::string longPath(255, 'a');
  // 255 'a's plus a three-byte UTF-8 sequence make 258 bytes; cutting at 256 would split the
  // sequence, so the whole sequence goes and the decoded path is the 255 'a's.
  longPath += "\xE5\x90\x8D";
  ASSERT_TRUE(DecodePlayerWeapon(EncodePlayerWeapon({0, longPath}), w));
  EXPECT_EQ(w.path, std::string(255, 'a'));
}

TEST(PlayerWire, DecodersRefuseWhatTheyCannotTrust) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  auto stateWith = [](auto change) {
    PlayerStateMessage m = SomeState();
    change(m);
    return EncodePlayerState(m);
  };
  Bytes good = EncodePlayerState(SomeState());
  // Copies of a good message one byte too long, one byte too short, and with the type byte of an
  // action.
  Bytes longer = good, shorter = good, wrongType = good;
  longer.push_back(0);
  shorter.pop_back();
  wrongType[0] = 21;
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case states[] = {
      {"one byte more", longer},
      {"one byte less", shorter},
      {"another type", wrongType},
      {"slot 4", stateWith([](PlayerStateMessage& m) { m.slot = 4; })},
      {"NaN location", stateWith([&](PlayerStateMessage& m) { m.y = nan; })},
      {"infinite velocity", stateWith([&](PlayerStateMessage& m) { m.vz = -inf; })},
      {"health 101", stateWith([](PlayerStateMessage& m) { m.healthPercent = 101; })},
  };
  for (const Case& c : states) {
    PlayerStateMessage m;
    EXPECT_FALSE(DecodePlayerState(c.bytes, m)) << c.name;
  }
  PlayerActionMessage a;
  // Kinds outside 1 to 7 are refused; the loop below accepts every kind in that range.
  for (std::uint8_t kind : {0, 8, 255}) EXPECT_FALSE(DecodePlayerAction(EncodePlayerAction({0, kind, 0, 0, 0, 0}), a));
  for (std::uint8_t kind = 1; kind <= 7; ++kind) EXPECT_TRUE(DecodePlayerAction(EncodePlayerAction({0, kind, 0, 0, 0, 0}), a));
  EXPECT_FALSE(DecodePlayerAction(EncodePlayerAction({0, 1, 0, inf, 0, 0}), a));
  // Slot 7 is out of range for actions just as slot 4 is for states.
  EXPECT_FALSE(DecodePlayerAction(EncodePlayerAction({7, 1, 0, 0, 0, 0}), a));

  PlayerWeaponMessage w;
  // 1, 1 is a length of 257, one past the 256 cap; the buffer really holds 257 bytes, so only the
  // cap refuses it.
  Bytes over = {22, 0, 1, 1};  // 257 bytes announced
  over.resize(4 + 257, 'a');
  EXPECT_FALSE(DecodePlayerWeapon(over, w));
  // The header announces 5 path bytes but only 2 follow.
  Bytes announcedMore = {22, 0, 5, 0, 'a', 'b'};
  EXPECT_FALSE(DecodePlayerWeapon(announcedMore, w));
  Bytes trailing = EncodePlayerWeapon({0, "ab"});
  trailing.push_back(0);
  EXPECT_FALSE(DecodePlayerWeapon(trailing, w));
  // Slot 4 is refused even with an empty path.
  EXPECT_FALSE(DecodePlayerWeapon(Bytes{22, 4, 0, 0}, w));
}
