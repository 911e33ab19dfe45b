// `keel run --window` as a person meets it: on a virtual X server of the test's own, driven
// from outside with real input (xdotool) and read back from outside (a screenshot of the
// window), compared by pixels with what the frame buffer holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/KeelProcess.h"
#include "engine/assets/Texture2D.h"
#include "engine/testing/window/XDisplay.h"

namespace {

using keel::apptests::Keel;
using keel::apptests::kProcessLimit;
using keel::apptests::PackDemo;
using keel::apptests::Process;
using keel::apptests::ProcessOptions;
using keel::apptests::ServeUrl;
using keel::testing::Eventually;
using keel::testing::TempDir;
using keel::testing::XDisplay;
using Image = XDisplay::Image;

#define REQUIRE_X_TOOLS() \
  if (!keel::testing::XToolsAvailable()) GTEST_SKIP() << "no Xvfb, xdotool or import"

// A 180 x 320 screen: a blue background over the whole screen, a red box 10 px from the top-left
// corner and a green one 6 px from the bottom-right corner, and a watcher of the screen's size.
const char kBoxes[] = R"({"name": "Boxes", "objects": [
  {"name": "Canvas", "rect": {"sizeDelta": [180, 320]}, "components": [{"type": "Canvas"}],
   "children": [
    {"name": "Back", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
     "components": [{"type": "Image", "fields": {"color": [0.2, 0.4, 0.8, 1]}}]},
    {"name": "Red", "rect": {"anchorMin": [0, 1], "anchorMax": [0, 1], "pivot": [0, 1],
                             "anchoredPosition": [10, -10], "sizeDelta": [40, 30]},
     "components": [{"type": "Image", "fields": {"color": [1, 0, 0, 1]}}]},
    {"name": "Green", "rect": {"anchorMin": [1, 0], "anchorMax": [1, 0], "pivot": [1, 0],
                               "anchoredPosition": [-6, 6], "sizeDelta": [20, 50]},
     "components": [{"type": "Image", "fields": {"color": [0, 1, 0, 1]}}]}]},
  {"name": "Watcher", "components": [{"type": "DemoScreenWatcher"}]}]})";
