// The stand-in game process: boots the stand-in engine on its main thread
// (the game thread), loads Fenwarden.dll from its own folder, starts it with
// the game thread's id, and runs frames. Its switches are the table in
// switches.cpp (game.exe --help prints it).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console.h"
#include "standin/engine.h"
#include "standin/world.h"
#include "switches.h"

using fwharness::CaptureDebugString;
using fwharness::OwnFolder;
using fwharness::PrintLog;

// The game window, scripted input, and play from the window's keys (window_ext.cpp).
namespace standin {
class GameWindow;
}
standin::GameWindow* StartWindow(const std::string& size, const std::string& script);
void PlayFromTheWindow(standin::GameWindow* window);
void ShowTheGame(standin::GameWindow* window);
void PrintDrawCost(standin::GameWindow* window);
// The state record (record_ext.cpp).
void StartRecording(const std::wstring& file);

namespace {

// What another process must find identical in the same level: spawner paths
// and GUIDs, enemy paths.
void PrintLevel() {
  // Prints the current level, then each spawner with its GUID and enemy path, then each enemy with
  // its x and y rounded to whole units.
  std::printf("game: level %s\n", standin::Narrow(standin::game::CurrentLevel()).c_str());
  for (standin::UObject* spawner : standin::game::Spawners()) {
    // Zeroed so that a spawner without GetSaveGUID prints zeros after the "none:" marker.
    std::uint32_t guid[4] = {};
    // CallByName returns false without writing when no GetSaveGUID exists on the spawner's class
    // chain.
    bool has = standin::CallByName(spawner, L"GetSaveGUID", guid);
    // The spawner's enemy is read straight from the object's memory at a fixed offset, not through
    // a function.
    standin::UObject* enemy = standin::FieldAt<standin::UObject*>(spawner, 0x2D8);
    std::printf("game: spawner %s guid %s%08X%08X%08X%08X enemy %s\n", standin::Narrow(standin::PathOf(spawner)).c_str(),
                has ? "" : "none:", guid[0], guid[1], guid[2], guid[3], standin::Narrow(standin::PathOf(enemy)).c_str());
  }
  for (standin::UObject* enemy : standin::game::Enemies()) {
    standin::FVector at = standin::ActorLocation(enemy);
    std::printf("game: enemy %s at %.0f %.0f\n", standin::Narrow(standin::PathOf(enemy)).c_str(), at.x, at.y);
  }
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The order is: parse switches, open the window, register the handler, boot, choose the save
  // slot, run the script, then gameplay extras, recording and the worker thread. Steam, the DLL
  // and the frame loop come after.
  fwgame::Switches s = fwgame::ParseSwitches(argc, argv);
  if (s.help) {
    fwgame::PrintSwitches();
    return 0;
  }
  standin::GameWindow* window = s.window.empty() ? nullptr : StartWindow(s.window, s.script);
  // The handler goes first in the chain (argument 1), so CaptureDebugString sees exceptions before
  // other vectored handlers.
  AddVectoredExceptionHandler(1, &CaptureDebugString);

  standin::Boot(s.boot);
  if (s.saveSlot >= 0) standin::SetActiveSaveSlot(s.saveSlot);
  // Scripts, window play and the bot run only when the boot includes gameplay.
  if (!s.script.empty() && s.boot.gameplay) standin::game::RunScript(s.script);
  if (s.printLevel) PrintLevel();
  if (window && s.boot.gameplay) {
    PlayFromTheWindow(window);
    ShowTheGame(window);
    standin::ViewCamera view = standin::GetViewCamera();
    // The size is parsed from the "WxH" switch text. A number that fails to parse keeps the value
    // from GetViewCamera, and SetViewCamera then marks the camera set.
    std::sscanf(s.window.c_str(), "%dx%d", &view.width, &view.height);
    standin::SetViewCamera(view);
  }
  if (s.botSeed >= 0 && s.boot.gameplay) standin::game::StartBot(static_cast<std::uint32_t>(s.botSeed), !s.botStays);
  if (!s.record.empty()) StartRecording(s.record);
  // The worker starts before the DLL, so the "worker" thread-id switch can name its id.
  standin::StartWorkerThread();
  std::printf("game: booted, %d objects, game thread %lu\n", standin::ObjectArray().numElements, GetCurrentThreadId());
  std::fflush(stdout);

  // Like the real game, Steam is loaded and initialised before anything else
  // of the game's runs, and pumped once per frame on the game thread.
  void (*runSteamCallbacks)() = nullptr;
  if (s.steam) {
    HMODULE steam = LoadLibraryW((OwnFolder() + L"\\steam_api64.dll").c_str());
    auto init = steam ? reinterpret_cast<bool (*)()>(GetProcAddress(steam, "SteamAPI_Init")) : nullptr;
    // A missing DLL, a missing export or a failed init is only reported; the game carries on
    // without Steam.
    bool up = init && init();
    std::printf("game: Steam %s\n", up ? "initialised" : "did not start");
    if (up) runSteamCallbacks = reinterpret_cast<void (*)()>(GetProcAddress(steam, "SteamAPI_RunCallbacks"));
  }

  if (s.loadDll) {
    HMODULE dll = LoadLibraryW((OwnFolder() + L"\\Fenwarden.dll").c_str());
    if (!dll) {
      std::printf("game: could not load Fenwarden.dll (error %lu)\n", GetLastError());
      // Both early exits stop the worker thread before returning 1.
      standin::StopWorkerThread();
      return 1;
    }
    using StartFn = void (*)(std::int32_t);
    auto start = reinterpret_cast<StartFn>(GetProcAddress(dll, "Fenwarden_Start"));
    if (!start) {
      std::printf("game: Fenwarden_Start not exported\n");
      standin::StopWorkerThread();
      return 1;
    }
    // The id is the game thread's by default, the worker's for "worker", or a parsed number
    // otherwise. It is narrowed to 32 bits when passed.
    std::int64_t id = GetCurrentThreadId();
    if (s.threadId == L"worker") id = standin::WorkerThreadId();
    else if (!s.threadId.empty()) id = _wtoi64(s.threadId.c_str());
    start(static_cast<std::int32_t>(id));
    // With startTwice set, the entry point is called a second time with the same id.
    if (s.startTwice) start(static_cast<std::int32_t>(id));
  }

  LARGE_INTEGER frequency, begin, last, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  last = begin;
  // Runs until s.seconds of wall time have passed since begin. Each frame's delta is the time
  // since the previous iteration, scaled by timeScale, followed by a sleep of frameMs.
  for (;;) {
    QueryPerformanceCounter(&now);
    double elapsed = double(now.QuadPart - begin.QuadPart) / double(frequency.QuadPart);
    if (elapsed >= s.seconds) break;
    if (s.loadSaveAt >= 0 && elapsed >= s.loadSaveAt) {
      // Setting the time to -1 makes this save-slot load happen once.
      s.loadSaveAt = -1;
      standin::SetActiveSaveSlot(s.loadSaveSlot);
      std::printf("game: save slot %d loaded\n", s.loadSaveSlot);
      std::fflush(stdout);
    }
    double delta = double(now.QuadPart - last.QuadPart) / double(frequency.QuadPart);
    last = now;
    if (runSteamCallbacks) runSteamCallbacks();
    standin::RunFrame(delta * s.timeScale);
    // Garbage is collected when the frame count after RunFrame is a multiple of 60.
    if (standin::FrameCount() % 60 == 0) standin::CollectGarbage();
    Sleep(static_cast<DWORD>(s.frameMs));
  }
  // The worker is stopped before the final frame and ProcessEvent counts are printed.
  standin::StopWorkerThread();
  std::printf("game: exiting after %llu frames, %llu ProcessEvent calls\n",
              static_cast<unsigned long long>(standin::FrameCount()),
              static_cast<unsigned long long>(standin::ProcessEventCalls()));
  if (window && s.boot.gameplay) PrintDrawCost(window);
  std::fflush(stdout);
  if (s.printLog) PrintLog();
  return 0;
}
