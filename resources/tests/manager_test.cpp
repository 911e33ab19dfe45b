#include <gtest/gtest.h>

#include <filesystem>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/Material.h"
#include "engine/assets/SpriteAtlas.h"
#include "engine/assets/TextAsset.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/scene/Prefab.h"
#include "engine/testing/Zip.h"
#include "resources/tests/PackedTree.h"

namespace restest {
namespace {

using ResourceManagement::IsNullResource;
using ResourceManagement::RecordPtr;

class Manager : public PackedTree {};

TEST_F(Manager, BundlePathsAndKeys) {
  const struct {
    engine::TypeId type;
    const char* path;
    const char* bundle;
  } cases[] = {
      {engine::Texture2D::StaticType(), "Textures/Icons/Star", "textures/icons.ab"},
      {engine::Material::StaticType(), "FX/Glow/Red", "fx/glow.ab"},
      {engine::Prefab::StaticType(), "UI/Main.prefab", "ui/main.prefab.ab"},
      {engine::TextAsset::StaticType(), "Config/Table.txt", "config/table.txt.ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(RM::GetAssetBundlePath(c.type, c.path), c.bundle) << c.path;
  EXPECT_THROW(RM::GetAssetBundlePath(engine::Texture2D::StaticType(), "Star"),
               engine::ArgumentError);
  EXPECT_THROW(rm().LoadSprite("Coin"), engine::ArgumentError);
}

TEST_F(Manager, NothingLoadsBeforeTheManifests) {
  Fresh(RM::Mode::Release, false);
  EXPECT_TRUE(IsNullResource(rm().LoadAssetBundle("textures/icons.ab")));
  int calls = 0;
  rm().LoadAssetBundleAsync("textures/icons.ab", false, [&](const RecordPtr&) { ++calls; });
  rm().LoadTextureAsync("Textures/Icons/Star", false, [&](const auto&) { ++calls; });
  Settle();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(rm().PrimaryCount(), 0);
  rm().LoadManifest();
  EXPECT_TRUE(rm().IsManifestLoaded());
  ASSERT_NE(rm().Dependencies("UI/MAIN.PREFAB.AB"), nullptr);  // dependency keys ignore case
  EXPECT_EQ(*rm().Dependencies("ui/main.prefab.ab"), std::vector<std::string>{"textures/icons.ab"});
}

TEST_F(Manager, CapacityEvictsTheEarliestAndABundleGoesWithItsAssets) {
  rm().SetCacheCapacity(0);
  rm().SetCacheCapacity(-5);
  EXPECT_EQ(rm().CacheCapacity(), 20);
  rm().SetCacheCapacity(2);
  auto star = rm().LoadTexture("Textures/Icons/Star");  // icons.ab and Star at t=0
  Tick();
  rm().LoadAssetBundle("config/table.txt.ab");  // t=1
  Tick();
  auto item = rm().LoadPrefab("UI/Item");  // item bundle and template at t=2
  RecordPtr icons = rm().PrimaryRecord("textures/icons.ab");
  rm().UnloadAssetBundle("config/table.txt.ab");
  rm().UnloadPrefab("UI/Item");
  // Queue: table(1), item template(2), item bundle(2): the table bundle is reprieved once, then
  // (still earliest) evicted in the same pass.
  EXPECT_EQ(rm().QueueCount(), 2);
  EXPECT_EQ(rm().SecondaryRecord("config/table.txt.ab"), nullptr);
  EXPECT_NE(rm().SecondaryRecord("UI/Item.prefab"), nullptr);
  rm().UnloadAsset("Textures/Icons/Star", engine::Texture2D::StaticType(), true);
  // Star (t=0) and icons.ab (t=0) now lead: the texture is unloaded at once; the bundle is
  // reprieved, then unloaded with every asset taken from it.
  EXPECT_EQ(rm().QueueCount(), 2);
  EXPECT_FALSE(star->IsAlive());
  EXPECT_EQ(rm().SecondaryRecord("Textures/Icons/Star"), nullptr);
  EXPECT_EQ(rm().SecondaryRecord("textures/icons.ab"), nullptr);
  EXPECT_EQ(icons->Name(), "");
  EXPECT_EQ(rm().SecondaryCount(), rm().QueueCount());
  // An evicted template is left alone (clones may still be made from it) while its bundle
  // stays; a bundle that goes takes every asset of it along, templates included.
  Fresh();
  rm().SetCacheCapacity(1);
  auto main = rm().LoadPrefab("UI/Main");
  Tick();
  rm().LoadAssetBundle("ui/atlases.ab");
  rm().UnloadPrefab("UI/Main", false);
  rm().UnloadAssetBundle("ui/atlases.ab");
  EXPECT_EQ(rm().SecondaryRecord("UI/Main.prefab"), nullptr);
  EXPECT_TRUE(main->IsAlive());
  ASSERT_NE(rm().PrimaryRecord("ui/main.prefab.ab"), nullptr);
  rm().UnloadAssetBundle("ui/main.prefab.ab");  // loaded before the atlases: evicted first
  EXPECT_FALSE(main->IsAlive());
  EXPECT_NE(rm().SecondaryRecord("ui/atlases.ab"), nullptr);
  EXPECT_TRUE(item->IsAlive());  // the old manager's records were never evicted
}

TEST_F(Manager, ReservedRecordsLetAnEqualTimeRecordGoFirst) {
  rm().SetCacheCapacity(1);
  RecordPtr table = rm().LoadAssetBundle("config/table.txt.ab");
  rm().LoadTexture("Textures/Icons/Moon");  // same time stamp as the table bundle
  rm().UnloadAssetBundle("config/table.txt.ab");
  rm().UnloadAsset("Textures/Icons/Moon", engine::Texture2D::StaticType(), false);
  // The table bundle is reprieved and queued again behind the equal-time texture record,
  // which goes instead.
  EXPECT_NE(rm().SecondaryRecord("config/table.txt.ab"), nullptr);
  EXPECT_TRUE(table->IsReserved());
  EXPECT_EQ(rm().SecondaryRecord("Textures/Icons/Moon"), nullptr);
  // Revival keeps the record and its load time; a later load clears nothing but the counts.
  RecordPtr again = rm().LoadAssetBundle("config/table.txt.ab");
  EXPECT_EQ(again, table);
  EXPECT_EQ(again->RefCount(), 1);
  EXPECT_EQ(rm().QueueCount(), 0);
}

TEST_F(Manager, DownloadedBundlesAndManifestsWin) {
  // A second build with a wider Moon and an extra dependency, as a download would bring it.
  WriteTree(dir, "src2", 32);
  dir.Write("src2/UI/Item.prefab", R"({"name": "Item", "tex": {"$asset": "UI/Atlases/Shop.png"}})");
  PackTree(dir, "src2", "download");
  dir.Write("persist/AssetBundles/Android/textures/icons.ab",
            dir.Read("download/AssetBundles/Android/textures/icons.ab"));
  dir.Write("persist/AssetBundles/Android/Android",
            dir.Read("download/AssetBundles/Android/Android"));
  Fresh();
  EXPECT_EQ(*rm().Dependencies("ui/item.prefab.ab"), std::vector<std::string>{"ui/atlases.ab"});
  EXPECT_EQ(rm().LoadTexture("Textures/Icons/Moon")->Width(), 32);
  rm().LoadPrefab("UI/Item");
  EXPECT_NE(rm().PrimaryRecord("ui/atlases.ab"), nullptr);
}

TEST_F(Manager, ADependencyCycleLoadsEachBundleOnce) {
  dir.Write("cycle/UI/A.prefab", R"({"name": "A", "other": {"$asset": "UI/B.prefab"}})");
  dir.Write("cycle/UI/B.prefab", R"({"name": "B", "other": {"$asset": "UI/A.prefab"}})");
  PackTree(dir, "cycle", "cycled");
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    Fresh(RM::Mode::Release, false);
    rm().SetPaths(dir / "cycled/AssetBundles/Android/", Persistent());
    rm().LoadManifest();
    ASSERT_EQ(*rm().Dependencies("ui/a.prefab.ab"), std::vector<std::string>{"ui/b.prefab.ab"});
    ASSERT_EQ(*rm().Dependencies("ui/b.prefab.ab"), std::vector<std::string>{"ui/a.prefab.ab"});
    std::shared_ptr<engine::Prefab> a;
    if (async) {
      rm().LoadPrefabAsync("UI/A", false, [&](const auto& p) { a = p; });
      ASSERT_TRUE(RunUntil([&] { return a != nullptr; }));
    } else {
      a = rm().LoadPrefab("UI/A");
    }
    ASSERT_NE(a, nullptr);
    EXPECT_NE(rm().PrimaryRecord("ui/a.prefab.ab"), nullptr);
    EXPECT_NE(rm().PrimaryRecord("ui/b.prefab.ab"), nullptr);
  }
}

TEST_F(Manager, AsyncRequestsForOneFileShareOneOpen) {
  const int64_t opens = engine::AssetBundle::OpenCount();
  std::vector<int> order;
  rm().LoadAssetBundleAsync("config/table.txt.ab", false,
                            [&](const RecordPtr&) { order.push_back(1); });
  rm().LoadAssetBundleAsync("config/table.txt.ab", false,
                            [&](const RecordPtr&) { order.push_back(2); });
  EXPECT_EQ(rm().PendingOpens(), 1);
  ASSERT_TRUE(RunUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(engine::AssetBundle::OpenCount(), opens + 1);
  EXPECT_EQ(Count("config/table.txt.ab"), 2);
  EXPECT_EQ(rm().PendingOpens(), 0);
  // A cached bundle answers before the call returns.
  bool now = false;
  rm().LoadAssetBundleAsync("config/table.txt.ab", false, [&](const RecordPtr&) { now = true; });
  EXPECT_TRUE(now);
  EXPECT_EQ(Count("config/table.txt.ab"), 3);
}

TEST_F(Manager, AFailedAsyncOpenIsForgottenAndTriedAgain) {
  // The manifest lists the bundle, but its file is gone from both folders.
  std::filesystem::remove(Streaming() + "config/table.txt.ab");
  int calls = 0;
  engine::LogCapture log;
  rm().LoadAssetBundleAsync("config/table.txt.ab", false, [&](const RecordPtr&) { ++calls; });
  EXPECT_EQ(rm().PendingOpens(), 1);
  ASSERT_TRUE(RunUntil([&] { return rm().PendingOpens() == 0; }));
  rm().LoadAssetBundleAsync("config/table.txt.ab", false, [&](const RecordPtr&) { ++calls; });
  EXPECT_EQ(rm().PendingOpens(), 1);  // a new open, not a wait on the failed one
  dir.Write("content/AssetBundles/Android/config/table.txt.ab",
            dir.Read("src/Config/Table.txt"));  // still no bundle
  Settle();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(rm().PrimaryCount(), 0);
}

TEST_F(Manager, ASynchronousLoadDuringAnAsyncOpenKeepsTheFirstRecord) {
  int calls = 0;
  RecordPtr delivered;
  rm().LoadAssetBundleAsync("textures/icons.ab", false, [&](const RecordPtr& r) {
    ++calls;
    delivered = r;
  });
  RecordPtr sync = rm().LoadAssetBundle("textures/icons.ab");
  ASSERT_FALSE(IsNullResource(sync));
  ASSERT_TRUE(RunUntil([&] { return calls == 1; }));
  EXPECT_EQ(delivered, sync);
  EXPECT_EQ(rm().PrimaryRecord("textures/icons.ab"), sync);
  EXPECT_EQ(sync->RefCount(), 2);
  // The first bundle is intact: the second open was closed, not this one.
  auto bundle = engine::As<engine::AssetBundle>(sync->Asset());
  ASSERT_TRUE(engine::Alive(bundle));
  EXPECT_NE(bundle->LoadAsset<engine::Texture2D>("Star"), nullptr);
}

TEST_F(Manager, TwoAsyncAssetRequestsBothDeliverOneRecord) {
  std::vector<std::shared_ptr<engine::Texture2D>> got;
  auto keep = [&](const std::shared_ptr<engine::Texture2D>& t) { got.push_back(t); };
  rm().LoadTextureAsync("Textures/Icons/Star", false, keep);
  rm().LoadTextureAsync("Textures/Icons/Star", false, keep);
  ASSERT_TRUE(RunUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got[0], got[1]);
  EXPECT_TRUE(engine::Alive(got[0]));
  EXPECT_EQ(rm().PrimaryRecord("Textures/Icons/Star")->Asset(), got[0]);
  EXPECT_EQ(Count("Textures/Icons/Star"), 2);
  EXPECT_EQ(Count("textures/icons.ab"), 2);
  // An atlas first loaded asynchronously is found by the synchronous load.
  std::shared_ptr<engine::SpriteAtlas> atlas;
  rm().LoadSpriteAtlasAsync("Shop", false, [&](const auto& a) { atlas = a; });
  ASSERT_TRUE(RunUntil([&] { return atlas != nullptr; }));
  engine::LogCapture log;
  EXPECT_EQ(rm().LoadSpriteAtlas("Shop"), atlas);
  EXPECT_EQ(log.Count(engine::LogType::Error), 0u);
  EXPECT_EQ(rm().PrimaryRecord("UI/Atlases/Shop")->Type(), engine::SpriteAtlas::StaticType());
}

// The bundle hands out one object per entry, so the record of a load that finds the path
// cached when it arrives holds the very object the cache holds: only that record may go.
TEST_F(Manager, ALoadThatArrivesSecondLeavesTheCachedAssetAlive) {
  const struct {
    engine::TypeId type;
    const char* path;
    const char* bundle;
  } kinds[] = {
      {engine::Texture2D::StaticType(), "Textures/Icons/Star", "textures/icons.ab"},
      {engine::Material::StaticType(), "Textures/Icons/Glow", "textures/icons.ab"},
      {engine::TextAsset::StaticType(), "Config/Table.txt", "config/table.txt.ab"},
  };
  for (const auto& k : kinds) {
    for (bool secondIsSync : {false, true}) {
      SCOPED_TRACE(std::string(k.path) + (secondIsSync ? ", sync second" : ", async second"));
      Fresh();
      engine::LogCapture log;
      // With the bundle open, the asynchronous read is queued at once; the held worker keeps
      // it in flight until the second load has been made.
      ASSERT_FALSE(IsNullResource(rm().LoadAssetBundle(k.bundle)));
      std::vector<std::shared_ptr<engine::Object>> got;
      auto keep = [&](const std::shared_ptr<engine::Object>& o) { got.push_back(o); };
      {
        engine::AssetBundle::WorkerHold hold;
        rm().LoadAssetAsync(k.path, k.type, false, keep);
        player().RunFrames(2);
        ASSERT_EQ(rm().PrimaryRecord(k.path), nullptr);
        if (secondIsSync) {
          got.push_back(rm().LoadAsset(k.path, k.type));
        } else {
          rm().LoadAssetAsync(k.path, k.type, false, keep);
        }
      }
      ASSERT_TRUE(RunUntil([&] { return got.size() == 2; }));
      Settle();
      ASSERT_TRUE(engine::Alive(got[0]));
      EXPECT_EQ(got[1], got[0]);
      RecordPtr record = rm().PrimaryRecord(k.path);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->Asset(), got[0]);
      EXPECT_EQ(record->RefCount(), 2);
      EXPECT_EQ(Count(k.bundle), 3);
      auto again = rm().LoadAsset(k.path, k.type);
      EXPECT_EQ(again, got[0]);
      EXPECT_TRUE(engine::Alive(again));
      EXPECT_EQ(log.Count(engine::LogType::Error), 0u);
    }
  }
}

// A bundle that is evicted destroys every asset taken from it; the records of those assets
// that wait released go with it, so the next load takes the asset out of the bundle anew.
TEST_F(Manager, ABundleEvictedUnderItsReleasedAssetsTakesTheirRecordsAlong) {
  using Obj = std::shared_ptr<engine::Object>;
  const struct {
    const char* what;
    const char* key;
    const char* bundle;
    engine::TypeId type;
    std::function<Obj(RM&)> load;
    std::function<void(RM&, std::function<void(const Obj&)>)> loadAsync;
  } kinds[] = {
      {"texture", "Textures/Icons/Star", "textures/icons.ab", engine::Texture2D::StaticType(),
       [](RM& m) { return m.LoadTexture("Textures/Icons/Star"); },
       [](RM& m, auto done) { m.LoadTextureAsync("Textures/Icons/Star", false, done); }},
      {"atlas", "UI/Atlases/Shop", "ui/atlases/shop.spriteatlas.ab",
       engine::SpriteAtlas::StaticType(), [](RM& m) { return m.LoadSpriteAtlas("Shop"); },
       [](RM& m, auto done) { m.LoadSpriteAtlasAsync("Shop", false, done); }},
      {"template", "UI/Item.prefab", "ui/item.prefab.ab", engine::Prefab::StaticType(),
       [](RM& m) { return m.LoadPrefab("UI/Item"); },
       [](RM& m, auto done) { m.LoadPrefabAsync("UI/Item", false, done); }},
  };
  for (const auto& k : kinds) {
    for (bool async : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (async ? ", async reload" : ", sync reload"));
      Fresh();
      engine::LogCapture log;
      rm().SetCacheCapacity(1);
      ASSERT_FALSE(IsNullResource(rm().LoadAssetBundle(k.bundle)));  // earliest of the two
      Tick();
      Obj first = k.load(rm());
      ASSERT_TRUE(engine::Alive(first));
      rm().UnloadAsset(k.key, k.type, false);  // waits released, alone in the queue
      rm().UnloadAssetBundle(k.bundle);
      rm().UnloadAssetBundle(k.bundle);  // the second waiting record: the bundle is evicted
      ASSERT_FALSE(first->IsAlive());
      EXPECT_EQ(rm().SecondaryRecord(k.key), nullptr);
      EXPECT_EQ(rm().SecondaryRecord(k.bundle), nullptr);
      EXPECT_EQ(rm().SecondaryCount(), 0);
      EXPECT_EQ(rm().QueueCount(), 0);
      Obj again;
      if (async) {
        bool called = false;
        k.loadAsync(rm(), [&](const Obj& o) {
          called = true;
          again = o;
        });
        ASSERT_TRUE(RunUntil([&] { return called; }));
      } else {
        again = k.load(rm());
      }
      ASSERT_TRUE(engine::Alive(again));
      EXPECT_NE(again, first);
      EXPECT_EQ(Count(k.key), 1);
      EXPECT_EQ(Count(k.bundle), 1);
      EXPECT_EQ(log.Count(engine::LogType::Error), 0u);
    }
  }
}

TEST_F(Manager, AsyncMismatchAndDeliveryFailuresWarn) {
  rm().LoadTexture("Textures/Icons/Star");
  engine::LogCapture log;
  bool called = false;
  rm().LoadMaterialAsync("Textures/Icons/Star", false, [&](const auto&) { called = true; });
  EXPECT_TRUE(log.Contains(
      engine::LogType::Error,
      "WTF .. LoadedResource: <Textures/Icons/Star> isn't match in function LoadAssetAsync"));
  // An atlas whose bundle does not open: no delivery, and nothing to report.
  rm().LoadSpriteAsync("UI/Atlases/None/Coin", false, [&](const auto&) { called = true; });
  Settle();
  EXPECT_FALSE(called);
  EXPECT_EQ(rm().LoadSprite("UI/Atlases/None/Coin"), nullptr);
  EXPECT_TRUE(log.Contains(engine::LogType::Warning,
                           "LoadSpriteAtlas:<None> from path:<UI/Atlases/None> failed"));
  EXPECT_TRUE(log.Contains(engine::LogType::Warning,
                           "GetSprite:<Coin> from atlas:<None> failed, in function LoadSprite"));
}

TEST_F(Manager, KeyPairsForTheScripts) {
  EXPECT_EQ(rm().KeyCount(), 0);
  EXPECT_THROW(rm()[0], engine::ArgumentOutOfRangeError);
  auto keys = std::make_shared<std::vector<KeyPair>>(2);
  rm().SetKeys(keys);
  keys->emplace_back();  // stored, not copied
  EXPECT_EQ(rm().KeyCount(), 3);
  EXPECT_EQ(rm()[2].Key().size(), KeyPair::kKeySize);
  EXPECT_THROW(rm()[rm().KeyCount()], engine::ArgumentOutOfRangeError);
  EXPECT_THROW(rm()[-1], engine::ArgumentOutOfRangeError);
}

TEST_F(Manager, DebugModeReadsBuiltInResources) {
  keel::testing::WriteZip(
      dir / "game.apk",
      {{"Resources/UI/Main.prefab", R"({"name": "Main"})"},
       {"Resources/UI/Atlases/Shop.spriteatlas",
        R"({"texture": "Shop.png", "sprites": [{"name": "Coin", "rect": [0, 0, 2, 2]}]})"},
       {"Resources/UI/Atlases/Shop.png", Png(4, 4)}});
  Fresh(RM::Mode::Debug);
  engine::Application::Configure(dir / "game.apk", dir / "appdata");
  EXPECT_FALSE(rm().IsManifestLoaded());
  auto prefab = rm().LoadPrefab("UI/Main");
  ASSERT_NE(prefab, nullptr);
  EXPECT_EQ(Count("UI/Main"), 1);
  EXPECT_NE(rm().LoadSprite("UI/Atlases/Shop/Coin"), nullptr);
  EXPECT_EQ(Count("UI/Atlases/Shop"), 1);
  std::shared_ptr<engine::Prefab> async;
  rm().LoadPrefabAsync("UI/Main", false, [&](const auto& p) { async = p; });
  EXPECT_EQ(async, prefab);  // cached: at once
  rm().UnloadPrefab("UI/Main", false);
  rm().UnloadPrefab("UI/Main", false);
  EXPECT_EQ(rm().SecondaryRecord("UI/Main")->RefCount(), 0);

  Fresh(RM::Mode::Unknown);
  engine::Application::Configure(dir / "game.apk", dir / "appdata");
  EXPECT_EQ(rm().LoadPrefab("UI/Main"), nullptr);
}

}  // namespace
}  // namespace restest
