// The game's props and odd classes: lanterns that tick every frame, an enemy
// Blueprint that loads late, and a mesh that exists only once loaded.
#include <cmath>
#include <cstring>

#include "standin/brackenhold.h"
#include "standin/internal.h"
#include "standin/library.h"
#include "standin/world.h"

namespace standin {
namespace {

// Each lantern tick calls a native through ProcessEvent and another script
// function directly.
void DefineLanterns() {
  UObject* package = Package(L"/Game/Props/BP_Lantern");
  UClass* lantern = DefineClass({L"BP_Lantern_C", ClassNamed(L"Actor"), package, 0x260, 0, true});
  constexpr std::uint32_t kGlow = 0x240;  // a float field of the lantern
  DefineScript(lantern, L"UpdateGlow", {In<float>(L"DeltaSeconds")},
               {Code([](ScriptFrame& f) {
                 float& glow = FieldAt<float>(f.self, kGlow);
                 glow = std::fmod(glow + f.Local<float>(0), 1.0f);
               })});
  DefineScript(lantern, L"ReceiveTick", {In<float>(L"DeltaSeconds")},
               {Code([](ScriptFrame&) { detail::CountTickBody(); }), CallEvent(L"K2_GetActorLocation"),
                CallScript(L"UpdateGlow", [](ScriptFrame& f, std::uint8_t* p) { std::memcpy(p, f.locals, sizeof(float)); })},
               16, kFuncEvent | kFuncBlueprintEvent);
}

// TryApplyDamage(Damage) returns half the damage; the tick calls it with 10.
UClass* LoadLateWardenClass() {
  UObject* package = Package(L"/Game/Enemies/BP_LateWarden");
  UClass* warden = DefineClass({cls::kLateWarden, ClassNamed(L"Actor"), package, 0x280, 0, true});
  DefineScript(warden, L"TryApplyDamage", {In<float>(L"Damage"), Ret<float>()},
               {Code([](ScriptFrame& f) { f.Local<float>(4) = f.Local<float>(0) * 0.5f; })});
  DefineScript(warden, L"ReceiveTick", {In<float>(L"DeltaSeconds")},
               {CallScript(L"TryApplyDamage", [](ScriptFrame&, std::uint8_t* p) {
                 float damage = 10.0f;
                 std::memcpy(p, &damage, sizeof damage);
               })},
               16, kFuncEvent | kFuncBlueprintEvent);
  return warden;
}

}  // namespace

void detail::DefineProps() { DefineLanterns(); }

void detail::PlaceProps(const BootOptions& options) {
  for (int i = 0; i < 24; ++i)
    SpawnActor(ClassNamed(L"BP_Lantern_C"), {400.0f + 50 * i, 300, 0}, {0, 15.0f * i, 0});
  RegisterLoadableAsset(kOnDemandAsset, [] {
    return NewObject(ClassNamed(L"StaticMesh"), Package(L"/Game/Props/SM_Crate"), L"SM_Crate");
  });
  RegisterReloadableClass(cls::kLateWarden, &LoadLateWardenClass);
  if (options.lateClassSeconds >= 0) {
    AddFrameExtension([at = options.lateClassSeconds, loaded = false]() mutable {
      if (loaded || RealTimeSeconds() < at) return;
      loaded = true;
      SpawnActor(LoadClass(cls::kLateWarden), {900, -300, 0}, {});
    });
  }
}

}  // namespace standin
