// Overlay host.
//
// [SECTION] State
// [SECTION] Input queue and window procedure
// [SECTION] Fonts and style
// [SECTION] ImGui initialisation and the frame
// [SECTION] Present / ResizeBuffers detours
// [SECTION] OverlayInit
#include <windows.h>

#include <d3d11.h>
#include <dxgi.h>
#include <imm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "imgui.h"
#include "backends/imgui_impl_win32.h"

#include "core/config.h"
#include "core/gamethread.h"
#include "core/log.h"
#include "core/log_tags.h"
#include "hooks/hook_engine.h"
#include "ui/front/colours.h"
#include "ui/front/draw_dx11.h"
#include "ui/front/menu.h"
#include "ui/front/name_labels.h"
#include "ui/menu_key.h"
#include "ui/front/overlay.h"
#include "ui/front/toasts_draw.h"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace bh::ui {
namespace {

// [SECTION] State

using PresentFn = HRESULT(STDMETHODCALLTYPE*)(IDXGISwapChain*, UINT, UINT);
using ResizeBuffersFn = HRESULT(STDMETHODCALLTYPE*)(IDXGISwapChain*, UINT, UINT, UINT, DXGI_FORMAT, UINT);

struct QueuedMessage {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

constexpr std::size_t kInputQueueLimit = 4096;

struct OverlayState {
  std::atomic<bool> initialised{false};
  std::atomic<bool> disabled{false};  // never cleared
  std::atomic<bool> imguiReady{false};  // the context is up and frames are drawn

  // The font atlas, built with the full Chinese and Japanese ranges on a
  // thread of its own (a few hundred milliseconds), and its texture, made
  // empty there too (the device is free-threaded). Once the atlas is
  // published here, the render thread uploads its pixels a strip a frame,
  // then makes the context with it; it draws nothing until then. The atlas
  // is never freed; its pixels and the font file are, once on the GPU.
  ID3D11Texture2D* fontTexture = nullptr;        // written before fonts is published
  ID3D11ShaderResourceView* fontView = nullptr;  // likewise
  std::vector<std::uint8_t> fontBlocks;          // likewise; the pixels to upload, freed after
  std::atomic<ImFontAtlas*> fonts{nullptr};
  int fontRowsUploaded = 0;    // render thread only
  bool fontsUploaded = false;  // render thread only: the back end has adopted the texture

  // Render thread only (inside the frame mutex).
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  IDXGISwapChain* swapChain = nullptr;  // the followed one
  ID3D11RenderTargetView* renderTarget = nullptr;
  std::atomic<HWND> window{nullptr};

  PresentFn originalPresent = nullptr;
  ResizeBuffersFn originalResizeBuffers = nullptr;
  void* presentTarget = nullptr;
  void* resizeTarget = nullptr;

  std::atomic<WNDPROC> originalWndProc{nullptr};
  std::atomic<bool> subclassed{false};

  std::atomic<int> menuKey{kDefaultMenuKey};
  std::atomic<bool> menuOpen{false};
  std::atomic<bool> capture{false};
  bool imeAssociatedByUs = false;  // game window thread only
  bool mouseCapturedByUs = false;  // game window thread only

  std::atomic<bool> ctrl{false}, shift{false}, alt{false};  // written by the window procedure

  std::mutex queueLock;  // guards queue; the window thread appends, the render thread takes it all
  std::vector<QueuedMessage> queue;

  // Render thread only.
  float cursorX = -1, cursorY = -1;
  std::chrono::steady_clock::time_point lastFrame{};
  std::chrono::steady_clock::time_point lastRealMouseMove{};
  bool rawMouse = false;
  // An ImGui frame is due: the first one (it sets up the font and the draw
  // lists' shared data), and the one after the menu closes.
  bool imguiFrameOwed = true;
  ImDrawList* overDrawList = nullptr;  // labels and toasts without an ImGui frame, and
  ImDrawData* overData = nullptr;      // the draw data holding it

  std::mutex frameLock;  // keeps a resize from dropping the render target mid-frame; render thread

