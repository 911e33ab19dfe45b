// Thin wrappers only: argument conversion, the call, the result. Errors become Lua errors at
// the binder's one boundary.
//
// The engine classes that widget members take or return (vectors, colours, curves, scene
// objects, transforms, UI controls, audio) are bound here too, under "Engine.*", with the
// members the widget scripts use. Binding a class that another subsystem has bound already
// reopens it, so the two can meet in one state.
#include "widgets/LuaExports.h"

#include <memory>
#include <vector>

#include "engine/anim/AnimationCurve.h"
#include "engine/assets/AudioClip.h"
#include "engine/assets/Sprite.h"
#include "engine/audio/AudioSource.h"
#include "engine/render/Camera.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"
#include "engine/scene/UiTransform.h"
#include "engine/ui/Button.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Image.h"
#include "engine/ui/InputField.h"
#include "engine/ui/RawImage.h"
#include "engine/ui/Selectable.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine/ui/Toggle.h"
#include "engine/ui/UiEvent.h"
#include "lua/Class.h"
#include "widgets/AudioMgr.h"
#include "widgets/ComplexButton.h"
#include "widgets/HUDImage.h"
#include "widgets/Line.h"
#include "widgets/SmallBehaviours.h"
#include "widgets/UserGuidance.h"

namespace {

using engine::Color;
using engine::Vector2;
using engine::Vector3;

// Binds the plain value types, the curve and the events, which scripts build or receive as members
// of other classes. A factory makes a type constructible from a script, and a type without one can
// only be handed out by C++. A property bound to a field pointer can be read and written, while
// one bound to a getter alone can only be read.
void RegisterEngineValues(lua::State& s) {
  lua::Class<Vector2>(s, "Engine.Vector2")
      .Factory(
          [](float x, float y) {
            return Vector2{x, y};
          },
          lua::Defaults(0.0f, 0.0f))
      .Property("x", &Vector2::x)
      .Property("y", &Vector2::y);
  // There is one default for each of the three parameters, so a script may leave any trailing
  // coordinate out: Engine.Vector3(1, 2) gives (1, 2, 0).
  lua::Class<Vector3>(s, "Engine.Vector3")
      .Factory(
          [](float x, float y, float z) {
            return Vector3{x, y, z};
          },
          lua::Defaults(0.0f, 0.0f, 0.0f))
      .Property("x", &Vector3::x)
      .Property("y", &Vector3::y)
      .Property("z", &Vector3::z);
  // The defaults are 1 rather than 0, so Engine.Color() is opaque white and Engine.Color(1, 0, 0)
  // is opaque red. Alpha needs to be given only for a translucent colour.
  lua::Class<Color>(s, "Engine.Color")
      .Factory(
          [](float r, float g, float b, float a) {
            return Color{r, g, b, a};
          },
          lua::Defaults(1.0f, 1.0f, 1.0f, 1.0f))
      .Property("r", &Color::r)
      .Property("g", &Color::g)
      .Property("b", &Color::b)
      .Property("a", &Color::a);
  // Four parameters share two defaults, which stand for the last two. Time and value must
  // therefore be given, while the tangents may be left out and are then 0, which makes the key
  // flat.
  lua::Class<engine::Keyframe>(s, "Engine.Keyframe")
      .Factory(
          [](float t, float v, float in, float out) {
            return engine::Keyframe{t, v, in, out};
          },
          lua::Defaults(0.0f, 0.0f))
      .Property("time", &engine::Keyframe::time)
      .Property("value", &engine::Keyframe::value)
      .Property("inTangent", &engine::Keyframe::inTangent)
      .Property("outTangent", &engine::Keyframe::outTangent);
  // A curve starts either empty, to be filled through AddKey, or from a whole list of keys. Both
  // keys and length have getters only, so a script cannot grow a curve by assigning to them.
  lua::Class<engine::AnimationCurve>(s, "Engine.AnimationCurve")
      .Factory([] { return engine::AnimationCurve(); })
      .Factory([](std::vector<engine::Keyframe> keys) {
        return engine::AnimationCurve(std::move(keys));
      })
      .Method("Evaluate", &engine::AnimationCurve::Evaluate)
      .Method("AddKey", [](engine::AnimationCurve& c, float t, float v) { return c.AddKey(t, v); })
      .Property("keys", &engine::AnimationCurve::Keys)
      .Property("length", &engine::AnimationCurve::Length);
  // AddListener returns the id that RemoveListener takes, so a script that wants to detach one
  // listener later has to keep that number. Passing the same function again is not a way to remove
  // it.
  lua::Class<engine::UiEvent<>>(s, "Engine.UiEvent")
      .Factory([] { return engine::UiEvent<>(); })
      .Method("AddListener", [](engine::UiEvent<>& e,
                                std::function<void()> fn) { return e.AddListener(std::move(fn)); })
      .Method("RemoveListener", [](engine::UiEvent<>& e, int id) { e.RemoveListener(id); })
      .Method("RemoveAllListeners", [](engine::UiEvent<>& e) { e.RemoveAllListeners(); })
      .Method("Invoke", [](engine::UiEvent<>& e) { e.Invoke(); })
      .Property("listenerCount", &engine::UiEvent<>::ListenerCount);
  using TextEvent = engine::UiEvent<std::string>;
  // The variant whose listeners receive a string. It has neither a factory nor Invoke, so through
  // this binding scripts can listen to such an event but can neither create one nor raise it.
  lua::Class<TextEvent>(s, "Engine.UiEventString")
      .Method("AddListener",
              [](TextEvent& e, std::function<void(std::string)> fn) {
                return e.AddListener(std::move(fn));
              })
      .Method("RemoveListener", [](TextEvent& e, int id) { e.RemoveListener(id); })
      .Method("RemoveAllListeners", [](TextEvent& e) { e.RemoveAllListeners(); })
      .Property("listenerCount", &TextEvent::ListenerCount);
}

// Binds the engine's object classes, each naming its base as the second template argument. A base
// is bound above the classes that name it (Object, then Component, then Transform, then
// UiTransform), and a new class should keep to that order. None has a factory, so scripts reach
// these objects through members and calls that return them.
void RegisterEngineObjects(lua::State& s) {
  using namespace engine;
  lua::Class<Object>(s, "Engine.Object").Property("name", &Object::Name, &Object::SetName);
  lua::Class<Sprite, Object>(s, "Engine.Sprite");
  lua::Class<AudioClip, Object>(s, "Engine.AudioClip").Property("length", &AudioClip::Length);
  // The two active flags are read-only because they answer different questions: an object's own
  // switch, and whether it and its parents are all on. SetActive is the one way to change the
  // switch from here. The transform lambda turns the reference from GetTransform into a pointer.
  lua::Class<SceneObject, Object>(s, "Engine.SceneObject")
      .Property("activeSelf", &SceneObject::ActiveSelf)
      .Property("activeInHierarchy", &SceneObject::ActiveInHierarchy)
      .Property("transform", [](SceneObject& o) { return &o.GetTransform(); })
      .Property("tag", &SceneObject::Tag)
      .Method("SetActive", &SceneObject::SetActive);
  // Every component class below, and each widget that names Component as its base, gets enabled,
  // gameObject and transform from here, so they are not bound again further down.
  lua::Class<Component, Object>(s, "Engine.Component")
      .Property("enabled", &Component::Enabled, &Component::SetEnabled)
      .Property("gameObject", [](Component& c) { return c.Owner(); })
      .Property("transform", [](Component& c) { return &c.GetTransform(); });
  // Position and scale can be assigned, but parent and childCount have getters only: a script can
  // walk the hierarchy with GetChild and Find, yet cannot move an object to another parent through
  // this class.
  lua::Class<Transform, Component>(s, "Engine.Transform")
      .Property("position", &Transform::Position, &Transform::SetPosition)
      .Property("localPosition", &Transform::LocalPosition, &Transform::SetLocalPosition)
      .Property("localScale", &Transform::LocalScale, &Transform::SetLocalScale)
      .Property("parent", &Transform::Parent)
      .Property("childCount", &Transform::ChildCount)
      .Method("GetChild", &Transform::GetChild)
      .Method("Find", &Transform::Find);
  lua::Class<UiTransform, Transform>(s, "Engine.UiTransform")
      .Property("sizeDelta", &UiTransform::SizeDelta, &UiTransform::SetSizeDelta)
      .Property("pivot", &UiTransform::Pivot, &UiTransform::SetPivot)
      .Property("anchoredPosition", &UiTransform::AnchoredPosition,
                &UiTransform::SetAnchoredPosition);
  // Properties takes a whole table of members declared beside the class. To expose one more plain
  // field of such a class, extend its table; only members that need a getter, a setter or a call
  // are spelled out here.
  lua::Class<Camera, Component>(s, "Engine.Camera")
      .Method("WorldToScreenPoint", &Camera::WorldToScreenPoint)
      .Properties(kCameraMembers);
  lua::Class<Graphic, Component>(s, "Engine.Graphic").Properties(kGraphicMembers);
  lua::Class<Image, Graphic>(s, "Engine.Image")
      .Properties(kImageMembers)
      .Method("SetNativeSize", &Image::SetNativeSize);
  lua::Class<RawImage, Graphic>(s, "Engine.RawImage")
      .Properties(kRawImageMembers)
      .Method("SetNativeSize", &RawImage::SetNativeSize);
  lua::Class<Text, Graphic>(s, "Engine.Text").Properties(kTextMembers);
  lua::Class<Selectable, Component>(s, "Engine.Selectable").Properties(kSelectableMembers);
  // The event has a getter and no setter, so scripts can use onClick but cannot put another event
  // in its place.
  lua::Class<Button, Selectable>(s, "Engine.Button")
      .Property("onClick", [](Button& b) { return b.onClick; })
      .Method("Press", &Button::Press);
  // Reading text takes the field directly, but writing goes through SetText, so an assignment from
  // a script runs whatever that method does besides storing the string. Binding the field pointer
  // instead would bypass it.
  lua::Class<InputField, Selectable>(s, "Engine.InputField")
      .Property(
          "text", [](InputField& f) { return f.text; },
          [](InputField& f, std::string t) { f.SetText(std::move(t)); })
      .Properties(kInputFieldMembers)
      .Property("isFocused", &InputField::IsFocused)
      .Property("onValueChanged", [](InputField& f) { return f.onValueChanged; })
      .Property("onEndEdit", [](InputField& f) { return f.onEndEdit; });
  // Assigning isOn calls SetIsOn, as assigning a slider's value calls SetValue, so a script's
  // change takes the same path as one made from C++ through the setter.
  lua::Class<Toggle, Selectable>(s, "Engine.Toggle")
      .Property("isOn", &Toggle::IsOn, &Toggle::SetIsOn);
  lua::Class<Slider, Selectable>(s, "Engine.Slider")
      .Property("value", &Slider::Value, &Slider::SetValue)
      .Properties(kSliderMembers);
  // The clip is changed through SetClip, while isPlaying only reports the state: playback is
  // controlled by the four methods, not by assigning to it.
  lua::Class<AudioSource, Component>(s, "Engine.AudioSource")
      .Property("clip", &AudioSource::Clip, &AudioSource::SetClip)
      .Property("isPlaying", &AudioSource::IsPlaying)
      .Properties(kAudioSourceMembers)
      .Method("Play", &AudioSource::Play)
      .Method("Stop", &AudioSource::Stop)
      .Method("Pause", &AudioSource::Pause)
      .Method("UnPause", &AudioSource::UnPause);
}

// A script function as a delegate: the function itself, which the callback fields accept.
lua::Function MakeDelegate(lua::Function fn) {
  // Nothing is wrapped, so ScrollRectItem.VoidDelegate(f) gives back f itself, and a script may
  // assign the bare function just as well.
  return fn;
}

// Binds the widgets. All of them are components except Helper.Line, which has no base here and is
// the one class in this function that a script creates itself.
void RegisterWidgets(lua::State& s) {
  using engine::Component;
  lua::Class<HUDImage, Component>(s, "HUDImage")
      .Method("Add", &HUDImage::Add)
      .Properties(kHUDImageMembers)
      .Property("isVisible", &HUDImage::isVisible);

  // Two names here differ only in their first letter. The property skipEvent, read from an
  // instance, is the event that LateUpdate invokes after enough clicks; SkipEvent is called on the
  // class and needs no instance.
  lua::Class<UserGuidance, Component>(s, "UserGuidance")
      .Method("OnMaskRectShow", &UserGuidance::OnMaskRectShow)
      .Method("OnMaskRectHide", &UserGuidance::OnMaskRectHide)
      .Method("OnMaskAll", &UserGuidance::OnMaskAll)
      .Method("OnMaskNone", &UserGuidance::OnMaskNone)
      .Method("IsRaycastLocationValid", &UserGuidance::IsRaycastLocationValid)
      .Properties(kUserGuidanceMembers)
      .Property("skipEvent", &UserGuidance::skipEvent)
      .Static("SkipEvent", [] { return UserGuidance::SkipEvent(); });

  // Each callback can be reached in two ways: through its Reg method or through the field of the
  // matching name, which takes a function. VoidDelegate hands its argument back, so its result can
  // go to either.
  lua::Class<ComplexButton, Component>(s, "ComplexButton")
      .Method("RegOnMainTglValueChanged", &ComplexButton::RegOnMainTglValueChanged)
      .Method("RegOnMainSliderValueChanged", &ComplexButton::RegOnMainSliderValueChanged)
      .Method("RegOnLockBtnClick", &ComplexButton::RegOnLockBtnClick)
      .Method("RegOnNormalBtnClick", &ComplexButton::RegOnNormalBtnClick)
      .Method("RegOnForeBtnClick", &ComplexButton::RegOnForeBtnClick)
      .Method("RegOnOverlayBtnClick", &ComplexButton::RegOnOverlayBtnClick)
      .Properties(kComplexButtonMembers)
      .Property("onLockBtnClick", &ComplexButton::onLockBtnClick)
      .Property("onNormalBtnClick", &ComplexButton::onNormalBtnClick)
      .Property("onForeBtnClick", &ComplexButton::onForeBtnClick)
      .Property("onOverlayBtnClick", &ComplexButton::onOverlayBtnClick)
      .Property("onMainTglValueChanged", &ComplexButton::onMainTglValueChanged)
      .Property("onMainSliderValueChanged", &ComplexButton::onMainSliderValueChanged)
      .Static("VoidDelegate", &MakeDelegate);

  lua::Class<ScrollRectItem, Component>(s, "ScrollRectItem")
      .Method("RegOnClick", &ScrollRectItem::RegOnClick)
      .Properties(kScrollRectItemMembers)
      .Property("onItemClick", &ScrollRectItem::onItemClick)
      .Static("VoidDelegate", &MakeDelegate);

  lua::Class<RedDot, Component>(s, "RedDot")
      .Method("GetRootName", &RedDot::GetRootName)
      .Method("GetName", &RedDot::GetName)
      .Method("GetParentName", &RedDot::GetParentName)
      .Method("GetTriggerIds", &RedDot::GetTriggerIds)
      .Properties(kRedDotMembers);

  // The scripts' names for the two line types. SetType and the three-argument factory of
  // Helper.Line take these values.
  lua::Enum<Helper::LineType>(s, "Helper.LineType")
      .Value("Normal", Helper::LineType::Normal)
      .Value("Dashed", Helper::LineType::Dashed);
  // Without arguments the line uses the shared default points; otherwise type, points and length
  // must all be given, since this factory has no defaults.
  lua::Class<Helper::Line>(s, "Helper.Line")
      .Factory([] { return Helper::Line::Create(); })
      .Factory([](Helper::LineType type, std::vector<Vector3> points, float length) {
        // The points arrive as a vector built from the script's list and are moved into an array
        // of the line's own. Later edits to that list do not reach the line; the script has to
        // call SetPoints again.
        return Helper::Line::Create(type, std::make_shared<std::vector<Vector3>>(std::move(points)),
                                    length);
      })
      .Method("SetType", [](Helper::Line& l, Helper::LineType t) { l.SetType(t); })
      // A script's list is a new array each time, so each call registers again.
      .Method("SetPoints",
              [](Helper::Line& l, std::vector<Vector3> points) {
                l.SetPoints(std::make_shared<std::vector<Vector3>>(std::move(points)));
              })
      .Method("SetLength", [](Helper::Line& l, float length) { l.SetLength(length); })
      .Method("GetLength", [](Helper::Line& l) { return l.GetLength(); })
      .Method("Clear", [](Helper::Line& l) { l.Clear(); });

  // PlayBtnSound is static, so a script can play the click sound without holding an AudioMgr; the
  // other calls need an instance.
  lua::Class<AudioMgr, Component>(s, "AudioMgr")
      .Method("PauseAllOthers", &AudioMgr::PauseAllOthers)
      .Static("PlayBtnSound", &AudioMgr::PlayBtnSound)
      .Method("PlayEffect", &AudioMgr::PlayEffect)
      .Method("PlayMusic", &AudioMgr::PlayMusic)
      .Method("MuteMusic", &AudioMgr::MuteMusic)
      .Method("MuteEffect", &AudioMgr::MuteEffect)
      .Method("StopMusic", &AudioMgr::StopMusic)
      .Properties(kAudioMgrMembers);

  // Its only property of its own is triggerId, which comes from the member table. WalkingDot has a
  // field of the same name but is not bound here.
  lua::Class<WalkDot, Component>(s, "WalkDot").Properties(kWalkDotMembers);
}

}  // namespace

// Fills one script state with everything the widget scripts use.
void RegisterWidgetsExports(lua::State& state) {
  // Values come first, then engine objects, then widgets, so that Component is already bound when
  // a widget names it as its base, and the vectors and events that members use are there too.
  RegisterEngineValues(state);
  RegisterEngineObjects(state);
  RegisterWidgets(state);
}
