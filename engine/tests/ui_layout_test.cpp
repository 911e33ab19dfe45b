/*
 * Checks where a grid puts its children for different constraints, corners, axes and alignments,
 * and when it lays them out again. Tests build a grid with small cells, let it lay out, and read
 * the result back as top-left offsets in child order, so an expected list shows both the places
 * and the order in which they are filled. Setting the cell size or resizing the grid takes effect
 * at once, while new children are placed when a frame runs.
 */
#include <gtest/gtest.h>

#include "engine/tests/UiTestSupport.h"
#include "engine/ui/GridLayoutGroup.h"

namespace engine {
namespace {

using testing_support::MakeRect;
using testing_support::UiTest;

class Grids : public UiTest {};

// Cell origins (top-left corners, y down from the top edge) of the children of a 300 x 200 grid.
std::vector<Vector2> CellOrigins(GridLayoutGroup& g) {
  std::vector<Vector2> out;
  UiTransform* self = g.GetSceneObject().GetUiTransform();
  const Rect r = self->GetRect();
  for (Transform* t : self->Children()) {
    auto* c = As<UiTransform>(t);
    // Inactive children get no cell, so they must not appear in the list either.
    if (!c->Owner()->ActiveSelf()) continue;
    const Vector3 p = c->LocalPosition();
    const Rect cr = c->GetRect();
    // A child's rectangle is relative to its own pivot, so its position is added to reach the
    // grid's space. There y points up, so the distance from the top edge is the grid's top minus
    // the child's top.
    out.push_back({p.x + cr.x - r.x, (r.y + r.height) - (p.y + cr.y + cr.height)});
  }
  return out;
}

TEST_F(Grids, PlacesChildrenInCellsAsConfigured) {
  struct Case {
    const char* name;
    GridConstraint constraint;
    int count;
    GridCorner corner;
    GridAxis axis;
    TextAnchor align;
    // The padding is 10 on the left and 5 at the top. For the centred case two columns of 100
    // leave 290 - 200 = 90 across, so cells start at 10 + 45 = 55; two rows of 80 leave 195 - 160
    // = 35, so they start at 5 + 17.5 = 22.5. Changing the corner alters the order of filling, not
    // the place of the block.
    std::vector<Vector2> expected;
  } cases[] = {
      {"flexible: two cells fit in the 290 left by the padding",
       GridConstraint::Flexible,
       0,
       GridCorner::UpperLeft,
       GridAxis::Horizontal,
       TextAnchor::UpperLeft,
       {{10, 5}, {110, 5}, {10, 85}, {110, 85}}},
      {"flexible from the lower right",
       GridConstraint::Flexible,
       0,
       GridCorner::LowerRight,
       GridAxis::Horizontal,
       TextAnchor::UpperLeft,
       {{110, 85}, {10, 85}, {110, 5}, {10, 5}}},
      {"two columns",
       GridConstraint::FixedColumnCount,
       2,
       GridCorner::UpperLeft,
       GridAxis::Horizontal,
       TextAnchor::UpperLeft,
       {{10, 5}, {110, 5}, {10, 85}, {110, 85}}},
      {"from the upper right",
       GridConstraint::FixedColumnCount,
       2,
       GridCorner::UpperRight,
       GridAxis::Horizontal,
       TextAnchor::UpperLeft,
       {{110, 5}, {10, 5}, {110, 85}, {10, 85}}},
      {"columns first",
       GridConstraint::FixedRowCount,
       2,
       GridCorner::UpperLeft,
       GridAxis::Vertical,
       TextAnchor::UpperLeft,
       {{10, 5}, {10, 85}, {110, 5}, {110, 85}}},
      {"centred",
       GridConstraint::FixedColumnCount,
       2,
       GridCorner::UpperLeft,
       GridAxis::Horizontal,
       TextAnchor::MiddleCenter,
       {{55, 22.5f}, {155, 22.5f}, {55, 102.5f}, {155, 102.5f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = MakeRect("Grid", nullptr, {300, 200});
    for (int i = 0; i < 4; ++i) MakeRect("Cell" + std::to_string(i), o.get(), {1, 1});
    // A fifth child that would take a cell and shift the centred block if the grid counted it.
    auto inactive = MakeRect("Off", o.get(), {1, 1});
    inactive->SetActive(false);
    auto g = o->AddComponent<GridLayoutGroup>();
    g->padding = {10, 0, 5, 0};
    g->constraint = c.constraint;
    g->constraintCount = c.count;
    g->startCorner = c.corner;
    g->startAxis = c.axis;
    g->childAlignment = c.align;
    // Comes after the other settings, which are plain fields, so that this one layout uses them
    // all.
    g->SetCellSize({100, 80});  // lays out at once
    EXPECT_EQ(CellOrigins(*g), c.expected);
    EXPECT_EQ(o->GetTransform().GetChild(0)->Owner()->GetUiTransform()->Size(), (Vector2{100, 80}));
    o->DestroyImmediate();
  }
}

TEST_F(Grids, FollowsNewChildrenAfterTheFrameAndSizeChanges) {
  auto o = MakeRect("Grid", nullptr, {200, 200});
  auto g = o->AddComponent<GridLayoutGroup>();
  g->SetCellSize({100, 100});
  MakeRect("A", o.get(), {1, 1});
  auto b = MakeRect("B", o.get(), {1, 1});
  // The children were added after the cell size was set, so it takes this frame to place them.
  player.RunFrames(1);
  EXPECT_EQ(CellOrigins(*g), (std::vector<Vector2>{{0, 0}, {100, 0}}));
  // No frame runs before the check: at a width of 100 one cell fits, and B moves below A.
  o->GetUiTransform()->SetSizeDelta({100, 200});  // one column now
  EXPECT_EQ(CellOrigins(*g), (std::vector<Vector2>{{0, 0}, {0, 100}}));
}

}  // namespace
}  // namespace engine
