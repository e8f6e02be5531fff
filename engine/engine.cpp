// The readiness probe and the class prewarm, each inside one structured-exception guard.
#include "engine/engine.h"

#include "engine/calls.h"
#include "engine/host.h"

namespace bh::engine {

const char* EngineReadinessText(EngineReadiness state) {
  switch (state) {
    case EngineReadiness::ObjectsEmpty: return "GObjects empty";
    case EngineReadiness::NoEngine: return "no UEngine instance";
    case EngineReadiness::NoViewport: return "GEngine->GameViewport is null";
    case EngineReadiness::Fault: return "access fault while probing";
    default: return "";
  }
}

EngineReadiness ProbeReadiness() {
  // Starts at ObjectsEmpty so that any early return before a later assignment, including a host
  // base of zero, reports an unpopulated object array.
  EngineReadiness answer = EngineReadiness::ObjectsEmpty;
  bool completed = platform::Guarded([&answer] {
    std::uintptr_t base = platform::HostBase();
    if (!base) return true;
    const void* array = reinterpret_cast<const void*>(base + layout::kObjectArrayRva);
    // The array counts as empty unless its element count and chunk count are both positive and its
    // chunk table is non-null.
    if (ReadAt<std::int32_t>(array, layout::kElementCount) <= 0 ||
        ReadAt<std::int32_t>(array, layout::kChunkCount) <= 0 || !ReadAt<const void*>(array, layout::kChunkTable))
      return true;
    Object* engine = GetEngine();
    if (!engine) {
      answer = EngineReadiness::NoEngine;
      return true;
    }
    answer = ReadAt<Object*>(engine, layout::kEngineGameViewport) ? EngineReadiness::Ready : EngineReadiness::NoViewport;
    return true;
  });
  // A faulting read makes Guarded return false, so any partly set answer is dropped in favour of
  // Fault.
  return completed ? answer : EngineReadiness::Fault;
}

bool PrewarmSdkClasses() {
  return platform::Guarded([] {
    // All three lookups run as separate statements before the test, so a missing class does not
    // stop the later slots from being filled.
    Class* statics = FindClass("GameplayStatics", library::GameplayStaticsSlot());
    Class* system = FindClass("KismetSystemLibrary", library::KismetSystemLibrarySlot());
    Class* strings = FindClass("KismetStringLibrary", library::KismetStringLibrarySlot());
    return statics && system && strings;
  });
}

}  // namespace bh::engine
