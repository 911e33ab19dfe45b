// Presenting a frame to the window, against a memset of the frame buffer's bytes.
//
// The frame is the render benchmark's screen, 1080 x 1920 pixels of the frame buffer's 32-bit
// words, shown in the default window of half that size, on an Xvfb of the benchmark's own (so
// the figure includes the display server's copy of the window's pixels, as a real present
// does). Times are wall-clock: part of the work happens in the server's process.
//   BM_Present          every row changed: scale, convert, show
//   BM_PresentUnchanged a frame that changed nothing, as the frame buffer says: nothing to do
//   BM_PresentNoServer  every row changed, drawn but not shown: the host's own share
//   BM_Memset           the baseline: one memset of the frame buffer's bytes
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/testing/window/XDisplay.h"
#include "engine/window/FramePresenter.h"
#include "engine/window/Viewport.h"
#include "engine/window/WindowModule.h"

namespace {

constexpr int kW = 1080, kH = 1920;

struct Bench {
  std::unique_ptr<keel::testing::XDisplay> display;
  std::unique_ptr<engine::WindowBackend> window;
  std::string error;
};

Bench& TheBench() {
  static Bench b = [] {
    Bench out;
    try {
      out.display = std::make_unique<keel::testing::XDisplay>(1280, 1024);
    } catch (const std::exception& e) {
      out.error = std::string("no virtual X server: ") + e.what();
      return out;
    }
    setenv("DISPLAY", out.display->Name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    engine::WindowBackendLoad load = engine::LoadWindowBackend(KEEL_WINDOW_MODULE);
    if (!load.backend) {
      out.error = load.error;
      return out;
    }
    engine::WindowOpenSpec spec;
    spec.title = "present";
    spec.width = kW / 2;
    spec.height = kH / 2;
    out.error = load.backend->Open(spec);
    if (out.error.empty()) out.window = std::move(load.backend);
    return out;
  }();
  return b;
}

// Two different pictures of the frame buffer's size, so that each present changes every row.
std::vector<uint32_t> Picture(int seed) {
  std::vector<uint32_t> px(static_cast<size_t>(kW) * kH);
  for (size_t i = 0; i < px.size(); ++i) {
    px[i] = 0xFF000000u | (static_cast<uint32_t>(i * 7 + seed * 31 + i / 4093) & 0xFFFFFFu);
  }
  return px;
}

void Present(benchmark::State& state, bool changing, bool show) {
  Bench& b = TheBench();
  if (!b.window) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  const std::vector<uint32_t> pictures[2] = {Picture(1), Picture(2)};
  engine::FramePresenter presenter;
  std::vector<engine::WindowEvent> events;
  size_t frame = 0;
  for (auto _ : state) {
    b.window->Poll(events);
    events.clear();
    const engine::WindowSurface surface = b.window->BeginFrame();
    const std::vector<uint32_t>& px = pictures[changing ? frame++ % 2 : 0];
    const engine::FrameImage image{px.data(), kW, kH, kW, 0, changing ? kH : 0};
    const auto spans = presenter.Present(
        image, surface, engine::FitViewport(kW, kH, surface.width, surface.height));
    if (show && !spans.empty()) b.window->Show(spans);
    benchmark::DoNotOptimize(spans.data());
  }
}

void BM_Present(benchmark::State& state) {
  Present(state, true, true);
}
void BM_PresentUnchanged(benchmark::State& state) {
  Present(state, false, true);
}
void BM_PresentNoServer(benchmark::State& state) {
  Present(state, true, false);
}

void BM_Memset(benchmark::State& state) {
  std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
  uint8_t v = 0;
  for (auto _ : state) {
    std::memset(px.data(), ++v, px.size());
    benchmark::DoNotOptimize(px.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_Present)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentUnchanged)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentNoServer)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memset)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  keel::bench::Initialize(&argc, argv);
  keel::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Wall-clock times: presenting is work the display server shares.
  const std::string baseline = "BM_Memset/real_time";
  const char* wall = keel::bench::kRealTime;
  reporter.PrintRatios({{"BM_Present/real_time", baseline, wall},
                        {"BM_PresentUnchanged/real_time", baseline, wall},
                        {"BM_PresentNoServer/real_time", baseline, wall}});
  TheBench().window.reset();
  benchmark::Shutdown();
  return 0;
}
