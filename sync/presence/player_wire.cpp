/*
 * Serialises the three player messages with the shared wire writer and parses them back with the
 * wire reader, one field at a time in a fixed order that the encoder and decoder must share. Each
 * decoder fills a local message and assigns it to out only after every check passes, so a rejected
 * message leaves out unchanged. The state and action messages have fixed sizes, which are checked
 * before reading. The weapon message varies with its path, so it relies only on the final Done
 * check.
 */
#include "sync/presence/player_wire.h"

namespace bh::sync {
namespace {

using coop::Bytes;
using coop::ByteView;
using coop::MessageType;
using coop::WireReader;
using coop::WireWriter;

constexpr std::uint8_t Type(MessageType type) { return static_cast<std::uint8_t>(type); }

bool ValidSlot(std::uint8_t slot) { return slot < coop::kMaxSlots; }

}  // namespace

Bytes EncodePlayerState(const PlayerStateMessage& m) {
  Bytes out;
  out.reserve(kPlayerStateBytes);
  WireWriter w(out);
  // The type byte, slot and sequence take 1 + 1 + 2 bytes, the eight floats take 32, and the
  // trailing fields take 1 + 2 + 2 + 1 + 2, giving the 44 bytes of kPlayerStateBytes.
  w.U8(Type(MessageType::PlayerState)).U8(m.slot).U16(m.sequence);
  w.F32(m.x).F32(m.y).F32(m.z).F32(m.yaw).F32(m.pitch).F32(m.vx).F32(m.vy).F32(m.vz);
  w.U8(m.movementMode).U16(m.animState).U16(m.weaponHash).U8(m.healthPercent).U16(m.worldHash);
  return out;
}

bool DecodePlayerState(ByteView data, PlayerStateMessage& out) {
  if (data.size() != kPlayerStateBytes) return false;
  WireReader r(data);
  if (r.U8() != Type(MessageType::PlayerState)) return false;
  PlayerStateMessage m;
  m.slot = r.U8();
  m.sequence = r.U16();
  m.x = r.FiniteF32();
  m.y = r.FiniteF32();
  m.z = r.FiniteF32();
  m.yaw = r.FiniteF32();
  m.pitch = r.FiniteF32();
  m.vx = r.FiniteF32();
  m.vy = r.FiniteF32();
  m.vz = r.FiniteF32();
  m.movementMode = r.U8();
  m.animState = r.U16();
  m.weaponHash = r.U16();
  m.healthPercent = r.U8();
  m.worldHash = r.U16();
  if (!r.Done() || !ValidSlot(m.slot) || m.healthPercent > 100) return false;
  out = m;
  return true;
}

Bytes EncodePlayerAction(const PlayerActionMessage& m) {
  Bytes out;
  out.reserve(kPlayerActionBytes);
  // The fields take 1 + 1 + 1 + 4 + 3 × 4 = 19 bytes, matching kPlayerActionBytes.
  WireWriter(out).U8(Type(MessageType::PlayerAction)).U8(m.slot).U8(m.kind).I32(m.value).F32(m.x).F32(m.y).F32(m.z);
  return out;
}

bool DecodePlayerAction(ByteView data, PlayerActionMessage& out) {
  if (data.size() != kPlayerActionBytes) return false;
  WireReader r(data);
  if (r.U8() != Type(MessageType::PlayerAction)) return false;
  PlayerActionMessage m;
  m.slot = r.U8();
  m.kind = r.U8();
  m.value = r.I32();
  m.x = r.FiniteF32();
  m.y = r.FiniteF32();
  m.z = r.FiniteF32();
  if (!r.Done() || !ValidSlot(m.slot) || m.kind < 1 || m.kind > 7) return false;
  out = m;
  return true;
}

Bytes EncodePlayerWeapon(const PlayerWeaponMessage& m) {
  Bytes out;
  WireWriter(out).U8(Type(MessageType::PlayerWeapon)).U8(m.slot).Str16(m.path, coop::kWeaponPathCapBytes);
  return out;
}

bool DecodePlayerWeapon(ByteView data, PlayerWeaponMessage& out) {
  WireReader r(data);
  if (r.U8() != Type(MessageType::PlayerWeapon)) return false;
  PlayerWeaponMessage m;
  m.slot = r.U8();
  m.path = r.Str16(coop::kWeaponPathCapBytes);
  if (!r.Done() || !ValidSlot(m.slot)) return false;
  out = std::move(m);
  return true;
}

}  // namespace bh::sync
