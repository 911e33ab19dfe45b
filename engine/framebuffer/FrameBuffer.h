// The software frame buffer: what the screen would show, as RGB pixels of the screen's size.
//
// While attached it is filled every frame in two steps:
//   after the cameras' post-render: cleared to black, then the graphics of camera and
//     world-space canvases, the frame's Gl line batches (each seen through the camera it was
//     drawn for), and the graphics of overlay canvases, each group in Canvas::DrawList()
//     order: images (sprite, or a plain rectangle; simple, sliced, tiled and filled, with
//     preserveAspect), raw images (texture and uvRect) tinted by their colour and drawn with
//     their effective alpha (colour, renderer and canvas groups), and texts in their colour;
//   after the GUI pass: the immediate-mode GUI's records of the frame on top.
// By the end of a frame (where screenshots read it) it holds the complete picture.
//
// Drawing the whole screen in software costs milliseconds a frame with a busy UI, and a
// desktop run shows no screen, so the buffer is drawn only in the frames someone needs it:
// Attach() hands out an attachment, and the two steps draw in every frame in which at least
// one attachment is held. A screenshot holds one from its start until it has read the frame;
// nothing stays attached after it. Between attachments the last picture stays readable.
//
// Texture sampling is nearest-texel; texts are drawn in their TrueType fonts, laid out as
// engine/ui/Text.h describes (engine/framebuffer/TextLayout.h, Fonts.h); the GUI's records in
// the bitmap font (BitmapFont.h). Gl batches in Lines and LineStrip mode are drawn one pixel wide,
// their colours blended along each segment; Triangles and Quads batches are not drawn.
//
// Rows are kept top row first, as image files are; GetPixel takes screen coordinates (origin
// at the bottom-left) like textures do. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/assets/Texture2D.h"
#include "engine/core/Math.h"

namespace engine {

class FrameBuffer {
 public:
  // Keeps the buffer drawn while held. Move-only; empty (false) when Attach() found no player.
  class Attachment {
   public:
    Attachment() = default;
    Attachment(Attachment&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    Attachment& operator=(Attachment&& other) noexcept;
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    ~Attachment() { Release(); }
    explicit operator bool() const { return held_; }
    // Lets go early; later calls do nothing.
    void Release();

   private:
    friend class FrameBuffer;
    bool held_ = false;
  };

  // The one frame buffer. Reading it does not attach it.
  static FrameBuffer& Instance();
  // Installs the two render steps on the running player (once per player) and holds the
  // buffer drawn until the attachment goes; an empty attachment without a running player.
  [[nodiscard]] static Attachment Attach();
  // Whether an attachment is held, so that the coming render steps draw.
  static bool IsAttached();

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The frame whose picture this is (0 before the first).
  int64_t Frame() const { return frame_; }
  // Width() * Height() * 3 bytes, top row first.
  const std::vector<uint8_t>& Pixels() const { return pixels_; }
  // Screen coordinates, origin bottom-left; outside the buffer reads opaque black.
  Color32 GetPixel(int x, int y) const;

  // The scene step: sizes the buffer to the screen, clears it and draws the UI tree and lines.
  void Render();
  // The GUI step: the immediate-mode GUI records of this frame over the picture.
  void PaintGui();

  // Copies the screen rectangle (x, y, w, h) (origin bottom-left) into `texture` at
  // (destX, destY); parts outside either are skipped. The texture is not applied.
  void ReadPixels(Texture2D& texture, int x, int y, int w, int h, int destX, int destY) const;
  // PNG file bytes of the picture; empty when there is none yet.
  std::string EncodeToPNG() const;
  // Writes the PNG through a temporary file and a rename; raises engine::IoError (also when
  // there is no picture yet).
  void WritePng(const std::string& path) const;

  // Writes the picture of frame `frame` (1 = the first) to `path` at the end of that frame,
  // logging where it went or why it failed; the buffer is attached for that frame only.
  // InvalidOperationError without a running player, ArgumentOutOfRangeError for a frame
  // below 1.
  static void WritePngAt(int64_t frame, std::string path);

 private:
  FrameBuffer() = default;
  void Resize(int width, int height);

  int width_ = 0;
  int height_ = 0;
  int64_t frame_ = 0;
  std::vector<uint8_t> pixels_;
  int attachments_ = 0;
};

// Settings: the screen size a run starts with ("screen.width", "screen.height"), and the
// texts' default font ("text.default_font").
void DefineFrameBufferSettings();
// Sets the screen to the size the settings give (ArgumentError for sizes below 1).
void ApplyScreenSettings();

}  // namespace engine
