/*
 * Runs a program for the tests and returns its combined standard output and error and its exit
 * code. The child gets the current environment edited by newline-separated NAME=value overrides.
 * Folder helpers read a folder from an environment variable or from this executable's own path.
 * Unix-style paths beginning with '/' are converted to Wine's Z: drive form.
 */
#include "support/process.h"

#include <windows.h>

#include <map>
#include <vector>

namespace fwtest {
namespace {

// For example, "/tmp/bin" becomes "Z:\tmp\bin". Paths not starting with '/' are returned
// unchanged.
std::wstring UnixToWine(std::wstring path) {
  if (!path.empty() && path[0] == L'/') {
    for (wchar_t& c : path)
      if (c == L'/') c = L'\\';
    path = L"Z:" + path;
  }
  return path;
}

}  // namespace

ProcessResult RunProcess(const std::wstring& commandLine, const std::wstring& overrides, unsigned timeoutMs) {
  ProcessResult result;
  // Environment: the current one, with NAME=value lines of overrides (separated by '\n') replacing or adding.
  std::map<std::wstring, std::wstring> env;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (wchar_t* p = block; *p; p += wcslen(p) + 1) {
      std::wstring entry = p;
      // Searching from index 1 keeps entries whose name itself begins with '=', such as Windows'
      // per-drive entries, whole.
      std::size_t eq = entry.find(L'=', 1);
      if (eq != std::wstring::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  std::size_t start = 0;
  while (start < overrides.size()) {
    std::size_t end = overrides.find(L'\n', start);
    if (end == std::wstring::npos) end = overrides.size();
    std::wstring entry = overrides.substr(start, end - start);
    std::size_t eq = entry.find(L'=');
    if (eq != std::wstring::npos) {
      std::wstring value = entry.substr(eq + 1);
      // An empty value removes the variable; for example, "LOCALAPPDATA=" drops it from the
      // child's environment.
      if (value.empty()) env.erase(entry.substr(0, eq));
      else env[entry.substr(0, eq)] = value;
    }
    start = end + 1;
  }
  std::vector<wchar_t> block;
  // std::map emits the names in sorted order, and each entry is null-terminated.
  for (auto& [name, value] : env) {
    std::wstring line = name + L"=" + value;
    block.insert(block.end(), line.begin(), line.end());
    block.push_back(0);
  }
  // A second null ends the block.
  block.push_back(0);

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return result;
  // The read end is kept out of the child, so the pipe reports end of file once the child and its
  // inherited handles are gone.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring mutableLine = commandLine;
  if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                      nullptr, &si, &pi)) {
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return result;
  }
  // The parent's copy of the write end is closed, or ReadFile would never see the pipe close.
  CloseHandle(writeEnd);
  char buffer[4096];
  DWORD got;
  while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) result.output.append(buffer, got);
  CloseHandle(readEnd);
  // A process still running at the timeout is ended with exit code 99.
  if (WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  result.exitCode = static_cast<int>(code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return result;
}

std::wstring FolderFromEnvironment(const wchar_t* name) {
  wchar_t value[1024];
  DWORD n = GetEnvironmentVariableW(name, value, 1024);
  // Zero means the variable is unset, and 1024 or more means it did not fit; both give an empty
  // path.
  if (n == 0 || n >= 1024) return {};
  return UnixToWine(std::wstring(value, n));
}

std::wstring BinFolder() { return FolderFromEnvironment(L"FW_BIN_DIR"); }

std::wstring TestsFolder() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self, n);
  // Keeps everything before the last slash or backslash, dropping the executable's file name.
  return folder.substr(0, folder.find_last_of(L"\\/"));
}

}  // namespace fwtest
