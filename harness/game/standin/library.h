// The stand-in engine library: imitates the engine's own classes and the
// functions of them that the game and code loaded into it call —
// GameplayStatics, KismetSystemLibrary, KismetStringLibrary, GameInstance,
// Actor, the scene, primitive, mesh, capsule and poseable components,
// Character, CharacterMovementComponent, PlayerController,
// PlayerCameraManager — with the engine's real parameter blocks (parameters
// in order at natural alignment, transforms 16-byte aligned, then the return
// value). Function libraries are called on their default objects.
//
// Offers: on-demand assets for LoadAsset_Blocking, the save slot the game
// instance reports. The classes and functions themselves are found by name
// (ClassNamed, FunctionNamed) like any other.
// Needs: engine.h (booted) and the world (world.h) the actors live in.
// Threads: game thread.
#pragma once

#include <functional>
#include <string>

#include "standin/engine.h"

namespace standin {

// Assets that exist only once loaded: LoadAsset_Blocking of path runs load,
// which must create the object at that path.
void RegisterLoadableAsset(const std::wstring& path, std::function<UObject*()> load);
// The object at the path, loading it on demand as LoadAsset_Blocking does
// ("/Pkg/A.A:Sub" loads "/Pkg/A.A"); null when nothing is there.
UObject* LoadAsset(const std::wstring& path);

// What the game instance's GetActiveSaveSlotIndex answers (0 at first). Any thread.
void SetActiveSaveSlot(std::int32_t slot);

// The camera the player controller's GetViewportSize and
// ProjectWorldLocationToScreen answer with (the game sets it each frame).
// Until one is set they answer 1280x720 and a fixed flat mapping.
struct ViewCamera {
  bool set = false;
  FVector location{};
  FRotator rotation{};
  float fovDegrees = 90;
  std::int32_t width = 1280, height = 720;
};
void SetViewCamera(const ViewCamera& camera);
ViewCamera GetViewCamera();

}  // namespace standin
