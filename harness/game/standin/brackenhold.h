// The stand-in game's own classes: imitates what Brackenhold adds to the
// engine — the player character (the native FS_PlayerCharacter and its
// Blueprint FS_PlayerChar_C), lanterns that tick every frame, an enemy
// Blueprint that loads late, and an asset that exists only once loaded.
//
// Offers: the class names, spawning the player character.
// Needs: engine.h, world.h and library.h (booted).
// Threads: game thread.
#pragma once

#include "standin/engine.h"

namespace standin {

namespace cls {
inline constexpr wchar_t kPlayerCharacterPath[] = L"/Script/Brackenhold.FS_PlayerCharacter";
inline constexpr wchar_t kPlayerCharacter[] = L"FS_PlayerCharacter";
inline constexpr wchar_t kPlayerCharacterBlueprint[] = L"FS_PlayerChar_C";
// An enemy Blueprint that is not loaded at boot: it loads when the world clock
// reaches BootOptions::lateClassSeconds (one instance is spawned then, whose
// tick calls TryApplyDamage directly), or at LoadClass(kLateWarden); it can be
// unloaded and loaded again.
inline constexpr wchar_t kLateWarden[] = L"BP_LateWarden_C";
inline constexpr wchar_t kLateWardenTryApplyDamage[] = L"/Game/Enemies/BP_LateWarden.BP_LateWarden_C:TryApplyDamage";
}  // namespace cls

// Spawns the player character (FS_PlayerChar_C, loading its classes when they
// were unloaded) and gives it to the player controller.
UObject* SpawnPlayerCharacter();

// A static mesh that exists only once LoadAsset_Blocking asked for it.
inline constexpr wchar_t kOnDemandAsset[] = L"/Game/Props/SM_Crate.SM_Crate";

}  // namespace standin
