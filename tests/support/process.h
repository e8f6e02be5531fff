// Child processes of tests, and the folders ctest names for them (the
// build's bin folder, the tests folder).
#pragma once

#include <string>

namespace fwtest {

// Runs a program, waits for it, and returns its stdout and exit code.
struct ProcessResult {
  int exitCode = -1;
  std::string output;
};
ProcessResult RunProcess(const std::wstring& commandLine, const std::wstring& environmentOverrides = L"",
                         unsigned timeoutMs = 60000);

// The folder with Fenwarden.dll and the stand-ins (from FW_BIN_DIR).
std::wstring BinFolder();
// The folder of the running test executable (the test programs sit beside it).
std::wstring TestsFolder();

// An environment variable holding a folder, as a Windows path (a Unix path
// from ctest becomes Z:\...); empty when unset.
std::wstring FolderFromEnvironment(const wchar_t* name);

}  // namespace fwtest
