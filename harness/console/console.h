// What the stand-in game processes (game.exe, launcher.exe) print on their
// console: the library's debug output, and its log file at the end.
#pragma once

#include <windows.h>

#include <string>

namespace fwharness {

// A vectored exception handler that prints what OutputDebugStringA/W carry
// (DBG_PRINTEXCEPTION_C / _WIDE_C) as "[debug] <text>" and lets the program
// go on; install it first, with AddVectoredExceptionHandler(1, ...).
LONG CALLBACK CaptureDebugString(EXCEPTION_POINTERS* info);

// Watching the debug output for a text (from the time the watch starts):
// whether a printed line held it. Any thread.
void WatchDebugOutput(const std::string& text);
bool DebugOutputSeen(const std::string& text);

// The folder of the running executable, without a trailing separator.
std::wstring OwnFolder();

// Prints %LOCALAPPDATA%\Brackenhold\Saved\Fenwarden\Fenwarden.log between
// "--- Fenwarden.log ---" and "--- end ---" lines.
void PrintLog();

}  // namespace fwharness
