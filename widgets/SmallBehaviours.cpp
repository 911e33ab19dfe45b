/*
 * Small components that mostly act on their neighbours in the hierarchy. The two reveal chains
 * climb from their own object to a row or item, step to the next sibling and activate something
 * beneath it; on disable they switch their own object off, so that it waits for its turn again.
 * The rest play a camera animation, spin an object and number a marker.
 */
#include "widgets/SmallBehaviours.h"

#include <string>

#include "engine/anim/Animation.h"
#include "engine/core/Log.h"
#include "engine/player/Time.h"
#include "engine/render/Rotation.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"
#include "engine/ui/GridLayoutGroup.h"
#include "engine/ui/Text.h"

namespace {

bool HasGrid(const engine::Transform* t) {
  return t && t->Owner()->GetComponent<engine::GridLayoutGroup>();
}

}  // namespace

void AwakeAlphaAnime::Alpha() {
  engine::Transform* p = GetTransform().Parent();
  engine::Transform* g = p ? p->Parent() : nullptr;
  engine::Transform* h = g ? g->Parent() : nullptr;
  if (!g || !h || HasGrid(g)) return;
  const int index = g->GetSiblingIndex();
  // The last row has no successor, so the chain ends here.
  if (index >= h->ChildCount() - 1) return;
  engine::Transform* next = h->GetChild(index + 1);
  if (next->ChildCount() < 2) return;  // the row has no second child to reveal
  engine::Transform* r = next->GetChild(1);
  engine::Log::Info(r->Owner()->Name());
  auto found = r->Owner()->GetComponentsInChildren<AwakeAlphaAnime>();
  engine::Log::Info(std::to_string(found.size()));
  // Stops one short, so the last component found is left alone: of three, the first two are woken.
  // Writing i + 1 also keeps an empty list from wrapping below zero.
  for (size_t i = 0; i + 1 < found.size(); ++i) {
    engine::SceneObject& o = found[i]->GetSceneObject();
    engine::Log::Info(o.ActiveInHierarchy() ? "True" : "False");
    if (!o.ActiveInHierarchy()) o.SetActive(true);
  }
}

void AwakeAlphaAnime::OnDisable() {
  engine::Transform* p = GetTransform().Parent();
  engine::Transform* g = p ? p->Parent() : nullptr;
  if (!g || HasGrid(g)) return;
  // Rows 0 and 1 stay switched on; later rows wait to be revealed.
  if (g->GetSiblingIndex() > 1) GetSceneObject().SetActive(false);
}

void AwakePlayAni::Show() {
  engine::Transform* p = GetTransform().Parent();
  engine::Transform* g = p ? p->Parent() : nullptr;
  if (!g) return;
  const auto& siblings = g->Children();
  for (size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i] != p) continue;
    if (i + 1 < siblings.size() && siblings[i + 1]->ChildCount() > 0) {
      siblings[i + 1]->GetChild(0)->Owner()->SetActive(true);
    }
    return;
  }
}

void AwakePlayAni::OnDisable() {
  engine::Transform* p = GetTransform().Parent();
  engine::Transform* g = p ? p->Parent() : nullptr;
  // The item under the first child keeps its active flag, so the chain has a start when the list
  // is shown again.
  if (!g || g->ChildCount() == 0 || g->GetChild(0) == p) return;
  GetSceneObject().SetActive(false);
}

void CameraAnimationManager::Start() {
  if (engine::Alive(m_cameraObj)) m_cameraShakeAni = m_cameraObj->GetComponent<engine::Animation>();
}

void CameraAnimationManager::ShakeCamera() {
  if (engine::Alive(m_cameraShakeAni)) m_cameraShakeAni->Play();
}

void Rotate::Start() {
  angle = engine::WorldEulerAngles(GetTransform());
}

void Rotate::Update() {
  // The angle is accumulated here and not read back, so a rotation set elsewhere is overwritten at
  // the next update.
  angle.y += static_cast<float>(engine::Time::deltaTime()) * 100;
  engine::SetWorldEulerAngles(GetTransform(), angle);
}

void EditorOnly::Show() {
  if (engine::Alive(dotNum)) dotNum->text = std::to_string(GetTransform().GetSiblingIndex() + 1);
}

void EditorOnly::OnDisable() {
  if (engine::Alive(dotNum)) dotNum->text.clear();
}
