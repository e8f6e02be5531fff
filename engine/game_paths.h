// The game's own classes and functions, by object path or name, as the
// supported game build has them: the one place that names what the modules
// look up, hook and call in the game's content.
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

// The game's weapon item asset class (short name) and the fields read of it.
inline constexpr char kItemDataClass[] = "FS_ItemData_C";
inline constexpr std::size_t kItemDefaultVisual = 0xD8;          // soft class reference: weak part
inline constexpr std::size_t kItemDefaultVisualAsset = 0xE8;     // its asset path name
inline constexpr std::size_t kItemDefaultVisualSubPath = 0xF0;   // its sub-path (engine string)
inline constexpr std::size_t kItemFallbackVisual = 0x108;        // class reference

}  // namespace bh::engine::game
