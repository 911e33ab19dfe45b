/*
 * Checks that a JSON template with UI components comes to life with the fields and references it
 * spells out. The text is parsed into a Prefab, instantiated, and the live objects are looked up
 * by path and compared with the numbers in the text. The live panel is then cloned in turn, to
 * show that references follow the clone and do not lead back to its source. The component types
 * are registered by the fixture, ahead of the parse.
 */
#include <gtest/gtest.h>

#include "engine/anim/SkeletalGraphic.h"
#include "engine/scene/Prefab.h"
#include "engine/tests/UiTestSupport.h"
#include "engine/ui/Button.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/GridLayoutGroup.h"
#include "engine/ui/Image.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine/ui/Toggle.h"
#include "engine/ui/UiTypes.h"

namespace engine {
namespace {

using testing_support::UiTest;

// Enum fields are written as their integer values: uiScaleMode 1 is ScaleWithScreenSize. Each $ref
// is a path that starts at the root's children, such as Sound/Check, plus the component wanted
// there, and it may name an object that appears later in the text, as the Toggle does with its
// child.
const char* kPanel = R"({
  "name": "Panel", "rect": {"sizeDelta": [720, 1280]},
  "components": [
    {"type": "Canvas", "fields": {"sortingOrder": 3}},
    {"type": "CanvasScaler", "fields": {"uiScaleMode": 1, "referenceResolution": [720, 1280]}},
    {"type": "GridLayoutGroup", "fields": {"cellSize": [100, 80], "padding": [1, 2, 3, 4], "constraint": 1, "constraintCount": 3}}
  ],
  "children": [
    {"name": "Ok", "rect": {"sizeDelta": [200, 100]}, "components": [
      {"type": "Image", "fields": {"color": [1, 0, 0, 0.5], "raycastTarget": false, "type": 1}},
      {"type": "Button", "fields": {"interactable": false, "targetGraphic": {"$ref": "Ok", "component": "Image"}}}]},
    {"name": "Sound", "rect": {}, "components": [
      {"type": "Toggle", "fields": {"isOn": false, "graphic": {"$ref": "Sound/Check", "component": "Text"}}}],
     "children": [{"name": "Check", "rect": {}, "components": [{"type": "Text", "fields": {"text": "on", "fontSize": 30, "alignment": 4}}]}]},
    {"name": "Volume", "rect": {}, "components": [
      {"type": "Slider", "fields": {"maxValue": 10, "value": 4, "wholeNumbers": true, "fillRect": {"$ref": "Volume/Fill", "component": "UiTransform"}}}],
     "children": [{"name": "Fill", "rect": {}}]},
    {"name": "Circle", "rect": {}, "components": [
      {"type": "SkeletalGraphic", "fields": {"animations": [{"name": "animation", "duration": 0.5}], "startingAnimation": "animation"}}]}
  ]
})";

class UiDocuments : public UiTest {
 protected:
  UiDocuments() { RegisterUiTypes(); }
};

TEST_F(UiDocuments, TemplatesCarryTheUiComponentsWithTheirFieldsAndReferences) {
  auto prefab = Prefab::FromText("Panel", kPanel);
  ASSERT_TRUE(prefab);
  auto panel = Instantiate(*prefab);
  ASSERT_TRUE(panel);
  auto canvas = panel->GetComponent<Canvas>();
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->sortingOrder, 3);
  EXPECT_EQ(panel->GetComponent<CanvasScaler>()->uiScaleMode, ScaleMode::ScaleWithScreenSize);
  auto grid = panel->GetComponent<GridLayoutGroup>();
  EXPECT_EQ(grid->padding, (RectOffset{1, 2, 3, 4}));
  EXPECT_EQ(grid->constraint, GridConstraint::FixedColumnCount);

  auto ok = panel->GetTransform().Find("Ok")->Owner();
  auto img = ok->GetComponent<Image>();
  EXPECT_EQ(img->color, (Color{1, 0, 0, 0.5f}));
  EXPECT_FALSE(img->raycastTarget);
  EXPECT_EQ(img->type, ImageType::Sliced);
  auto button = ok->GetComponent<Button>();
  EXPECT_FALSE(button->interactable);
  // Compares pointers: the $ref must resolve to the very Image on this instance, not to an equal
  // one.
  EXPECT_EQ(button->targetGraphic, img);

  auto sound = panel->GetTransform().Find("Sound")->Owner()->GetComponent<Toggle>();
  auto check = panel->GetTransform().Find("Sound/Check")->Owner()->GetComponent<Text>();
  EXPECT_FALSE(sound->isOn);
  EXPECT_EQ(sound->graphic, check);
  EXPECT_EQ(check->text, "on");
  EXPECT_EQ(check->alignment, TextAnchor::MiddleCenter);
  EXPECT_EQ(check->rendererAlpha, 0) << "the check mark follows the toggle once enabled";

  auto slider = panel->GetTransform().Find("Volume")->Owner()->GetComponent<Slider>();
  EXPECT_EQ(slider->Value(), 4);
  ASSERT_TRUE(slider->fillRect);
  // Value 4 against a maximum of 10 leaves the fill covering 4 / 10 of the width, hence 0.4.
  EXPECT_NEAR(slider->fillRect->AnchorMax().x, 0.4f, 1e-6f);

  auto circle = panel->GetTransform().Find("Circle")->Owner()->GetComponent<SkeletalGraphic>();
  // Nothing here plays the animation by hand, so startingAnimation alone has put it on track 0.
  ASSERT_TRUE(circle->AnimationState().GetCurrent(0));
  EXPECT_EQ(circle->AnimationState().GetCurrent(0)->animationName, "animation");

  // A live clone keeps everything, references pointing into the clone.
  auto copy = Instantiate(*panel);
  auto copyButton = copy->GetTransform().Find("Ok")->Owner()->GetComponent<Button>();
  EXPECT_EQ(copyButton->targetGraphic,
            copy->GetTransform().Find("Ok")->Owner()->GetComponent<Image>());
  // A clone that only copied the pointer would still aim at the first panel's Image.
  EXPECT_NE(copyButton->targetGraphic, img);
  EXPECT_EQ(
      copy->GetTransform().Find("Circle")->Owner()->GetComponent<SkeletalGraphic>()->animations,
      circle->animations);
}

}  // namespace
}  // namespace engine
