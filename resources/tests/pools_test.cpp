/*
 * Drives the object pools that SG::ResourceManager keeps over the bundles of PackedTree. A pool is
 * made from a prefab by InitPool, InitPoolAsync or an auto-creating Get, its objects are handed
 * out by GetObjectFromPool and come back through Collect, and IdleCount with InUse shows where
 * they are. The tests then check growth, parenting, failures and the asynchronous path, including
 * a synchronous request that overtakes it. Several also read the record counts in rm(), because
 * making a pool takes a reference on the template's bundle that must stay balanced.
 */
#include <gtest/gtest.h>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"
#include "resources/tests/PackedTree.h"

namespace restest {
namespace {

using SG::PoolInflationType;

class Pools : public PackedTree {
 protected:
  SG::ResourceManager& sg() { return SG::ResourceManager::Instance(); }
};

// A pop that finds a single idle object makes the pool grow first, so the expected idle count
// stays at 1 or more. INCREMENT adds one object; DOUBLE adds as many as exist, idle and in use
// together. Double of 5 starts with 6 idle, five pops leave 1, and the sixth adds 6 to make 7 and
// hands one out, leaving 6.
TEST_F(Pools, SizesAndGrowthRules) {
  const struct {
    const char* what;
    int size;
    PoolInflationType type;
    std::vector<int> idleAfterEachPop;  // idle count after each Pop
  } cases[] = {
      {"double of 5", 5, PoolInflationType::DOUBLE, {5, 4, 3, 2, 1, 6}},
      {"increment of 5", 5, PoolInflationType::INCREMENT, {5, 4, 3, 2, 1, 1, 1}},
      {"increment of 0", 0, PoolInflationType::INCREMENT, {1, 1, 1}},
      // 2 idle: pop one (1 idle, 1 out); then 1 idle with 1 out grows by 2 before handing out.
      {"double of 0", 0, PoolInflationType::DOUBLE, {1, 2, 1, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case uses the same pool name, and InitPool on an existing pool changes nothing, so
    // each case has to start without the previous pool.
    Fresh();
    ASSERT_TRUE(sg().InitPool("UI/Item", c.size, c.type));
    SG::Pool* pool = sg().FindPool("UI/Item");
    ASSERT_NE(pool, nullptr);
    // A pool holds one object more than the size asked for, and a size of 0 counts as 1: 5 gives
    // 6, 0 gives 2.
    EXPECT_EQ(pool->IdleCount(), 1 + std::max(c.size, 1));
    for (size_t i = 0; i < c.idleAfterEachPop.size(); ++i) {
      auto obj = sg().GetObjectFromPool("UI/Item");
      ASSERT_NE(obj, nullptr);
      EXPECT_TRUE(obj->ActiveSelf());
      EXPECT_EQ(obj->Name(), "UI/Item");
      EXPECT_EQ(pool->IdleCount(), c.idleAfterEachPop[i]) << "after pop " << i + 1;
      EXPECT_EQ(pool->InUse(), static_cast<int>(i) + 1);
    }
  }
}

TEST_F(Pools, ADoublePoolWithOneIdleAndThreeOutGrowsByFour) {
  // No type is given here; the growth by 4 checked below is what DOUBLE does.
  ASSERT_TRUE(sg().InitPool("UI/Item", 3));  // 4 idle
  std::vector<std::shared_ptr<engine::SceneObject>> out;
  for (int i = 0; i < 3; ++i) out.push_back(sg().GetObjectFromPool("UI/Item"));
  SG::Pool* pool = sg().FindPool("UI/Item");
  ASSERT_EQ(pool->IdleCount(), 1);
  ASSERT_EQ(pool->InUse(), 3);
  out.push_back(sg().GetObjectFromPool("UI/Item"));  // grows by 4 (total 8), then hands one out
  EXPECT_EQ(pool->IdleCount(), 4);
  EXPECT_EQ(pool->InUse(), 4);
  EXPECT_TRUE(sg().Collect(out[0]));
  EXPECT_TRUE(sg().Collect(out[0]));  // already idle: ignored, still true
  // The second Collect of the same object must not count again: 4 in use drops to 3 and 4 idle
  // rises to 5, once.
  EXPECT_EQ(pool->InUse(), 3);
  EXPECT_EQ(pool->IdleCount(), 5);
  EXPECT_FALSE(out[0]->ActiveSelf());
}

TEST_F(Pools, ObjectsParkInactiveUnderTheHiddenRoot) {
  ASSERT_TRUE(sg().InitIncreamentPool("UI/Item", 1));
  engine::SceneObject* root = sg().Root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Name(), "ResourceManager");
  EXPECT_FALSE(root->ActiveSelf());
  SG::Pool* pool = sg().FindPool("UI/Item");
  EXPECT_EQ(pool->Root()->Name(), "Pool: UI/Item");
  EXPECT_EQ(pool->Root()->GetTransform().Parent(), &root->GetTransform());
  // With false the object counts as in use, yet it is neither activated nor moved out from under
  // the pool's root.
  auto obj = sg().GetObjectFromPool("UI/Item", false);
  EXPECT_FALSE(obj->ActiveSelf());
  EXPECT_EQ(obj->GetTransform().Parent(), &pool->Root()->GetTransform());
  EXPECT_EQ(obj->GetTransform().ChildCount(), 1);  // the template's child came along
  // The template's own reference is released at once; its bundle reference stays.
  EXPECT_EQ(rm().SecondaryRecord("UI/Item.prefab")->RefCount(), 0);
  EXPECT_EQ(Count("ui/item.prefab.ab"), 1);
  // The return value says that the pool exists, not that it has the requested size: 50 is ignored,
  // and the total stays at the 2 made for size 1.
  EXPECT_TRUE(sg().InitPool("UI/Item", 50));  // exists: nothing changes
  EXPECT_EQ(pool->IdleCount() + pool->InUse(), 2);
}

TEST_F(Pools, CollectMatchesByNameAndRefusesNothing) {
  ASSERT_TRUE(sg().InitPool("UI/Item", 1));
  auto stranger = engine::SceneObject::Create("Stranger");
  auto parent = engine::SceneObject::Create("Parent");
  stranger->GetTransform().SetParent(&parent->GetTransform());
  stranger->GetTransform().SetLocalScale({2, 2, 2});
  // The two Collect overloads differ for an object that has no pool. Both return false, but this
  // one leaves it alone, while the Transform one still deactivates it, resets its scale and
  // detaches it from its parent.
  EXPECT_FALSE(sg().Collect(stranger));
  EXPECT_TRUE(stranger->ActiveSelf());  // untouched
  EXPECT_FALSE(sg().Collect(&stranger->GetTransform()));
  EXPECT_FALSE(stranger->ActiveSelf());
  EXPECT_EQ(stranger->GetTransform().LocalScale(), (engine::Vector3{1, 1, 1}));
  EXPECT_EQ(stranger->GetTransform().Parent(), nullptr);

  auto item = sg().GetObjectFromPool("UI/Item");
  item->GetTransform().SetParent(&parent->GetTransform());
  EXPECT_TRUE(sg().Collect(&item->GetTransform()));
  EXPECT_EQ(item->GetTransform().Parent(), &sg().FindPool("UI/Item")->Root()->GetTransform());
  try {
    sg().Collect(std::shared_ptr<engine::SceneObject>());
    // Reached only when Collect returns instead of throwing.
    FAIL();
  } catch (const engine::ArgumentNullError& e) {
    EXPECT_STREQ(e.what(), "GameObject to collect cannot be null.");
  }
  try {
    sg().Collect(static_cast<engine::Transform*>(nullptr));
    FAIL();
  } catch (const engine::ArgumentNullError& e) {
    EXPECT_STREQ(e.what(), "Transform to collect cannot be null.");
  }
}

TEST_F(Pools, MissingTemplatesAndAutoCreate) {
  engine::LogCapture log;
  EXPECT_FALSE(sg().InitPool("UI/None", 3));
  EXPECT_TRUE(
      log.Contains(engine::LogType::Error, "InitPool failed, cause cannot find prefab :UI/None"));
  EXPECT_FALSE(sg().IsPoolExist("UI/None"));
  // The null result alone tells the caller that there is no pool, so it must be checked before
  // use.
  EXPECT_EQ(sg().GetObjectFromPool("UI/Item"), nullptr);  // autoCreate 0: nothing is made
  EXPECT_FALSE(sg().IsPoolExist("UI/Item"));
  // A nonzero autoCreate makes the missing pool on the spot, and such a pool is INCREMENT.
  auto obj = sg().GetObjectFromPool("UI/Item", true, 2);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(sg().FindPool("UI/Item")->Type(), PoolInflationType::INCREMENT);
}

TEST_F(Pools, AsyncPoolsAndTheirLoadingMark) {
  int first = 0, second = 0;
  sg().InitPoolAsync("UI/Item", 2, [&] { ++first; });
  EXPECT_TRUE(sg().IsLoading("UI/Item"));
  sg().InitPoolAsync("UI/Item", 2, [&] { ++second; });  // dropped: a load is in flight
  ASSERT_TRUE(RunUntil([&] { return first == 1; }));
  // Runs on after the first callback, so that a dropped request that did call back late would show
  // up in second.
  Settle();
  EXPECT_EQ(second, 0);
  EXPECT_FALSE(sg().IsLoading("UI/Item"));
  EXPECT_EQ(sg().FindPool("UI/Item")->IdleCount(), 3);
  sg().InitPoolAsync("UI/Item", 2, [&] { ++second; });  // exists: at once
  EXPECT_EQ(second, 1);

  std::vector<std::shared_ptr<engine::SceneObject>> got;
  sg().GetObjectFromPoolAsync("UI/Item", false, 0, [&](const auto& o) { got.push_back(o); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0]->ActiveSelf());
  // With autoCreate 0 and no pool, this request must put nothing into got; otherwise got[1] below
  // would not be the object from the next request.
  sg().GetObjectFromPoolAsync("UI/Main", true, 0, [&](const auto& o) { got.push_back(o); });
  sg().GetObjectFromPoolAsync("UI/Main", true, 1, [&](const auto& o) { got.push_back(o); });
  ASSERT_TRUE(RunUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got[1]->Name(), "UI/Main");
  EXPECT_EQ(sg().FindPool("UI/Main")->Type(), PoolInflationType::INCREMENT);

  // A template that never arrives clears its mark, so the next request tries again: it fails
  // again, and says so again, instead of being dropped in silence.
  engine::LogCapture log;
  int none = 0;
  sg().InitPoolAsync("UI/None", 1, [&] { ++none; });
  // The wait is on the loading mark, since the callback does not run when the template is missing.
  ASSERT_TRUE(RunUntil([&] { return !sg().IsLoading("UI/None"); }));
  EXPECT_TRUE(
      log.Contains(engine::LogType::Error, "InitPool failed, cause cannot find prefab :UI/None"));
  // Without this the first request's error would satisfy the check for the second.
  log.Clear();
  sg().InitPoolAsync("UI/None", 1, [&] { ++none; });
  Settle();
  EXPECT_TRUE(
      log.Contains(engine::LogType::Error, "InitPool failed, cause cannot find prefab :UI/None"));
  EXPECT_FALSE(sg().IsLoading("UI/None"));
  EXPECT_EQ(none, 0);
}

TEST_F(Pools, AnAsyncTemplateArrivingAfterTheSyncPoolReleasesItsReference) {
  int finished = 0;
  {
    engine::AssetBundle::WorkerHold hold;  // the asynchronous open waits behind it
    sg().InitPoolAsync("UI/Item", 2, [&] { ++finished; });
    ASSERT_TRUE(sg().IsLoading("UI/Item"));
    // Runs while the hold still blocks the asynchronous open, so the pool exists before the
    // asynchronous template arrives.
    ASSERT_TRUE(sg().InitPool("UI/Item", 4));
  }
  ASSERT_TRUE(RunUntil([&] { return finished == 1; }));
  Settle();
  // The asynchronous caller is still told, exactly once, although its template was not needed.
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(sg().IsLoading("UI/Item"));
  // 4 + 1 from the synchronous size; the asynchronous size would have given 3.
  EXPECT_EQ(sg().FindPool("UI/Item")->IdleCount(), 5);  // the synchronous pool stays
  // Each request keeps one bundle reference; neither keeps the template's own.
  ASSERT_NE(rm().SecondaryRecord("UI/Item.prefab"), nullptr);
  EXPECT_EQ(Count("UI/Item.prefab"), 0);
  EXPECT_EQ(Count("ui/item.prefab.ab"), 2);
}

// A template whose bundle was evicted while its record waited released is loaded anew: the
// pool is made, once, and no count is left behind.
TEST_F(Pools, APoolIsMadeFromATemplateWhoseBundleWasEvicted) {
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    Fresh();
    rm().SetCacheCapacity(1);
    ASSERT_FALSE(ResourceManagement::IsNullResource(rm().LoadAssetBundle("ui/item.prefab.ab")));
    // Sets the two load times apart. Time stamps under 0.0001 s apart compare equal, and eviction
    // takes the earliest record, which has to be the bundle here.
    Tick();
    auto first = rm().LoadPrefab("UI/Item");
    ASSERT_NE(first, nullptr);
    rm().UnloadPrefab("UI/Item");                 // template and bundle reference released
    rm().UnloadAssetBundle("ui/item.prefab.ab");  // the bundle is evicted
    // The shared pointer is still set, but the asset behind it went with its bundle, so a null
    // check would not notice.
    ASSERT_FALSE(first->IsAlive());
    engine::LogCapture log;
    if (async) {
      bool made = false;
      sg().InitPoolAsync("UI/Item", 2, [&] { made = true; });
      ASSERT_TRUE(RunUntil([&] { return made; }));
    } else {
      ASSERT_TRUE(sg().InitPool("UI/Item", 2));
    }
    ASSERT_TRUE(sg().IsPoolExist("UI/Item"));
    auto obj = sg().GetObjectFromPool("UI/Item");
    ASSERT_TRUE(engine::Alive(obj));
    EXPECT_EQ(obj->GetTransform().ChildCount(), 1);  // a clone of the template, child and all
    EXPECT_EQ(Count("UI/Item.prefab"), 0);
    EXPECT_EQ(Count("ui/item.prefab.ab"), 1);
    EXPECT_EQ(log.Count(engine::LogType::Error), 0u);
  }
}

TEST_F(Pools, AnInstanceWithoutARootCannotMakePools) {
  // Built directly rather than reached through Instance(), so it has no root to park objects
  // under. InitPool then throws, where a missing prefab only returns false, and leaves no pool
  // behind.
  SG::ResourceManager orphan;
  EXPECT_EQ(orphan.Root(), nullptr);
  EXPECT_THROW(orphan.InitPool("UI/Item", 1), engine::InvalidOperationError);
  EXPECT_FALSE(orphan.IsPoolExist("UI/Item"));
}

}  // namespace
}  // namespace restest