  std::mutex statsLock;  // guards stats; the render thread adds a frame, a test takes them
  testing::FrameStats stats;
};

OverlayState& State() {
  static OverlayState* state = new OverlayState();
  return *state;
}

template <typename T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// [SECTION] Input queue and window procedure

void Queue(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  OverlayState& s = State();
  std::lock_guard<std::mutex> guard(s.queueLock);
  if (s.queue.size() < kInputQueueLimit) s.queue.push_back({window, message, wparam, lparam});
}

bool IsKeyMessage(UINT m) { return m >= WM_KEYFIRST && m <= WM_KEYLAST; }
bool IsMouseMessage(UINT m) { return m >= WM_MOUSEFIRST && m <= 0x20E; }

// Releases and Alt+F4 still reach the game while the menu is open, so nothing
// stays held down and the game can be closed.
bool PassesThroughCapture(UINT m, WPARAM w) {
  switch (m) {
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_XBUTTONUP: return true;
    case WM_SYSKEYDOWN: return w == VK_F4;
    default: return false;
  }
}

bool IsButtonDown(UINT m) {
  return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN || m == WM_XBUTTONDOWN ||
         m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDBLCLK || m == WM_MBUTTONDBLCLK || m == WM_XBUTTONDBLCLK;
}
bool IsButtonUp(UINT m) { return m == WM_LBUTTONUP || m == WM_RBUTTONUP || m == WM_MBUTTONUP || m == WM_XBUTTONUP; }

// A drag that leaves the window must still end in the menu: while the menu
// holds a button, the game window keeps the mouse. Dear ImGui's back end asks
// for that itself, but from the render thread, where it has no effect.
void ReleaseMouseCapture(HWND window) {
  OverlayState& s = State();
  if (!s.mouseCapturedByUs) return;
  s.mouseCapturedByUs = false;
  if (GetCapture() == window) ReleaseCapture();
}

void FollowMouseCapture(HWND window, UINT m, WPARAM w) {
  if (IsButtonDown(m) && GetCapture() == nullptr) {
    SetCapture(window);
    State().mouseCapturedByUs = true;
  } else if (IsButtonUp(m) && !(w & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON | MK_XBUTTON1 | MK_XBUTTON2))) {
    ReleaseMouseCapture(window);
  }
}

LRESULT CallOriginal(HWND window, UINT m, WPARAM w, LPARAM l) {
  WNDPROC original = State().originalWndProc.load();
  return original ? CallWindowProcW(original, window, m, w, l) : DefWindowProcW(window, m, w, l);
}

LRESULT CALLBACK OverlayWndProc(HWND window, UINT m, WPARAM w, LPARAM l) {
  OverlayState& s = State();
  // Subclassed before the fonts are ready: should they fail, the game gets
  // its window back whole.
  if (s.disabled.load()) return CallOriginal(window, m, w, l);
  if (m == kMsgMenuSwitch) {
    if (w) {
      // Where the cursor stands as the menu opens, for the menu's first
      // frames (later moves come as messages or raw deltas).
      POINT cursor{};
      if (GetCursorPos(&cursor) && ScreenToClient(window, &cursor))
        Queue(window, kMsgCursorAtOpen, 0, MAKELPARAM(cursor.x, cursor.y));
      HIMC context = ImmGetContext(window);
      if (context) {
        ImmReleaseContext(window, context);
      } else if (ImmAssociateContextEx(window, nullptr, IACE_DEFAULT)) {
        s.imeAssociatedByUs = true;
      }
    } else {
      ReleaseMouseCapture(window);
      if (s.imeAssociatedByUs) {
        ImmAssociateContext(window, nullptr);
        s.imeAssociatedByUs = false;
      }
    }
    return 0;
  }
  if (IsKeyMessage(m)) {
    s.ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    s.shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    s.alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
  }
  const int menuKey = s.menuKey.load();
  if ((m == WM_KEYDOWN || m == WM_SYSKEYDOWN) && static_cast<int>(w) == menuKey) {
    if (!(l & (1 << 30))) SetMenuOpen(!s.menuOpen.load());
    return 0;
  }
  if ((m == WM_KEYUP || m == WM_SYSKEYUP) && static_cast<int>(w) == menuKey) return 0;

  if (s.capture.load()) {
    if (m == WM_INPUT) {
      RAWINPUT raw;
      UINT size = sizeof raw;
      if (GetRawInputData(reinterpret_cast<HRAWINPUT>(l), RID_INPUT, &raw, &size, sizeof(RAWINPUTHEADER)) !=
              static_cast<UINT>(-1) &&
          raw.header.dwType == RIM_TYPEMOUSE && !(raw.data.mouse.usFlags & MOUSE_MOVE_ABSOLUTE) &&
          (raw.data.mouse.lLastX != 0 || raw.data.mouse.lLastY != 0)) {
        Queue(window, kMsgRawMouseDelta, static_cast<WPARAM>(raw.data.mouse.lLastX),
              static_cast<LPARAM>(raw.data.mouse.lLastY));
      }
      return DefWindowProcW(window, m, w, l);
    }
    if (m == WM_IME_CHAR) {
      Queue(window, WM_CHAR, w, l);
      return 0;
    }
    switch (m) {
      case WM_IME_STARTCOMPOSITION:
      case WM_IME_ENDCOMPOSITION:
      case WM_IME_COMPOSITION:
      case WM_IME_NOTIFY:
      case WM_IME_COMPOSITIONFULL:
      case WM_IME_SELECT:
      case WM_IME_REQUEST: return DefWindowProcW(window, m, w, l);
      default: break;
    }
    if ((m >= 0x100 && m <= 0x109) || IsMouseMessage(m)) {
      Queue(window, m, w, l);
      FollowMouseCapture(window, m, w);
      if (!PassesThroughCapture(m, w)) return 0;
      return CallOriginal(window, m, w, l);
    }
    if (m == WM_SETCURSOR && LOWORD(l) == HTCLIENT) {
      SetCursor(nullptr);
      return 1;
    }
  }
  switch (m) {
    case WM_SIZE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ACTIVATEAPP:
    case WM_DISPLAYCHANGE: Queue(window, m, w, l); break;
    default: break;
  }
  return CallOriginal(window, m, w, l);
}

// Render thread, each frame, after the back ends' new-frame calls.
void DrainInputQueue() {
  OverlayState& s = State();
  std::vector<QueuedMessage> batch;
  {
    std::lock_guard<std::mutex> guard(s.queueLock);
    batch.swap(s.queue);
  }
  ImGuiIO& io = ImGui::GetIO();
  const auto now = std::chrono::steady_clock::now();
  for (const QueuedMessage& q : batch) {
    if (q.message == kMsgRawMouseDelta) {
      float width = io.DisplaySize.x, height = io.DisplaySize.y;
      if (s.cursorX < 0 || s.cursorY < 0) {
        s.cursorX = width / 2;
        s.cursorY = height / 2;
      }
      float maxX = width - 1 > 0 ? width - 1 : 0, maxY = height - 1 > 0 ? height - 1 : 0;
      s.cursorX = std::clamp(s.cursorX + static_cast<float>(static_cast<LONG>(q.wparam)), 0.0f, maxX);
      s.cursorY = std::clamp(s.cursorY + static_cast<float>(static_cast<LONG>(q.lparam)), 0.0f, maxY);
      if (now - s.lastRealMouseMove > std::chrono::milliseconds(250)) s.rawMouse = true;
    } else if (q.message == kMsgCursorAtOpen) {
      // Not a move of the player's: raw deltas keep their say.
      s.cursorX = static_cast<float>(static_cast<short>(LOWORD(q.lparam)));
      s.cursorY = static_cast<float>(static_cast<short>(HIWORD(q.lparam)));
      io.AddMousePosEvent(s.cursorX, s.cursorY);
    } else if (q.message == kMsgMenuClosed) {
      // Releases every key and button ImGui still holds. (A focus loss and
      // regain in one frame would cancel out before ImGui acts on it.)
      io.ClearEventsQueue();
      io.ClearInputKeys();
    } else if (q.message == WM_MOUSEMOVE) {
      float x = static_cast<float>(static_cast<short>(LOWORD(q.lparam)));
      float y = static_cast<float>(static_cast<short>(HIWORD(q.lparam)));
      if (x != s.cursorX || y != s.cursorY) {
        s.lastRealMouseMove = now;
        s.rawMouse = false;
      }
      s.cursorX = x;
      s.cursorY = y;
      ImGui_ImplWin32_WndProcHandler(q.window, q.message, q.wparam, q.lparam);
    } else {
      ImGui_ImplWin32_WndProcHandler(q.window, q.message, q.wparam, q.lparam);
    }
  }
  if (s.capture.load()) {
    if (s.rawMouse && s.cursorX >= 0 && s.cursorY >= 0) io.AddMousePosEvent(s.cursorX, s.cursorY);
    // The Win32 back end reads modifiers from this (render) thread's key
    // state, which never sees the game window's keys: send the real ones.
    io.AddKeyEvent(ImGuiMod_Ctrl, s.ctrl.load());
    io.AddKeyEvent(ImGuiMod_Shift, s.shift.load());
    io.AddKeyEvent(ImGuiMod_Alt, s.alt.load());
  }
}

// [SECTION] Fonts and style

const ImWchar* GlyphRanges(ImFontAtlas& atlas) {
  static ImVector<ImWchar>* ranges = [&atlas] {
    auto* built = new ImVector<ImWchar>();
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(atlas.GetGlyphRangesChineseFull());
    builder.AddRanges(atlas.GetGlyphRangesJapanese());
    static const ImWchar extra[] = {0x2190, 0x21FF, 0x2500, 0x25FF, 0};
    builder.AddRanges(extra);
    builder.BuildRanges(built);
    return built;
  }();
  return ranges->Data;
}

void LoadFonts(ImFontAtlas& atlas) {
  ImFontConfig config;
  config.OversampleH = 1;
  config.OversampleV = 1;
  config.PixelSnapH = true;
  static const char* const kFonts[] = {"C:\\Windows\\Fonts\\msyh.ttc", "C:\\Windows\\Fonts\\YuGothM.ttc",
                                       "C:\\Windows\\Fonts\\meiryo.ttc", "C:\\Windows\\Fonts\\simhei.ttf"};
  for (const char* path : kFonts) {
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) continue;
    if (atlas.AddFontFromFileTTF(path, 18.0f, &config, GlyphRanges(atlas))) {
      core::LogInfo(tag::kOverlay, "font: {}", path);
      return;
    }
  }
  core::LogWarn(tag::kOverlay, "no CJK font found, using ImGui default font (Chinese text will not render)");
  atlas.AddFontDefault();
}

