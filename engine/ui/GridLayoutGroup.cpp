/*
 * Arranges child rectangles in a grid by writing their anchors, size and position. SetLayout does
 * all the work in one pass: it gathers the children, derives column and row counts, aligns the
 * occupied block and places each child by its index. The setters store their value and run it at
 * once; a field written directly shows at the next run.
 */
#include "engine/ui/GridLayoutGroup.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "engine/scene/SceneObject.h"
#include "engine/scene/UiTransform.h"

namespace engine {

void GridLayoutGroup::SetCellSize(Vector2 size) {
  cellSize = size;
  SetLayout();
}

void GridLayoutGroup::SetSpacing(Vector2 s) {
  spacing = s;
  SetLayout();
}

void GridLayoutGroup::SetLayout() {
  if (!Owner()) return;
  UiTransform* self = GetSceneObject().GetUiTransform();
  if (!self) return;
  std::vector<UiTransform*> children;
  // Inactive children and those without a UiTransform take no cell, so later ones close the gap.
  for (Transform* t : self->Children()) {
    auto* ui = As<UiTransform>(t);
    if (ui && ui->Owner()->ActiveSelf()) children.push_back(ui);
  }
  const int n = static_cast<int>(children.size());
  if (n == 0) return;
  const Rect r = self->GetRect();
  const float padH = static_cast<float>(padding.left + padding.right);
  const float padV = static_cast<float>(padding.top + padding.bottom);

  int countX = 1, countY = 1;
  if (constraint == GridConstraint::FixedColumnCount) {
    countX = std::max(1, constraintCount);
    // Rounds up: 7 children in 3 columns need (7 + 2) / 3 = 3 rows.
    countY = (n + countX - 1) / countX;
  } else if (constraint == GridConstraint::FixedRowCount) {
    countY = std::max(1, constraintCount);
    countX = (n + countY - 1) / countY;
  } else {
    const float stepX = cellSize.x + spacing.x, stepY = cellSize.y + spacing.y;
    // One spacing is added because n cells have only n - 1 gaps: width 320, cell 100 and spacing
    // 10 give 330 / 110 = 3 columns. The 0.001 keeps rounding error from losing a column that just
    // fits.
    countX = stepX <= 0 ? INT_MAX
                        : std::max(1, static_cast<int>(std::floor(
                                          (r.width - padH + spacing.x + 0.001f) / stepX)));
    countY = stepY <= 0 ? INT_MAX
                        : std::max(1, static_cast<int>(std::floor(
                                          (r.height - padV + spacing.y + 0.001f) / stepY)));
  }

  int perMain, actualX, actualY;
  if (startAxis == GridAxis::Horizontal) {
    perMain = countX;
    // Limited to the cells in use, so alignment ignores empty columns: 2 children with room for 5
    // give actualX 2.
    actualX = std::clamp(countX, 1, n);
    actualY = std::clamp(countY, 1, (n + perMain - 1) / perMain);
  } else {
    perMain = countY;
    actualY = std::clamp(countY, 1, n);
    actualX = std::clamp(countX, 1, (n + perMain - 1) / perMain);
  }

  const Vector2 required{actualX * cellSize.x + (actualX - 1) * spacing.x,
                         actualY * cellSize.y + (actualY - 1) * spacing.y};
  // Anchors are numbered row by row: LowerCenter is 7, so 7 % 3 = 1 gives fx 0.5 and 7 / 3 = 2
  // gives fy 1.
  const int a = static_cast<int>(childAlignment);
  const float fx = (a % 3) * 0.5f;  // left, centre, right
  const float fy = (a / 3) * 0.5f;  // upper, middle, lower
  const Vector2 start{padding.left + (r.width - padH - required.x) * fx,
                      padding.top + (r.height - padV - required.y) * fy};
  const int corner = static_cast<int>(startCorner);
  for (int i = 0; i < n; ++i) {
    int px, py;
    if (startAxis == GridAxis::Horizontal) {
      px = i % perMain;
      py = i / perMain;
    } else {
      px = i / perMain;
      py = i % perMain;
    }
    // Odd corners are on the right and corners from 2 up are at the bottom; each mirrors its
    // index, so column 0 of 3 becomes 2.
    if (corner % 2 == 1) px = actualX - 1 - px;
    if (corner / 2 == 1) py = actualY - 1 - py;
    UiTransform* c = children[static_cast<size_t>(i)];
    const float x = start.x + (cellSize.x + spacing.x) * px;
    const float y = start.y + (cellSize.y + spacing.y) * py;
    const Vector2 pivot = c->Pivot();
    c->SetAnchorMin({0, 1});
    c->SetAnchorMax({0, 1});
    c->SetSizeDelta(cellSize);
    // Here y was counted downwards, but anchored positions grow upwards from the top-left anchor,
    // hence the minus. A 100 x 100 cell at 0, 0 with a centred pivot lands at (50, -50).
    c->SetAnchoredPosition({x + cellSize.x * pivot.x, -y - cellSize.y * (1 - pivot.y)});
  }
}

}  // namespace engine
