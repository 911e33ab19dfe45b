// One handle per compound control for the scripts: a control's toggle, slider, four buttons and
// lists of texts, images and objects, with one script callback per control. The handlers are
// on the controls only while the component is enabled. All callbacks start as a shared
// do-nothing function; a button whose callback the scripts cleared says so in the log.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/Component.h"
#include "engine/scene/Members.h"

namespace engine {
class Button;
class Image;
class SceneObject;
class Slider;
class Text;
class Toggle;
}  // namespace engine

class RedDot;

class ComplexButton : public engine::Component {
  KEEL_OBJECT(ComplexButton, engine::Component)

 public:
  using VoidDelegate = std::function<void()>;
  // The shared do-nothing callbacks new components start with, one per callback signature:
  // DoNothing() for the buttons, DoNothing<bool>() and DoNothing<float>() for the toggle and
  // the slider. A script reading a fresh callback gets a function it can call or wrap.
  template <class... Args>
  static const std::function<void(Args...)>& DoNothing() {
    static const std::function<void(Args...)> nothing = [](Args...) {};
    return nothing;
  }

  std::shared_ptr<engine::Toggle> mainTgl;
  std::shared_ptr<engine::Slider> mainSlider;
  std::shared_ptr<engine::Button> lockBtn;
  std::shared_ptr<engine::Button> normalBtn;
  std::shared_ptr<engine::Button> foreBtn;
  std::shared_ptr<engine::Button> overlayBtn;
  std::shared_ptr<RedDot> redDot;
  std::vector<std::shared_ptr<engine::Text>> labels;
  std::vector<std::shared_ptr<engine::Image>> imgs;
  std::vector<std::shared_ptr<engine::SceneObject>> objs;
  VoidDelegate onLockBtnClick = DoNothing();
  VoidDelegate onNormalBtnClick = DoNothing();
  VoidDelegate onForeBtnClick = DoNothing();
  VoidDelegate onOverlayBtnClick = DoNothing();
  std::function<void(bool)> onMainTglValueChanged = DoNothing<bool>();
  std::function<void(float)> onMainSliderValueChanged = DoNothing<float>();

  ComplexButton();

  void RegOnMainTglValueChanged(std::function<void(bool)> cb) {
    onMainTglValueChanged = std::move(cb);
  }
  void RegOnMainSliderValueChanged(std::function<void(float)> cb) {
    onMainSliderValueChanged = std::move(cb);
  }
  void RegOnLockBtnClick(VoidDelegate cb) { onLockBtnClick = std::move(cb); }
  void RegOnNormalBtnClick(VoidDelegate cb) { onNormalBtnClick = std::move(cb); }
  void RegOnForeBtnClick(VoidDelegate cb) { onForeBtnClick = std::move(cb); }
  void RegOnOverlayBtnClick(VoidDelegate cb) { onOverlayBtnClick = std::move(cb); }

  void OnEnable() override;
  void OnDisable() override;

 private:
  // Undoes what OnEnable added, on the controls it was added to.
  std::vector<std::function<void()>> detach_;
};

class ScrollRectItem : public engine::Component {
  KEEL_OBJECT(ScrollRectItem, engine::Component)

 public:
  using VoidDelegate = std::function<void()>;

  std::shared_ptr<engine::Button> itemBtn;
  std::shared_ptr<engine::Image> imgIconBack;
  std::shared_ptr<engine::Image> imgFrame;
  std::shared_ptr<engine::Image> imgIcon;
  std::shared_ptr<engine::Text> labelNum;
  std::shared_ptr<engine::Image> imgSelected;
  VoidDelegate onItemClick = ComplexButton::DoNothing();

  void RegOnClick(VoidDelegate cb) { onItemClick = std::move(cb); }
  // The handler goes on itemBtn at start and stays there.
  void Start() override;
  void OnClick();
};

// The identity of a notification badge in the scripts' badge tree; the host never reads it.
class RedDot : public engine::Component {
  KEEL_OBJECT(RedDot, engine::Component)

 public:
  std::string rootName;
  std::string dotName;
  std::string parentName;
  bool isLeaf = false;
  std::vector<int> triggerIds;

  const std::string& GetRootName() const { return rootName; }
  const std::string& GetName() const { return dotName; }
  const std::string& GetParentName() const { return parentName; }
  const std::vector<int>& GetTriggerIds() const { return triggerIds; }
};

// What documents and scripts both set (engine/scene/Members.h). The badge (redDot) is set by
// documents only, the callbacks by scripts only.
inline constexpr auto kComplexButtonMembers = engine::Members(
    engine::Member("mainTgl", &ComplexButton::mainTgl),
    engine::Member("mainSlider", &ComplexButton::mainSlider),
    engine::Member("lockBtn", &ComplexButton::lockBtn),
    engine::Member("normalBtn", &ComplexButton::normalBtn),
    engine::Member("foreBtn", &ComplexButton::foreBtn),
    engine::Member("overlayBtn", &ComplexButton::overlayBtn),
    engine::Member("labels", &ComplexButton::labels), engine::Member("imgs", &ComplexButton::imgs),
    engine::Member("objs", &ComplexButton::objs));
inline constexpr auto kScrollRectItemMembers =
    engine::Members(engine::Member("itemBtn", &ScrollRectItem::itemBtn),
                    engine::Member("imgIconBack", &ScrollRectItem::imgIconBack),
                    engine::Member("imgFrame", &ScrollRectItem::imgFrame),
                    engine::Member("imgIcon", &ScrollRectItem::imgIcon),
                    engine::Member("labelNum", &ScrollRectItem::labelNum),
                    engine::Member("imgSelected", &ScrollRectItem::imgSelected));
inline constexpr auto kRedDotMembers = engine::Members(
    engine::Member("rootName", &RedDot::rootName), engine::Member("dotName", &RedDot::dotName),
    engine::Member("parentName", &RedDot::parentName), engine::Member("isLeaf", &RedDot::isLeaf),
    engine::Member("triggerIds", &RedDot::triggerIds));