// Once the atlas is built and encoded, the font file it was built from and
// its alpha pixels are not read again: glyph layout needs only the glyph
// tables.
void ReleaseFontSources(ImFontAtlas& atlas) {
  atlas.ClearTexData();
  for (ImFontConfig& config : atlas.ConfigData) {
    if (config.FontData && config.FontDataOwnedByAtlas) IM_FREE(config.FontData);
    config.FontData = nullptr;
    config.FontDataSize = 0;
  }
}

// The atlas is white with an alpha channel. As RGBA it took 64 MB with the
// CJK ranges, in the driver as on the CPU side; as BC2 blocks (white in the
// colour half, 4-bit alpha in the other) it takes a byte a pixel, and the
// back end's shader samples it unchanged. 16 alpha levels are plenty for
// glyph edges. Width and height are multiples of 4 (powers of two).
constexpr int kBlockSide = 4;
constexpr std::size_t kBlockBytes = 16;
std::vector<std::uint8_t> EncodeWhiteBc2(const unsigned char* alpha, int width, int height) {
  const int blocksWide = width / kBlockSide, blocksHigh = height / kBlockSide;
  std::vector<std::uint8_t> blocks(static_cast<std::size_t>(blocksWide) * blocksHigh * kBlockBytes);
  std::uint8_t* out = blocks.data();
  for (int by = 0; by < blocksHigh; ++by) {
    for (int bx = 0; bx < blocksWide; ++bx, out += kBlockBytes) {
      std::uint64_t bits = 0;
      for (int y = 0; y < kBlockSide; ++y) {
        const unsigned char* row = alpha + static_cast<std::size_t>(by * kBlockSide + y) * width + bx * kBlockSide;
        for (int x = 0; x < kBlockSide; ++x)
          bits |= static_cast<std::uint64_t>((row[x] * 15 + 127) / 255) << (4 * (y * kBlockSide + x));
      }
      for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
      // Both colour end points white (0xFFFF in 5:6:5), every index 0.
      out[8] = out[9] = out[10] = out[11] = 0xFF;
      out[12] = out[13] = out[14] = out[15] = 0;
    }
  }
  return blocks;
}

