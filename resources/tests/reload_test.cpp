// The developer's reload: after the bundles were rebuilt on disk, the manager and the pools
// hand out what was just built, and what the old content gave out stays with its holders.
#include <gtest/gtest.h>

#include "engine/assets/Texture2D.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"
#include "resources/tests/PackedTree.h"

namespace restest {
namespace {

class Reload : public PackedTree {
 protected:
  SG::ResourceManager& sg() { return SG::ResourceManager::Instance(); }

  // The content rebuilt in place: Moon 12 pixels wide, the pool template's child renamed.
  void Rebuild() {
    WriteTree(dir, "src", 12);
    dir.Write("src/UI/Item.prefab", R"({"name": "Item", "children": [{"name": "Caption"}]})");
    PackTree(dir, "src", "content");
  }
  std::string FirstChildOfAPooledItem() {
    auto item = sg().GetObjectFromPool("UI/Item");
    return item && item->GetTransform().ChildCount() > 0
               ? item->GetTransform().GetChild(0)->GetSceneObject().Name()
               : "";
  }
};

TEST_F(Reload, AfterARebuildTheNextLoadsAndPoolsHandOutTheNewContent) {
  auto moon = rm().LoadTexture("Textures/Icons/Moon", true);  // cached forever, even
  ASSERT_NE(moon, nullptr);
  EXPECT_EQ(moon->Width(), 8);
  ASSERT_TRUE(sg().InitPool("UI/Item", 1));
  EXPECT_EQ(FirstChildOfAPooledItem(), "Label");

  Rebuild();
  // Without the reload the records and the pool keep what was there before.
  EXPECT_EQ(rm().LoadTexture("Textures/Icons/Moon")->Width(), 8);
  ASSERT_TRUE(sg().InitPool("UI/Item", 1));
  EXPECT_EQ(FirstChildOfAPooledItem(), "Label");

  rm().Reload();
  sg().DropPools();
  EXPECT_TRUE(rm().IsManifestLoaded());
  EXPECT_EQ(rm().PrimaryCount(), 0);
  EXPECT_EQ(rm().SecondaryCount(), 0);
  auto fresh = rm().LoadTexture("Textures/Icons/Moon");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Width(), 12);
  EXPECT_FALSE(sg().IsPoolExist("UI/Item"));
  ASSERT_TRUE(sg().InitPool("UI/Item", 1));
  EXPECT_EQ(FirstChildOfAPooledItem(), "Caption");
  // What the old content gave out is its holders' still.
  EXPECT_TRUE(engine::Alive(moon));
  EXPECT_EQ(moon->Width(), 8);
  // A dependency still loads first: the manifest was read again.
  EXPECT_NE(rm().LoadPrefab("UI/Main"), nullptr);
}

}  // namespace
}  // namespace restest
