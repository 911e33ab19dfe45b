/*
 * Checks that a JSON prefab template turns into live objects with widget fields, references and
 * control events in place. The test parses the template, instantiates it and reads back what the
 * fields hold. It then moves a slider and follows the value through the hook object to a text
 * component. Finally it clones the live object and moves the clone's slider, to show that the two
 * trees don't share their wiring.
 */
#include <gtest/gtest.h>

#include "engine/scene/Prefab.h"
#include "engine/ui/Button.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine/ui/Toggle.h"
#include "engine/ui/UiTypes.h"
#include "widgets/ComplexButton.h"
#include "widgets/HUDImage.h"
#include "widgets/SmallBehaviours.h"
#include "widgets/ToggleGroups.h"
#include "widgets/WidgetTypes.h"
#include "widgets/tests/WidgetTestSupport.h"

namespace {

using widgets_test::WidgetTest;

// A template whose controls call the hooks' public methods by name.
const char* kTemplate = R"({
  "name": "Settings", "rect": {},
  "components": [
    {"type": "ComplexButton", "fields": {"normalBtn": {"$ref": "Ok", "component": "Button"},
                                         "labels": [{"$ref": "Value", "component": "Text"}]}},
    {"type": "HUDImage", "fields": {"Width": 48, "Height": 24, "Offset": [0, 30],
                                    "AlphaCurve": [{"time": 0, "value": 1}, {"time": 2, "value": 0, "inTangent": -1}]}},
    {"type": "ExportComponent", "fields": {"m_txtList": [{"$ref": "Value", "component": "Text"}], "Type": 7}}
  ],
  "children": [
    {"name": "Ok", "rect": {}, "components": [
      {"type": "Button", "fields": {"onClickCalls": [{"target": {"$ref": "Hook"}, "method": "SetSliderText"}]}}]},
    {"name": "Volume", "rect": {}, "components": [
      {"type": "Slider", "fields": {"maxValue": 100,
        "onValueChangedCalls": [{"target": {"$ref": "Hook"}, "method": "SetSliderText"}]}}]},
    {"name": "Value", "rect": {}, "components": [{"type": "Text"}]},
    {"name": "Hook", "components": [{"type": "SliderText", "fields": {"text": {"$ref": "Value", "component": "Text"}}}]}
  ]
})";

class WidgetDocuments : public WidgetTest {
 protected:
  // The template names its components by type string, so both registrations run here, before the
  // test body parses it.
  WidgetDocuments() {
    engine::RegisterUiTypes();
    RegisterWidgetTypes();
  }
};

TEST_F(WidgetDocuments, TemplatesCarryWidgetsAndWireControlsToTheirMethods) {
  auto prefab = engine::Prefab::FromText("Settings", kTemplate);
  ASSERT_TRUE(prefab);
  auto o = engine::Instantiate(*prefab);
  ASSERT_TRUE(o);
  auto cb = o->GetComponent<ComplexButton>();
  ASSERT_TRUE(cb);
  auto value = o->GetTransform().Find("Value")->Owner()->GetComponent<engine::Text>();
  EXPECT_EQ(cb->normalBtn, o->GetTransform().Find("Ok")->Owner()->GetComponent<engine::Button>());
  // Stops the test on a wrong size, since the next check indexes element 0.
  ASSERT_EQ(cb->labels.size(), 1u);
  EXPECT_EQ(cb->labels[0], value);
  auto hud = o->GetComponent<HUDImage>();
  EXPECT_EQ(hud->Width, 48);
  EXPECT_EQ(hud->Offset, (engine::Vector2{0, 30}));
  // Key 1 is the one at time 2, the only key in the template that sets a tangent.
  EXPECT_EQ(hud->AlphaCurve.Keys()[1].inTangent, -1);
  EXPECT_EQ(hud->ScaleCurve.Keys().size(), 2u) << "fields left out keep their defaults";
  EXPECT_EQ(o->GetComponent<ExportComponent>()->Type, 7);

  auto slider = o->GetTransform().Find("Volume")->Owner()->GetComponent<engine::Slider>();
  // 37.9 lies below the template's maxValue of 100, and the expected "37" shows the fraction is
  // dropped, as rounding would give "38".
  slider->SetValue(37.9f);
  EXPECT_EQ(value->text, "37") << "the slider's value went to SliderText.SetSliderText";

  // A clone of the live object keeps the wiring, pointing into the clone.
  auto copy = engine::Instantiate(*o);
  auto copySlider = copy->GetTransform().Find("Volume")->Owner()->GetComponent<engine::Slider>();
  copySlider->SetValue(5);
  EXPECT_EQ(copy->GetTransform().Find("Value")->Owner()->GetComponent<engine::Text>()->text, "5");
  // The original must still read "37" after the clone shows "5"; a reference left pointing at the
  // source tree would overwrite it.
  EXPECT_EQ(value->text, "37");
}

}  // namespace