// The font texture, without its pixels: made with them, it stalled a
// Present by the whole upload (60-100 ms under Wine, for RGBA).
bool MakeFontTexture(ID3D11Device* device, int width, int height) {
  OverlayState& s = State();
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_BC2_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &s.fontTexture)) || !s.fontTexture) return false;
  if (FAILED(device->CreateShaderResourceView(s.fontTexture, nullptr, &s.fontView))) s.fontView = nullptr;
  return s.fontView != nullptr;
}

// Render thread, a frame at a time: the next strip of the atlas's blocks
// into the texture; true once all are there.
constexpr std::size_t kFontUploadBytesPerFrame = 1u << 20;
bool UploadFontStrip(const ImFontAtlas& atlas) {
  OverlayState& s = State();
  if (s.fontRowsUploaded >= atlas.TexHeight) return true;
  const std::size_t blockRowBytes = static_cast<std::size_t>(atlas.TexWidth / kBlockSide) * kBlockBytes;
  const int blockRows = std::min((atlas.TexHeight - s.fontRowsUploaded) / kBlockSide,
                                 std::max(1, static_cast<int>(kFontUploadBytesPerFrame / blockRowBytes)));
  const int rows = blockRows * kBlockSide;
  const D3D11_BOX box{0, static_cast<UINT>(s.fontRowsUploaded), 0, static_cast<UINT>(atlas.TexWidth),
                      static_cast<UINT>(s.fontRowsUploaded + rows), 1};
  const std::uint8_t* first = s.fontBlocks.data() + static_cast<std::size_t>(s.fontRowsUploaded / kBlockSide) * blockRowBytes;
  s.context->UpdateSubresource(s.fontTexture, 0, &box, first, static_cast<UINT>(blockRowBytes), 0);
  s.fontRowsUploaded += rows;
  if (s.fontRowsUploaded < atlas.TexHeight) return false;
  std::vector<std::uint8_t>().swap(s.fontBlocks);
  return true;
}

// The font builder thread: the atlas, its glyphs, its pixels and its
// texture, published when complete. Needs no ImGui context. At a low
// priority, so that it takes the processor from the game's threads as
// little as it can.
void BuildFonts() {
  OverlayState& s = State();
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
  auto* atlas = IM_NEW(ImFontAtlas)();
  core::GuardResult result = core::GuardedCall(tag::kOverlay, "font atlas", [&s, atlas] {
    LoadFonts(*atlas);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas->GetTexDataAsAlpha8(&pixels, &width, &height);
    if (!pixels || width % kBlockSide || height % kBlockSide) throw std::runtime_error("the font atlas did not build");
    s.fontBlocks = EncodeWhiteBc2(pixels, width, height);
    if (!MakeFontTexture(s.device, width, height)) throw std::runtime_error("the font texture could not be made");
    ReleaseFontSources(*atlas);
  });
  if (result != core::GuardResult::Ok) {
    s.disabled = true;
    return;
  }
  s.fonts.store(atlas, std::memory_order_release);
}

