// game.exe's switches: one table of every command-line switch and FWGAME_*
// environment variable it reads, each with its argument, default and meaning.
// Parsing and `--help` both read the table, so the two cannot drift apart.
// Threads: main thread, before the game boots.
#pragma once

#include <string>

#include "standin/engine.h"

namespace fwgame {

struct Switches {
  double seconds = 3;
  double timeScale = 1;
  int frameMs = 16;
  std::wstring threadId;  // empty: the game thread; "worker": the worker thread's; else a number
  bool startTwice = false;
  bool printLog = true;
  bool loadDll = true;
  bool steam = false;      // load the stand-in steam_api64.dll and pump it every frame
  int saveSlot = -1;       // the save slot in use from the start (-1: the game's default)
  double loadSaveAt = -1;  // at this many seconds the player loads another save...
  int loadSaveSlot = 0;    // ...from this slot
  bool help = false;
  bool printLevel = false;
  long long botSeed = -1;  // the autopilot's seed; -1: no autopilot
  bool botStays = false;   // the autopilot never travels
  std::string window;      // FWGAME_WINDOW
  std::string script;      // FWGAME_SCRIPT
  std::wstring record;     // --record: the state record's file
  standin::BootOptions boot;
};

// Reads the command line and the environment. Arguments the table does not
// know are left for the library to read.
Switches ParseSwitches(int argc, wchar_t** argv);
// Prints the table (what --help shows).
void PrintSwitches();

}  // namespace fwgame
