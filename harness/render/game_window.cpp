/*
 * Runs a Win32 window on one thread and a Direct3D 11 swap chain on a separate render thread.
 * Start launches the window thread, waits up to about 10 s for it, then starts rendering and waits
 * for the first presented frame. Other threads reach the render thread only through atomics and
 * mutex-guarded fields: resize, swap-chain, second-window and screenshot requests, scenes, and
 * statistics that the Take methods return and reset. The window procedure counts input messages
 * and logs key messages, which callers read as copies, and numbered marker messages tell a caller
 * when the input it posted has been handled.
 */
#include "game_window.h"

#include <d3d11.h>
#include <dxgi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "scene_renderer.h"

namespace standin {
namespace {

const wchar_t kClassName[] = L"BrackenholdStandinWindow";
// Posted by the render thread and intercepted in the window thread's loop, because a window must
// be created on the thread that pumps its messages.
constexpr UINT kCreateSecondWindow = WM_APP + 0x301;

template <typename T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Posted behind input to learn when the window thread has handled it.
constexpr UINT kMarkerMessage = WM_APP + 0x3F1;

}  // namespace

// The object pointer comes from the window's user data. It is null before WindowThread stores it
// and for the second window, so their messages are not recorded.
LRESULT CALLBACK GameWindow::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<GameWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages posted to one window are handled in posting order, so handling marker N means all
  // input posted before it has been handled too.
  if (message == kMarkerMessage) {
    if (self) self->markersHandled_.store(static_cast<std::uint64_t>(wparam));
    return 0;
  }
  // Keyboard messages (0x100–0x109), mouse messages (0x200–0x20E) and raw input are recorded.
  if (self && ((message >= 0x100 && message <= 0x109) || (message >= 0x200 && message <= 0x20E) ||
               message == WM_INPUT))
    self->Record(message, wparam);
  if (message == WM_CLOSE) return 0;  // tests close the window with Stop()
  return DefWindowProcW(window, message, wparam, lparam);
}

void GameWindow::Record(UINT message, WPARAM wparam) {
  std::lock_guard<std::mutex> guard(receivedLock_);
  ++received_[message];
  // Only keyboard messages go into the ordered key log, with their virtual key; every recorded
  // message is counted.
  if (message >= 0x100 && message <= 0x109) receivedKeys_.emplace_back(message, wparam);
}

std::map<UINT, int> GameWindow::received() const {
  std::lock_guard<std::mutex> guard(receivedLock_);
  return received_;
}

std::vector<std::pair<UINT, WPARAM>> GameWindow::receivedKeys() const {
  std::lock_guard<std::mutex> guard(receivedLock_);
  return receivedKeys_;
}

void GameWindow::clearReceived() {
  std::lock_guard<std::mutex> guard(receivedLock_);
  received_.clear();
  receivedKeys_.clear();
}

bool GameWindow::Start(const Options& options) {
  width_ = options.width;
  height_ = options.height;
  running_ = true;
  windowThread_ = std::thread([this, options] { WindowThread(options); });
  // Polls 1000 × 10 ms, about 10 s, and ends early if the window thread sets failed_.
  for (int i = 0; i < 1000 && !ready_ && !failed_; ++i) Sleep(10);
  if (!ready_) {
    Stop();
    return false;
  }
  renderThread_ = std::thread([this] { RenderThread(); });
  // True once the render thread has presented its first frame.
  return WaitFrames(1);
}

void GameWindow::Stop() {
  // The exchange makes a second Stop a no-op. The render thread is joined first, so it stops
  // presenting before WM_QUIT ends the window loop and the window is destroyed.
  if (!running_.exchange(false)) return;
  if (renderThread_.joinable()) renderThread_.join();
  if (HWND w = window_.load()) PostMessageW(w, WM_QUIT, 0, 0);
  if (windowThread_.joinable()) windowThread_.join();
}

bool GameWindow::WaitPostedHandled(unsigned timeoutMs) {
  HWND w = window_.load();
  // Each call gets its own number. Marker 5, for example, returns once the window thread has
  // stored 5 or more.
  const std::uint64_t marker = ++markersPosted_;
  // False if there is no window or the post fails; false later if the timeout passes.
  if (!w || !PostMessageW(w, kMarkerMessage, static_cast<WPARAM>(marker), 0)) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (markersHandled_.load() < marker) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(1);
  }
  return true;
}

bool GameWindow::WaitFrames(std::uint64_t count, unsigned timeoutMs) const {
  // Counts from the current frame: with frames_ at 10 and count 3, it waits for 13. A count of 0
  // returns true at once.
  std::uint64_t target = frames_.load() + count;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (frames_.load() < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(5);
  }
  return true;
}

