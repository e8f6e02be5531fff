// The overlay on a real Direct3D 11 swap chain under Wine: a stand-in game
// window renders frames, the overlay hooks Present and the window procedure.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "core/config.h"
#include "core/gamethread.h"
#include "game_window.h"
#include "imgui.h"
#include "support/log_capture.h"
#include "support/screenshot.h"
#include "support/temp_folder.h"
#include "sync/presence/labels.h"
#include "ui/front/coop_menu.h"
#include "ui/i18n.h"
#include "ui/front/menu.h"
#include "ui/pages.h"
#include "ui/front/overlay.h"
#include "ui/toasts.h"

using namespace bh::ui;

namespace {

// The overlay looks for a CJK font under the Windows font names; put
// Debian's WenQuanYi Micro Hei there, as a player's system would have one.
void InstallCjkFont() {
  CreateDirectoryW(L"C:\\windows\\Fonts", nullptr);
  CopyFileW(L"Z:\\usr\\share\\fonts\\truetype\\wqy\\wqy-microhei.ttc", L"C:\\windows\\Fonts\\msyh.ttc", TRUE);
}

template <typename Condition>
bool WaitFor(Condition condition, unsigned timeoutMs = 15000) {
  for (unsigned waited = 0; waited < timeoutMs; waited += 10) {
    if (condition()) return true;
    Sleep(10);
  }
  return condition();
}

using fwtest::Image;
using fwtest::Near;

class OverlayTest : public ::testing::Test {
 protected:
  // config.json for the run, read before the overlay starts (null: none).
  virtual const char* Config() { return nullptr; }
  // Runs after OverlayInit, before the game's first frame.
  virtual void BeforeTheFirstFrame() {}
  void SetUp() override {
    if (const char* config = Config()) {
      ASSERT_TRUE(fwtest::WriteFile(configFolder_ / L"config.json", config));
      bh::core::testing::LoadConfigFrom(configFolder_.path());
    }
    InstallCjkFont();
    bh::core::SetGameThreadId(GetCurrentThreadId());
    ASSERT_TRUE(OverlayInit());
    EXPECT_TRUE(capture_.contains("[INF] [overlay] Present/ResizeBuffers hooked (menu key ")) << capture_.all();
    BeforeTheFirstFrame();
    standin::GameWindow::Options options;
    options.activate = false;  // see Options::activate
    ASSERT_TRUE(game_.Start(options));
    ASSERT_TRUE(WaitFor([] { return bh::ui::testing::ImGuiReady(); })) << capture_.all();
    ASSERT_TRUE(game_.WaitFrames(3));
  }
  void Post(UINT message, WPARAM w, LPARAM l = 0) { PostMessageW(game_.window(), message, w, l); }
  // Lets the window thread handle what was posted and the overlay draw it.
  // (Hardware input from SendInput is not ordered with posted messages: the
  // short sleep gives it time to arrive.)
  void Settle(int frames = 4) {
    Sleep(30);
    game_.WaitPostedHandled();
    game_.WaitFrames(frames);
  }
  // The last presented frame: the game's picture with the overlay drawn over it.
  bool Screenshot(const wchar_t* name) {
    std::wstring path = fwtest::ScreenshotPath(name);
    if (path.empty()) return true;  // no folder asked for
    game_.RequestScreenshot(path);
    return game_.WaitFrames(3) && fwtest::FileExists(path);
  }
  // The next presented frame as an image, kept as a screenshot when asked for.
  bool Capture(const wchar_t* name, Image& image) {
    std::wstring path = fwtest::ScreenshotPath(name);
    if (path.empty()) path = configFolder_ / (std::wstring(name) + L".bmp");
    game_.RequestScreenshot(path);
    return game_.WaitFrames(3) && fwtest::ReadScreenshot(path, image);
  }
  // Moves there, holds the left button for a few frames, releases.
  void Click(int x, int y) {
    Post(WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    Settle(3);
    Post(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    Settle(3);
    Post(WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    Settle(3);
  }
  void Key(WPARAM vk) {
    Post(WM_KEYDOWN, vk, 1);
    Post(WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
  }

  fwtest::TempFolder configFolder_;
  fwtest::LogCapture capture_;
  standin::GameWindow game_;
};

}  // namespace

TEST_F(OverlayTest, MenuKeyOpensTheMenuAndTheGameSeesOnlyReleases) {
  EXPECT_TRUE(capture_.contains("[INF] [overlay] font: C:\\Windows\\Fonts\\msyh.ttc")) << capture_.all();
  EXPECT_TRUE(capture_.contains("[INF] [overlay] ImGui " IMGUI_VERSION " ready on hwnd "));
  RegisterPage("about", "tab.about", &DrawAboutPage, 1000);
  game_.clearReceived();
  Key(VK_F5);
  Settle();
  EXPECT_TRUE(IsMenuOpen());
  // Holding the key: auto-repeat does not toggle.
  Post(WM_KEYDOWN, VK_F5, 0x40000001);
  Settle();
  EXPECT_TRUE(IsMenuOpen());

  Post(WM_KEYDOWN, 'A', 1);
  Post(WM_KEYUP, 'A', static_cast<LPARAM>(0xC0000001u));
  Post(WM_MOUSEMOVE, 0, MAKELPARAM(300, 200));
  Post(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 200));
  Post(WM_LBUTTONUP, 0, MAKELPARAM(300, 200));
  Post(WM_SYSKEYDOWN, VK_F4, 1 << 29);
  Settle();
  Screenshot(L"overlay-menu-about");

  auto keys = game_.receivedKeys();
  for (auto [message, vk] : keys) EXPECT_NE(vk, static_cast<WPARAM>(VK_F5)) << "the game saw the menu key";
  auto got = game_.received();
  EXPECT_EQ(got[WM_KEYDOWN], 0);
  EXPECT_EQ(got[WM_KEYUP], 1);
  EXPECT_EQ(got[WM_MOUSEMOVE], 0);
  EXPECT_EQ(got[WM_LBUTTONDOWN], 0);
  EXPECT_EQ(got[WM_LBUTTONUP], 1);
  EXPECT_EQ(got[WM_SYSKEYDOWN], 1);  // Alt+F4 still closes the game

  Key(VK_F5);
  Settle();
  EXPECT_FALSE(IsMenuOpen());
  game_.clearReceived();
  Post(WM_KEYDOWN, 'B', 1);
  Post(WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  Settle();
  EXPECT_EQ(game_.received()[WM_KEYDOWN], 1);
  EXPECT_EQ(game_.received()[WM_MOUSEMOVE], 1);
}

TEST_F(OverlayTest, ToastsInThreeLanguagesOverTheGame) {
  PostToast("Ada joined", Success, 8);
  PreviewLanguage(Language::Chinese);
  PostToast(trf("toast.renamed", std::string("Ada"), std::string("\xE5\xB0\x8F\xE6\x98\x8E")), Info, 8);
  PreviewLanguage(Language::Japanese);
  PostToast(trf("toast.joined_room", std::string("Bo")), Warning, 8);
  PostToast("A long message that is wider than three hundred and eighty pixels wraps onto a second line and its box "
            "grows taller",
            Error, 8);
  PreviewLanguage(Language::English);
  Settle(30);
  EXPECT_TRUE(Screenshot(L"overlay-toasts"));
}

TEST_F(OverlayTest, ResizeAndNewSwapChainsAreFollowedOrIgnored) {
  game_.RequestResize(1024, 600);
  ASSERT_TRUE(WaitFor([&] { return game_.requestsDone(); }));
  Settle(5);
  game_.RequestSecondWindow();
  ASSERT_TRUE(WaitFor([&] { return game_.requestsDone(); }));
  Settle(10);
  EXPECT_FALSE(capture_.contains("following new swap chain"));
  game_.RequestNewSwapChain();
  ASSERT_TRUE(WaitFor([&] { return game_.requestsDone(); }));
  EXPECT_TRUE(WaitFor([&] { return capture_.contains("following new swap chain"); }));
  Settle(10);
  EXPECT_EQ(capture_.count("[INF] [overlay] following new swap chain"), 1) << capture_.all();
  Key(VK_F5);
  Settle();
  EXPECT_TRUE(IsMenuOpen());
  EXPECT_TRUE(game_.WaitFrames(5));
}

TEST_F(OverlayTest, PickingChineseShowsItAtOnceKeepsTheTabAndSavesIt) {
  fwtest::TempFolder folder;
  ASSERT_TRUE(fwtest::WriteFile(folder / L"config.json", R"({"menu_key": "F5"})"));
  bh::core::testing::LoadConfigFrom(folder.path());
  PreviewLanguage(Language::English);
  RegisterPage("coop", "tab.coop", &DrawCoopTab, 10);
  RegisterPage("name", "tab.name", &DrawNameTab, 20);
  RegisterPage("about", "tab.about", &DrawAboutPage, 1000);
  Key(VK_F5);
  Settle();
  ASSERT_TRUE(IsMenuOpen());
  // The About page's title, in the accent colour at the top left of the page
  // (menu centred, 600x480); the other pages have plain text there.
  auto aboutShown = [&](const wchar_t* name) {
    Image image;
    return Capture(name, image) && fwtest::CountNear(image, {242, 167, 195}, 2, 350, 196, 440, 214) > 10;
  };
  EXPECT_FALSE(aboutShown(L"overlay-menu-coop"));
  Click(541, 174);  // the About tab
  EXPECT_TRUE(aboutShown(L"overlay-menu-about-tab"));
  Click(538, 380);  // 中文 in the About page's language switch
  EXPECT_EQ(CurrentLanguage(), Language::Chinese);  // previewed by the render thread at once
  EXPECT_TRUE(aboutShown(L"overlay-menu-chinese")) << "the selected tab changed with the language";
  bh::core::RunPostedTasks();  // the game thread saves the choice
  EXPECT_NE(fwtest::ReadFileOr(folder / L"config.json").find("\"language\": \"zh\""), std::string::npos);
  EXPECT_TRUE(capture_.contains("[INF] [config] language 'zh' saved to config.json"));
}

TEST_F(OverlayTest, ToastBarsAndTheMenuAreWhereTheyBelongInTheFrame) {
  PostToast("Ada joined", Success, 30);
  PostToast("Careful", Warning, 30);  // the newest, on top
  RegisterPage("about", "tab.about", &DrawAboutPage, 1000);
  Key(VK_F5);
  Settle(40);  // past the slide-in
  Image image;
  ASSERT_TRUE(Capture(L"overlay-pixels", image));
  ASSERT_EQ(image.width, 1280);
  ASSERT_EQ(image.height, 720);
  const std::array<int, 3> scene = image.At(5, 715);
  EXPECT_TRUE(Near(scene, {26, 36, 51}, 1));

  // The accent bars: 5 px wide at the left of each box, the boxes' right
  // edges 16 px from the window's, 8 px apart, the first 16 px from the top.
  struct Bar {
    std::array<int, 3> colour;
    int left = 9999, right = -1, top = 9999, bottom = -1;
  } warning{{244, 196, 98}}, success{{126, 214, 150}};
  for (Bar* bar : {&warning, &success})
    for (int y = 0; y < 200; ++y)
      for (int x = 900; x < 1280; ++x)
        if (Near(image.At(x, y), bar->colour, 1)) {
          bar->left = std::min(bar->left, x), bar->right = std::max(bar->right, x);
          bar->top = std::min(bar->top, y), bar->bottom = std::max(bar->bottom, y);
        }
  for (const Bar* bar : {&warning, &success}) {
    ASSERT_GE(bar->right, 0) << "no accent bar";
    EXPECT_NEAR(bar->right - bar->left + 1, 5, 1);
    int middle = (bar->top + bar->bottom) / 2, edge = bar->right;
    while (edge < 1279 && !Near(image.At(edge + 1, middle), scene, 2)) ++edge;
    EXPECT_NEAR(edge, 1263, 1) << "the box's right edge";
    EXPECT_TRUE(Near(image.At(bar->right + 3, middle), {24, 22, 29}, 2));  // the box: 225/255 dark over the scene
  }
  EXPECT_NEAR(warning.top, 16, 1);
  EXPECT_NEAR(success.top, warning.bottom + 1 + 8, 2);

  // The menu: 600x480, centred on the 1280x720 frame.
  auto firstDifferent = [&](int from, int to, auto pixel) {
    for (int i = from; from < to ? i < to : i > to; i += from < to ? 1 : -1)
      if (!Near(pixel(i), scene, 3)) return i;
    return -1;
  };
  EXPECT_NEAR(firstDifferent(300, 640, [&](int x) { return image.At(x, 200); }), 340, 1);
  EXPECT_NEAR(firstDifferent(1000, 640, [&](int x) { return image.At(x, 200); }), 939, 1);
  EXPECT_NEAR(firstDifferent(60, 360, [&](int y) { return image.At(640, y); }), 120, 1);
  EXPECT_NEAR(firstDifferent(680, 360, [&](int y) { return image.At(640, y); }), 599, 1);
}

namespace {

struct ToastBar {
  int kind;
  int top, bottom;
};

// The toasts' accent bars from top to bottom: runs of rows holding a bar colour.
std::vector<ToastBar> FindToastBars(const Image& image) {
  const std::array<int, 3> colours[] = {{242, 167, 195}, {126, 214, 150}, {244, 196, 98}, {236, 104, 112}};
  std::vector<ToastBar> bars;
  int previousKind = -1;
  for (int y = 0; y < image.height / 2; ++y) {
    int kind = -1;
    for (int x = 900; x < image.width && kind < 0; ++x)
      for (int k = 0; k < 4 && kind < 0; ++k)
        if (Near(image.At(x, y), colours[k], 1)) kind = k;
    if (kind >= 0 && kind == previousKind) bars.back().bottom = y;
    else if (kind >= 0) bars.push_back({kind, y, y});
    previousKind = kind;
  }
  return bars;
}

}  // namespace

TEST_F(OverlayTest, SixToastsShowTheNewestFiveNewestOnTop) {
  for (int i = 0; i < 6; ++i) PostToast("Toast " + std::to_string(i), i % 4, 6);
  Settle(30);
  Image image;
  ASSERT_TRUE(Capture(L"overlay-six-toasts", image));
  std::vector<ToastBar> bars = FindToastBars(image);
  ASSERT_EQ(bars.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bars[i].kind, (5 - i) % 4) << "newest on top";
}

TEST_F(OverlayTest, ALongToastMovesUpWhenTheShortOnesAboveItExpire) {
  PostToast("Stays a while", Error, 15);
  PostToast("Short one", Success, 4);
  PostToast("Short two", Success, 4);
  Settle(30);
  Image image;
  ASSERT_TRUE(Capture(L"overlay-toasts-before", image));
  std::vector<ToastBar> bars = FindToastBars(image);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[2].kind, Error);
  EXPECT_GT(bars[2].top, 60);
  Sleep(4000);
  Settle(10);
  ASSERT_TRUE(Capture(L"overlay-toasts-after", image));
  bars = FindToastBars(image);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].kind, Error);
  EXPECT_NEAR(bars[0].top, 16, 1);
}

namespace {

// A page that reports what Dear ImGui saw, for checks of held keys and drags.
struct Probe {
  std::atomic<int> clicks{0};
  std::atomic<bool> clickCtrl{false}, clickShift{false}, aHeld{false};
  std::atomic<int> slider{0};
  std::atomic<float> mouseX{-1}, mouseY{-1};
  std::atomic<int> buttonX{-1}, buttonY{-1}, sliderLeft{-1}, sliderRight{-1}, sliderY{-1};
};
Probe g_probe;

void DrawProbe() {
  ImGuiIO& io = ImGui::GetIO();
  g_probe.aHeld = ImGui::IsKeyDown(ImGuiKey_A);
  g_probe.mouseX = io.MousePos.x, g_probe.mouseY = io.MousePos.y;
  if (ImGui::Button("probe", ImVec2(160, 40))) {
    g_probe.clickCtrl = io.KeyCtrl;
    g_probe.clickShift = io.KeyShift;
    ++g_probe.clicks;
  }
  ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  g_probe.buttonX = static_cast<int>((min.x + max.x) / 2), g_probe.buttonY = static_cast<int>((min.y + max.y) / 2);
  ImGui::SetNextItemWidth(400);
  int value = g_probe.slider;
  if (ImGui::SliderInt("##drag", &value, 0, 100)) g_probe.slider = value;
  min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  g_probe.sliderLeft = static_cast<int>(min.x), g_probe.sliderRight = static_cast<int>(max.x);
  g_probe.sliderY = static_cast<int>((min.y + max.y) / 2);
}

// Keyboard input as the hardware delivers it, to the focused game window:
// this is what the window thread's key state follows.
void SendKey(WORD vk, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  SendInput(1, &input, sizeof input);
}

void SendMouseMove(int dx, int dy) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.dwFlags = MOUSEEVENTF_MOVE;
  SendInput(1, &input, sizeof input);
}

// The test scripts park the X pointer away from every window, so that no
// pointer event reaches the windows of tests running in parallel. This test
// runs alone and moves the pointer itself: it starts over the game window
// and goes back to where it was at the end.
class PointerOver {
 public:
  explicit PointerOver(HWND window) {
    GetCursorPos(&saved_);
    RECT client{};
    GetClientRect(window, &client);
    POINT centre{client.right / 2, client.bottom / 2};
    ClientToScreen(window, &centre);
    SetCursorPos(centre.x, centre.y);
  }
  ~PointerOver() { SetCursorPos(saved_.x, saved_.y); }

