// The mod's identity and the game build it runs in.
//
// Offers: ModName/ModVersion/ModAuthor/BuildFlavour, GameBuildId and the two
// steps it is made of (for tests).
// Needs: the platform (the executable's file and image header).
// Threads: any; GameBuildId is computed once under the runtime's static-init lock.
#pragma once

#include <cstdint>
#include <string>

namespace bh::core {

inline constexpr char ModName[] = "Fenwarden";
inline constexpr char ModVersion[] = "1.0.2";
inline constexpr char ModAuthor[] = "Varrow";
inline constexpr char BuildFlavour[] = "release";

// "<exe size>-<link stamp as 8 lower-case hex digits>", or "unknown" when the
// executable's path cannot be had. Computed once per process.
const std::string& GameBuildId();
// The formatting of GameBuildId from its two parts.
std::string FormatGameBuildId(unsigned long long fileSize, std::uint32_t timeDateStamp);
// Computes the id of an executable file and the stamp of a loaded image
// (module base); an unreadable file gives size 0.
std::string ComputeGameBuildId(const std::wstring& exePath, const void* imageBase);

}  // namespace bh::core
