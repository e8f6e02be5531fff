// The table of game.exe's switches; see switches.h.
#include "switches.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fwgame {
namespace {

// Where a switch's value comes from. Command-line entries read the argv items that follow the
// switch. Environment entries get the variable's whole text instead, with a null values pointer.
enum class Source { CommandLine, Environment };

// One row serves both parsing and the help text, so adding a switch here is enough for both. apply
// receives the argv items after the switch, or null for an environment entry, and the variable's
// text, which is empty for a command-line entry.
struct Switch {
  Source source;
  const char* name;
  const char* argument;  // "" when it takes none
  const char* defaultValue;
  const char* meaning;
  // How many argv items apply reads and ParseSwitches then skips. Environment rows keep 0 because
  // they never look at argv.
  int values;  // arguments after the switch (command line)
  void (*apply)(Switches& s, wchar_t** values, const std::string& text);
};

using S = Switches&;
using V = wchar_t**;
using T = const std::string&;

// defaultValue is only text for PrintSwitches; the values actually used start as the member
// initialisers of Switches, so a changed default has to be changed in both places. Arguments go
// through the C runtime's _wtof/_wtoi, so non-numeric text becomes 0 rather than an error. The
// FWGAME_FPS row's apply leaves Switches untouched, so that row only shows up in the help text.
const Switch kSwitches[] = {
    {Source::CommandLine, "--seconds", "N", "3", "run frames for N seconds (fractions allowed), then exit with 0", 1,
     [](S s, V v, T) { s.seconds = _wtof(v[0]); }},
    {Source::CommandLine, "--time-scale", "X", "1", "the world clock runs X times as fast as real time", 1,
     [](S s, V v, T) { s.timeScale = _wtof(v[0]); }},
    {Source::CommandLine, "--frame-ms", "N", "16", "sleep N ms between frames", 1, [](S s, V v, T) { s.frameMs = _wtoi(v[0]); }},
    {Source::CommandLine, "--objects", "N", "100000", "objects in the array after boot", 1,
     [](S s, V v, T) { s.boot.objectCount = _wtoi(v[0]); }},
    {Source::CommandLine, "--no-viewport", "", "off", "the engine never gets a game viewport (never ready)", 0,
     [](S s, V, T) { s.boot.viewport = false; }},
    {Source::CommandLine, "--empty-objects", "", "off", "build nothing: the object array stays zero", 0,
     [](S s, V, T) { s.boot.emptyObjectArray = true; }},
    {Source::CommandLine, "--other-build", "", "off", "ProcessInternal sits at 0x11A7E90 instead of 0x11A7E40", 0,
     [](S s, V, T) { s.boot.processInternalRva = standin::rva::kOtherBuildProcessInternal; }},
    {Source::CommandLine, "--moved-process-event", "", "off",
     "the object vtable's ProcessEvent (slot 68) is code at 0x11A7C10; the code at 0x11A7AA0 stays but nothing calls it", 0,
     [](S s, V, T) { s.boot.processEventRva = standin::rva::kMovedProcessEvent; }},
    {Source::CommandLine, "--split-vote", "", "off",
     "of the first 32 script functions, 16 point Func at ProcessInternal and 16 at a second copy at 0x11A7EE0", 0,
     [](S s, V, T) { s.boot.splitFuncVote = true; }},
    {Source::CommandLine, "--late-class", "N", "never",
     "the class BP_LateWarden_C loads when the world clock reaches N seconds, with one ticking instance", 1,
     [](S s, V v, T) { s.boot.lateClassSeconds = _wtof(v[0]); }},
    {Source::CommandLine, "--thread-id", "N", "the game thread's",
     "pass N to Fenwarden_Start (0: zero; worker: the worker thread's id)", 1, [](S s, V v, T) { s.threadId = v[0]; }},
    {Source::CommandLine, "--start-twice", "", "off", "call Fenwarden_Start twice", 0, [](S s, V, T) { s.startTwice = true; }},
    {Source::CommandLine, "--no-dll", "", "off", "run without loading the library", 0, [](S s, V, T) { s.loadDll = false; }},
    {Source::CommandLine, "--steam", "", "off",
     "load the stand-in steam_api64.dll from the game's folder, call SteamAPI_Init before the library starts, and "
     "SteamAPI_RunCallbacks once per frame on the game thread",
     0, [](S s, V, T) { s.steam = true; }},
    {Source::CommandLine, "--save-slot", "N", "0", "the game instance's active save slot from the start", 1,
     [](S s, V v, T) { s.saveSlot = _wtoi(v[0]); }},
    {Source::CommandLine, "--load-save-at", "S N", "never",
     "at S seconds the player loads a save from slot N: the active save slot becomes N", 2,
     [](S s, V v, T) {
       // Both arguments are read in order; for example, "--load-save-at 12.5 2" sets loadSaveAt to
       // 12.5 and loadSaveSlot to 2.
       s.loadSaveAt = _wtof(v[0]);
       s.loadSaveSlot = _wtoi(v[1]);
     }},
    {Source::CommandLine, "--no-log", "", "off", "do not print Fenwarden.log at the end", 0,
     [](S s, V, T) { s.printLog = false; }},
    {Source::CommandLine, "--play", "", "off (the bare world: the player and the lanterns)",
     "the game: two levels with enemies, spawners, save points and a game mode, and the game's rules", 0,
     [](S s, V, T) { s.boot.gameplay = true; }},
    {Source::CommandLine, "--level-seed", "N", "24301 (0x5EED)", "lays the levels out; the same seed gives the same level", 1,
     [](S s, V v, T) { s.boot.levelSeed = static_cast<std::uint32_t>(_wtoi64(v[0])); }},
    {Source::CommandLine, "--knight-mesh-fails", "", "off", "the knight mesh never loads", 0,
     [](S s, V, T) { s.boot.knightMeshFails = true; }},
    {Source::CommandLine, "--knight-anims-fail", "S", "0",
     "the knight's walk, attack and attack montage fail to load until the world clock reaches S seconds", 1,
     [](S s, V v, T) { s.boot.knightAnimsFailSeconds = _wtof(v[0]); }},
    {Source::CommandLine, "--knight-two-bones", "", "off", "the knight's skeleton has only Pelvis and Hand_R", 0,
     [](S s, V, T) { s.boot.knightTwoBones = true; }},
    {Source::CommandLine, "--wrong-class", "NAME", "none",
     "the knight asset of this short name (Knight_mesh, Knight_Undead_Attack ...) loads as a SoundWave", 1,
     [](S s, V v, T) { s.boot.wrongClassAsset = v[0]; }},
    {Source::CommandLine, "--respawn-seconds", "S", "8", "a spawner's respawn timer after its enemy died", 1,
     [](S s, V v, T) { s.boot.respawnSeconds = static_cast<float>(_wtof(v[0])); }},
    {Source::CommandLine, "--settle-seconds", "S", "1.5",
     "FS_LevelManager's IsProcessingLevelChanges answers true this long after a teleport or a level load", 1,
     [](S s, V v, T) { s.boot.levelSettleSeconds = static_cast<float>(_wtof(v[0])); }},
    {Source::CommandLine, "--no-save-guid", "", "off", "EnemySpawner_C is built without its GetSaveGUID function", 0,
     [](S s, V, T) { s.boot.spawnerSaveGuid = false; }},
    {Source::CommandLine, "--fixed-max-hp", "", "off",
     "an enemy's GetMaxHP keeps the maximum it spawned with instead of following its data asset's HP", 0,
     [](S s, V, T) { s.boot.maxHpFollowsData = false; }},
    {Source::CommandLine, "--bot", "SEED", "off",
     "the autopilot plays (with --play): walks to enemies and fights them, rests, now and then travels; "
     "its choices come from SEED",
     1, [](S s, V v, T) { s.botSeed = _wtoi64(v[0]); }},
    {Source::CommandLine, "--bot-stays", "", "off", "the autopilot never travels to the other level", 0,
     [](S s, V, T) { s.botStays = true; }},
    {Source::CommandLine, "--print-level", "", "off",
     "after boot, print the level's spawners (path, GetSaveGUID, enemy path) and enemies, one per line", 0,
     [](S s, V, T) { s.printLevel = true; }},
    {Source::CommandLine, "--record", "FILE", "off",
     "write the game's true state ten times a second to FILE, one JSON line each (the players' and puppets' "
     "places, for comparing what each player saw)", 1, [](S s, V v, T) { s.record = v[0]; }},
    {Source::CommandLine, "--help", "", "off", "print this table and exit", 0, [](S s, V, T) { s.help = true; }},
    {Source::Environment, "FWGAME_WINDOW", "WxH[+X+Y]", "no window",
     "open the game window (Direct3D 11, ~60 frames a second on its render thread) before the game starts", 0,
     [](S s, V, T text) { s.window = text; }},
    {Source::Environment, "FWGAME_SCRIPT", "\"t action; ...\"", "none",
     "scripted play. Game actions, at t seconds of the game's clock (from boot): hold <w|a|s|d|shift> <s> | "
     "walk <x> <y> | run <x> <y> | face <x> <y> | jump | attack [heavy] | rest | pause | unpause | "
     "inventory open|close | travel [level] | die | stall <s> (the game thread blocked, as by a loading screen) (need "
     "--play). Window actions (need FWGAME_WINDOW), at t seconds after the first presented frame: key <vk> | "
     "click <x> <y> | text <chars> | shot <file.bmp> | after <text> (wait until the library's debug output holds "
     "the text; later window steps count from then)",
     0, [](S s, V, T text) { s.script = text; }},
    {Source::Environment, "FWGAME_FPS", "N", "~60",
     "cap the window's presents a second (read by the render thread; below 60)", 0, [](S, V, T) {}},
};

// Widens each byte on its own, which keeps ASCII names intact. That is all the table's switch
// names need to be compared with the wide argv strings.
std::wstring Wide(const char* text) { return std::wstring(text, text + std::strlen(text)); }

// GetEnvironmentVariableA returns 0 for an unset or empty variable. For one longer than the
// 8192-byte buffer it returns the size it would need instead. Both cases give an empty string, so
// ParseSwitches treats an unset, empty or over-long variable as absent.
std::string Env(const char* name) {
  char buffer[8192];
  DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

}  // namespace

// Applies the environment entries first, then the command line. Each name is read from only one
// source, so the order does not change any result. Nothing is validated, and --help only sets a
// flag for the caller to act on.
Switches ParseSwitches(int argc, wchar_t** argv) {
  Switches s;
  for (const Switch& entry : kSwitches) {
    if (entry.source != Source::Environment) continue;
    std::string text = Env(entry.name);
    if (!text.empty()) entry.apply(s, nullptr, text);
  }
  // Starts at 1 to skip the program's own path. Each argv item is matched against every
  // command-line row by exact name.
  for (int i = 1; i < argc; ++i) {
    for (const Switch& entry : kSwitches) {
      // A switch whose arguments would run past the end of argv is skipped and left for the
      // library. For example, with argv {"game.exe", "--seconds", "5"}, i=1 and values=1 give 2 <
      // 3, so it applies with v[0]="5". With "--seconds" as the last item, 1+1 >= 2 and it is not
      // applied. A switch that takes no arguments always passes this test, since i < argc.
      if (entry.source != Source::CommandLine || argv[i] != Wide(entry.name) || i + entry.values >= argc) continue;
      entry.apply(s, argv + i + 1, {});
      // Skipping the consumed items keeps an argument such as a file name from being matched as a
      // switch itself. The break stops at the first matching row.
      i += entry.values;
      break;
    }
    // Anything else (-bhcoop-noplsf, +connect_lobby ...) is for the library to read.
  }
  // Unknown items were neither consumed nor rejected, so the same argv can be handed on unchanged.
  return s;
}

// Makes two passes, so all command-line rows print before all environment rows. Within each group
// they print in table order, whatever the table's mixing.
void PrintSwitches() {
  std::printf("game.exe [switches] [arguments for the library]\n\ncommand line:\n");
  for (const Switch& entry : kSwitches)
    if (entry.source == Source::CommandLine)
      std::printf("  %s %s\n      %s (default: %s)\n", entry.name, entry.argument, entry.meaning, entry.defaultValue);
  std::printf("\nenvironment:\n");
  for (const Switch& entry : kSwitches)
    if (entry.source == Source::Environment)
      std::printf("  %s=%s\n      %s (default: %s)\n", entry.name, entry.argument, entry.meaning, entry.defaultValue);
  // Flushes so the table is fully out before the caller exits after --help.
  std::fflush(stdout);
}

}  // namespace fwgame
