// The frame buffer draws again only what changed: every kind of change still shows in the next
// frame, exactly as drawing the whole picture would show it, and an unchanged frame draws
// nothing.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/assets/Font.h"
#include "engine/assets/Sprite.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Settings.h"
#include "engine/framebuffer/FrameBuffer.h"
#include "engine/gui/Gui.h"
#include "engine/player/Time.h"
#include "engine/render/Camera.h"
#include "engine/render/Gl.h"
#include "engine/testing/Fonts.h"
#include "engine/tests/UiTestSupport.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/Image.h"
#include "engine/ui/RawImage.h"
#include "engine/ui/Text.h"

namespace engine {
namespace {

using testing_support::MakeRect;

// Draws one line batch from `from` to `to` in pixels, each frame.
class LineDrawer : public Component {
  KEEL_OBJECT(LineDrawer, Component)
 public:
  Vector2 from{2.5f, 60.5f}, to{40.5f, 50.5f};
  void LateUpdate() override {
    // The batch is issued anew in each frame, so disabling the component is enough to make the
    // line disappear.
    Gl::Begin(GlMode::Lines);
    Gl::Color({1, 1, 0, 1});
    Gl::Vertex({from.x, from.y, 0});
    Gl::Vertex({to.x, to.y, 0});
    Gl::End();
  }
};

// Draws one GUI box, each frame, while `box` has a size.
class BoxDrawer : public Component {
  KEEL_OBJECT(BoxDrawer, Component)
 public:
  Rect box{70, 2, 20, 12};
  std::string label = "GUI";
  void OnGUI() override {
    // A width of 0 works as the off switch that the change "a GUI box gone" uses.
    if (box.width > 0) Gui::Box(box, label);
  }
};

std::shared_ptr<Texture2D> Pattern(int w, int h, uint8_t seed) {
  auto tex = std::make_shared<Texture2D>(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The value wraps at 256: seed 33 at (4, 4) gives 33 + 160 + 280 = 473, stored as 217.
      const auto v = static_cast<uint8_t>(seed + x * 40 + y * 70);
      // Column 0 is transparent, column 1 translucent and the rest opaque, so a texture at least
      // three texels wide has pixels to skip, to blend and to copy.
      tex->SetPixel(x, y,
                    {v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(x * 60),
                     static_cast<uint8_t>(x == 0   ? 0
                                          : x == 1 ? 128
                                                   : 255)});
    }
  }
  tex->Apply();
  return tex;
}

// A 96 x 64 screen with one of everything the frame buffer draws, overlapping.
class RedrawTest : public testing_support::UiTest {
 protected:
  RedrawTest() {
    Screen::SetResolution(96, 64);
    canvas = SceneObject::Create("Canvas", true);
    canvas->AddComponent<Canvas>();
    texture = Pattern(4, 4, 10);
    sprite = std::make_shared<Sprite>("s", texture, Rect{0, 0, 4, 4}, Vector2{0.5f, 0.5f}, 100.0f,
                                      Vector4{1, 1, 1, 1});
    // Covers columns 4 to 44 and rows 4 to 34. The icon below starts at (30, 20), so the two
    // overlap and a change of their order is visible. Both share one sprite and texture.
    back = ImageAt("Back", 4, 4, 40, 30);
    back->sprite = sprite;
    icon = ImageAt("Icon", 30, 20, 20, 20);
    icon->sprite = sprite;
    icon->color = {1, 0.5f, 0.5f, 1};
    raw = At("Raw", 50, 10, 24, 16)->AddComponent<RawImage>();
    raw->texture = Pattern(3, 2, 90);
    raw->color = {1, 1, 1, 0.7f};
    label = At("Label", 20, 36, 30, 20)->AddComponent<Text>();
    label->text = "AB";
    label->fontSize = 10;
    label->color = {0, 1, 1, 1};
    // The panel draws nothing itself. Moving or hiding it has to show through its child.
    panel = At("Panel", 60, 36, 30, 20);
    child = MakeRect("Child", panel.get(), {10, 10})->AddComponent<Image>();
    child->color = {0.2f, 0.4f, 1, 1};
    group = At("Group", 76, 20, 16, 12);
    groupImage = MakeRect("InGroup", group.get(), {16, 12})->AddComponent<Image>();
    groupImage->color = {1, 0.2f, 0.8f, 1};
    group->AddComponent<CanvasGroup>();

    auto camObject = SceneObject::Create("UiCamera");
    camObject->GetTransform().SetPosition({500, 0, 0});
    camera = camObject->AddComponent<Camera>();
    camera->orthographic = true;
    // Half the height of the view: 64 units on 64 rows make one unit a pixel.
    camera->orthographicSize = 32;
    // A world-space canvas in front of the camera, one world unit a pixel.
    auto world = SceneObject::Create("WorldCanvas", true);
    auto c = world->AddComponent<Canvas>();
    c->renderMode = RenderMode::WorldSpace;
    c->worldCamera = camera;
    // 38 right of and 22 below the camera, so the canvas's origin falls on pixel (48 + 38, 32 -
    // 22) = (86, 10).
    world->GetTransform().SetPosition({538, -22, 10});
    seen = MakeRect("Seen", world.get(), {14, 14})->AddComponent<Image>();
    seen->color = {0.5f, 1, 0.5f, 1};

    lines = SceneObject::Create("Lines")->AddComponent<LineDrawer>();
    gui = SceneObject::Create("Gui")->AddComponent<BoxDrawer>();
    attachment = FrameBuffer::Attach();
    // A fatal assertion cannot be used in a constructor, so this one reports and goes on.
    EXPECT_TRUE(attachment);
  }
  // The screen size outlives the fixture and would otherwise carry over into later tests.
  ~RedrawTest() override { Screen::SetResolution(1080, 1920); }

