#include <gtest/gtest.h>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/TextAsset.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Log.h"
#include "engine/io/WebRequest.h"
#include "engine/testing/TempDir.h"
#include "resources/LoadedResource.h"
#include "resources/ResourceLoader.h"
#include "resources/TaskHost.h"
#include "resources/tests/PackedTree.h"

namespace restest {
namespace {

using ResourceManagement::AssetBundleLoader;
using ResourceManagement::IsNullResource;
using ResourceManagement::LoadedResource;
using ResourceManagement::NullLoadedResource;
using ResourceManagement::RecordPtr;

TEST(Records, ResetCompareAndCounts) {
  engine::Player player;
  auto asset = std::make_shared<engine::TextAsset>("a", "x");
  LoadedResource r("a", engine::TextAsset::StaticType(), asset, true);
  EXPECT_EQ(r.Name(), "a");
  EXPECT_EQ(r.RefCount(), 1);
  EXPECT_TRUE(r.IsCached4ever());
  EXPECT_FALSE(r.IsReserved());
  ASSERT_NE(r.Assets(), nullptr);
  EXPECT_EQ(r.Assets()->size(), 1u);
  EXPECT_EQ(r.Asset(), asset);

  // Time stamps closer than 0.0001 s compare equal; 0.0001 s or more apart, earlier is less.
  LoadedResource a, b;
  const struct {
    float ta, tb;
    int expect;
  } cases[] = {{1.0f, 1.00005f, 0}, {1.0f, 1.0002f, -1}, {2.0f, 1.0f, 1}, {5.0f, 5.0f, 0}};
  for (const auto& c : cases) {
    a.SetTimestampForTests(c.ta);
    b.SetTimestampForTests(c.tb);
    EXPECT_EQ(a.CompareTo(b), c.expect) << c.ta << " vs " << c.tb;
  }

  // A reset without an asset keeps the time stamp and has no assets array; count 1.
  r.SetTimestampForTests(42.0f);
  r.SetIsReserved(true);
  r.Reset("b", engine::Object::StaticType(), nullptr, false);
  EXPECT_FLOAT_EQ(r.Timestamp(), 42.0f);
  EXPECT_EQ(r.Assets(), nullptr);
  EXPECT_EQ(r.RefCount(), 1);
  EXPECT_FALSE(r.IsReserved());
  // A reset with an asset takes the current real time.
  player.Virtual()->Advance(7.5);
  r.Reset("c", engine::Object::StaticType(), asset, false);
  EXPECT_FLOAT_EQ(r.Timestamp(), 7.5f);

  LoadedResource zero;
  zero.ReleaseReference();
  EXPECT_EQ(zero.RefCount(), -1);  // unchecked, nothing reported

  const RecordPtr& null = NullLoadedResource::instance();
  EXPECT_EQ(null, NullLoadedResource::instance());
  EXPECT_EQ(null->Name(), "");
  EXPECT_EQ(null->Type(), nullptr);
  EXPECT_EQ(null->Assets(), nullptr);
  EXPECT_EQ(null->RefCount(), 0);
  EXPECT_FALSE(null->IsCached4ever() || null->IsReserved());
}

class Loaders : public PackedTree {};

TEST_F(Loaders, RecordSupplyRecyclesThroughTheFreeList) {
  auto asset = std::make_shared<engine::TextAsset>("a", "x");
  // Reading the manifests disposed of two records (the manifest and its bundle) already.
  int before = rm().FreeCount();
  EXPECT_EQ(before, 2);
  RecordPtr fresh = rm().GetLoadedResource("a", engine::TextAsset::StaticType(), asset, false);
  EXPECT_EQ(fresh->RefCount(), 1);
  EXPECT_EQ(rm().FreeCount(), before - 1);
  fresh = rm().GetLoadedResource("a", engine::TextAsset::StaticType(), asset, false);
  EXPECT_EQ(rm().FreeCount(), before - 2);
  fresh = rm().GetLoadedResource("a", engine::TextAsset::StaticType(), asset, false);
  EXPECT_EQ(rm().FreeCount(), 0);  // the free list is empty: a new record
  before = 0;
  rm().SetCacheCapacity(1);
  RecordPtr table = rm().LoadAssetBundle("config/table.txt.ab");
  Tick();
  rm().LoadAssetBundle("ui/item.prefab.ab");
  rm().UnloadAssetBundle("config/table.txt.ab");  // one waiting: within the capacity
  EXPECT_EQ(rm().FreeCount(), before);
  rm().UnloadAssetBundle("ui/item.prefab.ab");  // two waiting: the earliest is evicted
  EXPECT_EQ(rm().FreeCount(), before + 1);
  EXPECT_EQ(table->Name(), "");  // emptied
  RecordPtr reused = rm().GetLoadedResource("b", engine::TextAsset::StaticType(), asset, true);
  EXPECT_EQ(reused, table);
  EXPECT_EQ(reused->Name(), "b");
  EXPECT_EQ(reused->RefCount(), 1);
  EXPECT_TRUE(reused->IsCached4ever());
  EXPECT_EQ(rm().FreeCount(), before);
}

TEST_F(Loaders, BundleLoaderSyncAsyncAndAssets) {
  AssetBundleLoader& loader = AssetBundleLoader::instance();
  {
    engine::LogCapture log;
    EXPECT_TRUE(IsNullResource(loader.Load(Streaming() + "none.ab", false)));
  }
  RecordPtr icons = loader.Load(Streaming() + "textures/icons.ab", true);
  ASSERT_FALSE(IsNullResource(icons));
  EXPECT_EQ(icons->Type(), engine::AssetBundle::StaticType());
  EXPECT_EQ(icons->Name(), Streaming() + "textures/icons.ab");
  EXPECT_TRUE(icons->IsCached4ever());

  RecordPtr star = loader.LoadAsset(icons, "Star", engine::Texture2D::StaticType(), false);
  ASSERT_TRUE(star && !IsNullResource(star));
  EXPECT_EQ(star->Type(), engine::Texture2D::StaticType());
  RecordPtr any = loader.LoadAsset(icons, "Moon", false);
  EXPECT_EQ(any->Type(), engine::Object::StaticType());
  EXPECT_TRUE(IsNullResource(loader.LoadAsset(icons, "Sun", false)));
  {
    engine::LogCapture log;
    EXPECT_EQ(loader.LoadAsset(NullLoadedResource::instance(), "Star", false), nullptr);
    EXPECT_TRUE(log.Contains(engine::LogType::Error, "Load Fail  name :Star"));
  }

  // Async forms call onFinish with the null resource too, except on a record without a bundle.
  std::vector<RecordPtr> got;
  auto keep = [&got](const RecordPtr& r) { got.push_back(r); };
  engine::LogCapture log;
  ASSERT_TRUE(
      ResourceManagement::TaskHost::Start(loader.LoadAsync(Streaming() + "none.ab", false, keep)));
  ASSERT_TRUE(RunUntil([&] { return got.size() == 1; }));
  EXPECT_TRUE(IsNullResource(got[0]));
  ASSERT_TRUE(ResourceManagement::TaskHost::Start(
      loader.LoadAssetAsync(icons, "Moon", engine::Texture2D::StaticType(), false, keep)));
  ASSERT_TRUE(RunUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(engine::As<engine::Texture2D>(got[1]->Asset())->Width(), 8);
  ASSERT_TRUE(ResourceManagement::TaskHost::Start(
      loader.LoadAssetAsync(NullLoadedResource::instance(), "Moon", false, keep)));
  player().RunFrames(3);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_TRUE(log.Contains(engine::LogType::Error, "Load Fail  name :Moon"));
}

TEST_F(Loaders, CodeBundlesAreDescrambledAndNeverCached) {
  Fresh(RM::Mode::Release, false);
  EXPECT_TRUE(
      IsNullResource(rm().LoadCodeAssetBundle("lua/init.lua.bytes.ab", true)));  // manifests unread
  rm().LoadManifest();
  // From the package folder (read by request), then from the persistent copy when it exists.
  // Both are local reads in place: a start reads hundreds of code bundles, one after another,
  // and hands none of them to the web worker.
  engine::WebRequest::ShutdownWorker();
  for (bool persistent : {false, true}) {
    if (persistent)
      dir.Write("persist/AssetBundles/Android/lua/init.lua.bytes.ab",
                dir.Read("content/AssetBundles/Android/lua/init.lua.bytes.ab"));
    RecordPtr code = rm().LoadCodeAssetBundle("lua/init.lua.bytes.ab", false);
    ASSERT_FALSE(IsNullResource(code)) << persistent;
    EXPECT_TRUE(code->IsCached4ever());
    EXPECT_EQ(code->Name(), (persistent ? Persistent() : Streaming()) + "lua/init.lua.bytes.ab");
    EXPECT_EQ(rm().PrimaryRecord("lua/init.lua.bytes.ab"), nullptr);
    auto bundle = engine::As<engine::AssetBundle>(code->Asset());
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->LoadAsset<engine::TextAsset>("Init.lua")->Text(), "print('hello')\n");
  }
  EXPECT_FALSE(engine::WebRequest::IsWorkerRunning());
  // A bundle that was never scrambled does not open.
  dir.Write("persist/AssetBundles/Android/lua/plain.lua.bytes.ab",
            dir.Read("content/AssetBundles/Android/config/table.txt.ab"));
  engine::LogCapture log;
  EXPECT_TRUE(IsNullResource(rm().LoadCodeAssetBundle("lua/plain.lua.bytes.ab")));
  EXPECT_TRUE(IsNullResource(rm().LoadCodeAssetBundle("lua/none.lua.bytes.ab")));
}

}  // namespace
}  // namespace restest
