/*
 * Tests three layout components in scenes built by hand: one copies a layout between images that
 * share a sprite, one fits grid cells to the grid's width, and one derives a sorting order from
 * height. Each test sets up its objects first and then runs a frame, so the components start with
 * everything in place.
 */
#include <gtest/gtest.h>

#include "engine/assets/Sprite.h"
#include "engine/assets/Texture2D.h"
#include "engine/render/Renderer.h"
#include "engine/ui/GridLayoutGroup.h"
#include "engine/ui/Image.h"
#include "widgets/LayoutHelpers.h"
#include "widgets/tests/WidgetTestSupport.h"

namespace {

using widgets_test::MakeRect;
using widgets_test::WidgetTest;

class Layouts : public WidgetTest {};

std::shared_ptr<engine::Sprite> MakeSprite(const std::string& name) {
  auto tex = std::make_shared<engine::Texture2D>(4, 4);
  return std::make_shared<engine::Sprite>(name, tex, engine::Rect{0, 0, 4, 4});
}

TEST_F(Layouts, MarkedImagesWithOneSpriteTakeTheFirstOnesLayout) {
  auto canvas = MakeRect("Canvas", nullptr, {720, 1280});
  auto a = MakeSprite("A"), b = MakeSprite("B"), unnamed = MakeSprite("");
  struct Spec {
    std::shared_ptr<engine::Sprite> sprite;
    bool marked;
    engine::Vector2 size, at, pivot;
  } specs[] = {
      {a, true, {100, 50}, {10, 20}, {0, 1}},           // first A: the model
      {a, true, {30, 90}, {-5, 5}, {0.5f, 0.5f}},       // second A: copies it
      {b, true, {77, 66}, {1, 2}, {0.5f, 0.5f}},        // the only B: left as it was
      {a, false, {11, 11}, {3, 3}, {0.5f, 0.5f}},       // not marked
      {nullptr, true, {12, 12}, {4, 4}, {0.5f, 0.5f}},  // no sprite
      {unnamed, true, {13, 13}, {5, 5}, {0.5f, 0.5f}},  // sprite without a name
  };
  // Plain pointers are enough here, because each rect stays alive through its parent under the
  // canvas.
  std::vector<engine::UiTransform*> rects;
  for (const auto& s : specs) {
    auto o = MakeRect("Img", canvas.get(), s.size, s.at);
    o->GetUiTransform()->SetPivot(s.pivot);
    o->AddComponent<engine::Image>()->sprite = s.sprite;
    if (s.marked) o->AddComponent<CopyRectTransformItem>();
    rects.push_back(o->GetUiTransform());
  }
  // The hidden image is marked and uses sprite A, but its own object is still active; only the
  // parent is switched off. Its size of 5 x 5 must survive.
  auto inactiveParent = MakeRect("Hidden", canvas.get(), {1, 1});
  auto hidden = MakeRect("Img", inactiveParent.get(), {5, 5});
  hidden->AddComponent<engine::Image>()->sprite = a;
  hidden->AddComponent<CopyRectTransformItem>();
  inactiveParent->SetActive(false);

  // The copier sits outside the canvas and is given no reference to it, yet it finds the marked
  // images. They have to exist before the frame in which it starts.
  auto copier = engine::SceneObject::Create("Copier")->AddComponent<CopyRectTransform>();
  player.RunFrames(1);
  ASSERT_EQ(copier->Groups().size(), 2u);
  // Groups are keyed by sprite name. A holds the two active marked images, without the unmarked
  // and the hidden one.
  EXPECT_EQ(copier->Groups().at("A").size(), 2u);
  const engine::UiTransform& first = *rects[0];
  const engine::UiTransform& second = *rects[1];
  EXPECT_EQ(second.Pivot(), first.Pivot());
  EXPECT_EQ(second.AnchoredPosition(), first.AnchoredPosition());
  EXPECT_EQ(second.SizeDelta(), first.SizeDelta());
  EXPECT_EQ(second.LocalPosition(), first.LocalPosition());
  EXPECT_EQ(first.SizeDelta(), (engine::Vector2{100, 50})) << "the model keeps its layout";
  for (size_t i = 2; i < rects.size(); ++i) {
    EXPECT_EQ(rects[i]->SizeDelta(), specs[i].size) << i;
    EXPECT_EQ(rects[i]->AnchoredPosition(), specs[i].at) << i;
  }
  EXPECT_EQ(hidden->GetUiTransform()->SizeDelta(), (engine::Vector2{5, 5}))
      << "inactive images are skipped";
}

TEST_F(Layouts, GridCellsFollowTheGridsWidth) {
  auto grid = MakeRect("Grid", nullptr, {600, 300});
  auto g = grid->AddComponent<engine::GridLayoutGroup>();
  g->SetCellSize({100, 80});
  grid->AddComponent<GridSizeFitter>();
  player.RunFrames(1);
  EXPECT_EQ(g->CellSize(), (engine::Vector2{600, 80}));
  // No frame runs between the resize and the check, so the cell width must follow the change
  // immediately. Only the width is fitted: the cell height stays 80.
  grid->GetUiTransform()->SetSizeDelta({450, 300});
  EXPECT_EQ(g->CellSize(), (engine::Vector2{450, 80}));
}

TEST_F(Layouts, LowerObjectsSortInFront) {
  // The order is the negated height with its fraction cut off: 2.7 gives -2 and not -3, and -2.7
  // gives 2. The x of 5 has no influence.
  struct Case {
    float y;
    int order;
  } cases[] = {{2.7f, -2}, {-2.7f, 2}, {0.4f, 0}, {-10, 10}};
  for (const auto& c : cases) {
    auto o = engine::SceneObject::Create("Unit");
    auto mr = o->AddComponent<engine::MeshRenderer>();
    o->AddComponent<SortingOrderDynamitor>();
    // The position is set before the first frame, so the order is already right when that frame
    // ends.
    o->GetTransform().SetPosition({5, c.y, 0});
    player.RunFrames(1);
    EXPECT_EQ(mr->sortingOrder, c.order) << c.y;
    o->DestroyImmediate();
  }
  // Without a renderer it does nothing (and does not fail).
  engine::SceneObject::Create("Bare")->AddComponent<SortingOrderDynamitor>();
  player.RunFrames(1);
}

}  // namespace
