/*
 * Describes the engine's components to the type registry, pairing names with member pointers so
 * that documents can be read into them and written back. The FieldCodec specialisations convert
 * single values between JSON and C++, and throw SceneFormatError when a value has the wrong shape.
 * They stand ahead of RegisterUiTypes because a specialisation must be declared before the first
 * use that would instantiate it. The small templates above the registration add the members that
 * graphics and selectables inherit, so each component lists only its own.
 */
#include "engine/ui/UiTypes.h"

#include "engine/anim/Animation.h"
#include "engine/anim/CurveFields.h"
#include "engine/anim/SkeletalGraphic.h"
#include "engine/assets/AudioClip.h"
#include "engine/assets/Font.h"
#include "engine/assets/Material.h"
#include "engine/assets/Sprite.h"
#include "engine/assets/Texture2D.h"
#include "engine/audio/AudioSource.h"
#include "engine/render/Camera.h"
#include "engine/render/Renderer.h"
#include "engine/scene/Fields.h"
#include "engine/scene/UiTransform.h"
#include "engine/ui/Button.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/GridLayoutGroup.h"
#include "engine/ui/Image.h"
#include "engine/ui/InputField.h"
#include "engine/ui/RawImage.h"
#include "engine/ui/Selectable.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine/ui/Toggle.h"