// The renderer's device objects (shaders, states, buffers) on a frame of
// their own; the atlas is pointed at the texture uploaded strip by strip.
bool AdoptFontTexture() {
  OverlayState& s = State();
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  if (!DrawInit(s.device, s.context)) {
    s.disabled = true;
    return false;
  }
  atlas.SetTexID(reinterpret_cast<ImTextureID>(s.fontView));
  s.fontsUploaded = true;
  core::LogInfo(tag::kOverlay, "font atlas uploaded ({}x{}); the overlay draws from now on", atlas.TexWidth,
                atlas.TexHeight);
  return true;
}

void ApplyStyle() {
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowPadding = ImVec2(14, 12);
  style.WindowRounding = style.ChildRounding = style.PopupRounding = style.FrameRounding = 8;
  style.ScrollbarRounding = style.GrabRounding = style.TabRounding = 8;
  style.WindowBorderSize = 0;
  style.FramePadding = ImVec2(10, 5);
  style.ItemSpacing = ImVec2(10, 7);

  const ImVec4 accent = ToImVec4(palette::kAccent);
  auto A = [&](float alpha) { return ImVec4(accent.x, accent.y, accent.z, alpha); };
  ImVec4* c = style.Colors;
  c[ImGuiCol_WindowBg] = ImVec4(0.09f, 0.08f, 0.10f, 0.90f);
  c[ImGuiCol_ChildBg] = ImVec4(0.12f, 0.11f, 0.13f, 0.60f);
  c[ImGuiCol_PopupBg] = ImVec4(0.10f, 0.09f, 0.11f, 0.96f);
  c[ImGuiCol_FrameBg] = ImVec4(0.18f, 0.16f, 0.19f, 0.85f);
  c[ImGuiCol_FrameBgHovered] = A(0.30f);
  c[ImGuiCol_FrameBgActive] = A(0.55f);
  c[ImGuiCol_TitleBg] = ImVec4(0.14f, 0.11f, 0.13f, 0.95f);
  c[ImGuiCol_TitleBgActive] = ImVec4(0.30f, 0.19f, 0.24f, 0.95f);
  c[ImGuiCol_CheckMark] = A(1);
  c[ImGuiCol_SliderGrab] = A(0.55f);
  c[ImGuiCol_SliderGrabActive] = A(1);
  c[ImGuiCol_Button] = ImVec4(0.26f, 0.20f, 0.24f, 0.90f);
  c[ImGuiCol_ButtonHovered] = A(0.55f);
  c[ImGuiCol_ButtonActive] = A(1);
  c[ImGuiCol_Header] = A(0.30f);
  c[ImGuiCol_HeaderHovered] = A(0.55f);
  c[ImGuiCol_HeaderActive] = A(1);
  c[ImGuiCol_Separator] = ImVec4(0.35f, 0.28f, 0.32f, 0.60f);
  c[ImGuiCol_ResizeGrip] = A(0.30f);
  c[ImGuiCol_ResizeGripHovered] = A(0.55f);
  c[ImGuiCol_ResizeGripActive] = A(1);
  c[ImGuiCol_TabHovered] = A(0.55f);
  c[ImGuiCol_Tab] = ImVec4(0.20f, 0.16f, 0.19f, 0.90f);
  c[ImGuiCol_TextSelectedBg] = A(0.30f);
  // Colour names changed between Dear ImGui 1.90 and 1.91.
#if IMGUI_VERSION_NUM >= 19090
  c[ImGuiCol_TabSelected] = ImVec4(0.55f, 0.33f, 0.43f, 1);
  c[ImGuiCol_TabSelectedOverline] = A(1);
#else
  c[ImGuiCol_TabActive] = ImVec4(0.55f, 0.33f, 0.43f, 1);
#endif
#if IMGUI_VERSION_NUM >= 19140
  c[ImGuiCol_NavCursor] = A(1);
#else
  c[ImGuiCol_NavHighlight] = A(1);
#endif
}

// [SECTION] ImGui initialisation and the frame

