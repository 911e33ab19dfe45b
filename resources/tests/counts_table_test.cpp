// The reference-count rules over the packed tree, as one table run twice: with the
// synchronous loads and with their asynchronous forms. Both must end in the same counts.
#include <gtest/gtest.h>

#include "engine/assets/Material.h"
#include "engine/assets/Sprite.h"
#include "engine/assets/SpriteAtlas.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Log.h"
#include "engine/scene/Prefab.h"
#include "resources/tests/PackedTree.h"

namespace restest {
namespace {

// Run() turns each value into one call on the manager. The load operations report a delivery that
// is then checked; the others only change state.
enum class Op {
  LoadBundle,
  LoadBundleForever,
  UnloadBundle,
  LoadTexture,
  LoadTextureForever,
  UnloadTexture,  // with its bundle
  LoadMaterial,
  LoadPrefab,
  UnloadPrefab,
  // Passes false for the bundle, so only the template's own count drops.
  UnloadPrefabOnly,
  LoadAtlas,
  LoadSprite,
  Tick,      // later loads get a later time stamp
  CacheOne,  // one released record may wait; the next release evicts the earliest
};

// The form of the path depends on the operation: bundles go by their lower-case file name,
// templates by their path without extension, atlases by bare name and sprites by atlas path plus
// sprite name. Tick and CacheOne ignore it.
struct Step {
  Op op;
  std::string path;
  bool delivers = true;  // whether the load hands out a live asset
};

// Primary holds the records in use, Secondary the released ones that wait with a count of 0 and
// can be revived or evicted.
enum class Where { Primary, Secondary, Nowhere };

// The key is the one the cache uses, which can differ from the step's path: "UI/Main" is kept as
// "UI/Main.prefab" and "Shop" as "UI/Atlases/Shop". The count is not read for Nowhere.
struct Expect {
  std::string key;
  Where where;
  int count = 0;
};

// Steps run in order in a fresh game, so cases do not depend on each other. Records that expect
// does not list go unchecked, apart from the overall queue size.
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Expect> expect;
  // Leaving this empty also demands that no error is logged; a warning alone does not fail the
  // case.
  const char* log = "";  // a fragment the run must log ("" for none expected)
};

// Counts can be followed by hand. For the atlas, LoadAtlas puts 1 on the atlas and its bundle, and
// the Coin sprite adds 1 to each, giving 2, while the texture bundle stays at 1 as a dependency.
// For the bundle cached forever, the first load gives 1, the unload is refused and logged, the
// plain load gives 2 and clears the flag, and two unloads bring it to 0 in Secondary.
const Case kCases[] = {
    {"textures of one folder share its bundle",
     {{Op::LoadTexture, "Textures/Icons/Star"}, {Op::LoadTexture, "Textures/Icons/Moon"}},
     {{"textures/icons.ab", Where::Primary, 2},
      {"Textures/Icons/Star", Where::Primary, 1},
      {"Textures/Icons/Moon", Where::Primary, 1}}},
    {"a template loads its bundle after the bundles it depends on",
     {{Op::LoadPrefab, "UI/Main"}},
     {{"UI/Main.prefab", Where::Primary, 1},
      {"ui/main.prefab.ab", Where::Primary, 1},
      {"textures/icons.ab", Where::Primary, 1}}},
    {"a sprite counts on its atlas and the atlas bundle",
     {{Op::LoadAtlas, "Shop"}, {Op::LoadSprite, "UI/Atlases/Shop/Coin"}},
     {{"UI/Atlases/Shop", Where::Primary, 2},
      {"ui/atlases/shop.spriteatlas.ab", Where::Primary, 2},
      {"ui/atlases.ab", Where::Primary, 1}}},
    {"a sprite loads its atlas on a miss",
     {{Op::LoadSprite, "UI/Atlases/Shop/Gem"}, {Op::LoadSprite, "UI/Atlases/Shop/Coin"}},
     {{"UI/Atlases/Shop", Where::Primary, 2},
      {"ui/atlases/shop.spriteatlas.ab", Where::Primary, 2}}},
    {"a sprite the atlas lacks yields none and still counts",
     {{Op::LoadSprite, "UI/Atlases/Shop/Ruby", false}},
     {{"UI/Atlases/Shop", Where::Primary, 1}}},
    {"unloading a template releases it and its bundle, not the dependencies",
     {{Op::LoadPrefab, "UI/Main"}, {Op::UnloadPrefab, "UI/Main"}},
     {{"UI/Main.prefab", Where::Secondary, 0},
      {"ui/main.prefab.ab", Where::Secondary, 0},
      {"textures/icons.ab", Where::Primary, 1}}},
    {"unloading a template alone keeps its bundle",
     {{Op::LoadPrefab, "UI/Main"}, {Op::UnloadPrefabOnly, "UI/Main"}},
     {{"UI/Main.prefab", Where::Secondary, 0}, {"ui/main.prefab.ab", Where::Primary, 1}}},
    {"a released asset comes back from the secondary cache",
     {{Op::LoadTexture, "Textures/Icons/Star"},
      {Op::UnloadTexture, "Textures/Icons/Star"},
      {Op::LoadTexture, "Textures/Icons/Star"}},
     {{"Textures/Icons/Star", Where::Primary, 1}, {"textures/icons.ab", Where::Primary, 1}}},
    {"a bundle cached forever refuses release until a later load clears the flag",
     {{Op::LoadBundleForever, "textures/icons.ab"},
      {Op::UnloadBundle, "textures/icons.ab"},
      {Op::LoadBundle, "textures/icons.ab"},
      {Op::UnloadBundle, "textures/icons.ab"},
      {Op::UnloadBundle, "textures/icons.ab"}},
     {{"textures/icons.ab", Where::Secondary, 0}},
     "WTF .. Wanna unload cached4ever AssetBundle:<textures/icons.ab> in function "
     "UnloadAssetBundle"},
    {"an asset cached forever refuses release",
     {{Op::LoadTextureForever, "Textures/Icons/Star"}, {Op::UnloadTexture, "Textures/Icons/Star"}},
     {{"Textures/Icons/Star", Where::Primary, 1}, {"textures/icons.ab", Where::Primary, 1}},
     "WTF .. Wanna unload cached4ever Asset:<Textures/Icons/Star> in function UnloadAsset"},
    {"a path loaded as a texture is no material",
     {{Op::LoadTexture, "Textures/Icons/Star"}, {Op::LoadMaterial, "Textures/Icons/Star", false}},
     {{"Textures/Icons/Star", Where::Primary, 1}, {"textures/icons.ab", Where::Primary, 1}},
     "isn't match in function LoadAsset"},
    {"a missing asset keeps the bundle reference it took",
     {{Op::LoadTexture, "Textures/Icons/Sun", false}},
     {{"Textures/Icons/Sun", Where::Nowhere}, {"textures/icons.ab", Where::Primary, 1}}},
    {"unloading what is not held warns and changes nothing",
     {{Op::UnloadBundle, "ui/atlases.ab"}, {Op::UnloadTexture, "Textures/Icons/Star"}},
     {{"ui/atlases.ab", Where::Nowhere}},
     "from primary cache failed, in function"},
    {"a template whose bundle was evicted under it loads again",
     {{Op::CacheOne, ""},
      {Op::LoadBundle, "ui/item.prefab.ab"},
      {Op::Tick, ""},
      {Op::LoadPrefab, "UI/Item"},
      {Op::UnloadPrefab, "UI/Item"},
      // The bundle (loaded first) is evicted and takes the released template along.
      {Op::UnloadBundle, "ui/item.prefab.ab"},
      {Op::LoadPrefab, "UI/Item"}},
     {{"UI/Item.prefab", Where::Primary, 1}, {"ui/item.prefab.ab", Where::Primary, 1}}},
};

enum class Form { Sync, Async };

// PackedTree already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CountsTable : public PackedTree, public ::testing::WithParamInterface<Form> {
 protected:
  // Runs one step; an asynchronous load waits (frames, with a deadline) for its delivery.
  void Run(const Step& s) {
    const bool async = GetParam() == Form::Async;
    // Asynchronous callbacks reach this local by reference, so a load must not leave Run() before
    // wait() has seen its delivery. That is why the load cases break instead of returning.
    int delivered = 0;
    // A dead object is what a script sees as nil: it is no delivery.
    auto got = [&delivered](const auto& asset) {
      if (engine::Alive(asset)) ++delivered;
    };
    auto wait = [&] {
      if (!async) return;
      if (s.delivers) {
        // ASSERT_TRUE returns from the enclosing function, here the lambda, so a missed deadline
        // is recorded but does not end Run() by itself.
        ASSERT_TRUE(RunUntil([&] { return delivered > 0; })) << "no delivery for " << s.path;
      } else {
        // That nothing was delivered can only be told once no open or read is still running.
        Settle();
        EXPECT_EQ(delivered, 0) << s.path;
      }
    };
    switch (s.op) {
      case Op::LoadBundle:
      case Op::LoadBundleForever: {
        const bool forever = s.op == Op::LoadBundleForever;
        if (async) {
          // Bundle loads hand out a record, not the asset, so the liveness check is made on the
          // asset inside it.
          rm().LoadAssetBundleAsync(s.path, forever,
                                    [&got](const auto& record) { got(record->Asset()); });
        } else {
          got(rm().LoadAssetBundle(s.path, forever)->Asset());
        }
        break;
      }
      case Op::UnloadBundle:
        rm().UnloadAssetBundle(s.path);
        // Steps that load nothing return at once: delivers defaults to true, so falling through to
        // the checks below would expect a delivery.
        return;
      case Op::LoadTexture:
      case Op::LoadTextureForever: {
        const bool forever = s.op == Op::LoadTextureForever;
        if (async) {
          rm().LoadTextureAsync(s.path, forever, got);
        } else {
          got(rm().LoadTexture(s.path, forever));
        }
        break;
      }
      case Op::UnloadTexture:
        // An asset is released by path and type together; the final true releases its bundle's
        // reference as well.
        rm().UnloadAsset(s.path, engine::Texture2D::StaticType(), true);
        return;
      case Op::LoadMaterial:
        // Both branches are void, so the conditional only selects which form of the load is
        // called.
        async ? rm().LoadMaterialAsync(s.path, false, got) : got(rm().LoadMaterial(s.path));
        break;
      case Op::LoadPrefab:
        async ? rm().LoadPrefabAsync(s.path, false, got) : got(rm().LoadPrefab(s.path));
        break;
      case Op::UnloadPrefab:
        rm().UnloadPrefab(s.path);
        return;
      case Op::UnloadPrefabOnly:
        rm().UnloadPrefab(s.path, false);
        return;
      case Op::LoadAtlas:
        async ? rm().LoadSpriteAtlasAsync(s.path, false, got) : got(rm().LoadSpriteAtlas(s.path));
        break;
      case Op::LoadSprite:
        async ? rm().LoadSpriteAsync(s.path, false, got) : got(rm().LoadSprite(s.path));
        break;
      case Op::Tick:
        Tick();
        return;
      case Op::CacheOne:
        // The limit lasts for the rest of the case only, since Fresh() creates a new manager for
        // the next one.
        rm().SetCacheCapacity(1);
        return;
    }
    if (!async) {
      // A synchronous load has delivered by now, so the count must be exactly 1 or 0, with no
      // frames run.
      EXPECT_EQ(delivered, s.delivers ? 1 : 0) << s.path;
    }
    wait();
  }
};

