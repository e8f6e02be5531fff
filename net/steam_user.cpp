// Two answers of the Steam library the game has loaded, through its flat
// interface, resolved by name at each call (they are asked rarely: at
// start-up, every two seconds during language detection and name refresh).
#include "net/platform.h"

namespace bh::net::platform {
namespace {

using InterfaceFn = void* (*)();
using TextFn = const char* (*)(void*);

std::string AskSteam(const char* interfaceName, const char* functionName) {
  void* steam = FindSteamModule();
  if (!steam) return {};
  auto interfaceFn = reinterpret_cast<InterfaceFn>(FindExport(steam, interfaceName));
  auto textFn = reinterpret_cast<TextFn>(FindExport(steam, functionName));
  if (!interfaceFn || !textFn) return {};
  void* interface = interfaceFn();
  if (!interface) return {};
  const char* answer = textFn(interface);
  return answer ? std::string(answer) : std::string();
}

}  // namespace

std::string SteamPersonaName() { return AskSteam("SteamAPI_SteamFriends_v018", "SteamAPI_ISteamFriends_GetPersonaName"); }

std::string SteamGameLanguage() {
  return AskSteam("SteamAPI_SteamApps_v008", "SteamAPI_ISteamApps_GetCurrentGameLanguage");
}

}  // namespace bh::net::platform