// Called each frame until it succeeds: the first call that finds a visible
// window adopts the device and starts the font build; the call that finds the
// fonts ready makes the context.
bool InitImGui(IDXGISwapChain* swapChain) {
  OverlayState& s = State();
  DXGI_SWAP_CHAIN_DESC desc;
  if (!s.device) {
    if (FAILED(swapChain->GetDesc(&desc)) || !desc.OutputWindow || !IsWindowVisible(desc.OutputWindow)) return false;
    ID3D11Device* device = nullptr;
    if (FAILED(swapChain->GetDevice(__uuidof(ID3D11Device), reinterpret_cast<void**>(&device))) || !device) {
      core::LogWarn(tag::kOverlay, "swap chain is not D3D11 (D3D12/-dx12?) - overlay disabled");
      s.disabled = true;
      return false;
    }
    s.device = device;
    device->GetImmediateContext(&s.context);
    s.swapChain = swapChain;
    swapChain->AddRef();
    s.window = desc.OutputWindow;
    std::thread(&BuildFonts).detach();
    // The menu key works from now on: a menu opened while the fonts are
    // still on their way is drawn once they are there.
    SetLastError(0);
    LONG_PTR previous =
        SetWindowLongPtrW(desc.OutputWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OverlayWndProc));
    if (previous == 0 && GetLastError() != 0) {
      core::LogError(tag::kOverlay, "WndProc subclass failed (GetLastError={})", GetLastError());
    } else {
      s.originalWndProc = reinterpret_cast<WNDPROC>(previous);
      s.subclassed = true;
    }
  }
  ImFontAtlas* fonts = s.fonts.load(std::memory_order_acquire);
  if (!fonts || !UploadFontStrip(*fonts)) return false;
  if (FAILED(s.swapChain->GetDesc(&desc))) return false;

  IMGUI_CHECKVERSION();
  ImGui::CreateContext(fonts);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  io.ConfigInputTrickleEventQueue = false;
  ApplyStyle();
  io.BackendRendererName = "fenwarden_dx11";
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // DrawIndexed takes a base vertex
  if (!ImGui_ImplWin32_Init(desc.OutputWindow)) {
    core::LogError(tag::kOverlay, "ImGui backend init failed");
    s.disabled = true;
    return false;
  }
  s.imguiReady = true;

  core::LogInfo(tag::kOverlay, "ImGui {} ready on hwnd {:p} ({}x{})", IMGUI_VERSION,
                static_cast<const void*>(desc.OutputWindow), desc.BufferDesc.Width, desc.BufferDesc.Height);
  return true;
}

// Adopts a new swap chain of the same window and device; ignores others.
bool FollowSwapChain(IDXGISwapChain* swapChain) {
  OverlayState& s = State();
  if (swapChain == s.swapChain) return true;
  DXGI_SWAP_CHAIN_DESC desc;
  if (FAILED(swapChain->GetDesc(&desc)) || desc.OutputWindow != s.window.load()) return false;
  ID3D11Device* device = nullptr;
  if (FAILED(swapChain->GetDevice(__uuidof(ID3D11Device), reinterpret_cast<void**>(&device))) || !device)
    return false;
  bool same = device == s.device;
  device->Release();
  if (!same) return false;
  SafeRelease(s.renderTarget);
  SafeRelease(s.swapChain);
  s.swapChain = swapChain;
  swapChain->AddRef();
  core::LogInfo(tag::kOverlay, "following new swap chain");
  return true;
}

// The frame start: the display size and the time step. The Win32 back
// end's own frame start is never run: its poll of the foreground window and
// the cursor position costs about a millisecond a frame under Wine (round
// trips to the X server), and everything else it reads comes through the
// queued window messages (the cursor's position when the menu opens among
// them) and the modifier flags the window procedure keeps.
void PlatformNewFrame() {
  OverlayState& s = State();
  ImGuiIO& io = ImGui::GetIO();
  RECT rect{};
  GetClientRect(s.window.load(), &rect);
  io.DisplaySize = ImVec2(static_cast<float>(rect.right - rect.left), static_cast<float>(rect.bottom - rect.top));
  // A steady clock of our own: the first frame after a pause has a true step.
  const auto now = std::chrono::steady_clock::now();
  float step = s.lastFrame.time_since_epoch().count() == 0 ? 1.0f / 60.0f
                                                           : std::chrono::duration<float>(now - s.lastFrame).count();
  io.DeltaTime = step > 0 ? step : 1e-6f;
  s.lastFrame = now;
}

