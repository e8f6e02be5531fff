/*
 * Formats a build id; e.g. size 1024 and stamp 0x1A give "1024-0000001a".
 */
#include "core/identity.h"

#include <fmt/format.h>

namespace bh::core {

std::string FormatGameBuildId(unsigned long long fileSize, std::uint32_t timeDateStamp) {
  return fmt::format("{}-{:08x}", fileSize, timeDateStamp);
}

}  // namespace bh::core
