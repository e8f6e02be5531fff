/*
 * Makes uniquely named scratch folders in the temp folder and deletes them with everything inside
 * when the owning TempFolder is destroyed. It also provides whole-file read and write helpers over
 * UTF-16 paths.
 */
#include "support/temp_folder.h"

#include <windows.h>

#include <atomic>
#include <share.h>

#include <cstdio>
#include <map>
#include <vector>

namespace fwtest {
namespace {

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      // These entries are the folder itself and its parent, so they must be skipped.
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      // Clearing read-only lets DeleteFileW and RemoveDirectoryW succeed.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      // Contents are removed depth-first, so each folder is empty before it is removed.
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(child);
      else DeleteFileW(child.c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace

TempFolder::TempFolder() {
  // Shared by every instance, so two folders in one process never get the same name.
  static std::atomic<int> counter{0};
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  // CreateDirectoryW fails on an existing name, so the loop tries the next counter value until one
  // is free.
  for (;;) {
    path_ = std::wstring(base) + L"fwtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
    if (CreateDirectoryW(path_.c_str(), nullptr)) break;
  }
}

TempFolder::~TempFolder() { RemoveTree(path_); }

bool WriteFile(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered data may only be written at close, so a failed fclose also counts as a failure.
  return std::fclose(f) == 0 && ok;
}

bool ReadFile(const std::wstring& path, std::string& bytes) {
  // _SH_DENYNO allows reading a file that another process still has open for writing.
  FILE* f = _wfsopen(path.c_str(), L"rb", _SH_DENYNO);
  if (!f) return false;
  bytes.clear();
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
  std::fclose(f);
  return true;
}

std::string ReadFileOr(const std::wstring& path, const std::string& fallback) {
  std::string bytes;
  // An empty file yields an empty string, not the fallback.
  return ReadFile(path, bytes) ? bytes : fallback;
}

// This is also true for directories.
bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace fwtest
