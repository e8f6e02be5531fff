// The enemy messages: the owner the host gives an enemy (EnemyOwner, with
// the sender's state of it), each owner's states of its enemies ten times a
// second (EnemyStates, cut into messages of at most 1100 bytes), what a state
// cannot show (EnemyEvent: attack starts, staggers, deaths, boss bars,
// wakes) and hits on copies another member owns (DamageRequest).
//
// Offers: EnemyOwnerMessage, EnemyStateRecord, EnemyStatesMessage,
// EnemyEventMessage, DamageRequestMessage and HpScaleMessage (the host's
// health multipliers) with their Encode*/Decode*. Decoders are strict: exact length, the type byte, finite
// floats, a slot below 4 (the busy slot: below 4 or 255).
// Needs: the wire helpers (coop/wire.h).
// Threads: pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "coop/wire.h"

namespace bh::sync {

inline constexpr std::size_t kEnemyOwnerBytes = 34;
inline constexpr std::size_t kEnemyStatesHeaderBytes = 6;
inline constexpr std::size_t kEnemyStateRecordBytes = 36;
inline constexpr std::size_t kEnemyStatesMaxBytes = 1100;
inline constexpr std::size_t kEnemyStatesPerMessage =
    (kEnemyStatesMaxBytes - kEnemyStatesHeaderBytes) / kEnemyStateRecordBytes;  // 30

struct EnemyOwnerMessage {
  std::uint64_t id = 0;
  std::uint8_t owner = 0;
  float hp = 0, maxHp = 0;  // 0 when not positive or not finite
  float x = 0, y = 0, z = 0;
  float yaw = 0;  // [-180, 180)
};

enum EnemyStateFlags : std::uint8_t {
  kEnemyDead = 1,
  kEnemyStaggered = 2,
  kEnemyBusy = 4,
  kEnemyBoss = 8,
  kEnemyDormant = 16,
};
inline constexpr std::uint8_t kNoBusySlot = 255;

struct EnemyStateRecord {
  std::uint64_t id = 0;
  float x = 0, y = 0, z = 0;
  float yaw = 0;
  float hp = 0, maxHp = 0;
  std::uint8_t stateA = 0, stateB = 0;
  std::uint8_t flags = 0;
  std::uint8_t busySlot = kNoBusySlot;
};

struct EnemyStatesMessage {
  std::uint16_t sequence = 0;
  std::uint8_t senderSlot = 0;
  std::vector<EnemyStateRecord> records;
};

inline constexpr std::size_t kEnemyEventBytes = 19;

enum class EnemyEventKind : std::uint8_t {
  AttackStart = 1,
  Stagger = 2,
  Death = 3,
  BossBarOn = 4,
  BossBarOff = 5,
  Wake = 6,
  CustomAttack = 7,
};

struct EnemyEventMessage {
  std::uint64_t id = 0;
  std::uint8_t kind = 0;  // 1..7
  std::int32_t a = 0, b = 0;
  std::uint8_t senderSlot = 0;
};

inline constexpr std::size_t kDamageMaxEntries = 32;     // tags, and values, per request
inline constexpr std::size_t kDamageNameCapBytes = 256;  // one tag or value name
inline constexpr float kDamageMax = 5000;
inline constexpr std::uint8_t kDamageHitNoticeOnly = 1;

struct DamageValue {
  std::string name;
  float value = 0;
};

struct DamageRequestMessage {
  std::uint64_t id = 0;
  float damage = 0;  // as sent: the receiver judges it
  std::vector<std::string> tags;
  std::vector<DamageValue> values;
  std::array<std::uint8_t, 16> extra{};  // four 32-bit values of the game's damage, unchanged
  std::uint8_t attackerSlot = 0;
  std::uint8_t flags = 0;
  std::uint16_t hit = 0;  // the host's number for a hit it forwards to an owner; 0 otherwise
};

// What an owner made of a hit the host forwarded to it.
enum class DamageOutcome : std::uint8_t {
  Applied = 1,
  NotOwnedHere = 2,   // the enemy is another member's here: the host should send it on
  NoCopy = 3,         // owned here, but this machine has no copy of it (yet)
  CopyDead = 4,       // the copy here is dead: the hit comes too late
  NotApplicable = 5,  // the game would not take it (no player, unknown tags)
  AfterStall = 6,     // it waited out a stall here: the enemy may have moved on, so send it on
};
inline constexpr std::size_t kDamageResultBytes = 12;

struct DamageResultMessage {
  std::uint64_t id = 0;
  std::uint16_t hit = 0;
  DamageOutcome outcome = DamageOutcome::Applied;
};

coop::Bytes EncodeEnemyEvent(const EnemyEventMessage& m);
bool DecodeEnemyEvent(coop::ByteView data, EnemyEventMessage& out);
// At most 32 tags and 32 values are written; names are cut to 256 bytes.
coop::Bytes EncodeDamageRequest(const DamageRequestMessage& m);
// Fails on more than 32 tags or values, a name over 256 bytes, a non-finite
// value, a slot above 3, or a wrong length. The damage itself is not judged.
bool DecodeDamageRequest(coop::ByteView data, DamageRequestMessage& out);
coop::Bytes EncodeDamageResult(const DamageResultMessage& m);
// Fails on a wrong length or an outcome outside 1..6.
bool DecodeDamageResult(coop::ByteView data, DamageResultMessage& out);

inline constexpr std::size_t kHpScaleBytes = 14;

// The health multipliers the host applies, per tier, and the players they are for.
struct HpScaleMessage {
  float normal = 1, elite = 1, boss = 1;
  std::uint8_t players = 1;  // 1..4
};

coop::Bytes EncodeHpScale(const HpScaleMessage& m);
// Fails on a wrong length, a multiplier that is not finite, or players outside 1..4.
bool DecodeHpScale(coop::ByteView data, HpScaleMessage& out);

coop::Bytes EncodeEnemyOwner(const EnemyOwnerMessage& m);
bool DecodeEnemyOwner(coop::ByteView data, EnemyOwnerMessage& out);
// One message of the records as given (at most 30 fit in 1100 bytes).
coop::Bytes EncodeEnemyStates(const EnemyStatesMessage& m);
// Every record, cut into messages of at most 30 records, all with the sequence.
std::vector<coop::Bytes> EncodeEnemyStatesCut(std::uint16_t sequence, std::uint8_t senderSlot,
                                              const std::vector<EnemyStateRecord>& records);
bool DecodeEnemyStates(coop::ByteView data, EnemyStatesMessage& out);

}  // namespace bh::sync
