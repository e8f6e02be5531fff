// The stand-in game's window, renderer and scripted player input, switched on
// from the environment (FWGAME_WINDOW, FWGAME_SCRIPT; see switches.cpp):
//
//   the window: WxH[+X+Y], Direct3D 11, ~60 frames a second on its render
//                            thread, opened before the game starts
//   the script: "t action; t action; ..."   at t seconds after the first
//                            frame was presented (a slow device does not shift the steps):
//       key <vk>            press and release a key (F1..F12, or a number)
//       click <x> <y>       move there, press the left button for 3 frames, release
//       text <chars>        type characters (WM_CHAR)
//       shot <file.bmp>     save the last presented frame
//       after <text>        wait (60 s at most) until the library's debug
//                           output holds the text; later steps count from then
//   Input is posted to the window as the operating system would deliver it.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "game_window.h"
#include "standin/brackenhold.h"
#include "standin/world.h"

namespace {

UINT KeyCode(const std::string& name) {
  if (name.size() > 1 && (name[0] == 'F' || name[0] == 'f')) return VK_F1 + std::atoi(name.c_str() + 1) - 1;
  if (name.size() == 1) return static_cast<UINT>(std::toupper(static_cast<unsigned char>(name[0])));
  return static_cast<UINT>(std::strtoul(name.c_str(), nullptr, 0));
}

void RunScript(standin::GameWindow* game, std::string script) {
  game->WaitFrames(1, 60000);
  ULONGLONG start = GetTickCount64();
  std::stringstream steps(script);
  std::string step;
  while (std::getline(steps, step, ';')) {
    std::stringstream words(step);
    double at = 0;
    std::string action;
    if (!(words >> at >> action)) continue;
    if (action == "after") {
      // Waits (60 s at most) for the text in the debug output; later steps
      // count from then as if it had come at this step's time.
      std::string text;
      std::getline(words, text);
      text = text.substr(std::min(text.find_first_not_of(' '), text.size()));
      while (GetTickCount64() - start < static_cast<ULONGLONG>(at * 1000)) Sleep(10);
      const ULONGLONG waitFrom = GetTickCount64();
      while (!fwharness::DebugOutputSeen(text) && GetTickCount64() - waitFrom < 60000) Sleep(10);
      std::printf("game: script %.1f s: after \"%s\" (%s)\n", at, text.c_str(),
                  fwharness::DebugOutputSeen(text) ? "seen" : "not seen in 60 s");
      std::fflush(stdout);
      start = GetTickCount64() - static_cast<ULONGLONG>(at * 1000);
      continue;
    }
    // The game's own actions (walk, attack ...) are the game's to run.
    if (action != "key" && action != "click" && action != "text" && action != "shot") continue;
    while (GetTickCount64() - start < static_cast<ULONGLONG>(at * 1000)) Sleep(10);
    HWND window = game->window();
    // Posts one message and lets the game see it for that many frames.
    auto post = [&](UINT message, WPARAM w, LPARAM l, int frames) {
      PostMessageW(window, message, w, l);
      game->WaitPostedHandled();
      game->WaitFrames(frames);
    };
    std::printf("game: script %.1f s: %s\n", at, step.c_str());
    std::fflush(stdout);
    if (action == "key") {
      std::string name;
      words >> name;
      UINT vk = KeyCode(name);
      post(WM_KEYDOWN, vk, 1, 3);
      PostMessageW(window, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
    } else if (action == "click") {
      int x = 0, y = 0;
      words >> x >> y;
      post(WM_MOUSEMOVE, 0, MAKELPARAM(x, y), 3);
      post(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y), 3);
      PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    } else if (action == "text") {
      std::string rest;
      std::getline(words, rest);
      std::size_t first = rest.find_first_not_of(' ');
      for (char c : rest.substr(first == std::string::npos ? rest.size() : first)) {
        post(WM_CHAR, static_cast<unsigned char>(c), 1, 1);
      }
    } else if (action == "shot") {
      std::string file;
      words >> file;
      game->RequestScreenshot(std::wstring(file.begin(), file.end()));
      game->WaitFrames(2);
    }
  }
}

}  // namespace

