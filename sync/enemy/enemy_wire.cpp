/*
 * Serialises the enemy messages into byte buffers and parses them back. Each message is a type
 * byte followed by fixed fields, written in one order through WireWriter and read back in the same
 * order through WireReader. Encoders clamp some of what they send: health is never negative, and
 * tag and value lists are cut to 32 entries. Decoders build into a local message and assign it to
 * out only after every check passes, so a failed decode leaves out unchanged. Fixed-size messages
 * are checked against their exact length before any read, and states are cut into several messages
 * that share one sequence.
 */
#include "sync/enemy/enemy_wire.h"

#include <algorithm>
#include <cmath>

namespace bh::sync {
namespace {

using coop::Bytes;
using coop::ByteView;
using coop::MessageType;
using coop::WireReader;
using coop::WireWriter;

constexpr std::uint8_t Type(MessageType type) { return static_cast<std::uint8_t>(type); }

// NaN, infinities, zero and negative values all become 0. For example, -3 and NaN both send 0,
// while 12.5 sends 12.5.
float PositiveOrZero(float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; }

// Writes the 36 bytes of one record: an 8-byte id, six 4-byte floats and four single bytes, in the
// order DecodeEnemyStates reads them. Only hp is clamped to non-negative; maxHp only loses
// non-finite values, and position and yaw go as given.
void WriteRecord(WireWriter& w, const EnemyStateRecord& r) {
  w.U64(r.id).F32(r.x).F32(r.y).F32(r.z).F32(r.yaw).F32(PositiveOrZero(r.hp)).F32(std::isfinite(r.maxHp) ? r.maxHp : 0);
  w.U8(r.stateA).U8(r.stateB).U8(r.flags).U8(r.busySlot);
}

}  // namespace

Bytes EncodeEnemyEvent(const EnemyEventMessage& m) {
  Bytes out;
  out.reserve(kEnemyEventBytes);
  // 1 type + 8 id + 1 kind + 4 + 4 + 1 slot = 19 bytes, which is kEnemyEventBytes. The kind is not
  // checked here, so a kind the decoder refuses still encodes.
  WireWriter(out).U8(Type(MessageType::EnemyEvent)).U64(m.id).U8(m.kind).I32(m.a).I32(m.b).U8(m.senderSlot);
  return out;
}

bool DecodeEnemyEvent(ByteView data, EnemyEventMessage& out) {
  if (data.size() != kEnemyEventBytes) return false;
  WireReader r(data);
  if (r.U8() != Type(MessageType::EnemyEvent)) return false;
  EnemyEventMessage m;
  m.id = r.U64();
  m.kind = r.U8();
  m.a = r.I32();
  m.b = r.I32();
  m.senderSlot = r.U8();
  // The kind must lie in 1..7, the range of EnemyEventKind, and the sender must be below
  // kMaxSlots; otherwise the whole message is dropped.
  if (!r.Done() || m.kind < 1 || m.kind > 7 || m.senderSlot >= coop::kMaxSlots) return false;
  out = m;
  return true;
}

Bytes EncodeDamageRequest(const DamageRequestMessage& m) {
  Bytes out;
  WireWriter w(out);
  w.U8(Type(MessageType::DamageRequest)).U64(m.id).F32(m.damage);
  // Longer lists keep their first 32 entries, so the count written never exceeds what
  // DecodeDamageRequest accepts.
  std::size_t tags = std::min(m.tags.size(), kDamageMaxEntries);
  w.U16(static_cast<std::uint16_t>(tags));
  for (std::size_t i = 0; i < tags; ++i) w.Str16(m.tags[i], kDamageNameCapBytes);
  std::size_t values = std::min(m.values.size(), kDamageMaxEntries);
  w.U16(static_cast<std::uint16_t>(values));
  for (std::size_t i = 0; i < values; ++i) w.Str16(m.values[i].name, kDamageNameCapBytes).F32(m.values[i].value);
  // The 16 extra bytes carry no count. They form a fixed block between the values and the trailing
  // slot, flags and hit.
  for (std::uint8_t b : m.extra) w.U8(b);
  w.U8(m.attackerSlot).U8(m.flags).U16(m.hit);
  return out;
}

// No length check comes first, since strings make the size variable. Counts are bounded at 32
// before looping, and the loops stop once the reader is no longer ok, so the final Done check
// decides truncated input.
bool DecodeDamageRequest(ByteView data, DamageRequestMessage& out) {
  WireReader r(data);
  if (r.U8() != Type(MessageType::DamageRequest)) return false;
  DamageRequestMessage m;
  m.id = r.U64();
  m.damage = r.F32();
  std::uint16_t tags = r.U16();
  if (tags > kDamageMaxEntries) return false;
  for (std::uint16_t i = 0; i < tags && r.ok(); ++i) m.tags.push_back(r.Str16(kDamageNameCapBytes));
  std::uint16_t values = r.U16();
  if (values > kDamageMaxEntries) return false;
  for (std::uint16_t i = 0; i < values && r.ok(); ++i) {
    DamageValue v;
    v.name = r.Str16(kDamageNameCapBytes);
    v.value = r.FiniteF32();
    m.values.push_back(std::move(v));
  }
  for (std::uint8_t& b : m.extra) b = r.U8();
  m.attackerSlot = r.U8();
  m.flags = r.U8();
  m.hit = r.U16();
  // The damage value is not range-checked here; only the attacker slot is.
  if (!r.Done() || m.attackerSlot >= coop::kMaxSlots) return false;
  out = std::move(m);
  return true;
}

Bytes EncodeDamageResult(const DamageResultMessage& m) {
  Bytes out;
  out.reserve(kDamageResultBytes);
  // 1 + 8 + 2 + 1 = 12 bytes, which is kDamageResultBytes.
  WireWriter(out).U8(Type(MessageType::DamageResult)).U64(m.id).U16(m.hit).U8(static_cast<std::uint8_t>(m.outcome));
  return out;
}

bool DecodeDamageResult(ByteView data, DamageResultMessage& out) {
  if (data.size() != kDamageResultBytes) return false;
  WireReader r(data);
  if (r.U8() != Type(MessageType::DamageResult)) return false;
  DamageResultMessage m;
  m.id = r.U64();
  m.hit = r.U16();
  std::uint8_t outcome = r.U8();
  // Outcomes 1..6 map onto DamageOutcome, Applied through AfterStall.
  if (!r.Done() || outcome < 1 || outcome > 6) return false;
  m.outcome = static_cast<DamageOutcome>(outcome);
  out = m;
  return true;
}

Bytes EncodeHpScale(const HpScaleMessage& m) {
  Bytes out;
  out.reserve(kHpScaleBytes);
  // 1 + 3×4 + 1 = 14 bytes. The player count is only checked on decode.
  WireWriter(out).U8(Type(MessageType::HpScale)).F32(m.normal).F32(m.elite).F32(m.boss).U8(m.players);
  return out;
}

bool DecodeHpScale(ByteView data, HpScaleMessage& out) {
  if (data.size() != kHpScaleBytes) return false;
  WireReader r(data);
  if (r.U8() != Type(MessageType::HpScale)) return false;
  HpScaleMessage m;
  m.normal = r.FiniteF32();
  m.elite = r.FiniteF32();
  m.boss = r.FiniteF32();
  m.players = r.U8();
  if (!r.Done() || m.players < 1 || m.players > 4) return false;
  out = m;
  return true;
}

Bytes EncodeEnemyOwner(const EnemyOwnerMessage& m) {
  Bytes out;
  out.reserve(kEnemyOwnerBytes);
  WireWriter w(out);
  // 1 + 8 + 1 + 6×4 = 34 bytes. Health values are clamped, while position and yaw are sent as
  // given.
  w.U8(Type(MessageType::EnemyOwner)).U64(m.id).U8(m.owner).F32(PositiveOrZero(m.hp)).F32(PositiveOrZero(m.maxHp));
  w.F32(m.x).F32(m.y).F32(m.z).F32(m.yaw);
  return out;
}

bool DecodeEnemyOwner(ByteView data, EnemyOwnerMessage& out) {
  if (data.size() != kEnemyOwnerBytes) return false;
  WireReader r(data);
  if (r.U8() != Type(MessageType::EnemyOwner)) return false;
  EnemyOwnerMessage m;
  m.id = r.U64();
  m.owner = r.U8();
  m.hp = r.FiniteF32();
  m.maxHp = r.FiniteF32();
  m.x = r.FiniteF32();
  m.y = r.FiniteF32();
  m.z = r.FiniteF32();
  m.yaw = r.FiniteF32();
  // All six floats go through FiniteF32, and the owner must be below kMaxSlots.
  if (!r.Done() || m.owner >= coop::kMaxSlots) return false;
  out = m;
  return true;
}

Bytes EncodeEnemyStates(const EnemyStatesMessage& m) {
  Bytes out;
  // The header is 1 type + 2 sequence + 1 slot + 2 count = 6 bytes, plus 36 per record. The count
  // is cast to 16 bits and nothing caps the record count here; EncodeEnemyStatesCut keeps each
  // message within 1100 bytes.
  out.reserve(kEnemyStatesHeaderBytes + kEnemyStateRecordBytes * m.records.size());
  WireWriter w(out);
  w.U8(Type(MessageType::EnemyStates)).U16(m.sequence).U8(m.senderSlot).U16(static_cast<std::uint16_t>(m.records.size()));
  for (const EnemyStateRecord& r : m.records) WriteRecord(w, r);
  return out;
}

std::vector<Bytes> EncodeEnemyStatesCut(std::uint16_t sequence, std::uint8_t senderSlot,
                                        const std::vector<EnemyStateRecord>& records) {
  std::vector<Bytes> out;
  // With 65 records, first takes the values 0, 30 and 60, giving messages of 30, 30 and 5 records.
  // A full message is 6 + 30×36 = 1086 bytes. An empty list yields no message at all.
  for (std::size_t first = 0; first < records.size(); first += kEnemyStatesPerMessage) {
    std::size_t n = std::min(kEnemyStatesPerMessage, records.size() - first);
    EnemyStatesMessage m{sequence, senderSlot, {records.begin() + first, records.begin() + first + n}};
    out.push_back(EncodeEnemyStates(m));
  }
  return out;
}

bool DecodeEnemyStates(ByteView data, EnemyStatesMessage& out) {
  if (data.size() < kEnemyStatesHeaderBytes) return false;
  WireReader r(data);
  if (r.U8() != Type(MessageType::EnemyStates)) return false;
  EnemyStatesMessage m;
  m.sequence = r.U16();
  m.senderSlot = r.U8();
  std::uint16_t count = r.U16();
  if (m.senderSlot >= coop::kMaxSlots) return false;
  // The size must equal the header plus 36 bytes per counted record; for example, a count of 2
  // needs exactly 78 bytes. This is checked before resize, so a claimed count cannot allocate
  // beyond what the buffer holds.
  if (data.size() != kEnemyStatesHeaderBytes + kEnemyStateRecordBytes * count) return false;
  m.records.resize(count);
  for (EnemyStateRecord& e : m.records) {
    e.id = r.U64();
    e.x = r.FiniteF32();
    e.y = r.FiniteF32();
    e.z = r.FiniteF32();
    e.yaw = r.FiniteF32();
    e.hp = r.FiniteF32();
    e.maxHp = r.FiniteF32();
    e.stateA = r.U8();
    e.stateB = r.U8();
    e.flags = r.U8();
    e.busySlot = r.U8();
    // The busy slot is either a member slot below kMaxSlots or kNoBusySlot (255).
    if (e.busySlot >= coop::kMaxSlots && e.busySlot != kNoBusySlot) return false;
    // A negative hp is clamped to 0 rather than rejected, in line with the encoder.
    if (e.hp < 0) e.hp = 0;
  }
  if (!r.Done()) return false;
  out = std::move(m);
  return true;
}

}  // namespace bh::sync
