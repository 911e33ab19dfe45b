#include "engine/ui/CanvasGroup.h"

#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"

namespace engine {
namespace {

// Calls fn(group) for each enabled group from `object` upwards, stopping after one that
// ignores its parents (or when fn returns false).
template <class Fn>
void ForEachGroup(const SceneObject& object, Fn&& fn) {
  for (const Transform* t = &object.GetTransform(); t; t = t->Parent()) {
    bool stop = false;
    for (auto& c : t->Owner()->Components()) {
      auto* g = As<CanvasGroup>(c.get());
      if (!g || !g->IsActiveAndEnabled()) continue;
      if (!fn(*g)) return;
      if (g->ignoreParentGroups) stop = true;
    }
    if (stop) return;
  }
}

}  // namespace

float CanvasGroup::GroupAlpha(const SceneObject& object) {
  float a = 1;
  ForEachGroup(object, [&a](const CanvasGroup& g) {
    a *= g.alpha;
    return true;
  });
  return a;
}

bool CanvasGroup::AllowsInteraction(const SceneObject& object) {
  bool ok = true;
  ForEachGroup(object, [&ok](const CanvasGroup& g) {
    if (!g.interactable) ok = false;
    return ok;
  });
  return ok;
}

bool CanvasGroup::BlocksRaycasts(const SceneObject& object) {
  bool ok = true;
  ForEachGroup(object, [&ok](const CanvasGroup& g) {
    if (!g.blocksRaycasts) ok = false;
    return ok;
  });
  return ok;
}

}  // namespace engine
