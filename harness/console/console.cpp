/*
 * Echoes the library's OutputDebugStringA/W text to stdout from inside a vectored exception
 * handler, and records which watched texts appeared in it. A test calls WatchDebugOutput before
 * the text can be printed, then polls DebugOutputSeen; both sides share one process-wide Watch
 * under its mutex. PrintLog copies the library's log file to stdout.
 */
#include "console.h"

#include <share.h>

#include <cstring>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace fwharness {

namespace {

struct Watch {
  std::mutex lock;
  std::vector<std::string> wanted;  // texts someone waits for
  std::vector<std::string> seen;    // of those, the ones printed
};
Watch& W() {
  // Allocated once and never freed, so the handler can still use it during static destruction.
  static Watch* w = new Watch();
  return *w;
}

void PrintDebug(const char* text) {
  std::fputs("[debug] ", stdout);
  std::fputs(text, stdout);
  std::fflush(stdout);
  Watch& w = W();
  std::lock_guard<std::mutex> guard(w.lock);
  // Each watched text contained in the line is appended again on every later match, so seen can
  // hold duplicates. Text printed before a watch starts is never recorded.
  for (const std::string& t : w.wanted)
    if (std::strstr(text, t.c_str())) w.seen.push_back(t);
}

}  // namespace

void WatchDebugOutput(const std::string& text) {
  std::lock_guard<std::mutex> guard(W().lock);
  W().wanted.push_back(text);
}

bool DebugOutputSeen(const std::string& text) {
  std::lock_guard<std::mutex> guard(W().lock);
  for (const std::string& t : W().seen)
    if (t == text) return true;
  return false;
}

LONG CALLBACK CaptureDebugString(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
    // ExceptionInformation[1] holds the text pointer. Continuing execution returns control to
    // OutputDebugString's caller.
    PrintDebug(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_WIDE_C && record->NumberParameters >= 2) {
    const wchar_t* text = reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
    char narrow[4096];
    // Text that does not fit the 4096-byte buffer makes the conversion return 0, so it is not
    // printed.
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr) > 0) PrintDebug(narrow);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

std::wstring OwnFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // When the call fails, n is 0 and the result is empty. With no separator, substr(0, npos) keeps
  // the whole string.
  std::wstring s(path, n);
  return s.substr(0, s.find_last_of(L"\\/"));
}

void PrintLog() {
  wchar_t base[520];
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", base, 520);
  std::wstring path = std::wstring(base, n) + L"\\Brackenhold\\Saved\\Fenwarden\\Fenwarden.log";
  std::fputs("--- Fenwarden.log ---\n", stdout);
  // _SH_DENYNO lets the file open while another handle is writing it. A missing file prints just
  // the two marker lines.
  if (FILE* f = _wfsopen(path.c_str(), L"rb", _SH_DENYNO)) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) std::fwrite(buffer, 1, got, stdout);
    std::fclose(f);
  }
  std::fputs("--- end ---\n", stdout);
  std::fflush(stdout);
}

}  // namespace fwharness
