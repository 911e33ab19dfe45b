/*
 * Keeps one software-drawn picture of the screen per game and hands it out as pixels, texture
 * regions or PNG files. Attach() puts a scene step and a GUI step on the player; both run only
 * while an attachment is counted. The scene step sizes the buffer and fills next_, then the GUI
 * step adds to that list and redraws where it differs from shown_, unless whole_ asks for the full
 * picture. collectedFrame_ ties the two halves together, so a list is drawn only in the frame that
 * collected it. Rows are stored top first, so functions taking screen coordinates flip y.
 */
#include "engine/framebuffer/FrameBuffer.h"

#include <stb_image_write.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/framebuffer/Fonts.h"
#include "engine/framebuffer/detail/Passes.h"
#include "engine/framebuffer/detail/TexturePixels.h"
#include "engine/io/AtomicFile.h"
#include "engine/player/Player.h"
#include "engine/player/Time.h"
#include "engine/render/Screen.h"
#include "engine/runtime/PlayerHook.h"

namespace engine {
namespace {

// Only the addresses of these two matter: EnsurePlayerStep gets them as keys that tell the steps
// apart. They must stay separate objects, and their equal values are irrelevant.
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

// Each helper defines its setting on its first call, through a function-local static, so calling
// them here is what makes the settings exist before anything reads them.
void DefineFrameBufferSettings() {
  ScreenWidthSetting();
  ScreenHeightSetting();
  DefineTextSettings();
}

void ApplyScreenSettings() {
  const int64_t w = ScreenWidthSetting().Int(), h = ScreenHeightSetting().Int();
  // Past this a frame buffer would not fit in memory, nor in a PNG encoder's int sizes.
  constexpr int64_t kLargest = 16384;
  // The check is made on the 64-bit values, before the casts to int, so an oversized setting is
  // refused rather than cut down to a plausible size. 16384 itself is allowed.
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

FrameBuffer::FrameBuffer() : textures_(std::make_unique<fbpass::TexturePixels>()) {}
FrameBuffer::~FrameBuffer() = default;

FrameBuffer& FrameBuffer::Instance() {
  KEEL_ASSERT_MAIN_THREAD();
  GameFrameBuffer& slot = GameSlot<GameFrameBuffer>();
  if (!slot.buffer) slot.buffer.reset(new FrameBuffer());
  return *slot.buffer;
}

FrameBuffer::Attachment& FrameBuffer::Attachment::operator=(Attachment&& other) noexcept {
  if (this != &other) {
    // Gives up this attachment's own count before taking over the other's. The other's count moves
    // with held_, so attachments_ drops by one when both were held (2 becomes 1) and is unchanged
    // when only the other was.
    Release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void FrameBuffer::Attachment::Release() {
  if (!held_) return;
  // Cleared first, so that a second call, or the destructor after an early release, cannot lower
  // the count twice.
  held_ = false;
  FrameBuffer& fb = Instance();
  // Undrawn, the buffer keeps only its picture: what the last list held (textures among it)
  // and their converted pixels go, and the next attachment draws the picture whole.
  if (--fb.attachments_ == 0) {
    // Swapping with an empty vector gives back the storage too; clear() would keep the capacity.
    std::vector<fbpass::DrawItem>().swap(fb.shown_);
    std::vector<fbpass::DrawItem>().swap(fb.next_);
    fb.textures_ = std::make_unique<fbpass::TexturePixels>();
    fb.whole_ = true;
  }
}

FrameBuffer::Attachment FrameBuffer::Attach() {
  const HookResult scene = EnsurePlayerStep(&kSceneStep, PlayerStep::PostRender, [] {
    if (IsAttached()) Instance().CollectScene();
  });
  // Without a player nothing has been counted yet, so the empty attachment has nothing to undo.
  // The steps stay installed after a release and test IsAttached() themselves, which is why
  // Release() removes none.
  if (scene == HookResult::NoPlayer) return {};
  EnsurePlayerStep(&kGuiStep, PlayerStep::Gui, [] {
    if (IsAttached()) Instance().FinishFrame();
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
  // The old pixels are not rescaled: everything turns black, and whole_ is set because shown_ no
  // longer describes what the buffer holds.
  pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), raster::kOpaqueBlack);
  whole_ = true;
}

Color32 FrameBuffer::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 255};
  // Screen y counts from the bottom and rows from the top: with a height of 1920, y = 0 reads row
  // 1919 and y = 1919 reads row 0.
  const size_t row = static_cast<size_t>(height_ - 1 - y);
  const raster::Pixel p = pixels_[row * static_cast<size_t>(width_) + static_cast<size_t>(x)];
  return {raster::RedOf(p), raster::GreenOf(p), raster::BlueOf(p), 255};
}

void FrameBuffer::Render() {
  CollectScene();
  Compose();
}

void FrameBuffer::CollectScene() {
  // Resizing comes first because the collection below is given height_, and Compose() later draws
  // into a buffer of this size.
  Resize(Screen::Width(), Screen::Height());
  next_.clear();
  fbpass::CollectScene(height_, next_);
  collectedFrame_ = Time::frameCount();
}

void FrameBuffer::FinishFrame() {
  // The stamp differs when the buffer was attached after this frame's scene step. Drawing then
  // would show a list without this frame's scene, so the old picture stays.
  if (collectedFrame_ == Time::frameCount()) Compose();
}

void FrameBuffer::Compose() {
  fbpass::CollectGui(next_);
  // Sweeping may destroy sized faces, so it has to happen before Redraw() starts laying out and
  // drawing texts.
  text::Fonts::Current().SweepOncePerFrame();
  raster::Target t;
  t.px = pixels_.data();
  t.w = width_;
  t.h = height_;
  t.stride = static_cast<size_t>(width_);
  t.clip = {0, 0, width_, height_};
  const raster::ClipBox drawn = fbpass::Redraw(t, *textures_, shown_, next_, whole_);
  textures_->EndPass();
  whole_ = false;
  // Marks the collected list as used up, so FinishFrame() draws nothing until a scene is collected
  // again.
  collectedFrame_ = -1;
  frame_ = Time::frameCount();
  // Turns corner coordinates into a size: a box from (10, 20) to (30, 50) becomes x 10, y 20,
  // width 20, height 30.
  lastChange_ =
      drawn.Empty() ? Area{} : Area{drawn.x0, drawn.y0, drawn.x1 - drawn.x0, drawn.y1 - drawn.y0};
}

void FrameBuffer::ReadPixels(Texture2D& texture, int x, int y, int w, int h, int destX,
                             int destY) const {
  // Clip the source to the buffer and the destination to the texture, moving both together.
  auto clip = [](int& src, int& dst, int& len, int srcSize, int dstSize) {
    // A negative source start moves the destination along: src -3, dst 0, len 10 becomes src 0,
    // dst 3, len 7. The next line does the same the other way round, and the last cuts the length
    // to what both sides have left, which may be zero or less.
    if (src < 0) dst -= src, len += src, src = 0;
    if (dst < 0) src -= dst, len += dst, dst = 0;
    len = std::min({len, srcSize - src, dstSize - dst});
  };
  clip(x, destX, w, width_, texture.Width());
  clip(y, destY, h, height_, texture.Height());
  if (w <= 0 || h <= 0) return;
  // The whole texture is fetched and set again, so pixels outside the copied rectangle keep their
  // values.
  std::vector<Color32> px = texture.GetPixels32();
  for (int j = 0; j < h; ++j) {
    // Walks up the screen while the texture row grows: with a height of 100 and y = 10, the first
    // row copied is 89, the next 88.
    const size_t srcRow = static_cast<size_t>(height_ - 1 - (y + j));
    const raster::Pixel* s =
        pixels_.data() + srcRow * static_cast<size_t>(width_) + static_cast<size_t>(x);
    Color32* d = px.data() + static_cast<size_t>(destY + j) * static_cast<size_t>(texture.Width()) +
                 static_cast<size_t>(destX);
    for (int i = 0; i < w; ++i) {
      d[i] = Color32{raster::RedOf(s[i]), raster::GreenOf(s[i]), raster::BlueOf(s[i]), 255};
    }
  }
  texture.SetPixels32(px);
}

std::string FrameBuffer::EncodeToPNG() const {
  std::string out;
  if (pixels_.empty()) return out;
  const size_t rowBytes = static_cast<size_t>(width_) * 3;
  // Alpha is dropped, leaving three bytes a pixel: a row 1080 wide takes 3240 bytes. Rows are
  // already top first, as PNG wants them, so no flip is needed.
  std::vector<uint8_t> rgb(rowBytes * static_cast<size_t>(height_));
  for (int y = 0; y < height_; ++y) {
    raster::ToRgbRow(rgb.data() + static_cast<size_t>(y) * rowBytes,
                     pixels_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_), width_);
  }
  if (!stbi_write_png_to_func(&AppendBytes, &out, width_, height_, 3, rgb.data(),
                              static_cast<int>(rowBytes))) {
    // The encoder may have appended some bytes before failing. Clearing them lets callers take an
    // empty string as failure.
    out.clear();
  }
  return out;
}

void FrameBuffer::WritePng(const std::string& path) const {
  // Tested before encoding, because EncodeToPNG() also returns an empty string for a missing
  // picture and the two cases need different messages.
  if (pixels_.empty()) throw IoError("cannot write " + path + ": no frame has been drawn");
  const std::string png = EncodeToPNG();
  if (png.empty()) throw IoError("cannot write " + path + ": PNG encoding failed");
  io::WriteFileAtomically(path, png, {.makeFolders = true});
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
  // Shared by both steps because their ids are known only after AddStep() returns, when the
  // lambdas already exist.
  auto pending = std::make_shared<Pending>();
  if (frame == Time::frameCount()) pending->attachment = Attach();
  pending->attachStep = player->AddStep(PlayerStep::Platform, [frame, pending] {
    if (!pending->attachment && Time::frameCount() == frame) pending->attachment = Attach();
  });
  pending->writeStep =
      player->AddStep(PlayerStep::EndOfFrame, [frame, path = std::move(path), pending, player] {
        if (Time::frameCount() < frame) return;
        // Releasing before the file is written is fine: it drops the draw lists and converted
        // textures but leaves pixels_ and frame_ alone.
        pending->attachment.Release();
        player->RemoveStep(pending->attachStep);
        player->RemoveStep(pending->writeStep);
        try {
          // The buffer may still hold an older picture, for instance when the request came after
          // this frame's scene step. Comparing frames keeps that picture from being written under
          // the wrong number.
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