 private:
  POINT saved_{};
};

HWND CaptureOfWindowThread(HWND window) {
  GUITHREADINFO info{sizeof info};
  return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndCapture : nullptr;
}

}  // namespace

TEST_F(OverlayTest, HeldModifiersDragsAndKeysHeldWhenTheMenuCloses) {
  RegisterPage("probe", "probe", &DrawProbe, 1);
  SetForegroundWindow(game_.window());
  PointerOver pointer(game_.window());
  // Raw mouse input reaches the game while the menu is closed. Without a
  // window manager the window may take a moment to become the foreground
  // one that raw input goes to: ask again and move again, for a few seconds.
  game_.clearReceived();
  for (int attempt = 0; attempt < 20 && game_.received()[WM_INPUT] == 0; ++attempt) {
    SetForegroundWindow(game_.window());
    for (int i = 0; i < 5; ++i) SendMouseMove(7, 3);
    Settle();
  }
  EXPECT_GT(game_.received()[WM_INPUT], 0) << "no raw input arrived";
  Key(VK_F5);
  Settle();
  ASSERT_TRUE(IsMenuOpen());
  ASSERT_TRUE(WaitFor([] { return g_probe.buttonX.load() > 0; }));
  // ...and none while it is open; the menu's cursor follows it instead.
  game_.clearReceived();
  float x0 = g_probe.mouseX.load();
  for (int i = 0; i < 5; ++i) SendMouseMove(8, 0);
  Settle(10);
  EXPECT_EQ(game_.received()[WM_INPUT], 0);
  EXPECT_GT(g_probe.mouseX.load(), x0);

  // Ctrl and Shift held down while the button is clicked.
  SendKey(VK_CONTROL, true);
  SendKey(VK_SHIFT, true);
  Settle();
  const LPARAM button = MAKELPARAM(g_probe.buttonX.load(), g_probe.buttonY.load());
  Post(WM_MOUSEMOVE, 0, button);
  Settle(3);
  Post(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL | MK_SHIFT, button);
  Settle(3);
  Post(WM_LBUTTONUP, MK_CONTROL | MK_SHIFT, button);
  Settle(3);
  SendKey(VK_SHIFT, false);
  SendKey(VK_CONTROL, false);
  Settle();
  EXPECT_EQ(g_probe.clicks.load(), 1);
  EXPECT_TRUE(g_probe.clickCtrl.load());
  EXPECT_TRUE(g_probe.clickShift.load());

  // A drag from the slider's left end out of the menu, released outside: the
  // window keeps the mouse while the button is held, and the slider ends at 100.
  const int y = g_probe.sliderY.load();
  Post(WM_MOUSEMOVE, 0, MAKELPARAM(g_probe.sliderLeft.load() + 2, y));
  Settle(3);
  Post(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(g_probe.sliderLeft.load() + 2, y));
  Settle(3);
  EXPECT_EQ(CaptureOfWindowThread(game_.window()), game_.window());
  for (int x = g_probe.sliderLeft.load(); x <= 1200; x += 100) {
    Post(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y + 40));
    Settle(2);
  }
  EXPECT_EQ(g_probe.slider.load(), 100);
  Post(WM_LBUTTONUP, 0, MAKELPARAM(1200, y + 40));
  Settle(3);
  EXPECT_EQ(CaptureOfWindowThread(game_.window()), nullptr);

  // A key held when the menu closes is released inside the menu.
  Post(WM_KEYDOWN, 'A', 1);
  Settle();
  EXPECT_TRUE(g_probe.aHeld.load());
  Key(VK_F5);
  Settle();
  ASSERT_FALSE(IsMenuOpen());
  Key(VK_F5);
  Settle();
  ASSERT_TRUE(IsMenuOpen());
  EXPECT_FALSE(g_probe.aHeld.load());
}

