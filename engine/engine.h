// Engine access for start-up: is the engine usable yet, and the class prewarm.
//
// Offers: ProbeReadiness (object array, engine object, game viewport),
// PrewarmSdkClasses; ObjectCount comes with engine/objects.h.
// Needs: object access (engine/objects.h), the call wrappers' library slots.
// Threads: both run on the initialisation thread before the modules start;
// every read they make is guarded, so a foreign or half-built engine gives
// Fault or false, never a crash.
#pragma once

#include "engine/objects.h"

namespace bh::engine {

// Outcome of the engine wait (0..4), and its text in the give-up line.
enum class EngineReadiness : int { ObjectsEmpty = 0, NoEngine = 1, NoViewport = 2, Ready = 3, Fault = 4 };
const char* EngineReadinessText(EngineReadiness state);

// One guarded probe: any access fault answers Fault.
EngineReadiness ProbeReadiness();
// Resolves GameplayStatics, KismetSystemLibrary and KismetStringLibrary into
// the slots the wrappers use; false when one is missing or a read faulted.
bool PrewarmSdkClasses();

}  // namespace bh::engine
