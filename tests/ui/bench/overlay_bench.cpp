// What the overlay adds to the game's Present: time inside Present and the
// render thread's CPU time per frame, without the overlay (the baseline, same
// run, same window), with toasts only, and with the menu open; the overlay's
// own part split into its CPU side (platform frame start and input, layout,
// draw lists) and its Direct3D side (upload, state, draw calls); and the first
// overlay frame, which builds the font atlas with the full Chinese and
// Japanese ranges. Figures, not a test:
//   scripts/wine-run.sh build/win/tests/overlay_bench.exe   (needs DISPLAY)
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "core/gamethread.h"
#include "imgui.h"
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

// The process's resident and private memory in MB (under Wine: the Linux
// process's, graphics driver included).
struct Memory {
  double residentMb = 0, privateMb = 0;
};
Memory ProcessMemory() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
    return {};
  return {static_cast<double>(counters.WorkingSetSize) / 1048576.0, static_cast<double>(counters.PrivateUsage) / 1048576.0};
}

// Dear ImGui's own heap (context, glyph tables, atlas pixels, draw lists):
// every allocation it makes goes through these, live bytes counted.
std::atomic<long long> g_imguiBytes{0}, g_imguiPeakBytes{0};
void* CountedAlloc(std::size_t size, void*) {
  auto* block = static_cast<std::size_t*>(std::malloc(size + 16));
  if (!block) return nullptr;
  *block = size;
  long long now = g_imguiBytes += static_cast<long long>(size);
  long long peak = g_imguiPeakBytes.load();
  while (now > peak && !g_imguiPeakBytes.compare_exchange_weak(peak, now)) {
  }
  return reinterpret_cast<char*>(block) + 16;
}
void CountedFree(void* p, void*) {
  if (!p) return;
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - 16);
  g_imguiBytes -= static_cast<long long>(*block);
  std::free(block);
}

struct Phase {
  double presentUs;   // mean time inside Present
  double cpuUs;       // render thread CPU per frame
  double overlayUs;   // mean time of the overlay's own part of Present
  double drawUs;      // of which handing the frame to Direct3D
  double imguiUs;     // of which Dear ImGui's frame and the overlay's layout
  // imguiUs split: platform frame start and input, NewFrame and the
  // overlay's windows, ImGui::Render.
  double platformUs, layoutUs, renderUs;
  // drawUs split: buffers and projection, state aside and back, draw calls.
  double uploadUs, stateUs, submitUs;
  double submittedShare;  // frames that handed anything to Direct3D, of all
  double cpuMedianUs;     // the CPU side's median frame (the means above count preempted frames in)
  double drawMedianUs;    // the Direct3D side's median submitting frame
};

double Median(std::vector<std::uint32_t> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return static_cast<double>(values[values.size() / 2]);
}

Phase Measure(standin::GameWindow& game) {
  game.TakePresentStats();
  bh::ui::testing::TakeFrameStats();
  double cpuBefore = ThreadCpuMs(game.renderThreadId());
  game.WaitFrames(kFrames, 120000);
  double cpuAfter = ThreadCpuMs(game.renderThreadId());
  standin::GameWindow::PresentStats stats = game.TakePresentStats();
  bh::ui::testing::FrameStats own = bh::ui::testing::TakeFrameStats();
  double frames = stats.frames ? static_cast<double>(stats.frames) : 1.0;
  double ownFrames = own.frames ? static_cast<double>(own.frames) : 1.0;
  auto perFrameUs = [&](std::uint64_t ns) { return static_cast<double>(ns) / ownFrames / 1000.0; };
  double overlayUs = perFrameUs(own.totalNs);
  double drawUs = perFrameUs(own.drawNs);
  return {static_cast<double>(stats.totalNs) / frames / 1000.0,
          (cpuAfter - cpuBefore) * 1000.0 / frames,
          overlayUs,
          drawUs,
          overlayUs - drawUs,
          perFrameUs(own.platformNs),
          perFrameUs(own.layoutNs),
          perFrameUs(own.renderNs),
          perFrameUs(own.uploadNs),
          perFrameUs(own.stateNs),
          perFrameUs(own.submitNs),
          static_cast<double>(own.submittedFrames) / ownFrames,
          Median(own.cpuNs) / 1000.0,
          Median(own.drawSamplesNs) / 1000.0};
}

void Row(const char* name, const Phase& p, const Phase& base) {
  std::printf("%-28s %10.1f us %8.2fx %12.1f us %8.2fx %10.1f us %10.1f us %10.1f us\n", name, p.presentUs,
              p.presentUs / base.presentUs, p.cpuUs, base.cpuUs > 0 ? p.cpuUs / base.cpuUs : 0.0, p.overlayUs,
              p.imguiUs, p.drawUs);
}

void SplitRow(const char* name, const Phase& p) {
  std::printf("%-28s %9.1f %9.1f %9.1f %9.1f %9.1f | %9.1f %9.1f %9.1f %9.1f %9.1f | %5.0f %%\n", name,
              p.platformUs, p.layoutUs, p.renderUs, p.platformUs + p.layoutUs + p.renderUs, p.cpuMedianUs, p.uploadUs,
              p.stateUs, p.submitUs, p.uploadUs + p.stateUs + p.submitUs, p.drawMedianUs, p.submittedShare * 100.0);
}

}  // namespace

