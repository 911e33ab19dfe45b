// A grid layout: places the active children of its object in cells of cellSize, row by row
// (or column by column), from a start corner, with spacing and padding, aligned inside the
// rectangle. Children are anchored at the top-left corner and sized to the cell. The layout is
// redone when a field is set through its setter, when the rectangle's size changes, on enable
// and after the frame's updates.
#pragma once

#include "engine/core/Math.h"
#include "engine/scene/Component.h"
#include "engine/ui/Text.h"

namespace engine {

struct RectOffset {
  int left = 0, right = 0, top = 0, bottom = 0;
  constexpr bool operator==(const RectOffset&) const = default;
};

enum class GridCorner : int { UpperLeft = 0, UpperRight = 1, LowerLeft = 2, LowerRight = 3 };
enum class GridAxis : int { Horizontal = 0, Vertical = 1 };
enum class GridConstraint : int { Flexible = 0, FixedColumnCount = 1, FixedRowCount = 2 };

class GridLayoutGroup : public Component {
  KEEL_OBJECT(GridLayoutGroup, Component)

 public:
  Vector2 cellSize{100, 100};
  Vector2 spacing{0, 0};
  RectOffset padding;
  GridCorner startCorner = GridCorner::UpperLeft;
  GridAxis startAxis = GridAxis::Horizontal;
  TextAnchor childAlignment = TextAnchor::UpperLeft;
  GridConstraint constraint = GridConstraint::Flexible;
  int constraintCount = 2;

  Vector2 CellSize() const { return cellSize; }
  void SetCellSize(Vector2 size);
  void SetSpacing(Vector2 s);
  void SetLayout();

  void OnEnable() override { SetLayout(); }
  void LateUpdate() override { SetLayout(); }
  void OnRectDimensionsChanged() override { SetLayout(); }
};

}  // namespace engine
