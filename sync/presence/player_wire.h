// The player messages: each member's state twenty times a second, its
// transitions (attack start, death, rest) and the weapon it holds.
//
// Offers: PlayerStateMessage/PlayerActionMessage/PlayerWeaponMessage with
// Encode*/Decode*. Decoders are strict: exact length, the type byte, a slot
// below 4, finite floats, an action kind 1..7, health at most 100 and a
// weapon path of at most 256 bytes; anything else is dropped.
// Needs: the wire helpers (coop/wire.h).
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "coop/wire.h"

namespace bh::sync {

inline constexpr std::size_t kPlayerStateBytes = 44;
inline constexpr std::size_t kPlayerActionBytes = 19;

struct PlayerStateMessage {
  std::uint8_t slot = 0;
  std::uint16_t sequence = 0;
  float x = 0, y = 0, z = 0;     // actor location (capsule centre), engine units
  float yaw = 0, pitch = 0;      // degrees in [-180, 180)
  float vx = 0, vy = 0, vz = 0;  // units per second
  std::uint8_t movementMode = 0;
  std::uint16_t animState = 0;
  std::uint16_t weaponHash = 0;
  std::uint8_t healthPercent = 100;
  std::uint16_t worldHash = 0;
};

enum class PlayerActionKind : std::uint8_t { AttackStarted = 1, Died = 3, Revived = 4, Resting = 5 };

struct PlayerActionMessage {
  std::uint8_t slot = 0;
  std::uint8_t kind = 0;  // 1..7 accepted; 1, 3, 4 and 5 sent
  std::int32_t value = 0;  // sent as 0
  float x = 0, y = 0, z = 0;
};

struct PlayerWeaponMessage {
  std::uint8_t slot = 0;
  std::string path;  // the weapon item's path; empty: empty hands
};

coop::Bytes EncodePlayerState(const PlayerStateMessage& m);
bool DecodePlayerState(coop::ByteView data, PlayerStateMessage& out);
coop::Bytes EncodePlayerAction(const PlayerActionMessage& m);
bool DecodePlayerAction(coop::ByteView data, PlayerActionMessage& out);
// A path over 256 bytes is cut there at a character boundary.
coop::Bytes EncodePlayerWeapon(const PlayerWeaponMessage& m);
bool DecodePlayerWeapon(coop::ByteView data, PlayerWeaponMessage& out);

}  // namespace bh::sync
