// Small components that templates and scenes carry: chained reveals of list items, a camera
// shake trigger, a spinner, markers and holders of references.
#pragma once

#include <memory>
#include <vector>

#include "engine/core/Math.h"
#include "engine/scene/Component.h"
#include "engine/scene/Members.h"

namespace engine {
class Animation;
class Button;
class Image;
class InputField;
class SceneObject;
class SkeletalGraphic;
class Slider;
class Text;
class Toggle;
}  // namespace engine

class RedDot;

// Chained activation for list rows. Alpha() is called by an animation event on the template.
class AwakeAlphaAnime : public engine::Component {
  KEEL_OBJECT(AwakeAlphaAnime, engine::Component)

 public:
  void Alpha();
  void OnDisable() override;
};

// Chained reveal of list items: each item's animation, at its end, calls Show(), which wakes
// the next item.
class AwakePlayAni : public engine::Component {
  KEEL_OBJECT(AwakePlayAni, engine::Component)

 public:
  void Show();
  void OnDisable() override;
};

class CameraAnimationManager : public engine::Component {
  KEEL_OBJECT(CameraAnimationManager, engine::Component)

 public:
  std::shared_ptr<engine::SceneObject> m_cameraObj;
  // Plays the camera's default animation, if there is a camera with one.
  void ShakeCamera();
  void Start() override;

 private:
  std::shared_ptr<engine::Animation> m_cameraShakeAni;
};

// Spins its object about the vertical axis at 100 degrees per second of frame time.
class Rotate : public engine::Component {
  KEEL_OBJECT(Rotate, engine::Component)

 public:
  void Start() override;
  void Update() override;

 private:
  engine::Vector3 angle;
};

// Numbers a row of markers: shows the object's place among its siblings, from 1. (Its wire
// cube exists only in the editor, which this host has not.)
class EditorOnly : public engine::Component {
  KEEL_OBJECT(EditorOnly, engine::Component)

 public:
  float size = 2;
  std::shared_ptr<engine::Text> dotNum;
  void Start() override { Show(); }
  void Update() override { Show(); }
  void OnDisable() override;

 private:
  void Show();
};

// An editor-only wire cube marker: nothing at run time.
class CubeClass : public engine::Component {
  KEEL_OBJECT(CubeClass, engine::Component)

 public:
  float size = 5;
  engine::Color color{0, 0, 1, 1};
};

class WalkDot : public engine::Component {
  KEEL_OBJECT(WalkDot, engine::Component)

 public:
  int triggerId = 0;
};

// What documents and scripts both set (engine/scene/Members.h).
inline constexpr auto kWalkDotMembers =
    engine::Members(engine::Member("triggerId", &WalkDot::triggerId));

class WalkingDot : public engine::Component {
  KEEL_OBJECT(WalkingDot, engine::Component)

 public:
  int triggerId = 0;
};

class TriggerAttachment : public engine::Component {
  KEEL_OBJECT(TriggerAttachment, engine::Component)
};

class BatchStorage : public engine::Component {
  KEEL_OBJECT(BatchStorage, engine::Component)
};

// A template's controls gathered into typed lists for the scripts.
class ExportComponent : public engine::Component {
  KEEL_OBJECT(ExportComponent, engine::Component)

 public:
  std::vector<std::shared_ptr<engine::Button>> m_buttonList;
  std::vector<std::shared_ptr<engine::Toggle>> ToggleList;
  std::vector<std::shared_ptr<engine::Text>> m_txtList;
  std::vector<std::shared_ptr<engine::Image>> m_imgList;
  std::vector<std::shared_ptr<engine::Slider>> m_sldList;
  std::vector<std::shared_ptr<engine::InputField>> m_inputList;
  std::vector<std::shared_ptr<engine::SkeletalGraphic>> m_animList;
  std::vector<std::shared_ptr<RedDot>> m_dotList;
  std::vector<std::shared_ptr<engine::SceneObject>> m_objectList;
  bool m_isSharable = false;
  int m_layer = 0;
  int Type = 0;
};

// An empty component that hosts a frame task on a new scene object.
class FrameTaskStub : public engine::Component {
  KEEL_OBJECT(FrameTaskStub, engine::Component)
};