TEST_P(CountsTable, EndsInTheSameCounts) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Comes before the log capture, so that messages from setting up the game are not counted
    // against the case.
    Fresh();
    engine::LogCapture log;
    for (const Step& s : c.steps) Run(s);
    for (const Expect& e : c.expect) {
      auto primary = rm().PrimaryRecord(e.key);
      auto secondary = rm().SecondaryRecord(e.key);
      // A record moves between the caches and must never be found in both, whatever the case
      // expects.
      EXPECT_FALSE(primary && secondary) << e.key << " is in both caches";
      switch (e.where) {
        case Where::Primary:
          // Fatal because the next lines dereference the record; a failure here also skips the
          // remaining cases of this form.
          ASSERT_NE(primary, nullptr) << e.key;
          EXPECT_EQ(primary->RefCount(), e.count) << e.key;
          // A right count is not enough: an evicted bundle destroys its assets, and a record left
          // behind would still look correct by number.
          EXPECT_TRUE(engine::Alive(primary->Asset())) << e.key << " holds a dead object";
          break;
        case Where::Secondary:
          ASSERT_NE(secondary, nullptr) << e.key;
          EXPECT_EQ(secondary->RefCount(), e.count) << e.key;
          EXPECT_TRUE(engine::Alive(secondary->Asset())) << e.key << " holds a dead object";
          break;
        case Where::Nowhere:
          EXPECT_FALSE(primary || secondary) << e.key;
          break;
      }
    }
    // Each waiting record needs its place in the eviction queue, so the two sizes must agree after
    // any sequence of steps.
    EXPECT_EQ(rm().SecondaryCount(), rm().QueueCount());
    // Tests the first character, which is the terminator for the default empty string.
    if (*c.log) {
      EXPECT_TRUE(log.Contains(c.log)) << c.log;
    } else {
      EXPECT_EQ(log.Count(engine::LogType::Error), 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, CountsTable, ::testing::Values(Form::Sync, Form::Async),
                         [](const auto& info) {
                           // Names the two runs by form, as in
                           // Forms/CountsTable.EndsInTheSameCounts/Async, instead of by index.
                           return info.param == Form::Sync ? "Sync" : "Async";
                         });

}  // namespace
}  // namespace restest