  // A rectangle whose bottom-left pixel is (x, y) on the screen.
  std::shared_ptr<SceneObject> At(const std::string& name, int x, int y, int w, int h) {
    // Rectangles are placed by their centre relative to the screen's centre, and 48 and 32 are
    // half of 96 x 64. Back at (4, 4) with 40 x 30 gets (4 + 20 - 48, 4 + 15 - 32) = (-24, -13).
    // At another resolution the result is no longer the pixel asked for.
    return MakeRect(name, canvas.get(), {float(w), float(h)},
                    {x + w / 2.0f - 48, y + h / 2.0f - 32});
  }
  std::shared_ptr<Image> ImageAt(const std::string& name, int x, int y, int w, int h) {
    return At(name, x, y, w, h)->AddComponent<Image>();
  }

  // Returns a copy, because the next frame draws into the same buffer and a test needs the earlier
  // picture to compare with.
  static std::vector<uint32_t> Picture() { return FrameBuffer::Instance().Pixels(); }
  // The picture drawn whole, from nothing, for the same frame.
  static std::vector<uint32_t> WholePicture() {
    FrameBuffer& fb = FrameBuffer::Instance();
    // Without this, Render could keep what it already has, and the comparison would test the
    // partial redraw against itself.
    fb.Invalidate();
    fb.Render();
    return fb.Pixels();
  }
  static int Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    // Pictures of different size count as different. -1 satisfies the check that a change shows
    // and fails the one for equal pictures.
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
  }

  std::shared_ptr<SceneObject> canvas, panel, group;
  std::shared_ptr<Texture2D> texture;
  std::shared_ptr<Sprite> sprite;
  std::shared_ptr<Image> back, icon, child, groupImage, seen;
  std::shared_ptr<RawImage> raw;
  std::shared_ptr<Text> label;
  // Held here because one change creates the font and the next destroys it.
  std::shared_ptr<Font> boxFont;
  std::shared_ptr<Camera> camera;
  std::shared_ptr<LineDrawer> lines;
  std::shared_ptr<BoxDrawer> gui;
  FrameBuffer::Attachment attachment;
};

