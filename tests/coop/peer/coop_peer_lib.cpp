// coop_peer_lib.dll: one player's co-op membership inside a game-like
// process, for the multi-process tests. Like Fenwarden.dll, it runs the
// "coop" ticker on the thread that plays the game thread: one frame every
// 16 ms, Steam pumped once per frame, then the posted tasks and tickers.
//
// Switches:
//   --host                  host a room once the session is ready
//   --join <lobby>          join a lobby once the session is ready
//   --seconds S             run for S seconds (default 8)
//   --save-slot N           the game's active save slot (default: none)
//   --rename-at S NAME      SetLocalName(NAME) at S seconds
//   --leave-at S            leave the room at S seconds
//   --cpu-log               print "cpu: <seconds> <process CPU ms>" once a second
//   --host-again            with --host: host again whenever the room has ended
//                           and Steam is there (after Steam was lost)
//   --net-log S             run the network figures, with a log line every S seconds
//   --traffic-until S       while in co-op and before S seconds: a player state
//                           20 times a second and, as host, 10 enemy states of 8
//                           records a second, as the game's modules would send
// Prints every log line as "log: ...", member changes as "member: +<slot> <name>"
// / "member: -<slot> <name>", and at the end the table as "slot <n>: <name> [local]".
#include <windows.h>

#include <cstdio>
#include <string>

#include "coop/coop.h"
#include "core/gamethread.h"
#include "core/log.h"
#include "core/text.h"
#include "net/session.h"
#include "sync/enemy/enemy_wire.h"
#include "sync/presence/player_wire.h"
#include "ui/front/network_page.h"
#include "ui/net_figures.h"

namespace {

void PrintLine(const char* line) {
  std::fputs("log: ", stdout);
  std::fputs(line, stdout);
  std::fflush(stdout);
}

int g_saveSlot = -1;
int SaveSlotSource() { return g_saveSlot; }

}  // namespace

extern "C" __declspec(dllexport) int CoopPeer_Run(int argc, wchar_t** argv) {
  bh::core::SetGameThreadId(GetCurrentThreadId());
  bh::core::testing::SetLogObserver(&PrintLine);
  bool host = false, hostAgain = false, cpuLog = false;
  std::uint64_t join = 0;
  double seconds = 8, renameAt = -1, leaveAt = -1, netLog = -1, trafficUntil = -1;
  std::string rename;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    bool more = i + 1 < argc;
    if (a == L"--host") host = true;
    else if (a == L"--host-again") hostAgain = true;
    else if (a == L"--cpu-log") cpuLog = true;
    else if (a == L"--join" && more) join = _wcstoui64(argv[++i], nullptr, 10);
    else if (a == L"--seconds" && more) seconds = _wtof(argv[++i]);
    else if (a == L"--save-slot" && more) g_saveSlot = _wtoi(argv[++i]);
    else if (a == L"--leave-at" && more) leaveAt = _wtof(argv[++i]);
    else if (a == L"--net-log" && more) netLog = _wtof(argv[++i]);
    else if (a == L"--traffic-until" && more) trafficUntil = _wtof(argv[++i]);
    else if (a == L"--rename-at" && i + 2 < argc) {
      renameAt = _wtof(argv[++i]);
      rename = bh::core::Utf8FromWide(argv[++i]);
    }
  }
  bh::coop::testing::SetSaveSlotSource(&SaveSlotSource);
  bh::coop::RegisterMemberListener([](const bh::coop::Member& m, bool joined) {
    std::printf("member: %c%d %s\n", joined ? '+' : '-', m.slot, m.name.c_str());
  });
  bh::coop::Init();
  if (netLog > 0) {
    bh::ui::InitNetworkPage();
    bh::ui::testing::SetNetLogInterval(netLog);
  }

  auto run = reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"steam_api64.dll"), "SteamAPI_RunCallbacks"));
  const ULONGLONG start = GetTickCount64();
  ULONGLONG last = start;
  bool started = false, renamed = false, left = false;
  double nextState = 0, nextEnemies = 0, nextHostAttempt = 0, nextCpu = 0;
  std::uint16_t sequence = 0;
  for (;;) {
    ULONGLONG now = GetTickCount64();
    double t = static_cast<double>(now - start) / 1000.0;
    if (t >= seconds) break;
    if (!started && bh::coop::SessionReady()) {
      started = true;
      if (host) bh::coop::GetSession().Host();
      if (join) bh::coop::GetSession().JoinLobby(join);
    }
    if (cpuLog && t >= nextCpu) {
      nextCpu = t + 1;
      FILETIME created, exited, kernel, user;
      if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        auto ms = [](const FILETIME& f) {
          return ((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10000;
        };
        std::printf("cpu: %.1f %llu\n", t, ms(kernel) + ms(user));
      }
    }
    if (started && host && hostAgain && t >= nextHostAttempt) {
      bh::net::Session& session = bh::coop::GetSession();
      bh::net::SessionState state = session.State();
      if (session.SteamOnline() && (state == bh::net::SessionState::Idle || state == bh::net::SessionState::Failed)) {
        nextHostAttempt = t + 2;
        if (state == bh::net::SessionState::Failed) session.Leave();
        session.Host();
      }
    }
    if (!renamed && renameAt >= 0 && t >= renameAt) {
      renamed = true;
      bh::coop::SetLocalName(rename);
    }
    if (!left && leaveAt >= 0 && t >= leaveAt) {
      left = true;
      bh::coop::GetSession().Leave();
    }
    if (t < trafficUntil && bh::coop::IsCoopActive()) {
      if (t >= nextState) {
        nextState = t + 0.05;
        bh::sync::PlayerStateMessage state;
        state.slot = bh::coop::LocalSlot().slot;
        state.sequence = ++sequence;
        state.x = static_cast<float>(t);
        bh::coop::SendToAll(1, bh::sync::EncodePlayerState(state));
      }
      if (bh::coop::IsAuthority() && t >= nextEnemies) {
        nextEnemies = t + 0.1;
        bh::sync::EnemyStatesMessage enemies;
        enemies.sequence = sequence;
        enemies.records.resize(8);
        for (std::size_t e = 0; e < enemies.records.size(); ++e) enemies.records[e].id = 1000 + e;
        bh::coop::SendToAll(1, bh::sync::EncodeEnemyStates(enemies));
      }
    }
    if (run) run();
    bh::core::RunPostedTasks();
    bh::core::RunTickers(static_cast<float>(now - last) / 1000.0f);
    last = now;
    std::fflush(stdout);
    Sleep(16);
  }
  for (const bh::coop::Member& m : bh::coop::Members())
    if (m.used) std::printf("slot %d: %s%s\n", m.slot, m.name.c_str(), m.isLocal ? " [local]" : "");
  std::printf("peer: exiting\n");
  std::fflush(stdout);
  return 0;
}
