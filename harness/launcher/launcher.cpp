// Minimal stand-in game process: loads Fenwarden.dll from its folder and
// starts it. See README.md for the switches.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "console.h"

using fwharness::CaptureDebugString;
using fwharness::OwnFolder;
using fwharness::PrintLog;

// Defaults: run 3 seconds, pass this thread's id, start once and print the log. Unknown arguments
// are ignored, and a flag missing its value is skipped.
int wmain(int argc, wchar_t** argv) {
  double seconds = 3;
  std::int64_t threadId = GetCurrentThreadId();
  bool startTwice = false, printLog = true;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--seconds" && i + 1 < argc) seconds = _wtof(argv[++i]);
    else if (arg == L"--thread-id" && i + 1 < argc) threadId = _wtoi64(argv[++i]);
    else if (arg == L"--start-twice") startTwice = true;
    else if (arg == L"--no-log") printLog = false;
  }
  // First-position vectored handler, so it sees exceptions before any other vectored handler.
  AddVectoredExceptionHandler(1, &CaptureDebugString);

  HMODULE dll = LoadLibraryW((OwnFolder() + L"\\Fenwarden.dll").c_str());
  if (!dll) {
    std::printf("launcher: could not load Fenwarden.dll (error %lu)\n", GetLastError());
    return 1;
  }
  using StartFn = void (*)(std::int32_t);
  auto start = reinterpret_cast<StartFn>(GetProcAddress(dll, "Fenwarden_Start"));
  if (!start) {
    std::printf("launcher: Fenwarden_Start not exported\n");
    return 1;
  }
  // --start-twice calls the entry point again with the same id.
  start(static_cast<std::int32_t>(threadId));
  if (startTwice) start(static_cast<std::int32_t>(threadId));
  // The library runs on its own while the main thread sleeps; the log is printed afterwards.
  Sleep(static_cast<DWORD>(seconds * 1000));
  if (printLog) PrintLog();
  return 0;
}
