// The game's own classes, functions and fields, by object path, name or
// offset, as the supported game build has them: the one place that names
// what the modules look up, hook, call and read in the game's content.
//
// Offers: constants only.
// Needs: nothing.
// Threads: plain data.
#pragma once

#include <cstddef>

namespace bh::engine::game {

// Native base class of the player character.
inline constexpr char kPlayerCharacterClass[] = "/Script/Brackenhold.FS_PlayerCharacter";
// Function of the game instance answering the active save slot (int32, -1: none).
inline constexpr char kGetActiveSaveSlotIndex[] = "GetActiveSaveSlotIndex";

// Short name of the player character's Blueprint class.
inline constexpr char kPlayerCharBlueprint[] = "FS_PlayerChar_C";
// The player character's maximum health (bIncludeBuffs) -> float: a 28-byte
// frame, the result at 4.
inline constexpr char kGetMaxHP[] = "GetMaxHP";
inline constexpr std::size_t kGetMaxHPFrameBytes = 28;
inline constexpr std::size_t kGetMaxHPResult = 4;

// Character fields (every Character).
inline constexpr std::size_t kCharacterMovement = 0x288;  // CharacterMovementComponent*
inline constexpr std::size_t kCharacterCapsule = 0x290;   // CapsuleComponent*
inline constexpr std::size_t kMovementVelocity = 0xC4;    // 3 x f32
inline constexpr std::size_t kMovementMode = 0x168;       // u8

// FS_PlayerChar_C fields.
inline constexpr std::size_t kPlayerHealth = 0x870;         // f32
inline constexpr std::size_t kPlayerFastMove = 0x900;       // u8
inline constexpr std::size_t kPlayerMaxHealth = 0x908;      // f32, the fallback maximum
inline constexpr std::size_t kPlayerAttackMarker = 0x90C;   // f32, changes at each attack start
inline constexpr std::size_t kPlayerDead = 0x9F0;           // u8
inline constexpr std::size_t kPlayerWeapon = 0xC58;         // the equipped weapon actor
inline constexpr std::size_t kWeaponItem = 0x180;           // the weapon actor's item
inline constexpr std::size_t kPlayerResting = 0xF49;        // u8

// Player controller fields.
inline constexpr std::size_t kControlRotation = 0x288;      // pitch, yaw, roll (3 x f32)
inline constexpr std::size_t kPlayerCameraManager = 0x2B8;  // PlayerCameraManager*

}  // namespace bh::engine::game
