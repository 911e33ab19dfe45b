/*
 * Animates groups of child controls with tweens. Both groups collect their targets once in Start,
 * so children added later are not animated, and both skip targets that have since been destroyed.
 * SmallToggleGroup is driven by OnClickedToggle, ToggleEnable by being enabled and disabled. Two
 * one-line hooks for sliders and buttons follow.
 */
#include "widgets/ToggleGroups.h"

#include <cmath>
#include <string>

#include "engine/anim/Tween.h"
#include "engine/anim/TweenShortcuts.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/UiTransform.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"
#include "engine/ui/Toggle.h"
#include "widgets/AudioMgr.h"

namespace {

// The transform of the image on the toggle's child "Background"; null when there is none.
std::shared_ptr<engine::Transform> BackgroundImage(const engine::Toggle& toggle) {
  engine::Transform* bg = toggle.GetTransform().Find("Background");
  if (!bg) return nullptr;
  auto img = bg->Owner()->GetComponent<engine::Image>();
  if (!img) return nullptr;
  return std::static_pointer_cast<engine::Transform>(img->GetTransform().shared_from_this());
}

}  // namespace

void SmallToggleGroup::Start() {
  smallToggles.clear();
  for (engine::Transform* child : GetTransform().Children()) {
    // A child without a toggle has nothing to animate; it is left out rather than kept empty.
    if (auto t = child->Owner()->GetComponent<engine::Toggle>()) smallToggles.push_back(t);
  }
}

void SmallToggleGroup::OnClickedToggle(bool flag) {
  auto group = GetComponent<engine::CanvasGroup>();
  if (flag) {
    auto seq = engine::Sequence::Create();
    // Held until every fade is appended, then started as a whole.
    seq->Pause();
    GetSceneObject().SetActive(true);
    if (group) group->alpha = 1;
    for (auto& t : smallToggles) {
      if (!engine::Alive(t)) continue;
      if (auto g = t->GetComponent<engine::CanvasGroup>())
        seq->Append(engine::tweens::Fade(g, 1, fadeTime));
      // Not part of the sequence, so all backgrounds move together. With three toggles and both
      // times at 0.1, the slides end after 0.1 seconds and the last fade after 0.3.
      if (auto bg = BackgroundImage(*t)) engine::tweens::LocalMoveY(bg, 0, moveTime);
    }
    seq->Play();
    return;
  }
  if (group) group->alpha = 0;
  for (size_t i = 0; i < smallToggles.size(); ++i) {
    auto& t = smallToggles[i];
    if (!engine::Alive(t)) continue;
    // Parks the backgrounds at 46, 92, 138 and so on. A destroyed toggle still uses up its index,
    // so the others keep their offsets.
    if (auto bg = BackgroundImage(*t))
      engine::tweens::LocalMoveY(bg, 46.0f * static_cast<float>(i + 1), 0.01f);
    if (auto g = t->GetComponent<engine::CanvasGroup>()) g->alpha = 0;
  }
  GetSceneObject().SetActive(false);
}

void SmallToggleGroup::OnDisable() {
  // When a parent was switched off, this clears the group's own flag too, so it stays closed when
  // the parent returns.
  GetSceneObject().SetActive(false);
}

void ToggleEnable::Start() {
  anime.clear();
  pos.clear();
  const auto& children = GetTransform().Children();
  for (size_t i = 0; i < children.size(); ++i) {
    if (!(Type == 1 || (Type == 2 && i % 2 == 0))) continue;
    if (children[i]->ChildCount() == 0) continue;
    auto* first = engine::As<engine::UiTransform>(children[i]->GetChild(0));
    if (!first) continue;
    anime.push_back(std::static_pointer_cast<engine::UiTransform>(first->shared_from_this()));
    const engine::Vector3 p = first->LocalPosition();
    // Pushed together with anime, so one index serves both lists. An item at local (0, 30) is
    // parked at (-250, 30).
    pos.push_back({p.x - 250, p.y, 0});
  }
}

void ToggleEnable::OnEnable() {
  auto seq = engine::Sequence::Create();
  seq->Pause();
  for (auto& a : anime) {
    if (engine::Alive(a)) seq->Append(engine::tweens::LocalMoveX(a, 0, 0.1f));
  }
  seq->Play();
}

void ToggleEnable::OnDisable() {
  for (size_t i = 0; i < anime.size(); ++i) {
    // Parks each item at its stored place, ready for the next slide.
    if (engine::Alive(anime[i])) anime[i]->SetLocalPosition(pos[i]);
  }
}

void SliderText::SetSliderText(float value) {
  if (!engine::Alive(text)) return;
  // A bare cast would cut toward zero and turn -0.5 into 0.
  text->text = std::to_string(static_cast<long long>(std::floor(value)));
}

void SoundButtonExtension::PlaySound() {
  AudioMgr::PlayBtnSound();
}
