/*
 * Ties widget classes to the strings by which the engine looks them up, and chains onto each entry
 * the fields and callable methods that the class exposes. Some field lists come from constexpr
 * member tables such as kUserGuidanceMembers, the others are spelled out here as pairs of a string
 * and a pointer to member. The single function keeps no state of its own and only fills the
 * engine's TypeRegistry, so it has to run before anything asks for a widget by name.
 */
#include "widgets/WidgetTypes.h"

#include "engine/anim/Animation.h"
#include "engine/anim/CurveFields.h"
#include "engine/anim/SkeletalGraphic.h"
#include "engine/assets/Sprite.h"
#include "engine/audio/AudioSource.h"
#include "engine/scene/Fields.h"
#include "engine/scene/UiTransform.h"
#include "engine/ui/Button.h"
#include "engine/ui/Image.h"
#include "engine/ui/InputField.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine/ui/Toggle.h"
#include "widgets/AudioMgr.h"
#include "widgets/ComplexButton.h"
#include "widgets/HUDImage.h"
#include "widgets/LayoutHelpers.h"
#include "widgets/Line.h"
#include "widgets/SmallBehaviours.h"
#include "widgets/ToggleGroups.h"
#include "widgets/UserGuidance.h"

using engine::TypeRegistry;

void RegisterWidgetTypes() {
  TypeRegistry::Register<HUDImage>("HUDImage").Fields(kHUDImageMembers);

  // The three messages take no arguments. OnMaskRectShow needs a rect and a flag and is not among
  // them, and skipEvent is not in the member table.
  TypeRegistry::Register<UserGuidance>("UserGuidance")
      .Fields(kUserGuidanceMembers)
      .Message("OnMaskRectHide", &UserGuidance::OnMaskRectHide)
      .Message("OnMaskAll", &UserGuidance::OnMaskAll)
      .Message("OnMaskNone", &UserGuidance::OnMaskNone);

  // redDot is chained on separately, in addition to what the shared member table supplies.
  TypeRegistry::Register<ComplexButton>("ComplexButton")
      .Fields(kComplexButtonMembers)
      .Field("redDot", &ComplexButton::redDot);
  TypeRegistry::Register<ScrollRectItem>("ScrollRectItem").Fields(kScrollRectItemMembers);
  TypeRegistry::Register<RedDot>("RedDot").Fields(kRedDotMembers);
  // OnClickedToggle receives a bool: true opens the group, false folds it away.
  TypeRegistry::Register<SmallToggleGroup>("SmallToggleGroup")
      .Field("fadeTime", &SmallToggleGroup::fadeTime)
      .Field("moveTime", &SmallToggleGroup::moveTime)
      .Message("OnClickedToggle", &SmallToggleGroup::OnClickedToggle);
  // Type chooses which children slide in: 1 takes all of them, 2 those at even indices, 3 none.
  TypeRegistry::Register<ToggleEnable>("ToggleEnable").Field("Type", &ToggleEnable::Type);
  TypeRegistry::Register<SliderText>("SliderText")
      .Field("text", &SliderText::text)
      .Message("SetSliderText", &SliderText::SetSliderText);
  TypeRegistry::Register<SoundButtonExtension>("SoundButtonExtension")
      .Message("PlaySound", &SoundButtonExtension::PlaySound);

  // These four expose neither fields nor messages; the name alone is enough to attach them.
  TypeRegistry::Register<CopyRectTransform>("CopyRectTransform");
  TypeRegistry::Register<CopyRectTransformItem>("CopyRectTransformItem");
  TypeRegistry::Register<GridSizeFitter>("GridSizeFitter");
  TypeRegistry::Register<SortingOrderDynamitor>("SortingOrderDynamitor");

  // The registered name drops the Helper namespace, so a lookup has to ask for plain "DrawLines".
  TypeRegistry::Register<Helper::DrawLines>("DrawLines");
  TypeRegistry::Register<AudioMgr>("AudioMgr").Fields(kAudioMgrMembers);

  TypeRegistry::Register<AwakeAlphaAnime>("AwakeAlphaAnime")
      .Message("Alpha", &AwakeAlphaAnime::Alpha);
  TypeRegistry::Register<AwakePlayAni>("AwakePlayAni").Message("Show", &AwakePlayAni::Show);
  TypeRegistry::Register<CameraAnimationManager>("CameraAnimationManager")
      .Field("m_cameraObj", &CameraAnimationManager::m_cameraObj)
      .Message("ShakeCamera", &CameraAnimationManager::ShakeCamera);
  TypeRegistry::Register<Rotate>("Rotate");
  TypeRegistry::Register<EditorOnly>("EditorOnly")
      .Field("size", &EditorOnly::size)
      .Field("dotNum", &EditorOnly::dotNum);
  TypeRegistry::Register<CubeClass>("CubeClass")
      .Field("size", &CubeClass::size)
      .Field("color", &CubeClass::color);
  TypeRegistry::Register<WalkDot>("WalkDot").Fields(kWalkDotMembers);
  TypeRegistry::Register<WalkingDot>("WalkingDot").Field("triggerId", &WalkingDot::triggerId);
  TypeRegistry::Register<TriggerAttachment>("TriggerAttachment");
  TypeRegistry::Register<BatchStorage>("BatchStorage");
  // The strings repeat the members' mixed spelling exactly, with and without the m_ prefix. If a
  // member is renamed in C++, its string must stay, or data written under the old key no longer
  // matches.
  TypeRegistry::Register<ExportComponent>("ExportComponent")
      .Field("m_buttonList", &ExportComponent::m_buttonList)
      .Field("ToggleList", &ExportComponent::ToggleList)
      .Field("m_txtList", &ExportComponent::m_txtList)
      .Field("m_imgList", &ExportComponent::m_imgList)
      .Field("m_sldList", &ExportComponent::m_sldList)
      .Field("m_inputList", &ExportComponent::m_inputList)
      .Field("m_animList", &ExportComponent::m_animList)
      .Field("m_dotList", &ExportComponent::m_dotList)
      .Field("m_objectList", &ExportComponent::m_objectList)
      .Field("m_isSharable", &ExportComponent::m_isSharable)
      .Field("m_layer", &ExportComponent::m_layer)
      .Field("Type", &ExportComponent::Type);
  TypeRegistry::Register<FrameTaskStub>("FrameTaskStub");
}
