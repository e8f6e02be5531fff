// The local player's character: the native FS_PlayerCharacter and its
// Blueprint FS_PlayerChar_C, which can be unloaded and loaded again.
#include <cstring>

#include "standin/brackenhold.h"
#include "standin/internal.h"
#include "standin/world.h"

namespace standin {
namespace {

UClass* LoadPlayerCharacterClasses() {
  UClass* native = detail::DefineEngineClass(cls::kPlayerCharacter, L"Character", 0x900, 0, L"/Script/Brackenhold");
  UObject* package = Package(L"/Game/Characters/Player/FS_PlayerChar");
  UClass* blueprint = DefineClass({cls::kPlayerCharacterBlueprint, native, package, 0x980, 0, true});
  DefineScript(blueprint, L"ReceiveTick", {In<float>(L"DeltaSeconds")},
               {CallParent([](ScriptFrame& f, std::uint8_t* p) { std::memcpy(p, f.locals, sizeof(float)); }),
                Code([](ScriptFrame&) { detail::CountTickBody(); }), CallEvent(L"GetCurrentMontage")},
               0, kFuncEvent | kFuncBlueprintEvent);
  return native;
}

}  // namespace

void detail::DefinePlayerClasses() { DefineReloadableClass(cls::kPlayerCharacter, &LoadPlayerCharacterClasses); }

UObject* SpawnPlayerCharacter() {
  UClass* cls = LoadClass(cls::kPlayerCharacter) ? ClassNamed(cls::kPlayerCharacterBlueprint) : nullptr;
  UObject* character = SpawnActor(cls, {120, -40, 92}, {0, 90, 0});
  if (APlayerController* controller = World().controller) controller->character = character;
  return character;
}

}  // namespace standin
