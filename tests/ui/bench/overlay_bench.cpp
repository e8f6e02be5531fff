// What the overlay adds to the game's Present: time inside Present and the
// render thread's CPU time per frame, without the overlay (the baseline, same
// run, same window), with toasts only, and with the menu open; and the first
// overlay frame, which builds the font atlas with the full Chinese and
// Japanese ranges. Figures, not a test:
//   scripts/wine-run.sh build/win/tests/overlay_bench.exe   (needs DISPLAY)
#include <windows.h>

#include <cstdio>

#include "core/gamethread.h"
#include "game_window.h"
#include "ui/front/menu.h"
#include "ui/pages.h"
#include "ui/front/overlay.h"
#include "ui/toasts.h"

namespace {

constexpr int kFrames = 600;

double ThreadCpuMs(DWORD threadId) {
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
  if (!thread) return 0;
  FILETIME created, exited, kernel, user;
  double ms = 0;
  if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
    auto value = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    ms = static_cast<double>(value(kernel) + value(user)) / 10000.0;
  }
  CloseHandle(thread);
  return ms;
}

struct Phase {
  double presentUs;   // mean time inside Present
  double cpuUs;       // render thread CPU per frame
};

Phase Measure(standin::GameWindow& game) {
  game.TakePresentStats();
  double cpuBefore = ThreadCpuMs(game.renderThreadId());
  game.WaitFrames(kFrames, 120000);
  double cpuAfter = ThreadCpuMs(game.renderThreadId());
  standin::GameWindow::PresentStats stats = game.TakePresentStats();
  double frames = stats.frames ? static_cast<double>(stats.frames) : 1.0;
  return {static_cast<double>(stats.totalNs) / frames / 1000.0, (cpuAfter - cpuBefore) * 1000.0 / frames};
}

void Row(const char* name, const Phase& p, const Phase& base) {
  std::printf("%-28s %10.1f us %8.2fx %12.1f us %8.2fx %10.1f us\n", name, p.presentUs, p.presentUs / base.presentUs,
              p.cpuUs, base.cpuUs > 0 ? p.cpuUs / base.cpuUs : 0.0, p.presentUs - base.presentUs);
}

}  // namespace

int main() {
  CreateDirectoryW(L"C:\\windows\\Fonts", nullptr);
  CopyFileW(L"Z:\\usr\\share\\fonts\\truetype\\wqy\\wqy-microhei.ttc", L"C:\\windows\\Fonts\\msyh.ttc", TRUE);
  bh::core::SetGameThreadId(GetCurrentThreadId());
  standin::GameWindow game;
  if (!game.Start({})) {
    std::printf("overlay_bench: the game window could not start (DISPLAY?)\n");
    return 1;
  }
  game.WaitFrames(60);
  Phase base = Measure(game);

  if (!bh::ui::OverlayInit()) {
    std::printf("overlay_bench: OverlayInit failed\n");
    return 1;
  }
  game.TakePresentStats();
  while (!bh::ui::testing::ImGuiReady()) Sleep(1);
  game.WaitFrames(2);
  standin::GameWindow::PresentStats first = game.TakePresentStats();  // holds the frame that built the fonts
  game.WaitFrames(60);
  Phase idle = Measure(game);

  for (int i = 0; i < 3; ++i) bh::ui::PostToast("A toast that stays on screen for the whole measurement", i, 600);
  game.WaitFrames(60);
  Phase toasts = Measure(game);

  bh::ui::RegisterPage("about", "tab.about", &bh::ui::DrawAboutPage, 1000);
  bh::ui::SetMenuOpen(true);
  game.WaitFrames(60);
  Phase menu = Measure(game);

  std::printf("overlay_bench: %d frames per row, 1280x720, Present(1, 0)\n", kFrames);
  std::printf("%-28s %13s %9s %15s %9s %13s\n", "", "in Present", "ratio", "render CPU", "ratio", "added");
  Row("no overlay (baseline)", base, base);
  Row("overlay, nothing to draw", idle, base);
  Row("overlay, three toasts", toasts, base);
  Row("overlay, menu open (About)", menu, base);
  std::printf("first overlay frame (ImGui set-up, font atlas with CJK ranges): %.1f ms\n",
              static_cast<double>(first.maxNs) / 1e6);
  std::fflush(stdout);
  ExitProcess(0);  // the window's threads end with the process
}
