// The game's own classes and functions, by object path or name, as the
// supported game build has them: the one place that names what the modules
// look up, hook and call in the game's content.
//
// Offers: constants only.
// Needs: nothing.
// Threads: plain data.
#pragma once

namespace bh::engine::game {

// Native base class of the player character.
inline constexpr char kPlayerCharacterClass[] = "/Script/Brackenhold.FS_PlayerCharacter";
// Function of the game instance answering the active save slot (int32, -1: none).
inline constexpr char kGetActiveSaveSlotIndex[] = "GetActiveSaveSlotIndex";

}  // namespace bh::engine::game