void GameWindow::RequestResize(int width, int height) {
  // pending_ counts requests not yet applied, and the render thread decrements it as it applies
  // each one. Height is stored before width because the render thread triggers on taking the width
  // and then reads the height; a width of 0 means no resize.
  ++pending_;
  resizeHeight_ = height;
  resizeWidth_ = width;
}
void GameWindow::RequestNewSwapChain() {
  ++pending_;
  wantNewSwapChain_ = true;
}
void GameWindow::RequestSecondWindow() {
  ++pending_;
  wantSecondWindow_ = true;
}

GameWindow::PresentStats GameWindow::TakePresentStats() {
  std::lock_guard<std::mutex> guard(statsLock_);
  // Returns the totals and resets them, so each call covers the frames since the previous call.
  PresentStats taken = stats_;
  stats_ = {};
  return taken;
}

GameWindow::PresentStats GameWindow::TakeDrawStats() {
  std::lock_guard<std::mutex> guard(statsLock_);
  PresentStats taken = drawStats_;
  drawStats_ = {};
  return taken;
}

void GameWindow::SetScene(const Scene& scene) {
  std::lock_guard<std::mutex> guard(sceneLock_);
  scene_ = scene;
  // The version bump tells the render thread to copy the scene on its next frame.
  ++sceneVersion_;
}

void GameWindow::RequestScreenshot(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(screenshotLock_);
  // Only the latest path is kept; the render thread swaps it out and saves once.
  screenshotPath_ = path;
}

namespace {

// Copies the back buffer into a CPU-readable staging texture and writes it as a 24-bit bottom-up
// BMP. A failure at any step quietly writes nothing.
void SaveBuffer(ID3D11Device* device, ID3D11DeviceContext* context, IDXGISwapChain* swapChain,
                const std::wstring& path) {
  ID3D11Texture2D* back = nullptr;
  if (FAILED(swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back)))) return;
  D3D11_TEXTURE2D_DESC desc;
  back->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ID3D11Texture2D* staging = nullptr;
  if (SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &staging))) {
    context->CopyResource(staging, back);
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
      const int width = static_cast<int>(desc.Width), height = static_cast<int>(desc.Height);
      // BMP rows are padded to 4 bytes: a width of 101 gives 303 bytes and a stride of 304.
      const int stride = (width * 3 + 3) & ~3;
      std::vector<unsigned char> pixels(static_cast<std::size_t>(stride) * height);
      for (int y = 0; y < height; ++y) {
        const unsigned char* row = static_cast<const unsigned char*>(mapped.pData) + y * mapped.RowPitch;
        // A positive biHeight means bottom-up rows, so source row y goes to row height-1-y.
        unsigned char* out = pixels.data() + static_cast<std::size_t>(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
          // The source is R8G8B8A8 and BMP stores B, G, R, so bytes 2, 1 and 0 are taken and alpha
          // is dropped.
          out[x * 3 + 0] = row[x * 4 + 2];
          out[x * 3 + 1] = row[x * 4 + 1];
          out[x * 3 + 2] = row[x * 4 + 0];
        }
      }
      context->Unmap(staging, 0);
      BITMAPINFOHEADER info{};
      info.biSize = sizeof info;
      info.biWidth = width;
      info.biHeight = height;
      info.biPlanes = 1;
      info.biBitCount = 24;
      BITMAPFILEHEADER header{};
      header.bfType = 0x4D42;
      header.bfOffBits = sizeof header + sizeof info;
      header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
      if (FILE* f = _wfopen(path.c_str(), L"wb")) {
        std::fwrite(&header, sizeof header, 1, f);
        std::fwrite(&info, sizeof info, 1, f);
        std::fwrite(pixels.data(), 1, pixels.size(), f);
        std::fclose(f);
      }
    }
    staging->Release();
  }
  back->Release();
}

}  // namespace

