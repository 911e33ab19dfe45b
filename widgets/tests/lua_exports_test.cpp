/*
 * Runs short Lua scripts against live widgets and then checks the outcome from C++, either on the
 * widget itself or in the globals the script left behind. A test builds its objects, hands them to
 * the script as globals, runs the code and reads results back by name. Objects cross as shared
 * pointers, so both sides work on the same instance. One Lua state serves a whole test, so a later
 * script sees the globals and callbacks of an earlier one.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include "engine/assets/AudioClip.h"
#include "engine/assets/Texture2D.h"
#include "engine/audio/AudioSource.h"
#include "engine/core/Log.h"
#include "engine/render/Camera.h"
#include "engine/ui/Button.h"
#include "engine/ui/Image.h"
#include "engine/ui/InputField.h"
#include "engine/ui/RawImage.h"
#include "lua/Class.h"
#include "lua/State.h"
#include "widgets/AudioMgr.h"
#include "widgets/ComplexButton.h"
#include "widgets/HUDImage.h"
#include "widgets/Line.h"
#include "widgets/LuaExports.h"
#include "widgets/SmallBehaviours.h"
#include "widgets/tests/WidgetTestSupport.h"

namespace {

using widgets_test::MakeChild;
using widgets_test::WidgetTest;

// The exports are registered in the constructor, before a test runs its first script. The state is
// a member of this class, so it is destroyed before the base part of the fixture.
class Scripts : public WidgetTest {
 protected:
  Scripts() { RegisterWidgetsExports(lua); }
  // Pushes the shared pointer itself, so the global refers to the caller's object and not to a
  // copy of it.
  template <class T>
  void Global(const char* name, const std::shared_ptr<T>& value) {
    lua::Stack<std::shared_ptr<T>>::Push(lua.L(), value);
    lua_setglobal(lua.L(), name);
  }
  // Gives an empty string on success and the script's error message otherwise. Comparing the
  // result with "" therefore prints the Lua message when a script fails. Exceptions of other types
  // pass through to the test.
  std::string Run(const std::string& code) {
    try {
      lua.DoString(code);
      return "";
    } catch (const lua::Error& e) {
      return e.Message();
    }
  }
  // The value is read while it is still on top of the stack and popped afterwards, which leaves
  // the stack as it was found.
  template <class T>
  T Get(const char* name) {
    lua_getglobal(lua.L(), name);
    T v = lua::Stack<T>::Check(lua.L(), -1);
    lua_pop(lua.L(), 1);
    return v;
  }
  lua::State lua;
};

TEST_F(Scripts, DriveACompoundButtonThroughItsExports) {
  auto root = engine::SceneObject::Create("Item", true);
  auto normal = MakeChild("Normal", *root)->AddComponent<engine::Button>();
  auto fore = MakeChild("Fore", *root)->AddComponent<engine::Button>();
  // Made by hand instead of with AddComponent, so that both buttons are already set when the
  // component is attached.
  auto cb = std::make_shared<ComplexButton>();
  cb->normalBtn = normal;
  cb->foreBtn = fore;
  root->Attach(cb);
  Global("cb", cb);
  // The callback is wrapped in a VoidDelegate here, while a bare function is passed further down:
  // both forms are accepted. Setting a callback to nil leaves it empty, and a press then logs an
  // error instead of throwing. Reading normalBtn twice must give values that Lua finds equal.
  ASSERT_EQ(Run(R"(
    clicks = 0
    cb:RegOnNormalBtnClick(ComplexButton.VoidDelegate(function() clicks = clicks + 1 end))
    cb.onForeBtnClick = nil
    sameButton = cb.normalBtn == cb.normalBtn
    name = cb.normalBtn.gameObject.name
  )"),
            "");
  engine::LogCapture log;
  normal->Press();
  fore->Press();
  EXPECT_EQ(Get<int>("clicks"), 1);
  EXPECT_TRUE(Get<bool>("sameButton"));
  EXPECT_EQ(Get<std::string>("name"), "Normal");
  EXPECT_TRUE(log.Contains(engine::LogType::Error, "onForeBtnClick is empty delegate"));

  // A script error in a callback reaches whoever pressed.
  ASSERT_EQ(Run("cb:RegOnNormalBtnClick(function() error('boom') end)"), "");
  // Registering the function does not run it, so the script before this succeeds. The error is
  // raised at the press and crosses the C++ button code as an exception.
  EXPECT_THROW(normal->Press(), lua::Error);
}

TEST_F(Scripts, EveryCallbackOfAFreshCompoundButtonIsACallableDoNothing) {
  // No buttons, toggle or slider are assigned, so the callbacks seen by the script are the ones
  // the components start with.
  auto cb = engine::SceneObject::Create("Item", true)->AddComponent<ComplexButton>();
  auto item = engine::SceneObject::Create("Row", true)->AddComponent<ScrollRectItem>();
  Global("cb", cb);
  Global("item", item);
  // A script may wrap what a control already does: the old callback is there to call.
  ASSERT_EQ(Run(R"(
    kinds = {}
    for _, f in ipairs({"onLockBtnClick", "onNormalBtnClick", "onForeBtnClick",
                        "onOverlayBtnClick", "onMainTglValueChanged",
                        "onMainSliderValueChanged"}) do
      kinds[#kinds + 1] = type(cb[f])
    end
    kinds[#kinds + 1] = type(item.onItemClick)
    kinds = table.concat(kinds, " ")
    cb.onLockBtnClick()
    cb.onMainTglValueChanged(true)
    cb.onMainSliderValueChanged(0.5)
    item.onItemClick()
  )"),
            "");
  // Six names from the loop over the button plus the item's onItemClick make seven entries. A nil
  // callback would show up here as "nil".
  EXPECT_EQ(Get<std::string>("kinds"),
            "function function function function function function function");
}

TEST_F(Scripts, HudImagesLinesAndAudioFromScripts) {
  auto hud = engine::SceneObject::Create("Hud", true)->AddComponent<HUDImage>();
  Global("hud", hud);
  // The size, offset and curve are set before Add, which creates the image that is checked
  // afterwards. The curve's last key is (2, 0), so evaluating it at 2 gives 0.
  ASSERT_EQ(Run(R"(
    hud.Width = 40
    hud.Offset = Engine.Vector2.New(0, 12)
    hud.AlphaCurve = Engine.AnimationCurve.New({Engine.Keyframe.New(0, 0.5), Engine.Keyframe.New(2, 0)})
    visibleBefore = hud.isVisible
    hud:Add(Engine.Color.New(1, 0, 0, 1), 0.5)
    visibleAfter = hud.isVisible
    endAlpha = hud.AlphaCurve:Evaluate(2)
  )"),
            "");
  EXPECT_FALSE(Get<bool>("visibleBefore"));
  EXPECT_TRUE(Get<bool>("visibleAfter"));
  EXPECT_EQ(Get<float>("endAlpha"), 0);
  EXPECT_EQ(hud->Width, 40);
  EXPECT_EQ(hud->Offset, (engine::Vector2{0, 12}));
  // The width set from the script has reached the image in the air, and not just the field on the
  // widget.
  EXPECT_EQ(hud->InAir()[0].Image->GetSceneObject().GetUiTransform()->SizeDelta().x, 40);
  EXPECT_EQ(hud->InAir()[0].Image->color, (engine::Color{1, 0, 0, 1}));

  // The line needs this camera path when it registers, so it must be in place before the script
  // calls Helper.Line.New.
  auto city = engine::SceneObject::Create("City");
  MakeChild("LineCamera", *MakeChild("Cameras", *city, false), false)
      ->AddComponent<engine::Camera>();
  ASSERT_EQ(Run(R"(
    local pts = {Engine.Vector3.New(0, 0, 0), Engine.Vector3.New(10, 0, 0)}
    line = Helper.Line.New(Helper.LineType.Dashed, pts, 2)
    length = line:GetLength()
  )"),
            "");
  EXPECT_EQ(Get<float>("length"), 2);
  player.RunFrames(1);
  auto batches = engine::Gl::FrameBatches();
  ASSERT_EQ(batches.size(), 1u);
  // 10 units in dashes of 2 give five steps and so six boundaries. The Lua table of points has
  // become the line's point array.
  EXPECT_EQ(batches[0].vertices.size(), 6u);
  ASSERT_EQ(Run("line:Clear()"), "");
  player.RunFrames(1);
  EXPECT_TRUE(engine::Gl::FrameBatches().empty());

  auto audio = engine::SceneObject::Create("Audio");
  auto mgr = audio->AddComponent<AudioMgr>();
  auto clip = std::make_shared<engine::AudioClip>("boom", 1000, 1, 1000);
  Global("mgr", mgr);
  Global("clip", clip);
  // The pool has not been filled yet, so the call fails with an error that Run returns as text.
  const std::string err = Run("mgr:PlayEffect(clip, false)");
  EXPECT_NE(err.find("sourcePool is empty"), std::string::npos) << err;
  auto src = MakeChild("E0", *audio, false)->AddComponent<engine::AudioSource>();
  // Keeps the source from starting by itself, so that isPlaying can be put down to PlayEffect.
  src->playOnAwake = false;
  Global("src", src);
  // The pool is assigned from a Lua table, whose first index is 1, but reads back as a list that
  // counts from 0.
  ASSERT_EQ(Run(R"(
    mgr.sourcePool = {src}
    mgr:PlayEffect(clip, false)
    playing = mgr.sourcePool[0].isPlaying
  )"),
            "");
  EXPECT_TRUE(Get<bool>("playing"));
  EXPECT_EQ(src->Clip(), clip);
}

TEST_F(Scripts, RedDotsAndWalkDotsReadTheirFields) {
  auto o = engine::SceneObject::Create("Dot");
  auto dot = o->AddComponent<RedDot>();
  dot->rootName = "Main";
  dot->dotName = "Mail";
  dot->parentName = "Main";
  dot->triggerIds = {3, 9};
  auto walk = o->AddComponent<WalkDot>();
  Global("dot", dot);
  Global("walk", walk);
  // The returned ids are a list with Count and indices from 0, so ids[1] is the second entry, 9.
  // The write to triggerId goes the other way, from the script into the component.
  ASSERT_EQ(Run(R"(
    names = dot:GetRootName() .. "/" .. dot:GetParentName() .. "/" .. dot:GetName()
    local ids = dot:GetTriggerIds()
    count, second = ids.Count, ids[1]
    walk.triggerId = 42
  )"),
            "");
  EXPECT_EQ(Get<std::string>("names"), "Main/Main/Mail");
  EXPECT_EQ(Get<int>("count"), 2);
  EXPECT_EQ(Get<int>("second"), 9);
  EXPECT_EQ(walk->triggerId, 42);
}

TEST_F(Scripts, InputFieldsAndRawImagesFromScripts) {
  auto o = engine::SceneObject::Create("Screen");
  auto field = o->AddComponent<engine::InputField>();
  auto image = o->AddComponent<engine::RawImage>();
  auto texture = std::make_shared<engine::Texture2D>(4, 2);
  Global("field", field);
  Global("image", image);
  Global("texture", texture);
  // The limit comes before the text, so "hello world" is cut to its first five characters and the
  // listener hears "hello".
  ASSERT_EQ(Run(R"(
    changed, ended = {}, {}
    field.onValueChanged:AddListener(function(t) changed[#changed + 1] = t end)
    field.onEndEdit:AddListener(function(t) ended[#ended + 1] = t end)
    field.characterLimit = 5
    field.text = "hello world"
    first = field.text
    focused = field.isFocused
    image.texture = texture
  )"),
            "");
  EXPECT_EQ(Get<std::string>("first"), "hello");
  EXPECT_FALSE(Get<bool>("focused"));
  EXPECT_EQ(image->texture, texture);
  // Backspace turns "hello" into "hell", the mark makes it "hell!" and the newline ends the edit.
  // The change listener is told once for the whole input, so "hell" alone is not reported. The
  // field takes the input although it is not focused.
  field->OnTextInput("\b!\n");
  // A second script can read both tables because they are globals; locals would have gone with the
  // first script.
  ASSERT_EQ(Run("joined = table.concat(changed, '|') .. '#' .. table.concat(ended, '|')"), "");
  EXPECT_EQ(Get<std::string>("joined"), "hello|hell!#hell!");
}

}  // namespace
