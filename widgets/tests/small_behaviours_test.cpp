/*
 * Puts small components into hand-built object trees, triggers them by running frames, switching
 * objects on and off or calling their methods, and checks what changed around them. Several of
 * them find their target by position in the tree, going up to a parent and on to its next sibling,
 * so the order in which children are made is part of each setup. Frames last 0.25 s, which the
 * timing of the animation tests depends on.
 */
#include <gtest/gtest.h>

#include "engine/anim/Animation.h"
#include "engine/core/Log.h"
#include "engine/ui/GridLayoutGroup.h"
#include "engine/ui/Text.h"
#include "widgets/SmallBehaviours.h"
#include "widgets/WidgetTypes.h"
#include "widgets/tests/WidgetTestSupport.h"

namespace {

using widgets_test::MakeChild;
using widgets_test::WidgetTest;

class Behaviours : public WidgetTest {};

// "P" + number, built so that GCC's overflow checker sees no short literal being widened.
std::string Numbered(std::string prefix, int i) {
  prefix += std::to_string(i);
  return prefix;
}

TEST_F(Behaviours, RotateSpinsAboutTheVerticalAxis) {
  auto o = engine::SceneObject::Create("Spinner");
  o->GetTransform().SetLocalEulerAngles({10, 30, 0});
  o->AddComponent<Rotate>();
  // The y angle goes from 30 to 130, which is 100 degrees a second or 25 a frame. The tilt of 10
  // about x must survive the turning.
  player.RunFor(1.0);  // four frames of 0.25 s
  const engine::Vector3 e = o->GetTransform().LocalEulerAngles();
  EXPECT_FLOAT_EQ(e.x, 10);
  EXPECT_FLOAT_EQ(e.y, 130);
  EXPECT_FLOAT_EQ(e.z, 0);
}

TEST_F(Behaviours, EditorOnlyNumbersItsPlaceAmongSiblings) {
  auto row = engine::SceneObject::Create("Row");
  std::shared_ptr<engine::SceneObject> fourth;
  for (int i = 0; i < 5; ++i) {
    auto c = MakeChild("Dot", *row, false);
    // This child has sibling index 3, and the label shows the index plus one, hence "4".
    if (i == 3) fourth = c;
  }
  auto label = engine::SceneObject::Create("Label", true)->AddComponent<engine::Text>();
  auto marker = std::make_shared<EditorOnly>();
  // The label is set before Attach, so the component has it from its first moment on the object.
  marker->dotNum = label;
  fourth->Attach(marker);
  player.RunFrames(1);
  EXPECT_EQ(label->text, "4");
  fourth->GetTransform().SetSiblingIndex(0);
  player.RunFrames(1);
  EXPECT_EQ(label->text, "1") << "updated each frame";
  marker->SetEnabled(false);
  // Checked without running a frame: disabling empties the label at once.
  EXPECT_EQ(label->text, "");
  MakeChild("NoLabel", *row, false)->AddComponent<EditorOnly>();
  player.RunFrames(1);  // without a text it does nothing
}

// G has children P0, P1, P2; each Pi has item children; the AwakePlayAni sits on P0's or P2's item.
TEST_F(Behaviours, AwakePlayAniRevealsTheNextItem) {
  auto g = engine::SceneObject::Create("G");
  std::vector<std::shared_ptr<engine::SceneObject>> items;
  std::vector<std::shared_ptr<engine::SceneObject>> ps;
  for (int i = 0; i < 3; ++i) {
    auto p = MakeChild(Numbered("P", i), *g, false);
    ps.push_back(p);
    auto item = MakeChild("Item", *p, false);
    // Just the first item starts out visible, so a later item can become active only through Show.
    item->SetActive(i == 0);
    items.push_back(item);
  }
  auto first = items[0]->AddComponent<AwakePlayAni>();
  // Goes from the item up to P0, on to its next sibling P1 and activates the item there. It moves
  // one step, so P2's item stays hidden.
  first->Show();
  EXPECT_TRUE(items[1]->ActiveSelf());
  EXPECT_FALSE(items[2]->ActiveSelf());
  auto last = std::make_shared<AwakePlayAni>();
  items[2]->Attach(last);
  // Called directly, so it runs although its item is inactive.
  last->Show();
  EXPECT_FALSE(items[2]->ActiveSelf()) << "under the last child: nothing to activate";

  // Added after the first Show has made this item active, so hiding the list below also disables
  // this component.
  auto second = items[1]->AddComponent<AwakePlayAni>();
  g->SetActive(false);  // the list is hidden
  g->SetActive(true);
  EXPECT_TRUE(items[0]->ActiveSelf()) << "the first item stays";
  EXPECT_FALSE(items[1]->ActiveSelf()) << "later items put themselves away";
  (void)second;
}

TEST_F(Behaviours, AwakePlayAniChainsThroughAnimationEvents) {
  // The clip's event names its method by the string "Show", so the method has to be declared as a
  // message before the event fires.
  RegisterWidgetTypes();  // declares Show as a message
  auto clip = std::make_shared<engine::AnimationClip>("reveal", 0.25f);
  // The event sits at 0.25 s, the very end of the clip and also the length of one frame.
  clip->AddEvent({0.25f, "Show", {}});
  auto g = engine::SceneObject::Create("List");
  std::vector<std::shared_ptr<engine::SceneObject>> items;
  for (int i = 0; i < 3; ++i) {
    auto p = MakeChild(Numbered("P", i), *g, false);
    auto item = MakeChild("Item", *p, false);
    // Items are switched off before the animation gets its clip, so nothing plays until an item is
    // activated.
    item->SetActive(false);
    auto anim = item->AddComponent<engine::Animation>();
    anim->clip = clip;
    item->AddComponent<AwakePlayAni>();
    items.push_back(item);
  }
  items[0]->SetActive(true);  // its animation plays and, at its end, reveals the next
  player.RunFrames(1);
  EXPECT_TRUE(items[1]->ActiveSelf());
  // The second item was activated during this frame and its own clip has yet to run, so the chain
  // moves on by one item a frame.
  EXPECT_FALSE(items[2]->ActiveSelf());
  player.RunFrames(1);
  EXPECT_TRUE(items[2]->ActiveSelf());
}

// H holds rows G0, G1, G2; the component sits two levels under a row; the next row's second
// child R holds the items to reveal.
TEST_F(Behaviours, AwakeAlphaAnimeRevealsTheNextRowAndLogsWhatItDoes) {
  auto h = engine::SceneObject::Create("H");
  std::vector<std::shared_ptr<engine::SceneObject>> rows;
  for (int i = 0; i < 3; ++i) rows.push_back(MakeChild(Numbered("G", i), *h, false));
  auto x = MakeChild("X", *MakeChild("P", *rows[0], false), false);
  auto alpha = x->AddComponent<AwakeAlphaAnime>();
  // R must be the second child of its row, so this child is made first to take index 0.
  MakeChild("C0", *rows[1], false);
  auto r = MakeChild("R", *rows[1], false);
  for (int i = 0; i < 3; ++i)
    MakeChild(Numbered("A", i), *r, false)->AddComponent<AwakeAlphaAnime>();

  engine::LogCapture log;
  // Climbs from X through P to row G0, moves on to G1 and takes its second child. The log then
  // holds R's name, its child count of 3 and two "True" lines.
  alpha->Alpha();
  std::vector<std::string> lines;
  for (const auto& l : log.Lines()) lines.push_back(l.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"R", "3", "True", "True"}));

  log.Clear();
  // The grid is put on the component's own row and not on the row it would reveal.
  rows[0]->AddComponent<engine::GridLayoutGroup>();
  alpha->Alpha();
  EXPECT_TRUE(log.Lines().empty()) << "a grid row stops it";

  auto lastX = MakeChild("X", *MakeChild("P", *rows[2], false), false);
  auto lastAlpha = lastX->AddComponent<AwakeAlphaAnime>();
  lastAlpha->Alpha();
  EXPECT_TRUE(log.Lines().empty()) << "the last row has nothing after it";
  lastAlpha->SetEnabled(false);
  EXPECT_FALSE(lastX->ActiveSelf()) << "rows after the second put themselves away";
  auto midX = MakeChild("X", *MakeChild("P", *rows[1], false), false);
  // This object lies under the second row, index 1, so disabling its component leaves it active,
  // unlike the one under index 2.
  midX->AddComponent<AwakeAlphaAnime>()->SetEnabled(false);
  EXPECT_TRUE(midX->ActiveSelf());
}

TEST_F(Behaviours, CameraShakePlaysTheCamerasDefaultAnimation) {
  auto mgr = engine::SceneObject::Create("Mgr")->AddComponent<CameraAnimationManager>();
  player.RunFrames(1);
  mgr->ShakeCamera();  // no camera: nothing

  auto cam = engine::SceneObject::Create("Camera");
  auto anim = cam->AddComponent<engine::Animation>();
  // With automatic playing off, a running animation can only come from ShakeCamera.
  anim->playAutomatically = false;
  auto shaker = std::make_shared<CameraAnimationManager>();
  // The camera is assigned before the component is attached and before its first frame, so it is
  // there for the component's start-up.
  shaker->m_cameraObj = cam;
  engine::SceneObject::Create("Mgr2")->Attach(shaker);
  player.RunFrames(1);
  shaker->ShakeCamera();
  EXPECT_FALSE(anim->IsPlaying()) << "no default clip";
  // The same call that did nothing a moment ago now plays, so the default clip is looked up at
  // each shake and not remembered from the start.
  anim->clip = std::make_shared<engine::AnimationClip>("shake", 1);
  shaker->ShakeCamera();
  EXPECT_TRUE(anim->IsPlaying("shake"));
}

}  // namespace
