// Layout adjustments the engine's own layout does not make: images with the same sprite share
// the first one's layout; a grid's cells as wide as the grid; lower objects drawn in front.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/Component.h"

namespace engine {
class GridLayoutGroup;
class MeshRenderer;
class UiTransform;
}  // namespace engine

// At start, every active marked image under "Canvas" takes the layout of the first marked
// image (in depth-first order) that shows a sprite of the same name. Acts once.
class CopyRectTransform : public engine::Component {
  KEEL_OBJECT(CopyRectTransform, engine::Component)

 public:
  void Start() override;
  const std::map<std::string, std::vector<std::shared_ptr<engine::UiTransform>>>& Groups() const {
    return AllRect;
  }

 private:
  std::map<std::string, std::vector<std::shared_ptr<engine::UiTransform>>> AllRect;
};

// The marker that opts an image into CopyRectTransform.
class CopyRectTransformItem : public engine::Component {
  KEEL_OBJECT(CopyRectTransformItem, engine::Component)
};

class GridSizeFitter : public engine::Component {
  KEEL_OBJECT(GridSizeFitter, engine::Component)

 public:
  void Start() override;
  void OnRectDimensionsChanged() override;

 private:
  void Fit();
  std::shared_ptr<engine::GridLayoutGroup> gridLayoutGroup;
  std::shared_ptr<engine::UiTransform> rect;
};

// After the frame's updates, sorting order = -(world y), truncated toward zero.
class SortingOrderDynamitor : public engine::Component {
  KEEL_OBJECT(SortingOrderDynamitor, engine::Component)

 public:
  void Start() override;
  void LateUpdate() override;

 private:
  std::shared_ptr<engine::MeshRenderer> mr;
};