int main() {
  CreateDirectoryW(L"C:\\windows\\Fonts", nullptr);
  CopyFileW(L"Z:\\usr\\share\\fonts\\truetype\\wqy\\wqy-microhei.ttc", L"C:\\windows\\Fonts\\msyh.ttc", TRUE);
  bh::core::SetGameThreadId(GetCurrentThreadId());
  ImGui::SetAllocatorFunctions(&CountedAlloc, &CountedFree);
  standin::GameWindow game;
  if (!game.Start({})) {
    std::printf("overlay_bench: the game window could not start (DISPLAY?)\n");
    return 1;
  }
  game.WaitFrames(60);
  Phase base = Measure(game);
  const Memory withoutOverlay = ProcessMemory();

  if (!bh::ui::OverlayInit()) {
    std::printf("overlay_bench: OverlayInit failed\n");
    return 1;
  }
  const Memory hooked = ProcessMemory();
  // Frame by frame from the hook until 30 frames after the overlay first
  // draws: the font atlas is built and uploaded in there.
  game.TakePresentStats();
  bh::ui::testing::TakeFrameStats();
  std::vector<double> firstMs, ownMs;
  int readyAt = -1;
  while (readyAt < 0 || static_cast<int>(firstMs.size()) < readyAt + 30) {
    game.WaitFrames(1);
    standin::GameWindow::PresentStats frame = game.TakePresentStats();
    bh::ui::testing::FrameStats own = bh::ui::testing::TakeFrameStats();
    if (frame.frames == 0) continue;
    firstMs.push_back(static_cast<double>(frame.maxNs) / 1e6);
    ownMs.push_back(static_cast<double>(own.maxNs) / 1e6);
    if (readyAt < 0 && bh::ui::testing::ImGuiReady()) readyAt = static_cast<int>(firstMs.size());
    if (firstMs.size() > 5000) break;
  }
  game.WaitFrames(60);
  const Memory drawing = ProcessMemory();
  Phase idle = Measure(game);

  for (int i = 0; i < 3; ++i) bh::ui::PostToast("A toast that stays on screen for the whole measurement", i, 600);
  game.WaitFrames(60);
  Phase toasts = Measure(game);
  const Memory toastsDrawn = ProcessMemory();

  bh::ui::RegisterPage("about", "tab.about", &bh::ui::DrawAboutPage, 1000);
  bh::ui::SetMenuOpen(true);
  game.WaitFrames(60);
  Phase menu = Measure(game);

  const Memory withOverlay = ProcessMemory();
  std::printf("overlay_bench: %d frames per row, 1280x720, Present(1, 0)\n", kFrames);
  std::printf("%-28s %13s %9s %15s %9s %13s %13s %13s\n", "", "in Present", "ratio", "render CPU", "ratio",
              "overlay own", "ImGui CPU", "Direct3D");
  Row("no overlay (baseline)", base, base);
  Row("overlay, nothing to draw", idle, base);
  Row("overlay, three toasts", toasts, base);
  Row("overlay, menu open (About)", menu, base);
  std::printf("the overlay's own part per frame, us (means; each side's median too):\n");
  std::printf("%-28s %9s %9s %9s %9s %9s | %9s %9s %9s %9s %9s | %7s\n", "", "platform", "layout", "render", "CPU",
              "(median)", "upload", "state", "draws", "Direct3D", "(median)", "drawn");
  SplitRow("overlay, nothing to draw", idle);
  SplitRow("overlay, three toasts", toasts);
  SplitRow("overlay, menu open (About)", menu);
  double longest = 0, longestOwn = 0;
  for (double ms : firstMs) longest = std::max(longest, ms);
  for (double ms : ownMs) longestOwn = std::max(longestOwn, ms);
  std::printf("first %zu overlay frames (fonts built on a thread of their own; the context is up at frame %d):\n"
              "  longest in Present %.1f ms (baseline mean %.2f ms); longest overlay part %.1f ms\n",
              firstMs.size(), readyAt, longest, base.presentUs / 1000.0, longestOwn);
  std::printf("  in Present, ms:   ");
  for (std::size_t i = 0; i < firstMs.size(); ++i) std::printf("%.1f%s", firstMs[i], i + 1 < firstMs.size() ? " " : "\n");
  std::printf("  overlay part, ms: ");
  for (std::size_t i = 0; i < ownMs.size(); ++i) std::printf("%.1f%s", ownMs[i], i + 1 < ownMs.size() ? " " : "\n");
  std::printf("memory (Wine, graphics driver included): resident %.1f MB without the overlay, %.1f MB with it up and "
              "the menu open (+%.1f MB); private %.1f -> %.1f MB (+%.1f MB)\n",
              withoutOverlay.residentMb, withOverlay.residentMb, withOverlay.residentMb - withoutOverlay.residentMb,
              withoutOverlay.privateMb, withOverlay.privateMb, withOverlay.privateMb - withoutOverlay.privateMb);
  std::printf("  of which: Present hooked (a throw-away device and swap chain to find it) +%.1f MB; fonts built and "
              "uploaded, nothing drawn yet +%.1f MB; toasts drawn +%.1f MB; the menu drawn +%.1f MB\n",
              hooked.residentMb - withoutOverlay.residentMb, drawing.residentMb - hooked.residentMb,
              toastsDrawn.residentMb - drawing.residentMb, withOverlay.residentMb - toastsDrawn.residentMb);
  std::printf("  Dear ImGui's own heap: %.1f MB live now, %.1f MB at its peak (while the atlas was built)\n",
              static_cast<double>(g_imguiBytes.load()) / 1048576.0,
              static_cast<double>(g_imguiPeakBytes.load()) / 1048576.0);
  std::fflush(stdout);
  ExitProcess(0);  // the window's threads end with the process
}