void GameWindow::WindowThread(Options options) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &GameWindow::WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
  RECT rect{0, 0, options.width, options.height};
  // Grows the rectangle so the client area, not the outer frame, is width × height.
  AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowExW(0, kClassName, options.title, WS_OVERLAPPEDWINDOW, options.x, options.y,
                                rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
  if (!window) {
    failed_ = true;
    return;
  }
  // From here on WindowProc finds this object; messages handled earlier are not recorded.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ShowWindow(window, options.activate ? SW_SHOW : SW_SHOWNOACTIVATE);
  UpdateWindow(window);
  if (options.activate) SetForegroundWindow(window);
  // Like many games, it reads mouse movement as raw input.
  RAWINPUTDEVICE mouse{0x01, 0x02, 0, window};
  RegisterRawInputDevices(&mouse, 1, sizeof mouse);
  // window_ is set before ready_, so Start and the render thread read a valid handle once they see
  // ready_.
  window_ = window;
  ready_ = true;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Intercepted before dispatch; the new window uses the same class, but its user data stays
    // empty.
    if (msg.message == kCreateSecondWindow) {
      HWND second = CreateWindowExW(0, kClassName, L"Second", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 700, 500, 320, 240,
                                    nullptr, nullptr, instance, nullptr);
      secondWindow_ = second;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (HWND second = secondWindow_.exchange(nullptr)) DestroyWindow(second);
  // The user data is cleared before destruction, so WindowProc stops recording into this object.
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
  window_ = nullptr;
}

void GameWindow::RenderThread() {
  renderThreadId_ = GetCurrentThreadId();
  LARGE_INTEGER counterFrequency;
  QueryPerformanceFrequency(&counterFrequency);
  // FWGAME_FPS caps the presents a second (several games on few cores);
  // unset, ~60 as before.
  DWORD frameSleepMs = 15;
  // FWGAME_FPS from 1 to 59 sets the sleep to 1000/fps ms (20 gives 50 ms). Otherwise the sleep is
  // 15 ms, on top of Present's wait for vertical sync.
  if (const char* fps = std::getenv("FWGAME_FPS"); fps && std::atoi(fps) > 0 && std::atoi(fps) < 60)
    frameSleepMs = static_cast<DWORD>(1000 / std::atoi(fps));
  DXGI_SWAP_CHAIN_DESC desc{};
  desc.BufferCount = 2;
  desc.BufferDesc.Width = static_cast<UINT>(width_);
  desc.BufferDesc.Height = static_cast<UINT>(height_);
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.OutputWindow = window_.load();
  desc.SampleDesc.Count = 1;
  desc.Windowed = TRUE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  IDXGISwapChain* swapChain = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (FAILED(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                           D3D11_SDK_VERSION, &desc, &swapChain, &device, nullptr, &context))) {
    failed_ = true;
    return;
  }
  // The factory comes from the device's adapter and is used for any later swap chain. Without it,
  // new-swap-chain and second-window requests only decrement pending_.
  IDXGIFactory* factory = nullptr;
  {
    IDXGIDevice* dxgiDevice = nullptr;
    IDXGIAdapter* adapter = nullptr;
    device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgiDevice));
    if (dxgiDevice && SUCCEEDED(dxgiDevice->GetAdapter(&adapter)))
      adapter->GetParent(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory));
    Release(adapter);
    Release(dxgiDevice);
  }
  // The moving square: a small texture copied onto each frame.
  ID3D11Texture2D* square = nullptr;
  {
    std::vector<std::uint32_t> orange(120 * 120, 0xFF338CD9u);  // RGBA bytes D9 8C 33 FF
    D3D11_TEXTURE2D_DESC sd{};
    sd.Width = sd.Height = 120;
    sd.MipLevels = sd.ArraySize = 1;
    sd.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    sd.SampleDesc.Count = 1;
    sd.Usage = D3D11_USAGE_DEFAULT;
    D3D11_SUBRESOURCE_DATA data{orange.data(), 120 * 4, 0};
    device->CreateTexture2D(&sd, &data, &square);
  }
  // The game's view, once the game hands over scenes.
  SceneRenderer renderer;
  bool rendererReady = false, rendererTried = false;
  Scene scene;
  std::uint64_t sceneSeen = 0;
  IDXGISwapChain* secondChain = nullptr;
  ID3D11RenderTargetView* target = nullptr;
  // The sizes in use on this thread; they follow applied resizes.
  int width = width_, height = height_;
  const auto start = std::chrono::steady_clock::now();

  while (running_) {
    if (int w = resizeWidth_.exchange(0)) {
      int h = resizeHeight_.load();
      // The view is released and unbound first, because ResizeBuffers needs every reference to the
      // old buffers gone.
      Release(target);
      context->OMSetRenderTargets(0, nullptr, nullptr);
      swapChain->ResizeBuffers(0, static_cast<UINT>(w), static_cast<UINT>(h), DXGI_FORMAT_UNKNOWN, 0);
      width = w;
      height = h;
      --pending_;
    }
    if (wantNewSwapChain_.exchange(false)) {
      Release(target);
      context->OMSetRenderTargets(0, nullptr, nullptr);
      Release(swapChain);
      // The replacement uses the current, possibly resized, size.
      desc.BufferDesc.Width = static_cast<UINT>(width);
      desc.BufferDesc.Height = static_cast<UINT>(height);
      if (factory) factory->CreateSwapChain(device, &desc, &swapChain);
      --pending_;
    }
    if (wantSecondWindow_.exchange(false)) {
      PostMessageW(window_.load(), kCreateSecondWindow, 0, 0);
      // Waits up to 200 × 10 ms for the window thread to create the second window; if none
      // appears, no second chain is made.
      for (int i = 0; i < 200 && !secondWindow_.load(); ++i) Sleep(10);
      DXGI_SWAP_CHAIN_DESC second = desc;
      second.OutputWindow = secondWindow_.load();
      second.BufferDesc.Width = 320;
      second.BufferDesc.Height = 240;
      if (factory && second.OutputWindow) factory->CreateSwapChain(device, &second, &secondChain);
      --pending_;
    }
    // Leaves the loop if replacing the swap chain failed.
    if (!swapChain) break;
    {
      std::wstring path;
      {
        std::lock_guard<std::mutex> guard(screenshotLock_);
        // The swap takes the path and clears the request under the lock. The buffer is read before
        // this frame draws.
        path.swap(screenshotPath_);
      }
      if (!path.empty()) SaveBuffer(device, context, swapChain, path);
    }
    // Recreated after a resize or a new swap chain left no view.
    if (!target) {
      ID3D11Texture2D* back = nullptr;
      if (SUCCEEDED(swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back)))) {
        device->CreateRenderTargetView(back, nullptr, &target);
        back->Release();
      }
    }
    {
      std::lock_guard<std::mutex> guard(sceneLock_);
      // Copies the scene only when its version changed, and draws from the local copy outside the
      // lock.
      if (sceneVersion_ != sceneSeen) {
        scene = scene_;
        sceneSeen = sceneVersion_;
      }
    }
    // Init is tried once, after the first scene arrives. If it fails, the clear-and-square frame
    // stays in use.
    if (sceneSeen && !rendererTried) {
      rendererTried = true;
      rendererReady = renderer.Init(device);
    }
    if (target && rendererReady) {
      LARGE_INTEGER drawStart, drawEnd;
      QueryPerformanceCounter(&drawStart);
      renderer.Draw(context, target, width, height, scene);
      QueryPerformanceCounter(&drawEnd);
      // Counter ticks to nanoseconds: ticks × 1e9 / frequency.
      auto ns = static_cast<std::uint64_t>((drawEnd.QuadPart - drawStart.QuadPart) * 1e9 / counterFrequency.QuadPart);
      std::lock_guard<std::mutex> guard(statsLock_);
      ++drawStats_.frames;
      drawStats_.totalNs += ns;
      if (ns > drawStats_.maxNs) drawStats_.maxNs = ns;
    } else if (target) {
      const float sceneColour[4] = {0.10f, 0.14f, 0.20f, 1.0f};
      context->ClearRenderTargetView(target, sceneColour);
      // A square that moves across the scene, so a frame is visibly a game frame.
      if (square) {
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The square moves 200 px a second and wraps within width - 120. At width 1280 and t = 3
        // s, x = 600 % 1160 = 600.
        UINT x = static_cast<UINT>(t * 200.0) % static_cast<UINT>(width > 120 ? width - 120 : 1);
        ID3D11Resource* back = nullptr;
        target->GetResource(&back);
        // The square's top edge sits 60 px above the middle, so the 120 px square is centred
        // vertically.
        context->CopySubresourceRegion(back, 0, x, static_cast<UINT>(height / 2 - 60), 0, square, 0, nullptr);
        back->Release();
      }
      context->OMSetRenderTargets(1, &target, nullptr);
    }
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    // A sync interval of 1 makes Present wait for vertical sync; that wait is what stats_
    // measures.
    swapChain->Present(1, 0);
    QueryPerformanceCounter(&after);
    {
      auto ns = static_cast<std::uint64_t>((after.QuadPart - before.QuadPart) * 1e9 / counterFrequency.QuadPart);
      std::lock_guard<std::mutex> guard(statsLock_);
      ++stats_.frames;
      stats_.totalNs += ns;
      if (ns > stats_.maxNs) stats_.maxNs = ns;
    }
    if (secondChain) secondChain->Present(1, 0);
    // Counted after both presents; WaitFrames waits on this counter.
    ++frames_;
    Sleep(frameSleepMs);
  }
  // Views and textures are released before the chains, context and device that made them.
  Release(target);
  renderer.Release();
  Release(square);
  Release(secondChain);
  Release(swapChain);
  Release(factory);
  Release(context);
  Release(device);
}

}  // namespace standin
