// The software frame buffer: what the screen would show, as 32-bit pixels of the screen's size.
//
// While attached it is brought up to date every frame: after the cameras' post-render the UI
// tree and the line batches are collected into a draw list (detail/DrawList.h), and after the
// GUI pass the immediate-mode GUI's records are added and the picture is drawn. The list holds
// the graphics of camera and world-space canvases, the frame's Gl line batches (each seen
// through the camera it was drawn for), and the graphics of overlay canvases, each group in
// Canvas::DrawList() order: images (sprite, or a plain rectangle; simple, sliced, tiled and
// filled, with preserveAspect), raw images (texture and uvRect) tinted by their colour and
// drawn with their effective alpha (colour, renderer and canvas groups), and texts in their
// colour; then the GUI's records on top. By the end of a frame (where screenshots read it) it
// holds the complete picture of that frame.
//
// Only what changed is drawn again: the list is compared with the one the picture shows, and
// the boxes where the two differ are cleared and drawn again; a frame in which nothing changed
// draws nothing. The list's commands hold everything their drawing reads, so no change in the
// scene can be missed (detail/DrawList.h says how that is kept true).
//
// Drawing the whole screen in software still costs milliseconds when a busy UI changes, and a
// headless run shows no screen, so the buffer is drawn only in the frames someone needs it:
// Attach() hands out an attachment, and the steps draw in every frame in which at least one
// attachment is held. A screenshot holds one from its start until it has read the frame; a
// window holds one while it is open. Between attachments the last picture stays readable,
// while the draw list behind it (and the textures it held) is let go: the first frame of the
// next attachment is drawn whole.
//
// Texture sampling is nearest-texel; texts, the GUI's among them, are drawn in their TrueType
// fonts, laid out as engine/ui/Text.h describes (engine/framebuffer/TextLayout.h, Fonts.h).
// Gl batches in Lines and LineStrip mode are drawn one pixel wide, their colours blended along
// each segment; Triangles and Quads batches are not drawn.
//
// Pixels are uint32_t values 0xAARRGGBB, alpha 255, rows top row first and Pitch() bytes
// apart: the layout a window takes as it is (SDL_PIXELFORMAT_ARGB8888). GetPixel, ReadPixels
// and the PNG give the same colours as RGB; GetPixel takes screen coordinates (origin at the
// bottom-left) like textures do. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/assets/Texture2D.h"
#include "engine/core/Math.h"

namespace engine {

namespace fbpass {
struct DrawItem;
class TexturePixels;
}  // namespace fbpass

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
  ~FrameBuffer();
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;
  // Installs the two render steps on the running player (once per player) and holds the
  // buffer drawn until the attachment goes; an empty attachment without a running player.
  [[nodiscard]] static Attachment Attach();
  // Whether an attachment is held, so that the coming render steps draw.
  static bool IsAttached();

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The frame whose picture this is (0 before the first).
  int64_t Frame() const { return frame_; }
  // Width() * Height() pixels 0xAARRGGBB, top row first.
  const std::vector<uint32_t>& Pixels() const { return pixels_; }
  // Bytes from the start of one row to the next.
  int Pitch() const { return width_ * 4; }
  // Screen coordinates, origin bottom-left; outside the buffer reads opaque black.
  Color32 GetPixel(int x, int y) const;
  // What the last drawn frame changed, in pixels from the top-left corner (x, y, width,
  // height); empty (0 x 0) when it changed nothing, so that a window may skip presenting it.
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    bool Empty() const { return width <= 0 || height <= 0; }
    bool operator==(const Area&) const = default;
  };
  Area LastChange() const { return lastChange_; }

  // Brings the picture up to the UI tree, the line batches and the GUI records as they are
  // now, drawing again only what changed (the two frame steps do this in two halves).
  void Render();
  // Forgets the picture, so that the next Render() draws all of it.
  void Invalidate() { whole_ = true; }

  // Copies the screen rectangle (x, y, w, h) (origin bottom-left) into `texture` at
  // (destX, destY); parts outside either are skipped. The texture is not applied.
  void ReadPixels(Texture2D& texture, int x, int y, int w, int h, int destX, int destY) const;
  // PNG file bytes of the picture; empty when there is none yet.
  std::string EncodeToPNG() const;
  // Writes the PNG atomically, making missing folders (io::WriteFileAtomically); raises
  // engine::IoError (also when there is no picture yet).
  void WritePng(const std::string& path) const;

  // Writes the picture of frame `frame` (1 = the first) to `path` at the end of that frame,
  // logging where it went or why it failed; the buffer is attached for that frame only.
  // InvalidOperationError without a running player, ArgumentOutOfRangeError for a frame
  // below 1.
  static void WritePngAt(int64_t frame, std::string path);

 private:
  FrameBuffer();
  void Resize(int width, int height);
  // The scene step: collects the UI tree and the line batches.
  void CollectScene();
  // The GUI step: adds the GUI records and draws the frame collected in this frame's scene
  // step (none when the buffer was attached after it).
  void FinishFrame();
  void Compose();

  int width_ = 0;
  int height_ = 0;
  int64_t frame_ = 0;
  std::vector<uint32_t> pixels_;
  int attachments_ = 0;
  bool whole_ = true;            // the next picture is drawn whole
  int64_t collectedFrame_ = -1;  // the frame whose scene `next_` holds
  Area lastChange_;
  // What the picture shows, and what the frame being drawn collects.
  std::vector<fbpass::DrawItem> shown_, next_;
  std::unique_ptr<fbpass::TexturePixels> textures_;
};

// Settings: the screen size a run starts with ("screen.width", "screen.height"), and the
// texts' default font ("text.default_font").
void DefineFrameBufferSettings();
// Sets the screen to the size the settings give (ArgumentError for sizes below 1).
void ApplyScreenSettings();

}  // namespace engine