// The fonts are built and uploaded over many frames that draw nothing: what
// was posted meanwhile is drawn once they are ready.
class OverlayEarlyToastTest : public OverlayTest {
 protected:
  void BeforeTheFirstFrame() override { PostToast("Early", Warning, 60); }
};

TEST_F(OverlayEarlyToastTest, AToastPostedBeforeTheFontsAreReadyIsDrawn) {
  Settle(10);
  Image image;
  ASSERT_TRUE(Capture(L"overlay-early-toast", image));
  std::vector<ToastBar> bars = FindToastBars(image);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].kind, static_cast<int>(Warning));
}

class OverlayF12Test : public OverlayTest {
 protected:
  const char* Config() override { return R"({"menu_key": "f12"})"; }
};

TEST_F(OverlayF12Test, AnotherMenuKeyOpensTheMenuAndF5IsTheGames) {
  EXPECT_TRUE(capture_.contains("[INF] [overlay] Present/ResizeBuffers hooked (menu key f12)")) << capture_.all();
  game_.clearReceived();
  Key(VK_F5);
  Settle();
  EXPECT_FALSE(IsMenuOpen());
  Key(VK_F12);
  Settle();
  EXPECT_TRUE(IsMenuOpen());
  auto keys = game_.receivedKeys();
  ASSERT_EQ(keys.size(), 2u);  // F5 down and up; nothing of F12
  EXPECT_EQ(keys[0].second, static_cast<WPARAM>(VK_F5));
  EXPECT_EQ(keys[1].second, static_cast<WPARAM>(VK_F5));
}

