// The game build id from the executable's file size and its PE link stamp.
#include <windows.h>

#include "core/identity.h"
#include "core/paths.h"

namespace bh::core {

std::string ComputeGameBuildId(const std::wstring& exePath, const void* imageBase) {
  if (exePath.empty()) return "unknown";
  unsigned long long size = 0;
  WIN32_FILE_ATTRIBUTE_DATA data;
  // If the attribute query fails, size stays 0; otherwise the two 32-bit halves are joined into
  // the 64-bit file size.
  if (GetFileAttributesExW(exePath.c_str(), GetFileExInfoStandard, &data))
    size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  std::uint32_t stamp = 0;
  if (imageBase) {
    auto base = static_cast<const unsigned char*>(imageBase);
    // Reads the link stamp from the loaded image: the DOS header's e_lfanew is the offset of the
    // NT headers, whose file header holds TimeDateStamp.
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    stamp = nt->FileHeader.TimeDateStamp;
  }
  return FormatGameBuildId(size, stamp);
}

const std::string& GameBuildId() {
  // Runs once, on the first call; GetModuleHandleW(nullptr) is the executable's module, used both
  // for its path and as its image base.
  static const std::string id = [] {
    HMODULE exe = GetModuleHandleW(nullptr);
    return ComputeGameBuildId(paths::ModuleFileName(exe), exe);
  }();
  return id;
}

}  // namespace bh::core
