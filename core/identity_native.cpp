// Native (sanitizer) build: there is no game executable; the id is fixed so
// that handshakes between test peers in one process agree.
#include "core/identity.h"

namespace bh::core {

std::string ComputeGameBuildId(const std::wstring& exePath, const void*) {
  return exePath.empty() ? "unknown" : FormatGameBuildId(0, 0);
}

const std::string& GameBuildId() {
  static const std::string id = FormatGameBuildId(0, 0);
  return id;
}

}  // namespace bh::core