std::uint64_t NowNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The overlay's frame; fills in the parts of frame it went through.
void RunFrame(IDXGISwapChain* swapChain, testing::FrameStats& frame) {
  OverlayState& s = State();
  // Set-up is spread so that no frame waits long for it: the font build runs
  // elsewhere; the context, then the renderer's device objects, each take a
  // frame that draws nothing.
  if (!s.imguiReady) {
    InitImGui(swapChain);
    return;
  }
  if (!FollowSwapChain(swapChain)) return;
  if (!s.renderTarget) {
    ID3D11Texture2D* backBuffer = nullptr;
    if (FAILED(swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&backBuffer)))) return;
    HRESULT hr = s.device->CreateRenderTargetView(backBuffer, nullptr, &s.renderTarget);
    backBuffer->Release();
    if (FAILED(hr)) {
      s.renderTarget = nullptr;
      return;
    }
  }
  if (!s.fontsUploaded) {
    AdoptFontTexture();
    return;
  }
  const std::uint64_t start = NowNs();
  PlatformNewFrame();
  DrainInputQueue();
  ImGui::GetIO().MouseDrawCursor = s.capture.load();
  const bool labels = TakeNameLabels();
  const bool toasts = TakeToasts();
  const std::uint64_t platformDone = NowNs();
  frame.platformNs = platformDone - start;
  // Dear ImGui's frame runs only for the menu: NewFrame alone took 30 to 60
  // us a frame under Wine. Labels and toasts need none, and with nothing to
  // draw nothing runs. One frame runs after the menu closes, so that its
  // windows count as gone (the menu opened again is a window appearing).
  const bool menu = s.menuOpen.load();
  const ImDrawData* drawData = nullptr;
  std::uint64_t layoutDone = 0;
  if (menu || s.imguiFrameOwed) {
    s.imguiFrameOwed = menu;
    ImGui::NewFrame();
    ImDrawList* foreground = ImGui::GetForegroundDrawList();
    DrawNameLabels(foreground);
    DrawToasts(foreground);
    if (menu) DrawMenuWindow();
    layoutDone = NowNs();
    ImGui::Render();
    drawData = ImGui::GetDrawData();
  } else if (labels || toasts) {
    // What the foreground draw list of an ImGui frame would hold.
    ImGuiIO& io = ImGui::GetIO();
    if (!s.overDrawList) {
      s.overDrawList = IM_NEW(ImDrawList)(ImGui::GetDrawListSharedData());
      s.overData = IM_NEW(ImDrawData)();
    }
    ImDrawList* draw = s.overDrawList;
    draw->_ResetForNewFrame();
    draw->PushTextureID(io.Fonts->TexID);
    draw->PushClipRect(ImVec2(0, 0), io.DisplaySize, false);
    DrawNameLabels(draw);
    DrawToasts(draw);
    draw->_PopUnusedDrawCmd();
    layoutDone = NowNs();
    ImDrawData& over = *s.overData;
    over.Valid = true;
    over.CmdLists.resize(0);
    over.CmdLists.push_back(draw);
    over.CmdListsCount = 1;
    over.TotalVtxCount = draw->VtxBuffer.Size;
    over.TotalIdxCount = draw->IdxBuffer.Size;
    over.DisplayPos = ImVec2(0, 0);
    over.DisplaySize = io.DisplaySize;
    over.FramebufferScale = ImVec2(1, 1);
    drawData = &over;
  } else {
    return;
  }
  const std::uint64_t renderDone = NowNs();
  frame.layoutNs = layoutDone - platformDone;
  frame.renderNs = renderDone - layoutDone;
  // Nothing to show: leave the game's frame and the device's state untouched.
  const ImDrawData& data = *drawData;
  if (data.TotalVtxCount == 0) return;
  DrawTimings timings;
  DrawFrame(data, s.renderTarget, timings);
  frame.drawNs = NowNs() - renderDone;
  frame.uploadNs = timings.uploadNs;
  frame.stateNs = timings.stateNs;
  frame.submitNs = timings.submitNs;
  frame.submittedFrames = 1;
}

// [SECTION] Present / ResizeBuffers detours

HRESULT STDMETHODCALLTYPE PresentDetour(IDXGISwapChain* swapChain, UINT syncInterval, UINT flags) {
  OverlayState& s = State();
  if (!s.disabled.load() && !(flags & DXGI_PRESENT_TEST)) {
    std::unique_lock<std::mutex> frame(s.frameLock, std::try_to_lock);
    if (frame.owns_lock()) {
      const std::uint64_t start = NowNs();
      testing::FrameStats frame;
      RunFrame(swapChain, frame);
      const std::uint64_t ns = NowNs() - start;
      std::lock_guard<std::mutex> guard(s.statsLock);
      testing::FrameStats& total = s.stats;
      ++total.frames;
      total.totalNs += ns;
      total.maxNs = std::max(total.maxNs, ns);
      total.drawNs += frame.drawNs;
      total.submittedFrames += frame.submittedFrames;
      total.platformNs += frame.platformNs;
      total.layoutNs += frame.layoutNs;
      total.renderNs += frame.renderNs;
      total.uploadNs += frame.uploadNs;
      total.stateNs += frame.stateNs;
      total.submitNs += frame.submitNs;
      if (total.cpuNs.size() < 4096)
        total.cpuNs.push_back(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(frame.platformNs + frame.layoutNs + frame.renderNs, UINT32_MAX)));
      if (frame.submittedFrames && total.drawSamplesNs.size() < 4096)
        total.drawSamplesNs.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(frame.drawNs, UINT32_MAX)));
    }
  }
  return s.originalPresent(swapChain, syncInterval, flags);
}

