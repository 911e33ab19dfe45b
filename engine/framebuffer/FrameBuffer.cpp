#include "engine/framebuffer/FrameBuffer.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/framebuffer/Fonts.h"
#include "engine/framebuffer/detail/Passes.h"
#include "engine/player/Player.h"
#include "engine/player/Time.h"
#include "engine/render/Screen.h"
#include "engine/runtime/PlayerHook.h"

namespace engine {
namespace {

const char kSceneStep = 0;
const char kGuiStep = 0;

const Setting& ScreenWidthSetting() {
  static const Setting& s =
      Settings::Define("screen.width", "1080", "width of the screen and the frame buffer, pixels");
  return s;
}

const Setting& ScreenHeightSetting() {
  static const Setting& s = Settings::Define("screen.height", "1920",
                                             "height of the screen and the frame buffer, pixels");
  return s;
}

void AppendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<size_t>(size));
}

}  // namespace

void DefineFrameBufferSettings() {
  ScreenWidthSetting();
  ScreenHeightSetting();
  DefineTextSettings();
}

void ApplyScreenSettings() {
  const int64_t w = ScreenWidthSetting().Int(), h = ScreenHeightSetting().Int();
  // Past this a frame buffer would not fit in memory, nor in a PNG encoder's int sizes.
  constexpr int64_t kLargest = 16384;
  if (w < 1 || h < 1 || w > kLargest || h > kLargest) {
    throw ArgumentError("screen size must be between 1 x 1 and 16384 x 16384, got " +
                        std::to_string(w) + " x " + std::to_string(h));
  }
  Screen::SetResolution(static_cast<int>(w), static_cast<int>(h));
}

namespace {
struct GameFrameBuffer {
  std::unique_ptr<FrameBuffer> buffer;
};
}  // namespace

FrameBuffer& FrameBuffer::Instance() {
  KEEL_ASSERT_MAIN_THREAD();
  GameFrameBuffer& slot = GameSlot<GameFrameBuffer>();
  if (!slot.buffer) slot.buffer.reset(new FrameBuffer());
  return *slot.buffer;
}

FrameBuffer::Attachment& FrameBuffer::Attachment::operator=(Attachment&& other) noexcept {
  if (this != &other) {
    Release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void FrameBuffer::Attachment::Release() {
  if (!held_) return;
  held_ = false;
  --Instance().attachments_;
}

FrameBuffer::Attachment FrameBuffer::Attach() {
  const HookResult scene = EnsurePlayerStep(&kSceneStep, PlayerStep::PostRender, [] {
    if (IsAttached()) Instance().Render();
  });
  if (scene == HookResult::NoPlayer) return {};
  EnsurePlayerStep(&kGuiStep, PlayerStep::Gui, [] {
    if (IsAttached()) Instance().PaintGui();
  });
  Attachment a;
  a.held_ = true;
  ++Instance().attachments_;
  return a;
}

bool FrameBuffer::IsAttached() {
  return Instance().attachments_ > 0;
}

void FrameBuffer::Resize(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
}

Color32 FrameBuffer::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 255};
  const size_t row = static_cast<size_t>(height_ - 1 - y);
  const uint8_t* p =
      pixels_.data() + (row * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
  return {p[0], p[1], p[2], 255};
}

void FrameBuffer::Render() {
  Resize(Screen::Width(), Screen::Height());
  std::fill(pixels_.begin(), pixels_.end(), uint8_t{0});
  frame_ = Time::frameCount();
  fbpass::DrawScene(raster::Target{pixels_.data(), width_, height_});
}

void FrameBuffer::PaintGui() {
  if (pixels_.empty()) return;
  fbpass::DrawGui(raster::Target{pixels_.data(), width_, height_});
}

void FrameBuffer::ReadPixels(Texture2D& texture, int x, int y, int w, int h, int destX,
                             int destY) const {
  // Clip the source to the buffer and the destination to the texture, moving both together.
  auto clip = [](int& src, int& dst, int& len, int srcSize, int dstSize) {
    if (src < 0) dst -= src, len += src, src = 0;
    if (dst < 0) src -= dst, len += dst, dst = 0;
    len = std::min({len, srcSize - src, dstSize - dst});
  };
  clip(x, destX, w, width_, texture.Width());
  clip(y, destY, h, height_, texture.Height());
  if (w <= 0 || h <= 0) return;
  std::vector<Color32> px = texture.GetPixels32();
  for (int j = 0; j < h; ++j) {
    const size_t srcRow = static_cast<size_t>(height_ - 1 - (y + j));
    const uint8_t* s =
        pixels_.data() + (srcRow * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
    Color32* d = px.data() + static_cast<size_t>(destY + j) * static_cast<size_t>(texture.Width()) +
                 static_cast<size_t>(destX);
    for (int i = 0; i < w; ++i, s += 3) d[i] = Color32{s[0], s[1], s[2], 255};
  }
  texture.SetPixels32(px);
}

std::string FrameBuffer::EncodeToPNG() const {
  std::string out;
  if (pixels_.empty()) return out;
  if (!stbi_write_png_to_func(&AppendBytes, &out, width_, height_, 3, pixels_.data(), width_ * 3)) {
    out.clear();
  }
  return out;
}

void FrameBuffer::WritePng(const std::string& path) const {
  if (pixels_.empty()) throw IoError("cannot write " + path + ": no frame has been drawn");
  const std::string png = EncodeToPNG();
  if (png.empty()) throw IoError("cannot write " + path + ": PNG encoding failed");
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  const std::string temp = path + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) throw IoError("cannot write " + temp + ": " + std::strerror(errno));
  const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    std::remove(temp.c_str());
    throw IoError("cannot write " + path + ": " + std::strerror(err));
  }
}

void FrameBuffer::WritePngAt(int64_t frame, std::string path) {
  if (frame < 1) throw ArgumentOutOfRangeError("frame must be 1 or more");
  Player* player = Player::Current();
  if (!player) throw InvalidOperationError("no player is running");
  if (frame < Time::frameCount()) {
    throw ArgumentOutOfRangeError("frame " + std::to_string(frame) + " has passed");
  }
  // Attached from the start of that frame (at once when it is the current one) to its end;
  // both steps go with the attachment.
  struct Pending {
    Attachment attachment;
    int attachStep = 0;
    int writeStep = 0;
  };
  auto pending = std::make_shared<Pending>();
  if (frame == Time::frameCount()) pending->attachment = Attach();
  pending->attachStep = player->AddStep(PlayerStep::Platform, [frame, pending] {
    if (!pending->attachment && Time::frameCount() == frame) pending->attachment = Attach();
  });
  pending->writeStep =
      player->AddStep(PlayerStep::EndOfFrame, [frame, path = std::move(path), pending, player] {
        if (Time::frameCount() < frame) return;
        pending->attachment.Release();
        player->RemoveStep(pending->attachStep);
        player->RemoveStep(pending->writeStep);
        try {
          if (Instance().Frame() != frame) {
            throw IoError("cannot write " + path + ": frame " + std::to_string(frame) +
                          " was not drawn");
          }
          Instance().WritePng(path);
          Log::Info("frame " + std::to_string(frame) + " written to " + path);
        } catch (const std::exception& e) {
          Log::Error(std::string("frame buffer: ") + e.what());
        }
      });
}

}  // namespace engine