// Keyboard and mouse play: what the game window received, read on the game
// thread each frame. W/S forward and back, A/D turn, Shift run, Space jump,
// J or the left button attack, K heavy attack, R rest, P or Escape the pause
// menu, I the inventory, T travel.
void PlayFromTheWindow(standin::GameWindow* window) {
  struct Keys {
    std::size_t seen = 0;
    int clicks = 0;
    bool down[256] = {};
    standin::game::MoveInput last;
    double lastTime = 0;
  };
  auto* keys = new Keys();  // lives with the process, as the window does
  standin::AddFrameExtension([window, keys] {
    std::vector<std::pair<UINT, WPARAM>> received = window->receivedKeys();
    for (std::size_t i = keys->seen; i < received.size(); ++i) {
      auto [message, vk] = received[i];
      if (vk >= 256) continue;
      bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
      bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
      if (!down && !up) continue;
      bool pressed = down && !keys->down[vk];
      keys->down[vk] = down;
      if (!pressed) continue;
      switch (vk) {
        case VK_SPACE: standin::game::Jump(); break;
        case 'J': standin::game::Attack(); break;
        case 'K': standin::game::Attack(true); break;
        case 'R': standin::game::Rest(); break;
        case 'P':
        case VK_ESCAPE: standin::game::SetPauseMenu(!standin::game::PauseMenuOpen()); break;
        case 'I': standin::game::SetBusy(!standin::game::BusyMoment()); break;
        case 'T':
          standin::game::Travel(standin::game::CurrentLevel() == standin::game::kFirstLevel ? standin::game::kSecondLevel
                                                                                          : standin::game::kFirstLevel);
          break;
        default: break;
      }
    }
    keys->seen = received.size();
    int clicks = window->received()[WM_LBUTTONDOWN];
    if (clicks > keys->clicks) standin::game::Attack();
    keys->clicks = clicks;
    standin::game::MoveInput input;
    input.forward = (keys->down[UINT{'W'}] ? 1.0f : 0.0f) - (keys->down[UINT{'S'}] ? 1.0f : 0.0f);
    input.fast = keys->down[VK_SHIFT];
    if (input.forward != keys->last.forward || input.fast != keys->last.fast) standin::game::SetMoveInput(input);
    keys->last = input;
    double now = standin::RealTimeSeconds();
    double dt = now > keys->lastTime && now - keys->lastTime < 0.25 ? now - keys->lastTime : 0;
    keys->lastTime = now;
    int turn = (keys->down[UINT{'D'}] ? 1 : 0) - (keys->down[UINT{'A'}] ? 1 : 0);
    if (standin::UObject* player = standin::World().character; player && turn && dt > 0) {
      standin::FVector at = standin::ActorLocation(player);
      double yaw = (standin::ActorRotation(player).yaw + turn * 120.0 * dt) * 3.14159265358979323846 / 180.0;
      standin::game::Face(at.x + 100.0f * static_cast<float>(std::cos(yaw)), at.y + 100.0f * static_cast<float>(std::sin(yaw)));
    }
  });
}

standin::GameWindow* StartWindow(const std::string& size, const std::string& script) {
  standin::GameWindow::Options options;
  std::sscanf(size.c_str(), "%dx%d+%d+%d", &options.width, &options.height, &options.x, &options.y);
  // Lives until the process ends: its threads are ended by the exit.
  auto* game = new standin::GameWindow();
  if (!game->Start(options)) {
    std::printf("game: window could not start\n");
    return nullptr;
  }
  std::printf("game: window %dx%d\n", options.width, options.height);
  if (!script.empty()) {
    // The texts "after" steps wait for are watched from before the library starts.
    std::stringstream steps(script);
    std::string step;
    while (std::getline(steps, step, ';')) {
      std::stringstream words(step);
      double at = 0;
      std::string action, text;
      if (!(words >> at >> action) || action != "after") continue;
      std::getline(words, text);
      fwharness::WatchDebugOutput(text.substr(std::min(text.find_first_not_of(' '), text.size())));
    }
    std::thread(&RunScript, game, script).detach();
  }
  return game;
}