TEST_F(RedrawTest, EveryKindOfChangeShowsInTheNextFrameAsAWholeRedrawWouldDrawIt) {
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  // The changes add up and their order matters. The hollow image needs the sliced one before it,
  // and the shown object needs the hidden one. The new screen size comes last, since At counts on
  // 96 x 64.
  const Change changes[] = {
      {"an image's colour",
       [&] {
         back->color = {0.3f, 1, 0.3f, 1};
       }},
      {"an image's alpha", [&] { icon->color.a = 0.4f; }},
      {"a renderer alpha", [&] { icon->rendererAlpha = 0.5f; }},
      {"a canvas group's alpha", [&] { group->GetComponent<CanvasGroup>()->alpha = 0.3f; }},
      {"a moved image",
       [&] {
         // From (-8, -2), this moves the icon by 2.5 pixels left and 1 down, so its edges no
         // longer fall on whole pixels.
         icon->GetUiTransform()->SetAnchoredPosition({-10.5f, -3});
       }},
      {"a resized image",
       [&] {
         back->GetUiTransform()->SetSizeDelta({36, 26});
       }},
      {"a rotated image",
       [&] {
         icon->GetTransform().SetLocalEulerAngles({0, 0, 30});
       }},
      {"a scaled image",
       [&] {
         back->GetTransform().SetLocalScale({1.2f, 0.8f, 1});
       }},
      {"a moved parent",
       [&] {
         panel->GetUiTransform()->SetAnchoredPosition({20, 5});
       }},
      {"an image put behind another", [&] { icon->GetTransform().SetAsFirstSibling(); }},
      {"an image put in front again", [&] { icon->GetTransform().SetAsLastSibling(); }},
      {"a swapped sprite",
       [&] {
         // Both columns of a 2 x 2 pattern let the background through. From here on the icon no
         // longer uses `texture`, so the later changes to that texture show through the back
         // image.
         icon->sprite = std::make_shared<Sprite>("t", Pattern(2, 2, 200), Rect{0, 0, 2, 2});
       }},
      {"texture pixels changed in place",
       [&] {
         for (int y = 0; y < 4; ++y) texture->SetPixel(2, y, {255, 255, 255, 255});
         texture->Apply();
       }},
      {"a sliced image", [&] { back->type = ImageType::Sliced; }},
      {"a hollow sliced image", [&] { back->fillCenter = false; }},
      {"a tiled image", [&] { back->type = ImageType::Tiled; }},
      {"a filled image",
       [&] {
         back->type = ImageType::Filled;
         // A partly filled image is also what makes the next two changes visible, because method
         // and origin make no difference to a full one.
         back->SetFillAmount(0.6f);
       }},
      {"a fill method", [&] { back->fillMethod = FillMethod::Horizontal; }},
      {"a fill origin", [&] { back->fillOrigin = 1; }},
      {"a preserved aspect",
       [&] {
         back->type = ImageType::Simple;
         // The sprite is square and the rectangle by now 36 x 26, so keeping the aspect narrows
         // the image.
         back->preserveAspect = true;
       }},
      {"a raw image's uv rectangle",
       [&] {
         raw->uvRect = {0.5f, 0, 0.5f, 1};
       }},
      {"a raw image's texture", [&] { raw->texture = Pattern(5, 5, 33); }},
      {"a raw image without texture", [&] { raw->texture = nullptr; }},
      {"a text's string", [&] { label->text = "ABC"; }},
      {"a text's size", [&] { label->fontSize = 14; }},
      {"a text's alignment", [&] { label->alignment = TextAnchor::LowerRight; }},
      {"a text's colour",
       [&] {
         label->color = {1, 0.5f, 0, 1};
       }},
      {"a text's line spacing",
       [&] {
         // Spacing needs a second line to be seen, and two lines at size 14 do not fit the 20
         // pixel high rectangle, hence the overflow.
         label->text = "AB\nCD";
         label->verticalOverflow = VerticalWrapMode::Overflow;
         label->lineSpacing = 1.5f;
       }},
      {"a text running out of its rectangle",
       [&] {
         // The glyphs now reach beyond the label's rectangle, so the area to redraw has to follow
         // what is drawn, not the rectangle.
         label->horizontalOverflow = HorizontalWrapMode::Overflow;
         label->text = "OVERFLOWING TEXT";
       }},
      {"a text's font style", [&] { label->fontStyle = FontStyle::Italic; }},
      {"rich text turned off",
       [&] {
         label->text = "<b>X</b>";
         // With rich text off the tags are drawn as characters.
         label->supportRichText = false;
       }},
      {"a text's own font",
       [&] {
         label->text = "AB";
         boxFont = Font::Decode("Box", keel::testing::BoxFont());
         label->font = boxFont;
       }},
      {"a text's font gone", [&] { boxFont->Destroy(); }},
      {"the default font", [&] { Settings::Set("text.default_font", ""); }},
      {"a text fitted to its rectangle",
       [&] {
         label->resizeTextForBestFit = true;
         label->resizeTextMinSize = 4;
       }},
      {"the largest size best fit may take", [&] { label->resizeTextMaxSize = 8; }},
      {"a text in Chinese",
       [&] {
         Settings::Set("text.default_font", keel::testing::kHei);
         label->text = "中文";
       }},
      {"a hidden object", [&] { panel->SetActive(false); }},
      {"a shown object", [&] { panel->SetActive(true); }},
      {"a disabled graphic", [&] { groupImage->SetEnabled(false); }},
      {"a new graphic",
       [&] {
         auto img = ImageAt("New", 8, 40, 10, 10);
         img->color = {1, 1, 1, 1};
       }},
      {"a destroyed graphic", [&] { child->GetSceneObject().DestroyImmediate(); }},
      {"a destroyed texture", [&] { texture->Destroy(); }},
      {"a moved camera",
       [&] {
         // The camera goes 5 left and 3 up, so the world canvas moves on screen from (86, 10) to
         // (91, 7) though nothing on it changed.
         camera->GetTransform().SetPosition({495, 3, 0});
       }},
      {"a moved line",
       [&] {
         lines->to = {60.5f, 30.5f};
       }},
      {"a line gone", [&] { lines->SetEnabled(false); }},
      {"a moved GUI box",
       [&] {
         // The old place has to be drawn again as well as the new one, or the box would be seen
         // twice.
         gui->box = {60, 8, 20, 12};
       }},
      {"a GUI label", [&] { gui->label = "BOX"; }},
      {"a GUI box gone", [&] { gui->box.width = 0; }},
      {"a canvas sorted in front",
       [&] {
         auto top = SceneObject::Create("Top", true);
         top->AddComponent<Canvas>()->sortingOrder = 5;
         MakeRect("Cover", top.get(), {20, 20})->AddComponent<Image>()->color = {1, 0, 0, 1};
       }},
      {"a new screen size", [&] { Screen::SetResolution(80, 60); }},
  };
  // The first frame gives a complete picture for the first comparison. Later rounds start from the
  // whole redraw that ended the round before, so one change's error does not pass into the next.
  player.RunFrames(1);
  for (const Change& change : changes) {
    const std::vector<uint32_t> before = Picture();
    change.apply();
    player.RunFrames(1);
    const std::vector<uint32_t> after = Picture();
    // Makes sure the change is visible at all; otherwise the comparison with the whole redraw
    // would prove nothing about it.
    EXPECT_NE(Differences(before, after), 0) << change.what << " shows";
    // Read before WholePicture, which renders again.
    EXPECT_FALSE(FrameBuffer::Instance().LastChange().Empty()) << change.what;
    EXPECT_EQ(Differences(after, WholePicture()), 0) << change.what << " as a whole redraw";
  }
}