HRESULT STDMETHODCALLTYPE ResizeBuffersDetour(IDXGISwapChain* swapChain, UINT count, UINT width, UINT height,
                                              DXGI_FORMAT format, UINT flags) {
  OverlayState& s = State();
  {
    std::lock_guard<std::mutex> frame(s.frameLock);
    if (swapChain == s.swapChain) SafeRelease(s.renderTarget);
  }
  return s.originalResizeBuffers(swapChain, count, width, height, format, flags);
}

// [SECTION] OverlayInit

// Present and ResizeBuffers of this process's DXGI, read from the method
// table of a throw-away swap chain.
bool FindSwapChainMethods(void*& present, void*& resizeBuffers) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"BHCoopDummyDXGI";
  RegisterClassExW(&windowClass);
  HWND window = CreateWindowExW(0, L"BHCoopDummyDXGI", L"", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                                instance, nullptr);
  if (!window) {
    core::LogError(tag::kOverlay, "dummy window failed ({})", GetLastError());
    UnregisterClassW(L"BHCoopDummyDXGI", instance);
    return false;
  }
  DXGI_SWAP_CHAIN_DESC desc{};
  desc.BufferCount = 1;
  desc.BufferDesc.Width = 64;
  desc.BufferDesc.Height = 64;
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.OutputWindow = window;
  desc.SampleDesc.Count = 1;
  desc.Windowed = TRUE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
  IDXGISwapChain* swapChain = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  HRESULT hr = E_FAIL;
  for (D3D_DRIVER_TYPE driver : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    hr = D3D11CreateDeviceAndSwapChain(nullptr, driver, nullptr, 0, levels, 2, D3D11_SDK_VERSION, &desc, &swapChain,
                                       &device, nullptr, &context);
    if (SUCCEEDED(hr)) break;
  }
  bool ok = SUCCEEDED(hr) && swapChain;
  if (ok) {
    void** table = *reinterpret_cast<void***>(swapChain);
    present = table[8];
    resizeBuffers = table[13];
  } else {
    core::LogError(tag::kOverlay, "D3D11CreateDeviceAndSwapChain failed (0x{:08X})", static_cast<std::uint32_t>(hr));
  }
  SafeRelease(swapChain);
  SafeRelease(context);
  SafeRelease(device);
  DestroyWindow(window);
  UnregisterClassW(L"BHCoopDummyDXGI", instance);
  return ok;
}

}  // namespace

bool OverlayInit() {
  OverlayState& s = State();
  if (s.initialised.load()) return true;
  const std::string& keyText = core::GetSettings().menuKey;
  s.menuKey = ParseMenuKey(keyText);

  void* present = nullptr;
  void* resize = nullptr;
  if (!FindSwapChainMethods(present, resize)) return false;

  MH_STATUS status = MH_Initialize();
  if (status != MH_OK && status != MH_ERROR_ALREADY_INITIALIZED) {
    core::LogError(tag::kOverlay, "MH_Initialize: {}", MH_StatusName(status));
    return false;
  }
  bool created = MH_CreateHook(present, reinterpret_cast<void*>(&PresentDetour),
                               reinterpret_cast<void**>(&s.originalPresent)) == MH_OK &&
                 MH_CreateHook(resize, reinterpret_cast<void*>(&ResizeBuffersDetour),
                               reinterpret_cast<void**>(&s.originalResizeBuffers)) == MH_OK;
  if (!created) {
    core::LogError(tag::kOverlay, "MH_CreateHook on IDXGISwapChain failed");
    MH_RemoveHook(present);
    MH_RemoveHook(resize);
    return false;
  }
  if (MH_EnableHook(present) != MH_OK || MH_EnableHook(resize) != MH_OK) {
    core::LogError(tag::kOverlay, "MH_EnableHook on IDXGISwapChain failed");
    MH_RemoveHook(present);
    MH_RemoveHook(resize);
    return false;
  }
  s.presentTarget = present;
  s.resizeTarget = resize;
  s.initialised = true;
  core::LogInfo(tag::kOverlay, "Present/ResizeBuffers hooked (menu key {})", MenuKeyLabel(keyText));
  return true;
}

void SetMenuOpen(bool open) {
  OverlayState& s = State();
  s.menuOpen = open;
  bool previous = s.capture.exchange(open);
  if (previous == open) return;
  if (!open) Queue(s.window.load(), kMsgMenuClosed, 0, 0);
  HWND window = s.window.load();
  if (s.subclassed.load() && window) PostMessageW(window, kMsgMenuSwitch, open ? 1 : 0, 0);
}

bool IsMenuOpen() { return State().menuOpen.load(); }
int MenuKeyCode() { return State().menuKey.load(); }

bool testing::ImGuiReady() { return State().imguiReady.load(); }
bool testing::Disabled() { return State().disabled.load(); }
testing::FrameStats testing::TakeFrameStats() {
  OverlayState& s = State();
  std::lock_guard<std::mutex> guard(s.statsLock);
  FrameStats taken = s.stats;
  s.stats = {};
  return taken;
}

}  // namespace bh::ui
