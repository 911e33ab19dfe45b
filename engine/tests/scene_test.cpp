/*
 * Covers the path from a scene or prefab text to live objects and back: fields and references are
 * filled in from the registered types, Awake runs, and the tree can be saved, cloned, replaced or
 * destroyed. Linker is the component the tests load and inspect, with a field for each kind of
 * value the documents carry. Its types must be registered before a document names them, which the
 * fixture does in SetUp. The remaining tests cover messages sent by name and the layout arithmetic
 * of UI rectangles.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/scene/Fields.h"
#include "engine/scene/Messages.h"
#include "engine/scene/Prefab.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Transform.h"
#include "engine/scene/TypeRegistry.h"
#include "engine/scene/UiTransform.h"
#include "engine/tests/Recorder.h"

namespace engine {
namespace {

// Documents hold the number, so "mode": 2 loads as Auto.
enum class Mode { Off = 0, On = 1, Auto = 2 };

class Linker : public Component {
  KEEL_OBJECT(Linker, Component)
 public:
  int count = 0;
  float speed = 0;
  bool flag = false;
  std::string label;
  Vector3 offset;
  Color tint;
  Mode mode = Mode::Off;
  std::vector<int> numbers;
  std::shared_ptr<SceneObject> target;
  std::shared_ptr<Linker> peer;
  std::vector<std::shared_ptr<SceneObject>> items;
  std::string received;
  // Starts at -1 so that a component whose Awake never ran can't be mistaken for one that awoke
  // with a count of 0.
  int awokeWithCount = -1;

  // Copies count at this moment: 7 shows that the document's fields were already set, while 0
  // would mean that Awake ran first.
  void Awake() override { awokeWithCount = count; }
  void SetLabel(const std::string& s) { received = "label:" + s; }
  // Takes a double, so a sender may pass 4.0 or an integer 2; the fraction is cut off before
  // adding.
  void Bump(double by) { count += static_cast<int>(by); }
};

// received and awokeWithCount are left out on purpose of the field list: they record what happened
// at run time and don't belong in a document.
void RegisterTestTypes() {
  TypeRegistry::Register<Linker>("Linker")
      .Field("count", &Linker::count)
      .Field("speed", &Linker::speed)
      .Field("flag", &Linker::flag)
      .Field("label", &Linker::label)
      .Field("offset", &Linker::offset)
      .Field("tint", &Linker::tint)
      .Field("mode", &Linker::mode)
      .Field("numbers", &Linker::numbers)
      .Field("target", &Linker::target)
      .Field("peer", &Linker::peer)
      .Field("items", &Linker::items)
      .Message("SetLabel", &Linker::SetLabel)
      .Message("Bump", &Linker::Bump);
}

// References are paths of names. "#1" picks the second sibling of that name, counting from 0, so
// Item and Item#1 are different objects; "component" asks for a component on the object instead of
// the object itself. ScriptRoot points at objects listed after it, and the null keeps its place in
// the list.
const char* kScene = R"({
  "name": "Demo",
  "objects": [
    {"name": "ScriptRoot", "tag": "Root", "transform": {"position": [1, 2, 3], "rotation": [0, 90, 0], "scale": [2, 2, 2]},
     "components": [{"type": "Linker", "fields": {
        "count": 7, "speed": 1.5, "flag": true, "label": "hello", "offset": [1, 0, -1], "tint": [1, 0, 0, 0.5],
        "mode": 2, "numbers": [3, 1, 4],
        "target": {"$ref": "HotFixCanvas/HotFixUI"},
        "peer": {"$ref": "HotFixCanvas/Item#1", "component": "Linker"},
        "items": [{"$ref": "HotFixCanvas/Item"}, {"$ref": "HotFixCanvas/Item#1"}, null]}}],
     "children": [{"name": "Child", "active": false}]},
    {"name": "HotFixCanvas", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
     "children": [
       {"name": "HotFixUI", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 0], "pivot": [0.5, 0], "sizeDelta": [-40, 120], "anchoredPosition": [0, 10]}},
       {"name": "Item"},
       {"name": "Item", "components": [{"type": "Linker", "enabled": false, "fields": {"label": "second"}}]}
     ]}
  ]
})";

class SceneDocs : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestTypes(); }
  Player player;
};

TEST_F(SceneDocs, LoadsFieldsAndReferencesBeforeAwake) {
  Scene* s = SceneManager::LoadSceneFromText("Demo", kScene);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SceneManager::ActiveScene(), s);
  auto root = SceneObject::Find("ScriptRoot");
  ASSERT_TRUE(root);
  auto l = root->GetComponent<Linker>();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->awokeWithCount, 7) << "fields are set before Awake";
  EXPECT_EQ(l->speed, 1.5f);
  EXPECT_TRUE(l->flag);
  EXPECT_EQ(l->label, "hello");
  EXPECT_EQ(l->offset, (Vector3{1, 0, -1}));
  EXPECT_EQ(l->tint, (Color{1, 0, 0, 0.5f}));
  EXPECT_EQ(l->mode, Mode::Auto);
  EXPECT_EQ(l->numbers, (std::vector<int>{3, 1, 4}));
  EXPECT_EQ(l->target, SceneObject::Find("HotFixCanvas/HotFixUI"));
  ASSERT_TRUE(l->peer);
  EXPECT_EQ(l->peer->label, "second");
  EXPECT_FALSE(l->peer->Enabled());
  ASSERT_EQ(l->items.size(), 3u);
  EXPECT_NE(l->items[0], l->items[1]);
  // Comparing transforms shows that the second list entry and peer's owner are the same object,
  // although one was reached as an object and the other as a component.
  EXPECT_EQ(&l->items[1]->GetTransform(),
            l->peer->GetTransform().Owner() ? &l->peer->GetTransform() : nullptr);
  EXPECT_EQ(l->items[2], nullptr);
  EXPECT_EQ(root->Tag(), "Root");
  EXPECT_EQ(root->GetTransform().LocalPosition(), (Vector3{1, 2, 3}));
  auto child = root->GetTransform().Find("Child");
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->Owner()->ActiveSelf());
  // A bottom bar 40 px narrower than the screen, 120 high, 10 above the bottom edge.
  auto* bar = SceneObject::Find("HotFixUI")->GetUiTransform();
  ASSERT_TRUE(bar);
  // Across, the anchors span the parent, so sizeDelta is added to its width: 1080 - 40 = 1040.
  // Upwards both anchors are 0, so sizeDelta is the height itself.
  EXPECT_EQ(bar->Size(), (Vector2{1040, 120}));
  // The pivot is on the bar's bottom edge and the parent's origin is at its centre, 960 above the
  // bottom.
  EXPECT_FLOAT_EQ(bar->LocalPosition().y, -960 + 10);
}

TEST_F(SceneDocs, SaveAndLoadAgainGivesTheSameDocument) {
  Scene* s = SceneManager::LoadSceneFromText("Demo", kScene);
  ASSERT_NE(s, nullptr);
  // The comparison is between two saves, not with kScene, so the layout of the hand-written text
  // doesn't matter.
  const std::string first = SceneManager::SaveSceneToText(*s);
  Scene* again = SceneManager::LoadSceneFromText("Demo", first);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(SceneManager::SaveSceneToText(*again), first);
  auto l = SceneObject::Find("ScriptRoot")->GetComponent<Linker>();
  EXPECT_EQ(l->peer->label, "second") << "references survive the round trip";
  EXPECT_EQ(l->target->Name(), "HotFixUI");
}

TEST_F(SceneDocs, BadDocumentsAreRefusedAndChangeNothing) {
  ASSERT_NE(SceneManager::LoadSceneFromText("Demo", kScene), nullptr);
  // Pairs a document that must be refused with a part of the error it must log. The faults lie at
  // different depths: the text itself, the object list, a component, a field and a child's
  // component.
  struct Case {
    const char* doc;
    const char* error;
  } cases[] = {
      {"{not json", "not a JSON object"},
      {R"({"objects": [{"name": "X", "components": [{"type": "NoSuchType"}]}]})",
       "unknown component type \"NoSuchType\""},
      {R"({"objects": [{"name": "X", "components": [{"type": "Linker", "fields": {"count": "seven"}}]}]})",
       "Linker.count"},
      {R"({"objects": [{"name": "X", "children": [{"name": "Y", "components": [{"nope": 1}]}]}]})",
       "needs a \"type\""},
      {R"({"objects": 5})", "\"objects\" must be a list"},
  };
  for (const auto& c : cases) {
    // A fresh capture per case, so an error logged for an earlier document can't satisfy this one.
    LogCapture log;
    EXPECT_EQ(SceneManager::LoadSceneFromText("Bad", c.doc), nullptr) << c.doc;
    EXPECT_TRUE(log.Contains(LogType::Error, c.error)) << c.doc;
    EXPECT_TRUE(SceneObject::Find("ScriptRoot")) << "the loaded scene stays after " << c.doc;
    // X is well formed by itself in several cases; it must not be left behind when something
    // inside it is refused.
    EXPECT_FALSE(SceneObject::Find("X"));
  }
}

TEST_F(SceneDocs, SingleLoadsReplaceTheSceneButKeepWhatIsKeptAcrossLoads) {
  ASSERT_NE(SceneManager::LoadSceneFromText("Demo", kScene), nullptr);
  // These handles stay non-null after their objects are destroyed, which is why Alive is asked
  // below.
  auto root = SceneObject::Find("ScriptRoot");
  auto canvas = SceneObject::Find("HotFixCanvas");
  SceneManager::KeepAcrossLoads(*root);
  std::vector<std::string> loaded;
  // Records name, mode and whether the new scene's object can already be found, for example
  // "Next:0:awake" for a single load and "Next:1:awake" for an additive one.
  SceneManager::AddLoadedListener([&](Scene& s, LoadSceneMode m) {
    loaded.push_back(s.Name() + ":" + std::to_string(static_cast<int>(m)) + ":" +
                     (SceneObject::Find("Next") ? "awake" : "absent"));
  });
  std::map<std::string, std::string> docs{
      {"Next", R"({"name": "Next", "objects": [{"name": "Next"}]})"}};
  // Supplies scene text by name; returning nullopt for "Missing" is what leads to the load error
  // at the end.
  SceneManager::SetSource([&](const std::string& n) -> std::optional<std::string> {
    auto it = docs.find(n);
    if (it == docs.end()) return std::nullopt;
    return it->second;
  });
  SceneManager::LoadScene("Next");
  EXPECT_TRUE(Alive(canvas)) << "a requested load happens at the end of the frame";
  player.RunFrames(1);
  EXPECT_FALSE(Alive(canvas));
  EXPECT_TRUE(Alive(root));
  EXPECT_TRUE(SceneObject::Find("Next"));
  EXPECT_EQ(loaded, (std::vector<std::string>{"Next:0:awake"}));
  SceneManager::LoadScene("Next", LoadSceneMode::Additive);
  player.RunFrames(1);
  EXPECT_EQ(loaded.back(), "Next:1:awake");
  LogCapture log;
  SceneManager::LoadScene("Missing");
  player.RunFrames(1);
  EXPECT_TRUE(log.Contains(LogType::Error, "Scene 'Missing' couldn't be loaded"));
  EXPECT_TRUE(Alive(root));
}

TEST_F(SceneDocs, InstantiateClonesAPrefabWithInternalReferences) {
  // Paths inside a prefab start at its root: "Label" is a child, and the empty path is the root
  // itself, so peer must end up as the clone's own Linker.
  auto prefab = Prefab::FromText("Button", R"({
    "name": "Button", "rect": {"sizeDelta": [200, 80]},
    "components": [{"type": "Linker", "fields": {"count": 3, "target": {"$ref": "Label"}, "peer": {"$ref": "", "component": "Linker"}}}],
    "children": [{"name": "Label"}]})");
  ASSERT_TRUE(prefab);
  auto parent = SceneObject::Create("Parent", true);
  auto a = Instantiate(*prefab, &parent->GetTransform());
  auto b = Instantiate(*prefab, &parent->GetTransform());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Name(), "Button(Clone)");
  auto la = a->GetComponent<Linker>();
  // The reference has to lead to the Label of this clone; the check on b shows that two clones
  // don't share one.
  EXPECT_EQ(la->target.get(), a->GetTransform().Find("Label")->Owner());
  EXPECT_EQ(la->peer, la);
  EXPECT_NE(b->GetComponent<Linker>()->target, la->target);
  EXPECT_EQ(parent->GetTransform().ChildCount(), 2);
  EXPECT_EQ(a->GetUiTransform()->Size(), (Vector2{200, 80}));

  LogCapture log;
  // A prefab text that can't be used gives a null prefab, for an unknown component type as for
  // broken JSON.
  EXPECT_FALSE(Prefab::FromText("Broken", R"({"name": "X", "components": [{"type": "Nope"}]})"));
  EXPECT_TRUE(log.Contains(LogType::Error, "unknown component type \"Nope\""));
  EXPECT_FALSE(Prefab::FromText("Garbage", "[1, 2"));
}

TEST_F(SceneDocs, InstantiateCopiesALiveTreeAndKeepsOutsideReferences) {
  auto outside = SceneObject::Create("Outside");
  auto orig = SceneObject::Create("Orig");
  auto kid = SceneObject::Create("Kid");
  kid->GetTransform().SetParent(&orig->GetTransform());
  orig->GetTransform().SetLocalPosition({5, 0, 0});
  auto l = orig->AddComponent<Linker>();
  l->count = 11;
  l->target = kid;
  // One reference leaves the tree and one stays inside. In the clone the first is unchanged, while
  // the second becomes the clone's own Kid.
  l->items = {outside, kid};
  auto clone = Instantiate(*orig);
  ASSERT_TRUE(clone);
  auto lc = clone->GetComponent<Linker>();
  EXPECT_EQ(lc->count, 11);
  EXPECT_EQ(lc->target.get(), clone->GetTransform().Find("Kid")->Owner());
  EXPECT_EQ(lc->items[0], outside) << "a reference outside the cloned tree is kept";
  EXPECT_EQ(lc->items[1], lc->target);
  EXPECT_EQ(clone->GetTransform().LocalPosition(), (Vector3{5, 0, 0}));
}

TEST_F(SceneDocs, ADestroyedTreeIsFreedEvenWhenItsComponentsPointAtThemselves) {
  std::weak_ptr<SceneObject> weakObject;
  std::weak_ptr<Linker> weakLinker;
  {
    auto o = SceneObject::Create("Loop");
    auto l = o->AddComponent<Linker>();
    // The object keeps its component alive and the component now holds the object, a cycle that
    // reference counting alone would never free.
    l->target = o;  // a field holding its own object
    l->peer = l;    // and one holding itself
    weakObject = o;
    weakLinker = l;
    // The strong handles o and l go at the end of this block, so after the next frame nothing but
    // the cycle could keep the weak pointers from expiring.
    o->Destroy();
  }
  player.RunFrames(1);
  EXPECT_TRUE(weakObject.expired());
  EXPECT_TRUE(weakLinker.expired());
}

TEST_F(SceneDocs, NamedMessagesReachDeclaredHandlersOnly) {
  auto o = SceneObject::Create("HotFixUI");
  auto l = o->AddComponent<Linker>();
  EXPECT_TRUE(SendMessage(*o, "SetLabel", std::string("x")));
  EXPECT_EQ(l->received, "label:x");
  EXPECT_TRUE(SendMessage(*o, "Bump", 4.0));
  EXPECT_TRUE(SendMessage(*o, "Bump", int64_t{2}));
  // 4 from the double and 2 from the integer.
  EXPECT_EQ(l->count, 6);
  LogCapture log;
  EXPECT_FALSE(SendMessage(*o, "NoSuchMessage"));
  EXPECT_TRUE(log.Contains(LogType::Warning, "SendMessage NoSuchMessage has no receiver"));
  // True means that a handler was found, not that it ran well: the argument can't become a number,
  // which is logged as an exception instead of reaching the sender.
  EXPECT_TRUE(SendMessage(*o, "Bump", std::string("not a number")));
  EXPECT_TRUE(log.Contains(LogType::Exception, "not a number"));
}

TEST_F(SceneDocs, RectMathsFollowAnchorsPivotAndOffsets) {
  using testing_support::AddRecorder;
  testing_support::Journal j;
  auto panel = SceneObject::Create("Panel", true);
  auto* p = panel->GetUiTransform();
  p->SetSizeDelta({400, 300});
  auto item = SceneObject::Create("Item", true);
  item->GetTransform().SetParent(&panel->GetTransform(), false);
  auto* u = item->GetUiTransform();
  u->SetAnchorMin({0, 0});
  u->SetAnchorMax({1, 1});
  // With the anchors on the parent's corners, the size is the parent's plus this: 400 - 20 = 380
  // by 300 - 20 = 280. The centred pivot splits the difference into a margin of 10 on each side.
  u->SetSizeDelta({-20, -20});
  auto rec = AddRecorder(*item, j);
  EXPECT_EQ(u->Size(), (Vector2{380, 280}));
  EXPECT_EQ(u->GetRect(), (Rect{-190, -140, 380, 280}));
  EXPECT_EQ(u->OffsetMin(), (Vector2{10, 10}));
  EXPECT_EQ(u->OffsetMax(), (Vector2{-10, -10}));
  // Forgets what the setup recorded, so the journal below holds just the effect of resizing the
  // parent.
  j.clear();
  p->SetSizeDelta({500, 300});  // the stretched child grows with its parent
  EXPECT_EQ(u->Size(), (Vector2{480, 280}));
  EXPECT_EQ(j, (testing_support::Journal{"OnRectDimensionsChanged"}));
  // Moves the lower left corner alone: 480 + 10 = 490 by 280 + 10 = 290, with the upper right
  // offset unchanged.
  u->SetOffsetMin({0, 0});
  EXPECT_EQ(u->Size(), (Vector2{490, 290}));
  EXPECT_EQ(u->OffsetMax(), (Vector2{-10, -10}));
  // A corner-anchored, corner-pivoted box.
  u->SetAnchorMin({0, 1});
  u->SetAnchorMax({0, 1});
  u->SetPivot({0, 1});
  u->SetSizeDelta({50, 20});
  u->SetAnchoredPosition({5, -5});
  // The parent is now 500 by 300 around its centre, so its upper left corner is at (-250, 150),
  // and the anchored position is added to that.
  EXPECT_EQ(u->LocalPosition().x, -250 + 5);
  EXPECT_EQ(u->LocalPosition().y, 150 - 5);
  Vector3 corners[4];
  u->GetWorldCorners(corners);
  // Corner 1 is the upper left, here the pivot itself; corner 3 is the lower right, 50 further
  // right and 20 further down.
  EXPECT_EQ(corners[1], (Vector3{-245, 145, 0}));
  EXPECT_EQ(corners[3], (Vector3{-195, 125, 0}));
  rec->journal = nullptr;  // the player outlives this journal
}

}  // namespace
}  // namespace engine