TEST_F(OverlayTest, NameLabelsSitCentredAboveTheirPointInTheirColourAndOpacity) {
  using bh::sync::NameLabel;
  bh::sync::PublishNameLabels({NameLabel{300, 300, 1, "Hana", bh::sync::kHostLabelColour},
                               NameLabel{600, 300, 1, "Ada", bh::sync::kGuestLabelColour},
                               NameLabel{900, 300, 0.5f, "Player3", bh::sync::kGuestLabelColour},
                               NameLabel{1100, 300, 0.005f, "Gone", bh::sync::kGuestLabelColour}});
  Settle(6);
  Image image;
  ASSERT_TRUE(Capture(L"name-labels", image));
  const std::array<int, 3> scene = image.At(5, 715);
  // Within a box above each point, and nothing of it below the point.
  auto count = [&](const std::array<int, 3>& colour, int tolerance, int x, int y0, int y1) {
    return fwtest::CountNear(image, colour, tolerance, x - 80, y0, x + 80, y1);
  };
  const std::array<int, 3> gold{255, 215, 120}, white{255, 255, 255}, black{0, 0, 0};
  EXPECT_GT(count(gold, 3, 300, 270, 300), 10) << "the host's label in gold";
  EXPECT_GT(count(black, 3, 300, 270, 301), 10) << "its outline";
  EXPECT_EQ(count(gold, 3, 300, 301, 330), 0) << "drawn above the point";
  EXPECT_GT(count(white, 3, 600, 270, 300), 10) << "a guest's label in white";
  EXPECT_EQ(count(gold, 40, 600, 270, 300), 0);
  // Half opacity: the brightest of the text (white at half over its own
  // half-dark outline) is about half white.
  int brightest = 0;
  for (int y = 270; y < 300; ++y)
    for (int x = 820; x < 980; ++x) brightest = std::max(brightest, image.At(x, y)[0]);
  EXPECT_GE(brightest, 110) << "the faded label";
  EXPECT_LE(brightest, 150) << "the faded label";
  // Centred: the gold text's extent is about as far left of 300 as right.
  int left = 9999, right = -1;
  for (int y = 270; y < 300; ++y)
    for (int x = 200; x < 400; ++x)
      if (Near(image.At(x, y), gold, 3)) left = std::min(left, x), right = std::max(right, x);
  EXPECT_NEAR((left + right) / 2.0, 300, 3);
  // Nearly transparent: not drawn.
  EXPECT_EQ(count(scene, 2, 1100, 270, 300), 160 * 30);
  bh::sync::PublishNameLabels({});
}
