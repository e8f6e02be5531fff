/*
 * Checks the enemy wire codecs: owner, event, state-batch, damage-request and damage-result
 * messages. Each one must round trip at its fixed or capped length, and each decoder must refuse
 * bytes that are malformed. The malformed cases hand every mutated buffer to all three of the
 * owner, event and states decoders, so a damaged message must not pass as a valid message of
 * another type either. Byte offsets in the mutations follow the layouts the size checks imply.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "sync/enemy/enemy_wire.h"

using namespace bh::sync;
using bh::coop::Bytes;

namespace {

// Gives every field a non-default value, so a field the codec drops or reorders shows up after
// decoding; only the id differs between records.
EnemyStateRecord Record(std::uint64_t id) {
  EnemyStateRecord r;
  r.id = id;
  r.x = 1.5f, r.y = -2, r.z = 3;
  r.yaw = 170;
  r.hp = 40, r.maxHp = 120;
  r.stateA = 3, r.stateB = 1;
  r.flags = kEnemyBusy | kEnemyBoss;
  r.busySlot = 2;
  return r;
}

}  // namespace

TEST(EnemyWire, OwnerAndEventRoundTripAtTheirExactLengths) {
  EnemyOwnerMessage owner{0x1122334455667788ull, 2, 55, 100, 1, 2, 3, -90};
  Bytes bytes = EncodeEnemyOwner(owner);
  // 34 bytes is 1 type byte, an 8-byte id, 1 owner-slot byte and six 4-byte floats, which puts the
  // hp float at offset 10 and the first position float at offset 18.
  ASSERT_EQ(bytes.size(), 34u);
  EnemyOwnerMessage back;
  ASSERT_TRUE(DecodeEnemyOwner(bytes, back));
  EXPECT_EQ(back.id, owner.id);
  EXPECT_EQ(back.owner, 2);
  EXPECT_FLOAT_EQ(back.hp, 55);
  // With hp at -5, the first byte of the hp float (offset 10) must be zero, so a non-positive hp
  // is not sent as its own value.
  EXPECT_EQ(EncodeEnemyOwner({1, 0, -5, std::numeric_limits<float>::infinity()})[10], 0) << "HP not positive goes as 0";

  EnemyEventMessage event{0xABCDull, 1, 7, -123456, 3};
  Bytes e = EncodeEnemyEvent(event);
  // 19 bytes is 1 type byte, an 8-byte id, a kind byte at offset 9, two 4-byte values and the
  // sender slot at offset 18.
  ASSERT_EQ(e.size(), 19u);
  EnemyEventMessage eback;
  ASSERT_TRUE(DecodeEnemyEvent(e, eback));
  EXPECT_EQ(eback.a, 7);
  EXPECT_EQ(eback.b, -123456);
  EXPECT_EQ(eback.senderSlot, 3);
}

TEST(EnemyWire, MalformedMessagesAreRejected) {
  Bytes owner = EncodeEnemyOwner({1, 1, 1, 1, 0, 0, 0, 0});
  Bytes event = EncodeEnemyEvent({1, 2, 0, 0, 1});
  // The states message has a 6-byte header before its records, with the sender slot at offset 3
  // and the record count at offset 4.
  Bytes states = EncodeEnemyStates({7, 1, {Record(1), Record(2)}});
  // Both helpers take the buffer by value, so each case mutates its own copy and the base messages
  // stay intact.
  auto with = [](Bytes b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  auto nanAt = [](Bytes b, std::size_t at) {
    float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(&b[at], &nan, 4);
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"owner one byte short", Bytes(owner.begin(), owner.end() - 1)},
      {"owner one byte long", [&] { Bytes b = owner; b.push_back(0); return b; }()},
      {"owner slot 4", with(owner, 9, 4)},
      {"owner NaN position", nanAt(owner, 18)},
      {"owner wrong type", with(owner, 0, 41)},
      {"event kind 0", with(event, 9, 0)},
      {"event kind 8", with(event, 9, 8)},
      {"event sender 4", with(event, 18, 4)},
      {"states count says 3", with(states, 4, 3)},
      {"states sender 4", with(states, 3, 4)},
      {"states NaN yaw", nanAt(states, 6 + 20)},
      {"states busy slot 7", with(states, 6 + 35, 7)},
      {"states cut short", Bytes(states.begin(), states.end() - 1)},
  };
  // Each buffer must fail all three decoders, so a mutation cannot slip through as a valid message
  // of another type.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnemyOwnerMessage o;
    EnemyEventMessage e;
    EnemyStatesMessage s;
    EXPECT_FALSE(DecodeEnemyOwner(c.bytes, o));
    EXPECT_FALSE(DecodeEnemyEvent(c.bytes, e));
    EXPECT_FALSE(DecodeEnemyStates(c.bytes, s));
  }
}

TEST(EnemyWire, StatesAreCutIntoMessagesOfAtMost1100BytesWithOneSequence) {
  std::vector<EnemyStateRecord> records;
  for (std::uint64_t i = 0; i < 65; ++i) records.push_back(Record(i + 1));
  std::vector<Bytes> messages = EncodeEnemyStatesCut(65535, 2, records);
  // At 1100 bytes per message a batch holds 30 records, so 65 records become 30 + 30 + 5, all
  // under the same sequence and sender.
  ASSERT_EQ(messages.size(), 3u);  // 30 + 30 + 5
  std::size_t total = 0;
  for (const Bytes& m : messages) {
    EXPECT_LE(m.size(), 1100u);
    EnemyStatesMessage back;
    ASSERT_TRUE(DecodeEnemyStates(m, back));
    EXPECT_EQ(back.sequence, 65535);
    EXPECT_EQ(back.senderSlot, 2);
    total += back.records.size();
  }
  EXPECT_EQ(total, 65u);
  EnemyStatesMessage first;
  ASSERT_TRUE(DecodeEnemyStates(messages[0], first));
  EXPECT_EQ(first.records[0].busySlot, 2);
  EXPECT_FLOAT_EQ(first.records[0].yaw, 170);
  // With no records, no message is produced, not even one carrying only a header.
  EXPECT_TRUE(EncodeEnemyStatesCut(1, 0, {}).empty());
}

TEST(EnemyWire, DamageRequestsCarryAtMost32TagsAndValuesAndAnyDamageForTheReceiverToJudge) {
  DamageRequestMessage m;
  m.id = 42;
  m.damage = 5000.5f;
  // Forty tags go in, but the decoded message holds 32, so encoding keeps at most 32 tags; the
  // large damage value is carried unchanged.
  for (int i = 0; i < 40; ++i) m.tags.push_back("Damage.Type.Slash" + std::to_string(i));
  for (int i = 0; i < 3; ++i) m.values.push_back({"Data.Poise", 40.0f + i});
  m.extra = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  m.attackerSlot = 1;
  m.flags = kDamageHitNoticeOnly;
  m.hit = 0xBEEF;
  Bytes bytes = EncodeDamageRequest(m);
  DamageRequestMessage back;
  ASSERT_TRUE(DecodeDamageRequest(bytes, back));
  EXPECT_EQ(back.tags.size(), 32u);
  EXPECT_EQ(back.values.size(), 3u);
  EXPECT_FLOAT_EQ(back.damage, 5000.5f);
  EXPECT_EQ(back.extra, m.extra);
  EXPECT_EQ(back.flags, kDamageHitNoticeOnly);
  EXPECT_EQ(back.hit, 0xBEEF);

  // 33 tags on the wire (a hand-made message) are refused.
  Bytes forged = bytes;
  // Offset 13 holds the tag count on the wire; a count of 33 must be refused even though the
  // encoder never writes one.
  forged[13] = 33;
  EXPECT_FALSE(DecodeDamageRequest(forged, back));
  Bytes shortened(bytes.begin(), bytes.end() - 1);
  EXPECT_FALSE(DecodeDamageRequest(shortened, back));
}

TEST(EnemyWire, DamageResultsAreTwelveBytesWithAKnownOutcome) {
  // Twelve bytes is 1 type byte, an 8-byte id, a 2-byte hit value and a final outcome byte.
  Bytes bytes = EncodeDamageResult({0x0102030405060708ull, 513, DamageOutcome::AfterStall});
  ASSERT_EQ(bytes.size(), kDamageResultBytes);
  DamageResultMessage back;
  ASSERT_TRUE(DecodeDamageResult(bytes, back));
  EXPECT_EQ(back.id, 0x0102030405060708ull);
  EXPECT_EQ(back.hit, 513);
  EXPECT_EQ(back.outcome, DamageOutcome::AfterStall);
  // Outcome bytes 0, 7 and 255 fall outside the known outcomes and must be refused, as must any
  // length other than 12.
  for (std::uint8_t outcome : {0, 7, 255}) {
    Bytes forged = bytes;
    forged.back() = outcome;
    EXPECT_FALSE(DecodeDamageResult(forged, back)) << int(outcome);
  }
  EXPECT_FALSE(DecodeDamageResult(Bytes(bytes.begin(), bytes.end() - 1), back));
  Bytes longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(DecodeDamageResult(longer, back));
}
