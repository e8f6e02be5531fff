// Scripted play: the player's actions queued with times, run by the game's
// frame as their time comes (see RunScript in brackenhold.h).
#include <chrono>
#include <sstream>
#include <thread>

#include "brackenhold/game_internal.h"

namespace standin::game {
namespace {

// Unknown keys return before anything changes. A known key cancels any walk target and queues its
// input until clock plus seconds, so "hold w 2" at clock 5 holds forward 1 until 7.
void Hold(const std::string& key, double seconds) {
  MoveInput input;
  if (key == "w") input.forward = 1;
  else if (key == "s") input.forward = -1;
  else if (key == "a") input.right = -1;
  else if (key == "d") input.right = 1;
  else if (key == "shift") input.fast = true;
  else return;
  G().walkTarget.reset();
  G().holds.push_back({G().clock + seconds, input});
}

// The first word picks the action and the rest are read as its arguments. A missing number leaves
// x or y at 0, and an unknown action does nothing.
void Run(const std::string& line) {
  std::stringstream words(line);
  std::string action;
  words >> action;
  float x = 0, y = 0;
  if (action == "hold") {
    std::string key;
    double seconds = 0;
    words >> key >> seconds;
    Hold(key, seconds);
  } else if (action == "walk" || action == "run") {
    words >> x >> y;
    WalkTo(x, y, action == "run");
  } else if (action == "face") {
    words >> x >> y;
    Face(x, y);
  } else if (action == "jump") {
    Jump();
  } else if (action == "attack") {
    std::string how;
    words >> how;
    Attack(how == "heavy");
  } else if (action == "rest") {
    if (!Rest()) Say("no save point near");
  } else if (action == "pause" || action == "unpause") {
    SetPauseMenu(action == "pause");
  } else if (action == "inventory") {
    std::string how;
    words >> how;
    // Any word but "close", or none at all, starts a busy moment.
    SetBusy(how != "close");
  } else if (action == "travel") {
    std::string level;
    words >> level;
    // With no level named, travel toggles: from the first level to the second, and from anywhere
    // else to the first.
    std::wstring to = level.empty() ? (G().level == kFirstLevel ? kSecondLevel : kFirstLevel) : Widen(level);
    if (!Travel(to)) Say("no level %s", level.c_str());
  } else if (action == "die") {
    Die();
  } else if (action == "knight") {
    std::string anim;
    words >> x >> y >> anim;
    SpawnKnight(x, y, Widen(anim));
  } else if (action == "weapon") {
    std::string item;
    words >> item;
    EquipWeapon(Widen(item));
  } else if (action == "stall") {
    // The game thread busy for that long, as behind a loading screen: no
    // frames, no Steam callbacks, the library's tickers not run.
    double seconds = 0;
    words >> seconds;
    // Only a time above 0 and up to 120 seconds sleeps; any other value is ignored.
    if (seconds > 0 && seconds <= 120) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
}

bool IsWindowAction(const std::string& action) {
  return action == "key" || action == "click" || action == "text" || action == "shot";
}

}  // namespace

// Each ';'-separated step is "time action args", with the time counted from the current clock.
// Steps without a readable time and action, and window actions, are dropped. The rest keeps its
// leading space, so action plus rest rebuilds the line. The stable sort merges new steps with
// queued ones and keeps same-time steps in written order: "1 jump; 0.5 walk 10 20" at clock 3 runs
// walk at 3.5, then jump at 4.
void RunScript(const std::string& script) {
  Game& g = G();
  std::stringstream steps(script);
  std::string step;
  while (std::getline(steps, step, ';')) {
    std::stringstream words(step);
    double at = 0;
    std::string action;
    if (!(words >> at >> action) || IsWindowAction(action)) continue;
    std::string rest;
    std::getline(words, rest);
    g.script.push_back({g.clock + at, action + rest});
  }
  std::stable_sort(g.script.begin(), g.script.end(), [](auto& a, auto& b) { return a.first < b.first; });
}

bool ScriptDone() { return G().script.empty(); }

void UpdateScript() {
  Game& g = G();
  // Every step already due runs in this frame, each removed from the queue before it runs.
  while (!g.script.empty() && g.script.front().first <= g.clock) {
    std::string line = g.script.front().second;
    g.script.erase(g.script.begin());
    Say("script %.1f s: %s", g.clock, line.c_str());
    Run(line);
  }
}

}  // namespace standin::game
