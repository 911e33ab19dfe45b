/*
 * Three independent components adjust layout and drawing order. One gathers marked images by
 * sprite name at start and copies the first one's rectangle settings to its group. Another refits
 * a grid's cell width at start and whenever its dimensions change, and the last derives a
 * renderer's sorting order from its vertical position.
 */
#include "widgets/LayoutHelpers.h"

#include "engine/assets/Sprite.h"
#include "engine/render/Renderer.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/UiTransform.h"
#include "engine/ui/GridLayoutGroup.h"
#include "engine/ui/Image.h"

namespace {

using Groups = std::map<std::string, std::vector<std::shared_ptr<engine::UiTransform>>>;

void Collect(engine::Transform& t, Groups& out) {
  engine::SceneObject& o = *t.Owner();
  // An inactive object ends the walk here, so its children are left out too. A parent is added
  // before its children, which decides who comes first in a group.
  if (!o.ActiveInHierarchy()) return;
  auto* rt = o.GetUiTransform();
  if (rt && o.GetComponent<CopyRectTransformItem>()) {
    auto img = o.GetComponent<engine::Image>();
    if (img && engine::Alive(img->sprite) && !img->sprite->Name().empty()) {
      out[img->sprite->Name()].push_back(
          std::static_pointer_cast<engine::UiTransform>(rt->shared_from_this()));
    }
  }
  for (engine::Transform* child : t.Children()) Collect(*child, out);
}

}  // namespace

void CopyRectTransform::Start() {
  auto canvas = engine::SceneObject::Find("Canvas");
  if (!canvas) return;
  Collect(canvas->GetTransform(), AllRect);
  for (auto& [name, list] : AllRect) {
    const engine::UiTransform& first = *list.front();
    // The values are copied up front because the loop below also writes to `first` itself.
    const engine::Vector2 pivot = first.Pivot(), aMin = first.AnchorMin(), aMax = first.AnchorMax();
    const engine::Vector2 oMin = first.OffsetMin(), oMax = first.OffsetMax(),
                          pos = first.AnchoredPosition();
    const float width = first.SizeDelta().x;
    for (auto& rt : list) {
      if (!engine::Alive(rt)) continue;
      rt->SetPivot(pivot);
      rt->SetAnchorMin(aMin);
      rt->SetAnchorMax(aMax);
      rt->SetOffsetMin(oMin);
      rt->SetOffsetMax(oMax);
      rt->SetAnchoredPosition(pos);
      // Only the width comes from the first image. The height is read back here, after the offsets
      // and position were written, so it includes whatever those steps did to it.
      rt->SetSizeDelta({width, rt->SizeDelta().y});
    }
  }
}

void GridSizeFitter::Start() {
  gridLayoutGroup = GetComponent<engine::GridLayoutGroup>();
  if (auto* rt = GetSceneObject().GetUiTransform()) {
    rect = std::static_pointer_cast<engine::UiTransform>(rt->shared_from_this());
  }
  Fit();
}

void GridSizeFitter::OnRectDimensionsChanged() {
  Fit();
}

void GridSizeFitter::Fit() {
  // Covers a dimension change reported before Start has found the two components, as well as an
  // object lacking either.
  if (!engine::Alive(gridLayoutGroup) || !engine::Alive(rect)) return;
  gridLayoutGroup->SetCellSize({rect->GetRect().width, gridLayoutGroup->CellSize().y});
}

void SortingOrderDynamitor::Start() {
  mr = GetComponent<engine::MeshRenderer>();
}

void SortingOrderDynamitor::LateUpdate() {
  if (!engine::Alive(mr)) return;
  // A y of 2.7 gives -2 and a y of -3.5 gives 3. Heights strictly between -1 and 1 all share order
  // 0.
  mr->sortingOrder = static_cast<int>(-GetTransform().Position().y);
}
