// Overlay host: Dear ImGui drawn into the game's Direct3D 11 frames, through
// detours on the swap chain's Present and ResizeBuffers, and a subclassed
// game window procedure that opens the menu with the menu key and takes
// keyboard and mouse from the game while the menu is open.
//
// Offers: OverlayInit, SetMenuOpen, IsMenuOpen, MenuKeyCode.
// Needs: the hooking engine, the settings (menu_key), the log; draws the
// toasts and the menu window each frame.
// Threads: OverlayInit on the game thread; the window procedure on the game
// window's thread (it only queues input); every ImGui call on the render
// thread inside Present. Shared flags are atomics.
#pragma once

#include <cstdint>
#include <vector>

namespace bh::ui {

// Installs the Present/ResizeBuffers detours; false (with an error line)
// when the overlay cannot run. A second call after success returns true.
bool OverlayInit();

void SetMenuOpen(bool open);
bool IsMenuOpen();
int MenuKeyCode();

// Private messages of the overlay on the game window.
inline constexpr unsigned kMsgRawMouseDelta = 0x85D1;
inline constexpr unsigned kMsgMenuClosed = 0x85D2;
// wparam 1: the menu opened, 0: it closed (IME and mouse capture follow on the window thread).
inline constexpr unsigned kMsgMenuSwitch = 0x85D3;
// Queued only: the cursor's client position as the menu opens (lparam as WM_MOUSEMOVE's).
inline constexpr unsigned kMsgCursorAtOpen = 0x85D4;

namespace testing {
bool ImGuiReady();
bool Disabled();
// The overlay's own time inside Present since the last call: all of it, and
// the part spent handing the frame to Direct3D (state save and restore,
// buffers, draw calls); the rest is Dear ImGui's frame on the CPU. Then
// each part on its own, in nanoseconds summed over the frames.
struct FrameStats {
  std::uint64_t frames = 0, totalNs = 0, maxNs = 0, drawNs = 0;
  std::uint64_t submittedFrames = 0;  // frames that handed anything to Direct3D
  // The CPU side: the platform frame start and the queued input, ImGui's
  // NewFrame with the overlay's windows, ImGui::Render (the draw lists).
  std::uint64_t platformNs = 0, layoutNs = 0, renderNs = 0;
  // The Direct3D side (drawNs split): buffers and projection, the game's
  // state set aside and restored with ours bound, draw calls.
  std::uint64_t uploadNs = 0, stateNs = 0, submitNs = 0;
  // Each frame's CPU side, and each submitting frame's Direct3D side (the
  // first 4096 of each), for medians that a preempted frame does not move.
  std::vector<std::uint32_t> cpuNs, drawSamplesNs;
};
FrameStats TakeFrameStats();
}  // namespace testing

}  // namespace bh::ui
