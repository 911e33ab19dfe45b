/*
 * Checks loading of built-in resources by path and type, their caching and their unloading. Each
 * test runs against the same set of files twice, once as a plain folder and once as a zip package,
 * and must behave the same in both. SetUp writes the package into a temporary folder and points
 * Application at it before the test body asks Resources for anything.
 */
#include <gtest/gtest.h>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/Material.h"
#include "engine/assets/Resources.h"
#include "engine/assets/SpriteAtlas.h"
#include "engine/assets/TextAsset.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/scene/Prefab.h"
#include "engine/scene/TypeRegistry.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Zip.h"
#include "engine/tests/AssetFixtures.h"

namespace engine {
namespace {

using namespace testassets;
using keel::testing::TempDir;

// UI/Main exists both as a prefab and as a text, so only the type tells them apart. The atlas
// names its picture relative to its own folder, while the material's `$asset` is a path from the
// Resources root.
const std::vector<keel::testing::ZipEntry> kResources = {
    {"Resources/UI/Main.prefab", R"({"name": "Main"})"},
    {"Resources/UI/Main.txt", "a text beside the template"},
    {"Resources/UI/Atlases/Shop.spriteatlas",
     R"({"texture": "Shop.png", "sprites": [{"name": "Coin", "rect": [0, 0, 2, 2]}]})"},
    {"Resources/UI/Atlases/Shop.png", ""},  // replaced below by a real picture
    {"Resources/Materials/Glow.mat",
     R"({"shader": "UI/Default", "properties": {"_MainTex": {"$asset": "Textures/Star.png"}}})"},
    {"Resources/Textures/Star.png", ""},
    {"secret.txt", "outside Resources"},
};

enum class Form { Folder, Zip };

class BuiltIns : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    // A copy, because the shared table is const and the pictures are filled in here.
    std::vector<keel::testing::ZipEntry> files = kResources;
    for (auto& f : files) {
      if (f.name.ends_with(".png")) f.bytes = Png(4, 4);
    }
    std::string pkg;
    if (GetParam() == Form::Folder) {
      for (auto& f : files) dir.Write("pkg/" + f.name, f.bytes);
      pkg = dir / "pkg";
    } else {
      pkg = dir / "game.apk";
      keel::testing::WriteZip(pkg, files);
    }
    // Both forms are configured through the same call: the package path alone decides whether
    // files come from a folder or a zip.
    Application::Configure(pkg, dir / "persistent");
  }
  TempDir dir{"keel-resources"};
  Player player;
};

TEST_P(BuiltIns, LoadByPathWithoutExtensionAndByType) {
  auto prefab = Resources::Load<Prefab>("UI/Main");
  ASSERT_NE(prefab, nullptr);
  EXPECT_EQ(Resources::Load("UI/Main", Prefab::StaticType()), prefab);  // the same object again
  EXPECT_EQ(Resources::Load<TextAsset>("UI/Main")->Text(), "a text beside the template");
  EXPECT_NE(Resources::Load("UI/Main.prefab"), nullptr);
  auto atlas = Resources::Load<SpriteAtlas>("UI/Atlases/Shop");
  ASSERT_NE(atlas, nullptr);
  ASSERT_NE(atlas->GetSprite("Coin"), nullptr);
  // The atlas and a direct load share one texture object.
  EXPECT_EQ(atlas->Texture(), Resources::Load<Texture2D>("UI/Atlases/Shop"));
  // References fall back to built-in resources when no open bundle holds the asset.
  auto glow = Resources::Load<Material>("Materials/Glow");
  ASSERT_NE(glow, nullptr);
  EXPECT_EQ(glow->GetMainTexture(), Resources::Load<Texture2D>("Textures/Star"));
  // PathOf keeps the "Resources/" prefix, while the asset path used in references leaves it out.
  EXPECT_EQ(Resources::PathOf(*glow), "Resources/Materials/Glow.mat");
  EXPECT_EQ(TypeRegistry::AssetPath(*glow), "Materials/Glow.mat");
  LogCapture log;
  EXPECT_EQ(Resources::Load("UI/Missing"), nullptr);
  // The path exists, but as a prefab and a text, so asking for a material is a miss.
  EXPECT_EQ(Resources::Load<Material>("UI/Main"), nullptr);
  EXPECT_EQ(log.Lines().size(), 0u);  // a miss is an answer, not an error
}

TEST_P(BuiltIns, PathsThatLeaveTheFolderAreRefused) {
  // "UI/../../secret" steps back to the root and then out of it. The package does hold a
  // secret.txt there, so a path that got through would find a real file.
  for (const char* path : {"../secret", "../secret.txt", "UI/../../secret", "/etc/passwd", ""}) {
    LogCapture log;
    EXPECT_EQ(Resources::Load(path), nullptr) << path;
    // The message separates a refusal from a plain miss, which logs nothing.
    EXPECT_TRUE(log.Contains(LogType::Error, "is refused")) << path;
  }
}

TEST_P(BuiltIns, AsyncLoadAndUnload) {
  auto request = Resources::LoadAsync("Textures/Star", Texture2D::StaticType());
  ASSERT_TRUE(RunFramesUntil(player, [&] { return request->IsDone(); }));
  auto star = As<Texture2D>(request->asset());
  ASSERT_NE(star, nullptr);
  EXPECT_EQ(Resources::Load<Texture2D>("Textures/Star"), star);
  auto cached = Resources::LoadAsync("Textures/Star");
  // The texture is already loaded, so the request is done without running a frame, even with no
  // type given.
  EXPECT_TRUE(cached->IsDone());
  EXPECT_EQ(cached->asset(), star);
  auto missing = Resources::LoadAsync("Textures/None");
  EXPECT_TRUE(missing->IsDone());
  EXPECT_EQ(missing->asset(), nullptr);

  Resources::UnloadAsset(star);
  EXPECT_FALSE(star->IsAlive());
  auto fresh = Resources::Load<Texture2D>("Textures/Star");
  ASSERT_NE(fresh, nullptr);
  // `star` still holds the destroyed object, so its address cannot be reused and a different
  // pointer proves a new load.
  EXPECT_NE(fresh, star);
  auto prefab = Resources::Load<Prefab>("UI/Main");
  Resources::UnloadAsset(prefab);  // templates stay alive
  EXPECT_TRUE(prefab->IsAlive());
}

// Runs the TEST_P cases above once for each form of package.
INSTANTIATE_TEST_SUITE_P(Forms, BuiltIns, ::testing::Values(Form::Folder, Form::Zip));

}  // namespace
}  // namespace engine
