// The frame buffer's cost: the software render pass of a 1080 x 1920 frame holding 200
// images and 50 texts drawn whole (and the same without its texts, for their share), the same
// screen when nothing changed and when one text or one image did, each against a memset of the
// same buffer; the screenshot's PNG encoding (read-back into a texture, then the texture's
// encoder), against stb_image_write alone on the same pixels; and a whole frame of that screen
// some frames after a screenshot, against the same frame in a run that never took one (the
// buffer must not stay drawn).
#include <benchmark/benchmark.h>

#include <stb_image_write.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/assets/Sprite.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/framebuffer/FrameBuffer.h"
#include "engine/player/Player.h"
#include "engine/player/Time.h"
#include "engine/render/Screen.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/UiTransform.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Image.h"
#include "engine/ui/RawImage.h"
#include "engine/ui/Text.h"

namespace {

constexpr int kWidth = 1080, kHeight = 1920, kImages = 200, kTexts = 50;

std::shared_ptr<engine::Texture2D> Pattern(int size) {
  auto tex = std::make_shared<engine::Texture2D>(size, size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      tex->SetPixel(x, y,
                    {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4),
                     static_cast<uint8_t>((x ^ y) * 4), static_cast<uint8_t>(x < 4 ? 128 : 255)});
    }
  }
  tex->Apply();
  return tex;
}

// A UI screen of the kind a game shows: icons and panels on a grid, labels over them.
struct Screen {
  engine::Player player;
  std::vector<std::shared_ptr<engine::Text>> texts;
  std::vector<std::shared_ptr<engine::SceneObject>> images;
  Screen() {
    engine::Screen::SetResolution(kWidth, kHeight);
    auto canvas = engine::SceneObject::Create("Canvas", true);
    canvas->AddComponent<engine::Canvas>();
    auto texture = Pattern(64);
    auto sprite = std::make_shared<engine::Sprite>("icon", texture, engine::Rect{0, 0, 64, 64});
    auto place = [&](const std::string& name, int i, float w, float h) {
      auto o = engine::SceneObject::Create(name, true);
      o->GetTransform().SetParent(&canvas->GetTransform(), false);
      o->GetUiTransform()->SetSizeDelta({w, h});
      const float x = static_cast<float>((i % 8) * 135 - 472),
                  y = static_cast<float>((i / 8) * 76 - 912);
      o->GetUiTransform()->SetAnchoredPosition({x, y});
      return o;
    };
    for (int i = 0; i < kImages; ++i) {
      auto o = place("Image" + std::to_string(i), i, 120, 120);
      images.push_back(o);
      if (i % 2) {
        auto img = o->AddComponent<engine::Image>();
        img->sprite = sprite;
        img->color = {1, 0.8f, 0.8f, 1};
      } else {
        auto raw = o->AddComponent<engine::RawImage>();
        raw->texture = texture;
        raw->color = {0.8f, 1, 1, 0.9f};
      }
    }
    for (int i = 0; i < kTexts; ++i) {
      auto o = place("Text" + std::to_string(i), i * 4, 240, 60);
      auto text = o->AddComponent<engine::Text>();
      text->text = "Level " + std::to_string(i) + ": gold 12345";
      text->fontSize = 28;
      text->color = {1, 1, 1, 1};
      text->alignment = engine::TextAnchor::MiddleCenter;
      texts.push_back(text);
    }
    player.RunFrames(1);
  }
};

constexpr int64_t kPixelBytes = int64_t{kWidth} * kHeight * 4;

// Each iteration draws the whole picture, as the first frame or a resize draws it.
void DrawWholePictures(benchmark::State& state) {
  engine::FrameBuffer& fb = engine::FrameBuffer::Instance();
  for (auto _ : state) {
    fb.Invalidate();
    fb.Render();
    benchmark::DoNotOptimize(fb.Pixels().data());
  }
  state.SetBytesProcessed(state.iterations() * kPixelBytes);
}

// The whole picture drawn.
void BM_RenderPass(benchmark::State& state) {
  Screen screen;
  DrawWholePictures(state);
}

// The whole picture without its 50 texts: the pass less this is what the texts cost.
void BM_RenderPassWithoutTexts(benchmark::State& state) {
  Screen screen;
  for (const auto& text : screen.texts) text->SetEnabled(false);
  DrawWholePictures(state);
}

// A frame in which nothing changed.
void BM_RenderUnchanged(benchmark::State& state) {
  Screen screen;
  engine::FrameBuffer& fb = engine::FrameBuffer::Instance();
  fb.Render();
  for (auto _ : state) {
    fb.Render();
    benchmark::DoNotOptimize(fb.Pixels().data());
  }
}

