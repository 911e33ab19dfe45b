// Typing into input fields: the field a pointer went down on takes the typed text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/tests/UiTestSupport.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Image.h"
#include "engine/ui/InputField.h"
#include "engine/ui/Text.h"

namespace engine {
namespace {

using testing_support::MakeRect;

class InputFields : public testing_support::UiTest {
 protected:
  InputFields() {
    Screen::SetResolution(400, 400);
    root = SceneObject::Create("Canvas", true);
    root->AddComponent<Canvas>();
  }
  // A field of 100 x 40 pixels centred `at` from the screen's centre, with its text graphic,
  // its changes and ended edits noted in `log` under `name`.
  std::shared_ptr<InputField> MakeField(const std::string& name, Vector2 at) {
    auto o = MakeRect(name, root.get(), {100, 40}, at);
    o->AddComponent<Image>();
    auto field = o->AddComponent<InputField>();
    auto label = MakeRect("Text", o.get(), {100, 40});
    field->textComponent = label->AddComponent<Text>();
    field->textComponent->raycastTarget = false;
    field->onValueChanged.AddListener(
        [this, name](std::string t) { log.push_back(name + "~" + t); });
    field->onEndEdit.AddListener([this, name](std::string t) { log.push_back(name + "=" + t); });
    return field;
  }
  void Tap(Vector2 p) {
    Input::Tap(p);
    player.RunFrames(2);
  }
  void Type(const std::string& text) {
    Input::TypeText(text);
    player.RunFrames(1);
  }
  std::shared_ptr<SceneObject> root;
  std::vector<std::string> log;
};

TEST_F(InputFields, TypedTextGoesToTheFieldThePointerWentDownOn) {
  auto a = MakeField("A", {0, 100});
  auto b = MakeField("B", {0, -100});
  Type("lost");  // nothing selected
  EXPECT_TRUE(log.empty());
  Tap({200, 300});
  EXPECT_TRUE(a->IsFocused());
  Type("hi");
  Type(" 你好");
  EXPECT_EQ(a->text, "hi 你好");
  EXPECT_EQ(a->textComponent->text, "hi 你好");
  EXPECT_EQ(b->text, "");
  Tap({200, 100});  // selecting B ends A's edit
  EXPECT_FALSE(a->IsFocused());
  Type("x");
  EXPECT_EQ(b->text, "x");
  Tap({10, 10});  // a press on nothing ends B's
  Type("y");
  EXPECT_EQ(log, (std::vector<std::string>{"A~hi", "A~hi 你好", "A=hi 你好", "B~x", "B=x"}));
}

TEST_F(InputFields, BackspaceErasesWholeCharactersAndReturnEndsTheEdit) {
  auto a = MakeField("A", {0, 0});
  Tap({200, 200});
  Type("a你\xf0\x9f\x98\x80\b\b");
  EXPECT_EQ(a->text, "a");
  Type("\b\bb\tc");  // erasing an empty field does nothing; control characters are not text
  EXPECT_EQ(a->text, "bc");
  Type("d\ne");  // what comes after Return was typed after the field let go
  EXPECT_EQ(a->text, "bcd");
  EXPECT_FALSE(a->IsFocused());
  EXPECT_EQ(log.back(), "A=bcd");
  EXPECT_EQ(std::count(log.begin(), log.end(), "A=bcd"), 1);
}

TEST_F(InputFields, TheLimitAndInteractabilityHoldForTyping) {
  auto a = MakeField("A", {0, 0});
  a->characterLimit = 3;
  Tap({200, 200});
  Type("ab");
  Type("你de");
  EXPECT_EQ(a->text, "ab你");
  a->interactable = false;
  Type("\b");
  EXPECT_EQ(a->text, "ab你");
}

}  // namespace
}  // namespace engine