namespace engine {

// Stores a RectOffset as four integers in a fixed order, so [1, 2, 3, 4] is left 1, right 2, top
// 3, bottom 4.
template <>
struct FieldCodec<RectOffset> {
  static void Read(RectOffset& v, const nlohmann::json& j, LoadContext&) {
    if (!j.is_array() || j.size() != 4)
      throw SceneFormatError("expected [left, right, top, bottom]");
    // The braces fill by position and must agree with the order Write uses. Fractions are
    // truncated by get<int>, so 2.7 becomes 2, and an element that is not a number throws the JSON
    // library's own type error.
    v = {j[0].get<int>(), j[1].get<int>(), j[2].get<int>(), j[3].get<int>()};
  }
  static nlohmann::json Write(const RectOffset& v, SaveContext&) {
    return {v.left, v.right, v.top, v.bottom};
  }
};

// Stores an animation as an object with a required name and an optional duration.
template <>
struct FieldCodec<SkeletalAnimationInfo> {
  static void Read(SkeletalAnimationInfo& v, const nlohmann::json& j, LoadContext&) {
    if (!j.is_object() || !j.contains("name")) throw SceneFormatError("an animation needs a name");
    v.name = j["name"].get<std::string>();
    // The default covers only an absent key; a duration that is present but null or text throws
    // the JSON library's type error.
    v.duration = j.value("duration", 0.0f);
  }
  static nlohmann::json Write(const SkeletalAnimationInfo& v, SaveContext&) {
    // The JSON library makes an object of this list because each element is a pair that starts
    // with a string.
    return {{"name", v.name}, {"duration", v.duration}};
  }
};

// Stores a call as the object it is made on and the method's name. Both keys must be present, and
// the target is read and written by the codec for scene object references, so it needs the load or
// save context.
template <>
struct FieldCodec<PersistentCall> {
  static void Read(PersistentCall& v, const nlohmann::json& j, LoadContext& ctx) {
    if (!j.is_object() || !j.contains("target") || !j.contains("method")) {
      throw SceneFormatError("a call needs a target and a method");
    }
    FieldCodec<std::shared_ptr<SceneObject>>::Read(v.target, j["target"], ctx);
    // The name is kept as text, and nothing here checks that the target has such a method; a
    // misspelt one still loads.
    v.method = j["method"].get<std::string>();
  }
  static nlohmann::json Write(const PersistentCall& v, SaveContext& ctx) {
    return {{"target", FieldCodec<std::shared_ptr<SceneObject>>::Write(v.target, ctx)},
            {"method", v.method}};
  }
};

// A text's font: an asset reference, or a family name (older documents name "Arial" for
// every text), which means the default font.
template <>
struct FieldCodec<std::shared_ptr<Font>> {
  static void Read(std::shared_ptr<Font>& v, const nlohmann::json& j, LoadContext& ctx) {
    // Cleared first, so that null, a family name or a failed read leaves no earlier font behind.
    v.reset();
    if (j.is_null() || j.is_string()) return;
    // An external reference is resolved through the load context, and it wins if the object also
    // has an $asset key.
    if (j.contains("$ext")) {
      v = As<Font>(ctx.External(j));
      return;
    }
    // Arrays and numbers end up here too, since contains is false for anything but an object.
    if (!j.contains("$asset")) throw SceneFormatError("expected a font asset or a font name");
    v = As<Font>(TypeRegistry::ResolveAsset(j["$asset"].get<std::string>(), Font::StaticType()));
  }
  static nlohmann::json Write(const std::shared_ptr<Font>& v, SaveContext& ctx) {
    // No font is written as null, which Read accepts. A family name is not kept: "Arial" loads as
    // an empty pointer and saves as null.
    return Alive(v) ? ctx.RefToAsset(v) : nlohmann::json();
  }
};

namespace {

// A base class's member as a member of T, for TypeBuilder<T>::Field.
template <class T, class B, class M>
M T::*Up(M B::*member) {
  // The language converts a base's member pointer to a derived one implicitly, but
  // &Button::targetGraphic would still have the type of a Selectable member, so T has to be named.
  return member;
}

// Adds the members shared by graphics. It returns nothing, so it wraps a finished chain, and the
// component's own fields are registered before these.
template <class T>
void GraphicFields(TypeBuilder<T> b) {
  b.Fields(kGraphicMembers).Field("material", Up<T>(&Graphic::material));
}

// Adds the members shared by selectables and hands the builder back, so the component's own fields
// are chained after these.
template <class T>
TypeBuilder<T> SelectableFields(TypeBuilder<T> b) {
  b.Fields(kSelectableMembers).Field("targetGraphic", Up<T>(&Selectable::targetGraphic));
  return b;
}

}  // namespace

// Registers one component type per statement. The names are spelled apart from the member
// pointers, so renaming a C++ member leaves the registered name as it was. Members passed through
// a k...Members table are not listed here; look in the table too before adding a field.
void RegisterUiTypes() {
  TypeRegistry::Register<Camera>("Camera")
      .Fields(kCameraMembers)
      .Field("orthographicSize", &Camera::orthographicSize)
      .Field("fieldOfView", &Camera::fieldOfView)
      .Field("nearClipPlane", &Camera::nearClipPlane)
      .Field("farClipPlane", &Camera::farClipPlane)
      .Field("rect", &Camera::rect)
      .Field("depth", &Camera::depth);
  // Both members belong to Renderer, hence Up.
  TypeRegistry::Register<MeshRenderer>("MeshRenderer")
      .Field("sortingOrder", Up<MeshRenderer>(&Renderer::sortingOrder))
      .Field("sortingLayerName", Up<MeshRenderer>(&Renderer::sortingLayerName));

  // If one of these members moved to a base class, its pointer would take the base's type and need
  // Up as well.
  TypeRegistry::Register<Canvas>("Canvas")
      .Field("renderMode", &Canvas::renderMode)
      .Field("worldCamera", &Canvas::worldCamera)
      .Field("planeDistance", &Canvas::planeDistance)
      .Field("sortingOrder", &Canvas::sortingOrder)
      .Field("overrideSorting", &Canvas::overrideSorting)
      .Field("sortingLayerName", &Canvas::sortingLayerName);
  TypeRegistry::Register<CanvasScaler>("CanvasScaler")
      .Field("uiScaleMode", &CanvasScaler::uiScaleMode)
      .Field("referenceResolution", &CanvasScaler::referenceResolution)
      .Field("screenMatchMode", &CanvasScaler::screenMatchMode)
      .Field("matchWidthOrHeight", &CanvasScaler::matchWidthOrHeight)
      .Field("scaleFactor", &CanvasScaler::scaleFactor)
      .Field("referencePixelsPerUnit", &CanvasScaler::referencePixelsPerUnit);
  TypeRegistry::Register<CanvasGroup>("CanvasGroup")
      .Field("alpha", &CanvasGroup::alpha)
      .Field("interactable", &CanvasGroup::interactable)
      .Field("blocksRaycasts", &CanvasGroup::blocksRaycasts)
      .Field("ignoreParentGroups", &CanvasGroup::ignoreParentGroups);

  GraphicFields(TypeRegistry::Register<Image>("Image")
                    .Fields(kImageMembers)
                    .Field("type", &Image::type)
                    .Field("preserveAspect", &Image::preserveAspect)
                    .Field("fillCenter", &Image::fillCenter)
                    .Field("fillMethod", &Image::fillMethod)
                    .Field("fillAmount", &Image::fillAmount)
                    .Field("fillOrigin", &Image::fillOrigin)
                    .Field("fillClockwise", &Image::fillClockwise));
  GraphicFields(TypeRegistry::Register<RawImage>("RawImage")
                    .Fields(kRawImageMembers)
                    .Field("uvRect", &RawImage::uvRect));
  // The font field takes either form that the Font codec above accepts, so a document with only a
  // family name still loads.
  GraphicFields(TypeRegistry::Register<Text>("Text")
                    .Fields(kTextMembers)
                    .Field("font", &Text::font)
                    .Field("fontStyle", &Text::fontStyle)
                    .Field("alignment", &Text::alignment)
                    .Field("lineSpacing", &Text::lineSpacing)
                    .Field("supportRichText", &Text::supportRichText)
                    .Field("horizontalOverflow", &Text::horizontalOverflow)
                    .Field("verticalOverflow", &Text::verticalOverflow)
                    .Field("resizeTextForBestFit", &Text::resizeTextForBestFit)
                    .Field("resizeTextMinSize", &Text::resizeTextMinSize)
                    .Field("resizeTextMaxSize", &Text::resizeTextMaxSize));
  GraphicFields(TypeRegistry::Register<SkeletalGraphic>("SkeletalGraphic")
                    .Field("animations", &SkeletalGraphic::animations)
                    .Field("startingAnimation", &SkeletalGraphic::startingAnimation)
                    .Field("startingLoop", &SkeletalGraphic::startingLoop)
                    .Field("timeScale", &SkeletalGraphic::timeScale)
                    .Field("freeze", &SkeletalGraphic::freeze));

  SelectableFields(TypeRegistry::Register<Button>("Button"))
      .Field("onClickCalls", &Button::onClickCalls);
  // Only the calls from documents are registered; listeners added to onValueChanged in code are
  // not saved. isOn is bound as a plain member, so loading bypasses SetIsOn, and the check mark
  // catches up in OnEnable.
  SelectableFields(TypeRegistry::Register<Toggle>("Toggle"))
      .Field("isOn", &Toggle::isOn)
      .Field("graphic", &Toggle::graphic)
      .Field("onValueChangedCalls", &Toggle::onValueChangedCalls);
  // As with Toggle, the persistent calls are registered under onValueChangedCalls.
  SelectableFields(TypeRegistry::Register<Slider>("Slider"))
      .Fields(kSliderMembers)
      .Field("wholeNumbers", &Slider::wholeNumbers)
      .Field("value", &Slider::value)
      .Field("direction", &Slider::direction)
      .Field("fillRect", &Slider::fillRect)
      .Field("handleRect", &Slider::handleRect)
      .Field("onValueChangedCalls", &Slider::onValueChangedCalls);
  SelectableFields(TypeRegistry::Register<InputField>("InputField"))
      .Field("text", &InputField::text)
      .Fields(kInputFieldMembers)
      .Field("textComponent", &InputField::textComponent);
  TypeRegistry::Register<GridLayoutGroup>("GridLayoutGroup")
      .Field("cellSize", &GridLayoutGroup::cellSize)
      .Field("spacing", &GridLayoutGroup::spacing)
      .Field("padding", &GridLayoutGroup::padding)
      .Field("startCorner", &GridLayoutGroup::startCorner)
      .Field("startAxis", &GridLayoutGroup::startAxis)
      .Field("childAlignment", &GridLayoutGroup::childAlignment)
      .Field("constraint", &GridLayoutGroup::constraint)
      .Field("constraintCount", &GridLayoutGroup::constraintCount);

  TypeRegistry::Register<Animation>("Animation")
      .Field("clip", &Animation::clip)
      .Field("clips", &Animation::clips)
      .Field("playAutomatically", &Animation::playAutomatically)
      .Field("wrapMode", &Animation::wrapMode);
  // The table adds further members to the three named here.
  TypeRegistry::Register<AudioSource>("AudioSource")
      .Field("clip", &AudioSource::clip)
      .Fields(kAudioSourceMembers)
      .Field("pitch", &AudioSource::pitch)
      .Field("playOnAwake", &AudioSource::playOnAwake);
}

}  // namespace engine