// A frame in which one label's text changed (a counter, a timer).
void BM_RenderOneText(benchmark::State& state) {
  Screen screen;
  engine::FrameBuffer& fb = engine::FrameBuffer::Instance();
  fb.Render();
  int n = 0;
  for (auto _ : state) {
    screen.texts[7]->text = "Level 7: gold " + std::to_string(10000 + (++n % 2));
    fb.Render();
    benchmark::DoNotOptimize(fb.Pixels().data());
  }
}

// A frame in which one icon moved by a pixel (an animation).
void BM_RenderOneImage(benchmark::State& state) {
  Screen screen;
  engine::FrameBuffer& fb = engine::FrameBuffer::Instance();
  fb.Render();
  engine::UiTransform* moving = screen.images[101]->GetUiTransform();
  const engine::Vector2 at = moving->AnchoredPosition();
  int n = 0;
  for (auto _ : state) {
    moving->SetAnchoredPosition({at.x + static_cast<float>(++n % 2), at.y});
    fb.Render();
    benchmark::DoNotOptimize(fb.Pixels().data());
  }
}

void BM_RenderPassBaseline(benchmark::State& state) {
  std::vector<uint32_t> buffer(static_cast<size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    std::memset(buffer.data(), 0, buffer.size() * sizeof(uint32_t));
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPixelBytes);
}

void AppendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<size_t>(size));
}

// What a capture does after its end-of-frame wait: read back into an RGB texture, encode it.
void BM_ScreenshotPng(benchmark::State& state) {
  Screen screen;
  engine::FrameBuffer& fb = engine::FrameBuffer::Instance();
  fb.Render();
  size_t bytes = 0;
  for (auto _ : state) {
    engine::Texture2D texture(kWidth, kHeight, engine::TextureFormat::RGB24, true);
    fb.ReadPixels(texture, 0, 0, kWidth, kHeight, 0, 0);
    texture.Apply(true);
    const std::string png = texture.EncodeToPNG();
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

void BM_ScreenshotPngBaseline(benchmark::State& state) {
  Screen screen;
  engine::FrameBuffer& fb = engine::FrameBuffer::Instance();
  fb.Render();
  std::vector<uint8_t> pixels;
  for (const uint32_t p : fb.Pixels()) {
    pixels.insert(pixels.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                                 static_cast<uint8_t>(p)});
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string png;
    stbi_write_png_to_func(&AppendBytes, &png, kWidth, kHeight, 3, pixels.data(), kWidth * 3);
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

// The frame buffer's own encoder (what `keel run --screenshot-at` writes), for comparison.
void BM_FrameBufferPng(benchmark::State& state) {
  Screen screen;
  engine::FrameBuffer& fb = engine::FrameBuffer::Instance();
  fb.Render();
  for (auto _ : state) {
    const std::string png = fb.EncodeToPNG();
    benchmark::DoNotOptimize(png.data());
  }
}

// A frame of the busy screen after `keel run --screenshot-at` has written its frame.
void BM_FrameAfterScreenshot(benchmark::State& state) {
  Screen screen;
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("keel-bench-shot-" + std::to_string(::getpid()) + ".png"))
                               .string();
  engine::FrameBuffer::WritePngAt(engine::Time::frameCount() + 1, path);
  screen.player.RunFrames(2);
  std::filesystem::remove(path);
  for (auto _ : state) screen.player.Step();
}

void BM_FrameAfterScreenshotBaseline(benchmark::State& state) {
  Screen screen;
  screen.player.RunFrames(2);
  for (auto _ : state) screen.player.Step();
}

BENCHMARK(BM_RenderPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderPassWithoutTexts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderOneText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderOneImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderPassBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScreenshotPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenshotPngBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameBufferPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameAfterScreenshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameAfterScreenshotBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  engine::GameContext game;  // the benchmarks' game
  engine::Log::SetHandler(&engine::Log::Silent);
  keel::bench::Initialize(&argc, argv);
  keel::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({{"BM_RenderPass", "BM_RenderPassBaseline"},
                        {"BM_RenderPassWithoutTexts", "BM_RenderPassBaseline"},
                        {"BM_RenderPass", "BM_RenderPassWithoutTexts"},
                        {"BM_RenderUnchanged", "BM_RenderPassBaseline"},
                        {"BM_RenderOneText", "BM_RenderPassBaseline"},
                        {"BM_RenderOneImage", "BM_RenderPassBaseline"},
                        {"BM_ScreenshotPng", "BM_ScreenshotPngBaseline"},
                        {"BM_FrameBufferPng", "BM_ScreenshotPngBaseline"},
                        {"BM_FrameAfterScreenshot", "BM_FrameAfterScreenshotBaseline"}});
  benchmark::Shutdown();
  return 0;
}