TEST_F(RedrawTest, AFrameInWhichNothingChangedDrawsNothing) {
  player.RunFrames(1);
  const std::vector<uint32_t> before = Picture();
  // The line and the GUI box are issued again in this frame with the same values, so the frame
  // buffer has to compare their content. That they were drawn is no sign of a change.
  player.RunFrames(1);
  const FrameBuffer& fb = FrameBuffer::Instance();
  EXPECT_TRUE(fb.LastChange().Empty());
  EXPECT_EQ(fb.Frame(), Time::frameCount()) << "the picture is of this frame";
  EXPECT_EQ(Differences(before, Picture()), 0);
}

TEST_F(RedrawTest, OnlyTheBoxesAroundAChangeAreDrawnAgain) {
  player.RunFrames(1);
  child->color = {1, 1, 1, 1};  // 10 x 10 pixels
  player.RunFrames(1);
  const FrameBuffer::Area a = FrameBuffer::Instance().LastChange();
  // Allows up to two pixels of margin on each side: 10 + 2 * 2 = 14.
  EXPECT_LE(a.width, 14);
  EXPECT_LE(a.height, 14);
  EXPECT_GE(a.width, 10);
  EXPECT_GE(a.height, 10);

  // Two changes far apart: two boxes, and what lies between them is left alone.
  back->color = {1, 1, 1, 0.5f};
  // The new place is rows 14 to 24 counted from the bottom, inside the back image. The old one,
  // columns 70 to 90 and rows 50 to 62, is in the far corner and has to be cleared too.
  gui->box = {4, 40, 10, 10};
  player.RunFrames(1);
  EXPECT_EQ(Differences(Picture(), WholePicture()), 0);
}

TEST_F(RedrawTest, AScreenshotOfAFrameThatChangedNothingIsThatFrame) {
  player.RunFrames(2);
  // Frames go on without the frame buffer drawing them, so its frame number falls behind the
  // player's.
  attachment.Release();
  player.RunFrames(3);  // not drawn: the picture stays that of an older frame
  const FrameBuffer& fb = FrameBuffer::Instance();
  const int64_t old = fb.Frame();
  EXPECT_LT(old, Time::frameCount());
  // Without a sprite the image is a plain rectangle in its colour, which gives the exact blue
  // checked below.
  icon->sprite = nullptr;  // changed while nothing drew
  icon->color = {0, 0, 1, 1};
  // Drawing resumes on a picture several frames old, so the change has to be found against that
  // picture and not against the previous frame.
  attachment = FrameBuffer::Attach();
  player.RunFrames(1);
  EXPECT_EQ(fb.Frame(), Time::frameCount());
  // The middle of the icon: 30 + 10 and 20 + 10.
  EXPECT_EQ(fb.GetPixel(40, 30), (Color32{0, 0, 255, 255})) << "the change made unattached";
  EXPECT_EQ(Differences(Picture(), WholePicture()), 0);
}

}  // namespace
}  // namespace engine