constexpr Image::Pixel kBlue{51, 102, 204}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlack{0, 0, 0};
// Colours as the frame buffer rounds them may be a level off what the scene gives.
bool Looks(Image::Pixel a, Image::Pixel b) {
  return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

std::string BoxesPackage(const TempDir& dir) {
  dir.Write("pkg/scenes/scenes.txt", "Boxes\n");
  dir.Write("pkg/scenes/Boxes.json", kBoxes);
  return dir / "pkg";
}

std::vector<std::string> Args(const TempDir& dir, std::vector<std::string> extra) {
  std::vector<std::string> args = {
      "run",   BoxesPackage(dir),  dir / "persistent", "--set", "screen.width=180",
      "--set", "screen.height=320"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

ProcessOptions On(const XDisplay& x, std::vector<std::string> env = {}) {
  env.push_back("DISPLAY=" + x.Name());
  return ProcessOptions{"", std::move(env), {"WAYLAND_DISPLAY"}};
}

bool Near(Image::Pixel a, Image::Pixel b, int tolerance = 0) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

std::string Show(Image::Pixel p) {
  return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

// Closes the window as its close button would, and expects a quit with exit code 0.
void CloseAndExpectQuit(const XDisplay& x, const std::string& window, Keel& keel) {
  ASSERT_TRUE(x.RequestClose(window));
  EXPECT_EQ(keel.WaitWithin(std::chrono::seconds(60)), 0) << keel.Err();
  EXPECT_NE(keel.Err().find("window: closed, quitting"), std::string::npos) << keel.Err();
}

TEST(KeelWindow, AWindowWithoutADisplayOrOfABadSizeIsRefusedInOneLine) {
  TempDir dir("keel-window-bad");
  const ProcessOptions noDisplay{"", {}, {"DISPLAY", "WAYLAND_DISPLAY"}};
  // No X server listens on this display.
  const ProcessOptions deadDisplay{
      "", {"DISPLAY=:" + std::to_string(7000 + getpid() % 1000)}, {"WAYLAND_DISPLAY"}};
  const struct {
    std::vector<std::string> extra;
    const ProcessOptions& options;
    const char* line;
  } cases[] = {
      {{"--window"},
       noDisplay,
       "keel: cannot open a window: no display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {{"--window", "64x0"}, noDisplay, "keel: --window expects a size like 540x960, got \"64x0\""},
      {{"--window=640"}, noDisplay, "keel: --window expects a size like 540x960, got \"640\""},
      {{"--window", "--set", "window.width=-3"},
       deadDisplay,
       "keel: cannot open a window: setting window.width must be between 0 and 16384, got -3"},
      {{"--window"}, deadDisplay, "keel: cannot open a window: cannot reach the display :"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> extra = c.extra;
    extra.insert(extra.end(), {"--frames", "1"});
    Keel keel(dir, "bad", Args(dir, extra), c.options);
    EXPECT_EQ(keel.WaitWithin(std::chrono::seconds(60)), 2) << keel.Err();
    const std::string err = keel.Err();
    const size_t at = err.find(c.line);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.rfind("keel:"), at) << "one line of keel's own: " << err;
    EXPECT_EQ(err.find('\n'), err.find('\n', at)) << "nothing before it: " << err;
  }
}

TEST(KeelWindow, AHeadlessRunLoadsNothingOfTheWindowSystem) {
  REQUIRE_X_TOOLS();
  TempDir dir("keel-window-headless");
  XDisplay x;
  // The dynamic loader names every library it loads, dlopen'ed ones included.
  Keel headless(dir, "headless", Args(dir, {"--frames", "3"}), On(x, {"LD_DEBUG=files"}));
  EXPECT_EQ(headless.WaitWithin(std::chrono::seconds(60)), 0) << headless.Err();
  const std::string quiet = headless.Err();
  EXPECT_NE(quiet.find("file="), std::string::npos) << "the loader reported nothing";
  EXPECT_EQ(quiet.find("libSDL2"), std::string::npos);
  EXPECT_EQ(quiet.find("libkeel_window"), std::string::npos);

  Keel windowed(dir, "windowed", Args(dir, {"--window", "--frames", "3"}),
                On(x, {"LD_DEBUG=files"}));
  EXPECT_EQ(windowed.WaitWithin(std::chrono::seconds(60)), 0) << windowed.Err();
  EXPECT_NE(windowed.Err().find("libkeel_window.so"), std::string::npos);
  EXPECT_NE(windowed.Err().find("libSDL2"), std::string::npos);
}

// The window's pixel (x, y) as the presenter makes it from the frame buffer's picture `shot`
// shown in `viewport`: a copy at its own size, the mean of 2 x 2 blocks at half size, black
// outside.
Image::Pixel Expected(const engine::Texture2D& shot, int vx, int vy, int vw, int x, int y) {
  const int px = x - vx, py = y - vy;
  const int scale = shot.Width() / vw;
  if (px < 0 || py < 0 || px >= vw || py >= shot.Height() / scale) return kBlack;
  // Texture rows count from the bottom.
  auto at = [&](int sx, int sy) { return shot.GetPixel(sx, shot.Height() - 1 - sy); };
  if (scale == 1) {
    const engine::Color32 c = at(px, py);
    return {c.r, c.g, c.b};
  }
  auto mean = [](int a, int b) { return (a + b + 1) >> 1; };
  const engine::Color32 a = at(2 * px, 2 * py), b = at(2 * px + 1, 2 * py);
  const engine::Color32 c = at(2 * px, 2 * py + 1), d = at(2 * px + 1, 2 * py + 1);
  return {mean(mean(a.r, c.r), mean(b.r, d.r)), mean(mean(a.g, c.g), mean(b.g, d.g)),
          mean(mean(a.b, c.b), mean(b.b, d.b))};
}

TEST(KeelWindow, TheWindowShowsTheFrameBufferScaledToFitAndClosingItQuits) {
  REQUIRE_X_TOOLS();
  TempDir dir("keel-window-shows");
  XDisplay x;
  const struct {
    const char* window;
    int vx, vy, vw;  // where the 180 x 320 picture lies
  } cases[] = {
      {"180x320", 0, 0, 180},   // its own size
      {"300x320", 60, 0, 180},  // wider: bars at the sides
      {"90x160", 0, 0, 90},     // half size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    const std::string png = dir / "shot.png";
    std::remove(png.c_str());
    Keel keel(dir, "shows", Args(dir, {"--window", c.window, "--screenshot-at", "3", png}), On(x));
    const std::string window = x.WaitForWindow(keel.Pid());
    ASSERT_FALSE(window.empty()) << keel.Err();
    ASSERT_TRUE(Eventually([&] { return keel.Err().find("frame 3 written") != std::string::npos; },
                           kProcessLimit))
        << keel.Err();
    const auto shot = engine::Texture2D::Decode("shot", dir.Read(png));
    ASSERT_TRUE(shot);
    // The scene does not change: once the window shows it, every pixel is the frame buffer's.
    std::string mismatch;
    const bool same = Eventually(
        [&] {
          const Image image = x.Capture(window);
          if (image.width == 0) return (mismatch = "no capture"), false;
          for (int y = 0; y < image.height; ++y) {
            for (int px = 0; px < image.width; ++px) {
              const Image::Pixel want = Expected(*shot, c.vx, c.vy, c.vw, px, y);
              if (!Near(image.At(px, y), want)) {
                mismatch = "at " + std::to_string(px) + "," + std::to_string(y) + ": " +
                           Show(image.At(px, y)) + " instead of " + Show(want);
                return false;
              }
            }
          }
          return true;
        },
        kProcessLimit);
    EXPECT_TRUE(same) << mismatch << "\n" << keel.Err();
    CloseAndExpectQuit(x, window, keel);
  }
}

TEST(KeelWindow, AResizeReachesTheResizeListenersOnlyWhenTheScreenFollowsTheWindow) {
  REQUIRE_X_TOOLS();
  TempDir dir("keel-window-resize");
  XDisplay x;
  for (const bool follows : {true, false}) {
    SCOPED_TRACE(follows ? "the screen follows" : "letterboxed");
    Keel keel(dir, "resize",
              Args(dir, {"--window", "180x320", "--set",
                         std::string("window.screen_follows=") + (follows ? "true" : "false")}),
              On(x));
    const std::string window = x.WaitForWindow(keel.Pid());
    ASSERT_FALSE(window.empty()) << keel.Err();
    ASSERT_TRUE(Eventually(
        [&] { return keel.Err().find("Watcher: the screen is 180x320") != std::string::npos; },
        kProcessLimit))
        << keel.Err();
    x.Xdotool({"windowsize", window, "360", "320"});
    std::string seen;
    const bool shown = Eventually(
        [&] {
          const Image image = x.Capture(window);
          if (image.width != 360) return false;
          seen =
              Show(image.At(5, 160)) + " " + Show(image.At(20, 20)) + " " + Show(image.At(110, 20));
          if (follows) {
            // The screen is 360 wide now: the background fills the window, the red box keeps its
            // corner and the green one moved with the right edge.
            return Looks(image.At(5, 160), kBlue) && Looks(image.At(355, 160), kBlue) &&
                   Looks(image.At(20, 20), kRed) && Looks(image.At(350, 300), kGreen);
          }
          // The 180 x 320 picture in the middle, black bars at the sides.
          return Looks(image.At(5, 160), kBlack) && Looks(image.At(355, 160), kBlack) &&
                 Looks(image.At(110, 20), kRed) && Looks(image.At(260, 300), kGreen) &&
                 Looks(image.At(95, 160), kBlue);
        },
        kProcessLimit);
    EXPECT_TRUE(shown) << seen << "\n" << keel.Err();
    const bool resized =
        keel.Err().find("Watcher: the screen was resized to 360x320") != std::string::npos;
    EXPECT_EQ(resized, follows) << keel.Err();
    CloseAndExpectQuit(x, window, keel);
  }
}

// The bounding box of the pixels of `colour` in `image`; empty (w == 0) with fewer than
// `least` of them.
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0, count = 0;
  int Width() const { return count ? x1 - x0 + 1 : 0; }
  int CentreX() const { return (x0 + x1) / 2; }
  int CentreY() const { return (y0 + y1) / 2; }
};
Box Find(const Image& image, Image::Pixel colour, int least = 200) {
  Box b;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (!Near(image.At(x, y), colour, 2)) continue;
      if (b.count++ == 0) b.x0 = b.x1 = x, b.y0 = b.y1 = y;
      b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
      b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
    }
  }
  if (b.count < least) b.count = 0;
  return b;
}

// The demo's scripts load the game server's protocol from their content; it must be the one
// the server is built from (regenerate with protoc --descriptor_set_out when demo.proto changes).
TEST(KeelWindow, TheDemoContentCarriesTheGameServersProtocol) {
  EXPECT_EQ(keel::testing::ReadFile(keel::apptests::kSource + "/Config/Demo.pb.bytes"),
            keel::testing::ReadFile(KEEL_DEMO_PB));
}

// The demo's colours: the button before and after the server's reply, the chat field.
constexpr Image::Pixel kButton{56, 133, 242}, kReplied{64, 179, 89}, kChatField{237, 237, 230};

TEST(KeelWindow, TheDemoPlaysInAWindowWithItsServer) {
  REQUIRE_X_TOOLS();
  TempDir dir("keel-window-demo");
  Process game(dir, "game", {KEEL_DEMO_SERVER, "--port", "0"});
  std::string address;
  ASSERT_TRUE(Eventually(
      [&] {
        const std::string out = game.Out();
        const size_t at = out.find("listening on ");
        const size_t end = out.find('\n', at);
        if (at == std::string::npos || end == std::string::npos) return false;
        address = out.substr(at + 13, end - at - 13);
        return true;
      },
      kProcessLimit))
      << game.Err();
  PackDemo(dir, {"--server-list", "2;" + address});
  Keel serve(dir, "serve", {"serve", dir / "out/server", "--port", "0"});
  const std::string url = ServeUrl(serve);
  ASSERT_FALSE(url.empty()) << serve.Err();

  XDisplay x;
  Keel keel(dir, "demo",
            {"run", dir / "out/app", dir / "persistent", "--yes", "--window", "360x640", "--set",
             "screen.width=360", "--set", "screen.height=640", "--set", "config.oss_path=" + url},
            On(x));
  auto logged = [&](const std::string& line) {
    return Eventually([&] { return keel.Err().find(line) != std::string::npos; },
                      std::chrono::seconds(60));
  };
  ASSERT_TRUE(logged("demo: the protocol schema is loaded")) << keel.Err();
  const std::string window = x.WaitForWindow(keel.Pid());
  ASSERT_FALSE(window.empty()) << keel.Err();

  // The button, found by its colour, greets the server; its reply turns the button green.
  Box button;
  ASSERT_TRUE(Eventually([&] { return (button = Find(x.Capture(window), kButton)).Width() > 0; },
                         kProcessLimit))
      << keel.Err();
  x.Xdotool({"mousemove", "--window", window, std::to_string(button.CentreX()),
             std::to_string(button.CentreY()), "click", "1"});
  EXPECT_TRUE(logged("demo: the button was clicked (1)")) << keel.Err();
  EXPECT_TRUE(logged("demo: the screen shows: 服务器回复: pong 1")) << keel.Err();
  EXPECT_TRUE(Eventually(
      [&] { return Near(x.Capture(window).At(button.x0 + 3, button.y0 + 3), kReplied, 2); },
      kProcessLimit))
      << "the button did not turn green";

  // Typed into the chat field, the text goes to the server, which sends it back.
  Box field;
  ASSERT_TRUE(Eventually([&] { return (field = Find(x.Capture(window), kChatField)).Width() > 0; },
                         kProcessLimit));
  x.Xdotool({"mousemove", "--window", window, std::to_string(field.CentreX()),
             std::to_string(field.CentreY()), "click", "1"});
  x.Xdotool({"windowfocus", "--sync", window});
  x.Xdotool({"type", "--delay", "30", "hi keel"});
  // What is typed shows in the field, in its dark ink, before it is sent.
  auto inkInField = [&] {
    const Image shown = x.Capture(window);
    int ink = 0;
    for (int y = field.y0; y <= field.y1 && y < shown.height; ++y) {
      for (int xx = field.x0; xx <= field.x1 && xx < shown.width; ++xx) {
        ink += shown.At(xx, y).r < 100;
      }
    }
    return ink;
  };
  EXPECT_TRUE(Eventually([&] { return inkInField() > 20; }, kProcessLimit))
      << "the chat field shows nothing of what was typed";
  x.Xdotool({"key", "Return"});
  EXPECT_TRUE(logged("demo: chat typed: hi keel")) << keel.Err();
  EXPECT_TRUE(logged("demo: the screen shows: player: hi keel")) << keel.Err();

  // The Back key, minimising and restoring, focus.
  x.Xdotool({"key", "Escape"});
  EXPECT_TRUE(logged("demo: the back key was pressed")) << keel.Err();
  x.Xdotool({"windowunmap", "--sync", window});
  EXPECT_TRUE(logged("demo: pause true")) << keel.Err();
  EXPECT_TRUE(logged("demo: focus false")) << keel.Err();
  x.Xdotool({"windowmap", "--sync", window});
  EXPECT_TRUE(logged("demo: pause false")) << keel.Err();
  x.Xdotool({"windowfocus", "--sync", window});
  EXPECT_TRUE(logged("demo: focus true")) << keel.Err();

  CloseAndExpectQuit(x, window, keel);
}

}  // namespace
