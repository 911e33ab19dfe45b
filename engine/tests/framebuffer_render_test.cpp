/*
 * Runs whole frames of a player and reads the frame buffer back pixel by pixel, comparing it with
 * positions and colours worked out by hand. FrameBufferTest holds an attachment for its whole
 * life, so running a frame gives a new picture; FrameBufferOnDemand holds none at the start and
 * shows when the buffer keeps its old one. A test builds its scene, runs a frame and then probes,
 * since a change to the scene reaches the pixels with the next frame drawn. Coordinates count from
 * the bottom-left pixel.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/assets/Sprite.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/framebuffer/FrameBuffer.h"
#include "engine/gui/Gui.h"
#include "engine/player/Time.h"
#include "engine/render/Camera.h"
#include "engine/render/Gl.h"
#include "engine/testing/TempDir.h"
#include "engine/tests/UiTestSupport.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/Image.h"
#include "engine/ui/RawImage.h"

namespace engine {
namespace {

using testing_support::MakeRect;

constexpr Color32 kBlack{0, 0, 0, 255};
constexpr Color32 kRed{255, 0, 0, 255};
constexpr Color32 kGreen{0, 255, 0, 255};
constexpr Color32 kBlue{0, 0, 255, 255};
constexpr Color32 kWhite{255, 255, 255, 255};

// A 64 x 48 screen with an overlay canvas; rectangles are placed around its centre (32, 24).
class FrameBufferTest : public testing_support::UiTest {
 protected:
  // The attachment is kept as a member because frames are drawn while one is held; without it
  // RunFrames would leave the old picture in the buffer.
  FrameBufferTest() {
    Screen::SetResolution(64, 48);
    canvas = SceneObject::Create("Canvas", true);
    canvas->AddComponent<Canvas>();
    attachment = FrameBuffer::Attach();
    EXPECT_TRUE(attachment);
  }
  // The screen size outlives the test, so it is put back for whatever runs next in the process.
  ~FrameBufferTest() override { Screen::SetResolution(1080, 1920); }

  // A rectangle whose bottom-left pixel is (x, y) on the screen.
  std::shared_ptr<SceneObject> At(const std::string& name, int x, int y, int w, int h,
                                  SceneObject* parent = nullptr) {
    SceneObject* p = parent ? parent : canvas.get();
    // MakeRect takes the offset of the rectangle's centre from the parent's centre: (10, 10) with
    // 20 x 10 gives (10 + 10 - 32, 10 + 5 - 24) = (-12, -9). A parent other than the canvas must
    // itself be centred on the screen for this to hold.
    return MakeRect(name, p, {float(w), float(h)}, {x + w / 2.0f - 32, y + h / 2.0f - 24});
  }
  std::shared_ptr<Image> ImageAt(const std::string& name, Color color, int x, int y, int w, int h) {
    auto img = At(name, x, y, w, h)->AddComponent<Image>();
    img->color = color;
    return img;
  }
  static Color32 Px(int x, int y) { return FrameBuffer::Instance().GetPixel(x, y); }
  // Pixels of a colour other than black, and their bounding box.
  struct Lit {
    // The corners start inverted so that the first lit pixel sets both; with nothing lit they stay
    // inverted and the count is 0.
    int count = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  };
  static Lit LitPixels() {
    Lit l;
    const FrameBuffer& fb = FrameBuffer::Instance();
    for (int y = 0; y < fb.Height(); ++y) {
      for (int x = 0; x < fb.Width(); ++x) {
        if (fb.GetPixel(x, y) == kBlack) continue;
        ++l.count;
        l.x0 = std::min(l.x0, x), l.y0 = std::min(l.y0, y);
        l.x1 = std::max(l.x1, x), l.y1 = std::max(l.y1, y);
      }
    }
    return l;
  }
  static std::shared_ptr<Texture2D> Checker() {  // 2 x 2: red, green / blue, white (top row)
    auto tex = std::make_shared<Texture2D>(2, 2);
    tex->SetPixel(0, 1, kRed);
    tex->SetPixel(1, 1, kGreen);
    tex->SetPixel(0, 0, kBlue);
    tex->SetPixel(1, 0, kWhite);
    tex->Apply();
    return tex;
  }

  std::shared_ptr<SceneObject> canvas;
  FrameBuffer::Attachment attachment;
};

TEST_F(FrameBufferTest, ImagesFillTheirRectanglesInDrawingOrder) {
  ImageAt("Red", {1, 0, 0, 1}, 10, 10, 20, 10);
  ImageAt("Blue", {0, 0, 1, 1}, 20, 15, 20, 10);  // drawn after: on top where they overlap
  auto hidden = ImageAt("Hidden", {0, 1, 0, 1}, 0, 0, 5, 5);
  // Two separate ways not to be drawn: an inactive object here, a disabled component below. The
  // probes at (2, 2) and (52, 2) would find either in green.
  hidden->GetSceneObject().SetActive(false);
  auto off = ImageAt("Off", {0, 1, 0, 1}, 50, 0, 5, 5);
  off->SetEnabled(false);
  player.RunFrames(1);

  const FrameBuffer& fb = FrameBuffer::Instance();
  EXPECT_EQ(fb.Width(), 64);
  EXPECT_EQ(fb.Height(), 48);
  EXPECT_EQ(fb.Frame(), Time::frameCount());
  struct Probe {
    int x, y;
    Color32 want;
  };
  // The probes sit on both sides of the edges. Red covers x 10 to 29 and y 10 to 19, blue x 20 to
  // 39 and y 15 to 24, so (39, 24) is blue and (40, 24) black. The last two lie outside the
  // buffer, where reading gives black instead of failing.
  const Probe probes[] = {
      {10, 10, kRed},  {29, 14, kRed},  {19, 19, kRed},  {20, 15, kBlue},  {29, 19, kBlue},
      {39, 24, kBlue}, {9, 10, kBlack}, {10, 9, kBlack}, {30, 10, kBlack}, {40, 24, kBlack},
      {2, 2, kBlack},  {52, 2, kBlack}, {-1, 0, kBlack}, {64, 0, kBlack},
  };
  for (const Probe& p : probes) EXPECT_EQ(Px(p.x, p.y), p.want) << p.x << ", " << p.y;
  // Two areas of 200 less the overlap of 50 make 350; the total also catches stray pixels between
  // the probes.
  EXPECT_EQ(LitPixels().count, 20 * 10 + 20 * 10 - 10 * 5);
}

TEST_F(FrameBufferTest, ColourAlphaAndCanvasGroupsBlendOverWhatIsBelow) {
  ImageAt("White", {1, 1, 1, 1}, 0, 0, 64, 48);
  ImageAt("HalfRed", {1, 0, 0, 0.5f}, 0, 0, 10, 10);
  auto group = At("Group", 0, 0, 64, 48);  // over the whole canvas: children place alike
  // The group's alpha multiplies into its children: opaque green at 0.5 over white leaves red and
  // blue at 255 x 0.5 = 127.5.
  group->AddComponent<CanvasGroup>()->alpha = 0.5f;
  auto inGroup = At("Green", 20, 0, 10, 10, group.get())->AddComponent<Image>();
  inGroup->color = {0, 1, 0, 1};
  auto faded = At("Faded", 40, 0, 10, 10, group.get())->AddComponent<Image>();
  faded->color = {0, 0, 0, 1};
  faded->rendererAlpha = 0;
  player.RunFrames(1);
  // A value such as 127.5 may round either way, so a difference of one is allowed. Alpha is not
  // compared.
  auto near = [](Color32 got, Color32 want) {
    return std::abs(got.r - want.r) <= 1 && std::abs(got.g - want.g) <= 1 &&
           std::abs(got.b - want.b) <= 1;
  };
  EXPECT_TRUE(near(Px(5, 5), {255, 127, 127, 255})) << int(Px(5, 5).g);
  EXPECT_TRUE(near(Px(25, 5), {127, 255, 127, 255})) << int(Px(25, 5).r);
  EXPECT_EQ(Px(45, 5), kWhite) << "renderer alpha 0 draws nothing";
  EXPECT_EQ(Px(60, 40), kWhite);
}

TEST_F(FrameBufferTest, RawImagesShowTheirTextureTintedAndCutByTheUvRect) {
  auto whole = At("Whole", 0, 0, 20, 20)->AddComponent<RawImage>();
  whole->texture = Checker();
  auto tinted = At("Tinted", 30, 0, 20, 20)->AddComponent<RawImage>();
  tinted->texture = whole->texture;
  tinted->color = {0, 1, 1, 1};         // takes the red away
  // Pixel 34 is 4.5 of 20 across, so u = 0.5 + 0.225 x 0.5 = 0.6125, inside the right column. The
  // tint multiplies channel by channel: green stays green, white becomes (0, 255, 255).
  tinted->uvRect = {0.5f, 0, 0.5f, 1};  // the right column only: green over white
  auto plain = At("Plain", 0, 30, 10, 10)->AddComponent<RawImage>();
  plain->color = {0, 0, 1, 1};  // no texture: a rectangle of the colour
  player.RunFrames(1);
  EXPECT_EQ(Px(4, 15), kRed);
  EXPECT_EQ(Px(15, 15), kGreen);
  EXPECT_EQ(Px(4, 4), kBlue);
  EXPECT_EQ(Px(15, 4), kWhite);
  EXPECT_EQ(Px(34, 15), kGreen);
  EXPECT_EQ(Px(45, 15), kGreen);
  EXPECT_EQ(Px(34, 4), (Color32{0, 255, 255, 255}));
  EXPECT_EQ(Px(5, 35), kBlue);
}

TEST_F(FrameBufferTest, ImageKindsMapTheSprite) {
  // A 3 x 3 texture: a white frame around a red centre, as a nine-slice sprite.
  auto tex = std::make_shared<Texture2D>(3, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) tex->SetPixel(x, y, x == 1 && y == 1 ? kRed : kWhite);
  }
  // A border of 1 on each side leaves the red texel as the centre. Drawn at 20 x 20, the frame
  // stays one pixel thick and red stretches over x and y 1 to 18.
  auto nine = std::make_shared<Sprite>("nine", tex, Rect{0, 0, 3, 3}, Vector2{0.5f, 0.5f}, 100.0f,
                                       Vector4{1, 1, 1, 1});
  auto sliced = ImageAt("Sliced", {1, 1, 1, 1}, 0, 0, 20, 20);
  sliced->sprite = nine;
  sliced->type = ImageType::Sliced;
  auto hollow = ImageAt("Hollow", {1, 1, 1, 1}, 30, 0, 20, 20);
  hollow->sprite = nine;
  hollow->type = ImageType::Sliced;
  hollow->fillCenter = false;
  auto half = ImageAt("Half", {0, 1, 0, 1}, 0, 30, 20, 10);
  half->type = ImageType::Filled;
  half->fillMethod = FillMethod::Horizontal;
  // Half of 20 pixels fills x 0 to 9. This image and the next have no sprite, so filling must work
  // on a plain colour too.
  half->SetFillAmount(0.5f);
  auto quarter = ImageAt("Quarter", {0, 0, 1, 1}, 40, 28, 20, 20);
  quarter->type = ImageType::Filled;
  quarter->fillMethod = FillMethod::Radial360;
  quarter->fillOrigin = 2;  // from the top, clockwise: the top-right quarter
  // The centre is (50, 38). The probes stand in the upper right, upper left and lower right
  // quarters, so a wrong origin or direction shows.
  quarter->SetFillAmount(0.25f);
  player.RunFrames(1);

  EXPECT_EQ(Px(0, 0), kWhite) << "the border keeps one pixel";
  EXPECT_EQ(Px(19, 19), kWhite);
  EXPECT_EQ(Px(1, 10), kRed) << "the centre stretches";
  EXPECT_EQ(Px(10, 10), kRed);
  EXPECT_EQ(Px(10, 0), kWhite);
  EXPECT_EQ(Px(30, 10), kWhite);
  EXPECT_EQ(Px(40, 10), kBlack) << "no centre without fillCenter";
  EXPECT_EQ(Px(5, 35), kGreen);
  EXPECT_EQ(Px(14, 35), kBlack) << "past the fill amount";
  EXPECT_EQ(Px(55, 43), kBlue);
  EXPECT_EQ(Px(45, 43), kBlack);
  EXPECT_EQ(Px(55, 33), kBlack);
}

TEST_F(FrameBufferTest, SpritesShowTheirPartOfTheTextureAndKeepTheirAspect) {
  auto tex = Checker();
  auto topRight = std::make_shared<Sprite>("tr", tex, Rect{1, 1, 1, 1});
  ImageAt("Green", {1, 1, 1, 1}, 0, 0, 10, 10)->sprite = topRight;
  auto wide = ImageAt("Wide", {1, 1, 1, 1}, 20, 0, 40, 10);
  wide->sprite = std::make_shared<Sprite>("all", tex, Rect{0, 0, 2, 2});
  wide->preserveAspect = true;  // a square of 10 x 10 in the middle of 40 x 10
  player.RunFrames(1);
  EXPECT_EQ(Px(5, 5), kGreen);
  // The square takes x 35 to 44 of the image's 20 to 59, which leaves 24 and 46 black. The two
  // probes inside it hit the top-left and bottom-right texels.
  EXPECT_EQ(Px(24, 5), kBlack);
  EXPECT_EQ(Px(35, 8), kRed);
  EXPECT_EQ(Px(44, 1), kWhite);
  EXPECT_EQ(Px(46, 5), kBlack);
}

// Draws a diagonal in pixel space (no camera), and a world-space line seen by a camera.
class Lines : public Component {
  KEEL_OBJECT(Lines, Component)
 public:
  void LateUpdate() override {
    Gl::Begin(GlMode::Lines);
    Gl::Color({0, 1, 0, 1});
    // Pixel centres lie at halves, so the line runs from pixel (0, 0) to (20, 20), both included.
    Gl::Vertex({0.5f, 0.5f, 0});
    Gl::Vertex({20.5f, 20.5f, 0});
    Gl::End();
  }
};
class WorldLine : public Component {
  KEEL_OBJECT(WorldLine, Component)
 public:
  void OnPostRender() override {
    Gl::Begin(GlMode::LineStrip);
    Gl::Color({1, 0, 0, 1});
    Gl::Vertex({-9.5f, 0.5f, 0});  // pixel centres
    Gl::Vertex({10.5f, 0.5f, 0});
    Gl::Vertex({10.5f, 10.5f, 0});
    Gl::End();
  }
};

TEST_F(FrameBufferTest, LineBatchesAreDrawnThroughTheirCamera) {
  SceneObject::Create("Pixels")->AddComponent<Lines>();
  auto camObject = SceneObject::Create("LineCamera");
  camObject->GetTransform().SetPosition({0, 0, -10});
  auto cam = camObject->AddComponent<Camera>();
  cam->orthographic = true;
  // The size is half the height seen, so 48 units cover 48 pixels. A world point lands at (x + 32,
  // y + 24): (10.5, 10.5) goes to (42.5, 34.5), which is pixel (42, 34).
  cam->orthographicSize = 24;  // one world unit a pixel on a 48 px high screen
  camObject->AddComponent<WorldLine>();
  player.RunFrames(1);
  for (int i = 0; i <= 20; ++i) EXPECT_EQ(Px(i, i), kGreen) << i;
  EXPECT_EQ(Px(10, 0), kBlack);
  EXPECT_EQ(Px(22, 24), kRed) << "world (-9.5, 0.5) is pixel (22, 24)";
  EXPECT_EQ(Px(42, 24), kRed);
  EXPECT_EQ(Px(42, 34), kRed) << "the strip goes on from its last point";
  EXPECT_EQ(Px(21, 24), kBlack);
}

TEST_F(FrameBufferTest, CameraCanvasesAreSeenThroughTheirCamera) {
  auto camObject = SceneObject::Create("UiCamera");
  // Far from the origin, so the canvas is seen only if it follows its camera.
  camObject->GetTransform().SetPosition({500, 0, 0});
  auto cam = camObject->AddComponent<Camera>();
  cam->orthographic = true;
  cam->orthographicSize = 5;
  auto world = SceneObject::Create("CameraCanvas", true);
  auto c = world->AddComponent<Canvas>();
  c->renderMode = RenderMode::ScreenSpaceCamera;
  c->worldCamera = cam;
  // Fits the canvas to its camera, so it comes after the mode and the camera are set. Sizes on the
  // canvas still count in pixels: 32 x 24 about the centre is x 16 to 47 and y 12 to 35.
  c->Refit();
  MakeRect("Red", world.get(), {32, 24})->AddComponent<Image>()->color = {1, 0, 0, 1};
  ImageAt("OverlayBlue", {0, 0, 1, 1}, 30, 20, 4, 4);  // overlay canvases draw last
  player.RunFrames(1);
  EXPECT_EQ(Px(17, 13), kRed) << "a half-size rectangle around the centre";
  EXPECT_EQ(Px(46, 34), kRed);
  EXPECT_EQ(Px(15, 11), kBlack);
  EXPECT_EQ(Px(31, 21), kBlue);
}

TEST_F(FrameBufferTest, ThePictureFollowsTheScreenSizeAndEncodesToPng) {
  ImageAt("Red", {1, 0, 0, 1}, 0, 0, 8, 8);
  player.RunFrames(1);
  const std::string png = FrameBuffer::Instance().EncodeToPNG();
  auto decoded = Texture2D::Decode("fb", png);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->Width(), 64);
  EXPECT_EQ(decoded->Height(), 48);
  // This checks the row order as well: upside down, the red rows would be 40 to 47 and this pixel
  // black.
  EXPECT_EQ(decoded->GetPixel(3, 3), kRed);
  EXPECT_EQ(decoded->GetPixel(10, 10), kBlack);

  Screen::SetResolution(32, 16);
  player.RunFrames(1);
  EXPECT_EQ(FrameBuffer::Instance().Width(), 32);
  EXPECT_EQ(FrameBuffer::Instance().Height(), 16);
  // The size counts whole pixels, 32 x 16 = 512, while the pitch counts bytes, four to a pixel.
  EXPECT_EQ(FrameBuffer::Instance().Pixels().size(), 32u * 16u);
  EXPECT_EQ(FrameBuffer::Instance().Pitch(), 32 * 4);
}

TEST_F(FrameBufferTest, ReadPixelsCopiesAndClipsIntoATexture) {
  ImageAt("Red", {1, 0, 0, 1}, 0, 0, 4, 4);
  ImageAt("Blue", {0, 0, 1, 1}, 60, 44, 4, 4);
  player.RunFrames(1);
  Texture2D whole(64, 48, TextureFormat::RGB24, true);
  FrameBuffer::Instance().ReadPixels(whole, 0, 0, 64, 48, 0, 0);
  EXPECT_EQ(whole.GetPixel(1, 1), kRed);
  EXPECT_EQ(whole.GetPixel(62, 46), kBlue);
  EXPECT_EQ(whole.GetPixel(30, 30), kBlack);

  Texture2D small(8, 8);
  // The screen has 6 x 6 of the 20 x 20 asked for, and they fill x and y 2 to 7 of the texture. A
  // texel is the screen pixel less (56, 40), so (3, 3) is screen (59, 43), just outside the blue.
  FrameBuffer::Instance().ReadPixels(small, 58, 42, 20, 20, 2, 2);  // runs off the buffer's edge
  EXPECT_EQ(small.GetPixel(4, 4), kBlue) << "screen (60, 44)";
  EXPECT_EQ(small.GetPixel(3, 3), kBlack);
  EXPECT_EQ(small.GetPixel(0, 0), (Color32{0, 0, 0, 0})) << "outside the copied part: untouched";
  // The part off the screen is dropped without shifting the rest. Texel (0, 0) stands for screen
  // (-4, -4) and keeps its value.
  FrameBuffer::Instance().ReadPixels(small, -4, -4, 8, 8, 0, 0);
  EXPECT_EQ(small.GetPixel(4, 4), kRed) << "screen (0, 0) lands at (4, 4)";
  EXPECT_EQ(small.GetPixel(0, 0), (Color32{0, 0, 0, 0}));
}

TEST_F(FrameBufferTest, WritePngAtWritesTheNamedFrame) {
  keel::testing::TempDir dir("fb-png");
  auto img = ImageAt("Red", {1, 0, 0, 1}, 0, 0, 8, 8);
  const int64_t target = Time::frameCount() + 2;
  // The test does not create the folder shots, so writing the picture has to.
  FrameBuffer::WritePngAt(target, dir / "shots/frame.png");
  LogCapture log;
  player.RunFrames(1);
  EXPECT_FALSE(std::filesystem::exists(dir / "shots/frame.png"));
  img->color = {0, 1, 0, 1};  // frame `target` shows green
  player.RunFrames(1);
  ASSERT_TRUE(std::filesystem::exists(dir / "shots/frame.png"));
  EXPECT_TRUE(log.Contains(LogType::Log, dir / "shots/frame.png"));
  img->color = {0, 0, 1, 1};
  player.RunFrames(2);
  auto decoded = Texture2D::Decode("shot", keel::testing::ReadFile(dir / "shots/frame.png"));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->GetPixel(2, 2), kGreen) << "only that frame is written";

  EXPECT_THROW(FrameBuffer::WritePngAt(0, dir / "x.png"), ArgumentOutOfRangeError);
  EXPECT_THROW(FrameBuffer::WritePngAt(Time::frameCount() - 1, dir / "x.png"),
               ArgumentOutOfRangeError)
      << "a frame that has passed";
  // A plain file stands where a folder is needed, so the write must fail. The failure goes to the
  // log and does not stop the frame.
  keel::testing::WriteFile(dir / "file", "x");
  FrameBuffer::WritePngAt(Time::frameCount() + 1, dir / "file/under/a/file.png");
  player.RunFrames(1);
  EXPECT_TRUE(log.Contains(LogType::Error, "file/under/a/file.png"));
}

// A screen that nothing keeps drawn: the buffer renders only for who asks.
class FrameBufferOnDemand : public testing_support::UiTest {
 protected:
  FrameBufferOnDemand() {
    Screen::SetResolution(64, 48);
    // The pointer is local, so the scene itself has to keep the canvas. The red image covers x 28
    // to 35 and y 20 to 27, around the probe at (32, 24).
    auto canvas = SceneObject::Create("Canvas", true);
    canvas->AddComponent<Canvas>();
    MakeRect("Red", canvas.get(), {8, 8})->AddComponent<Image>()->color = {1, 0, 0, 1};
    FrameBuffer::Instance().Render();  // a picture of frame 0, which no later frame is
  }
  ~FrameBufferOnDemand() override { Screen::SetResolution(1080, 1920); }
};

TEST_F(FrameBufferOnDemand, WritePngAtDrawsOnlyTheNamedFrame) {
  keel::testing::TempDir dir("fb-png");
  const FrameBuffer& fb = FrameBuffer::Instance();
  ASSERT_EQ(fb.Frame(), 0);
  // No attachment is held, so the request alone must get frame 3 drawn. Frame() gives the number
  // of the last frame drawn, not of the last one run.
  FrameBuffer::WritePngAt(3, dir / "frame.png");
  player.RunFrames(2);
  EXPECT_EQ(fb.Frame(), 0) << "the frames before it are not drawn";
  player.RunFrames(1);
  EXPECT_EQ(fb.Frame(), 3);
  auto decoded = Texture2D::Decode("shot", keel::testing::ReadFile(dir / "frame.png"));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->GetPixel(32, 24), kRed);
  player.RunFrames(3);
  EXPECT_EQ(fb.Frame(), 3) << "nor the frames after it";
}

TEST_F(FrameBufferOnDemand, FramesAreDrawnWhileAnAttachmentIsHeld) {
  const FrameBuffer& fb = FrameBuffer::Instance();
  player.RunFrames(1);
  EXPECT_EQ(fb.Frame(), 0);
  FrameBuffer::Attachment first = FrameBuffer::Attach();
  ASSERT_TRUE(first);
  FrameBuffer::Attachment second = FrameBuffer::Attach();
  EXPECT_TRUE(FrameBuffer::IsAttached());
  player.RunFrames(1);
  EXPECT_EQ(fb.Frame(), 2);
  EXPECT_EQ(fb.GetPixel(32, 24), kRed);

  first.Release();
  first.Release();  // once only: the other attachment still holds
  player.RunFrames(1);
  EXPECT_EQ(fb.Frame(), 3);
  FrameBuffer::Attachment moved = std::move(second);
  // Moving hands the hold over and empties the source, so the source has nothing left to give up
  // when it is destroyed.
  EXPECT_FALSE(second);
  player.RunFrames(1);
  EXPECT_EQ(fb.Frame(), 4) << "a moved attachment still holds";
  { FrameBuffer::Attachment gone = std::move(moved); }
  EXPECT_FALSE(FrameBuffer::IsAttached());
  player.RunFrames(2);
  EXPECT_EQ(fb.Frame(), 4) << "the last one gone, nothing is drawn";
  EXPECT_EQ(fb.GetPixel(32, 24), kRed) << "the last picture stays readable";
}

// Without a fixture there is no running player. Attach then answers with an empty attachment,
// while asking for a frame to be written throws.
TEST(FrameBufferAttach, NeedsARunningPlayer) {
  EXPECT_FALSE(FrameBuffer::Attach());
  EXPECT_FALSE(FrameBuffer::IsAttached());
  EXPECT_THROW(FrameBuffer::WritePngAt(1, "/tmp/never.png"), InvalidOperationError);
}

}  // namespace
}  // namespace engine
