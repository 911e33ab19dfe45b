/*
 * Checks how asset bundles open, find and decode their entries, and what stays alive after they
 * are unloaded. Bundles are zip archives built in memory by the fixtures, then opened from those
 * bytes, from a file in a temporary folder, or from inside another zip. The asynchronous tests
 * drive the fixture's player frame by frame until a request reports that it is done. Failures are
 * judged by two things together: a null result and the text caught by a LogCapture, which is
 * opened just before the call it watches.
 */
#include <gtest/gtest.h>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/AudioClip.h"
#include "engine/assets/Material.h"
#include "engine/assets/SpriteAtlas.h"
#include "engine/assets/TextAsset.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/scene/Component.h"
#include "engine/scene/Prefab.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/TypeRegistry.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Zip.h"
#include "engine/tests/AssetFixtures.h"

namespace engine {
namespace {

using namespace testassets;
using keel::testing::TempDir;

// An empty component: the prefab test only needs a type that can be named in JSON and found again
// on the clone.
class Marker : public Component {
  KEEL_OBJECT(Marker, Component)
};

// Star.png and Star.mat share a stem on purpose, and the picture comes first: lookups by "Star"
// depend on both. The third field is the asset path that other bundles refer to; the readme has
// none.
std::vector<Entry> IconsBundle() {
  return {{"Star.png", Png(4, 2), "Textures/Icons/Star.png"},
          {"Star.mat", R"({"shader": "UI/Default"})", "Textures/Icons/Star.mat"},
          {"Moon.png", Png(8, 8), "Textures/Icons/Moon.png"},
          {"Beep.wav", Wav(1, 8000, 16, 16000), "Textures/Icons/Beep.wav"},
          {"notes/readme.txt", "plain text", ""}};
}

class Bundles : public ::testing::Test {
 protected:
  // Prefab JSON names components by their registered string, so this name must match the one in
  // Main.prefab below and be registered before that prefab loads.
  void SetUp() override { TypeRegistry::Register<Marker>("AssetsTestMarker"); }
  std::string WriteBundle(const std::string& name, const std::vector<Entry>& entries) {
    return dir.Write(name, Zip(entries));
  }
  TempDir dir{"keel-bundle"};
  Player player;
};

TEST_F(Bundles, FindsAssetsByNameFileNameAndStemWithTypes) {
  auto b = AssetBundle::LoadFromFile(WriteBundle("icons.ab", IconsBundle()));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetAllAssetNames().size(), 5u);
  // Each case asks for a name and a type, where a null type accepts any. "Moon" as a Material is a
  // miss although Moon.png exists, because the type has to match as well as the name.
  const struct {
    std::string name;
    TypeId type;
    TypeId expect;  // null: not found
  } cases[] = {
      {"Star.png", nullptr, Texture2D::StaticType()},
      {"Star", Texture2D::StaticType(), Texture2D::StaticType()},
      {"Star", Material::StaticType(), Material::StaticType()},
      {"Star", nullptr, Texture2D::StaticType()},                  // first in entry order
      {"star", Texture2D::StaticType(), Texture2D::StaticType()},  // letter case folded last
      {"Beep", AudioClip::StaticType(), AudioClip::StaticType()},
      {"readme", nullptr, TextAsset::StaticType()},
      {"notes/readme.txt", Object::StaticType(), TextAsset::StaticType()},
      {"Moon", Material::StaticType(), nullptr},
      {"Sun", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto asset = b->LoadAsset(c.name, c.type);
    if (!c.expect) {
      EXPECT_EQ(asset, nullptr) << c.name;
    } else {
      // ASSERT rather than EXPECT, since the next line dereferences the asset.
      ASSERT_NE(asset, nullptr) << c.name;
      EXPECT_EQ(asset->GetType(), c.expect) << c.name;
    }
  }
  // Pointers are compared here: the stem and the full file name must lead to one shared object,
  // not to two equal textures.
  EXPECT_EQ(b->LoadAsset<Texture2D>("Star"), b->LoadAsset<Texture2D>("Star.png"));
  // 16000 bytes of mono 16-bit sound are 8000 frames, which at 8000 Hz last exactly 1 second, so
  // the float can be compared without a tolerance.
  EXPECT_EQ(b->LoadAsset<AudioClip>("Beep")->Length(), 1.0f);
  EXPECT_EQ(b->LoadAsset<TextAsset>("readme")->Text(), "plain text");
  EXPECT_TRUE(b->Contains("Moon"));
  // The two pictures, Star.png and Moon.png; the material, sound and text are filtered out by
  // type.
  EXPECT_EQ(b->LoadAllAssets(Texture2D::StaticType()).size(), 2u);
}

TEST_F(Bundles, MemoryAndFileOpensAreIndependent) {
  const std::string bytes = Zip(IconsBundle());
  auto a = AssetBundle::LoadFromMemory(bytes);
  auto b = AssetBundle::LoadFromFile(dir.Write("icons.ab", bytes));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  auto ta = a->LoadAsset<Texture2D>("Star");
  auto tb = b->LoadAsset<Texture2D>("Star");
  ASSERT_TRUE(ta && tb);
  // Equal bytes opened twice still give separate textures, which is why unloading `a` with its
  // assets leaves `tb` alive.
  EXPECT_NE(ta, tb);
  a->Unload(true);
  EXPECT_FALSE(ta->IsAlive());
  EXPECT_TRUE(tb->IsAlive());
  EXPECT_NE(b->LoadAsset<Texture2D>("Moon"), nullptr);
}

TEST_F(Bundles, UnloadWithAndWithoutAssets) {
  auto b = AssetBundle::LoadFromFile(WriteBundle("icons.ab", IconsBundle()));
  auto star = b->LoadAsset<Texture2D>("Star");
  // With false the bundle itself ends but the assets already loaded from it live on; with true, as
  // for `c` below, they are destroyed too.
  b->Unload(false);
  EXPECT_FALSE(b->IsAlive());
  EXPECT_TRUE(star->IsAlive());
  {
    LogCapture log;
    // The shared pointer still holds the dead bundle, so calling it is valid C++; the call must
    // answer null and log an error.
    EXPECT_EQ(b->LoadAsset("Moon"), nullptr);
    EXPECT_TRUE(log.Contains(LogType::Error, "unloaded AssetBundle"));
  }
  auto c = AssetBundle::LoadFromFile(dir / "icons.ab");
  auto moon = c->LoadAsset<Texture2D>("Moon");
  auto mat = c->LoadAsset<Material>("Star");
  c->Unload(true);
  EXPECT_FALSE(moon->IsAlive());
  EXPECT_FALSE(mat->IsAlive());
  // `c` still points at the unloaded bundle, so its address can be looked for among the open ones.
  for (auto& open : AssetBundle::GetAllLoadedAssetBundles()) EXPECT_NE(open, c);
}

TEST_F(Bundles, RefusesDamagedAndHostileArchives) {
  const std::string good = Zip(IconsBundle());
  std::string badCentral = good;
  // With no archive comment, the zip's end record is its last 22 bytes, and the directory offset
  // sits 16 bytes into it. XOR with a nonzero value is certain to change that byte.
  badCentral[badCentral.size() - 22 + 16] ^= 0x55;  // the central directory's offset
  // Two entries of one name: written with different names, then one renamed in place.
  std::string twice = Zip({{"aa.txt", "1", ""}, {"ab.txt", "2", ""}});
  // A zip holds each name twice, in the entry's local header and in the central directory, so both
  // copies are renamed. The new name is as long as the old, so no offset moves, and the loop ends
  // once no "ab.txt" is left.
  for (size_t at = twice.find("ab.txt"); at != std::string::npos; at = twice.find("ab.txt")) {
    twice[at + 1] = 'a';
  }
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "empty file"},
      {"not a zip", "these are not the bytes of an archive", ""},
      {"truncated", good.substr(0, good.size() / 2), ""},
      {"damaged central directory", badCentral, ""},
      {"parent path", Zip({{"../evil.txt", "x", ""}}), "'..' in the path"},
      {"inner parent path", Zip({{"a/../../evil.txt", "x", ""}}), "'..' in the path"},
      {"absolute path", Zip({{"/etc/evil.txt", "x", ""}}), "absolute path"},
      {"drive path", Zip({{"C:/evil.txt", "x", ""}}), "absolute path"},
      {"backslash", Zip({{"..\\evil.txt", "x", ""}}), "backslash"},
      {"empty component", Zip({{"a//b.txt", "x", ""}}), "empty or '.'"},
      {"duplicate", twice, "already exists"},  // libzip itself refuses it
  };
  for (const auto& c : cases) {
    {
      // A new capture for each attempt, so a message from an earlier case cannot satisfy this one.
      LogCapture log;
      EXPECT_EQ(AssetBundle::LoadFromMemory(c.bytes), nullptr) << c.what;
      EXPECT_TRUE(log.Contains(LogType::Error, "AssetBundle from memory cannot be opened"))
          << c.what;
      EXPECT_TRUE(log.Contains(c.reason))
          << c.what << ": " << (log.Lines().empty() ? "" : log.Lines()[0].message);
    }
    {
      LogCapture log;
      // The same bytes go through a file as well, where the error has to name the path instead of
      // "from memory".
      const std::string path = dir.Write("bad.ab", c.bytes);
      EXPECT_EQ(AssetBundle::LoadFromFile(path), nullptr) << c.what;
      EXPECT_TRUE(log.Contains(LogType::Error, "AssetBundle '" + path + "' cannot be opened"))
          << c.what;
    }
  }
  LogCapture log;
  EXPECT_EQ(AssetBundle::LoadFromFile(dir / "missing.ab"), nullptr);
  EXPECT_TRUE(log.Contains(LogType::Error, "cannot be opened"));
}

TEST_F(Bundles, DamagedEntryDataFailsThatAssetOnly) {
  // Stored entries keep their bytes as they are, so one can be damaged in place.
  const std::string path = dir / "stored.ab";
  // The third field asks for stored entries. Compressed data would not contain the plain word
  // "alpha" to search for.
  keel::testing::WriteZip(path, {{"a.txt", "alpha alpha alpha", true}, {"b.txt", "bravo", true}});
  std::string bytes = keel::testing::ReadFile(path);
  // Turns the text into "Xlpha alpha alpha". The length and the archive's structure stay intact,
  // so the bundle still opens, but the entry no longer matches its recorded checksum.
  bytes[bytes.find("alpha")] = 'X';
  auto b = AssetBundle::LoadFromMemory(bytes);
  ASSERT_NE(b, nullptr);
  LogCapture log;
  EXPECT_EQ(b->LoadAsset("a"), nullptr);
  EXPECT_TRUE(log.Contains(LogType::Error, "Asset 'a.txt' of bundle"));
  // The undamaged neighbour must still load after the failure of `a`.
  ASSERT_NE(b->LoadAsset<TextAsset>("b"), nullptr);
  EXPECT_EQ(b->LoadAsset<TextAsset>("b")->Text(), "bravo");
}

TEST_F(Bundles, AsyncOpenAndLoadCompleteOnTheWorker) {
  const std::string path = WriteBundle("icons.ab", IconsBundle());
  // Taken as a starting value because the count may already include bundles opened earlier in this
  // process; only the difference of one matters.
  const int64_t opens = AssetBundle::OpenCount();
  auto open = AssetBundle::LoadFromFileAsync(path);
  ASSERT_TRUE(RunFramesUntil(player, [&] { return open->IsDone(); }));
  auto b = open->assetBundle();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(AssetBundle::OpenCount(), opens + 1);
  auto load = b->LoadAssetAsync("Moon", Texture2D::StaticType());
  ASSERT_TRUE(RunFramesUntil(player, [&] { return load->IsDone(); }));
  auto moon = As<Texture2D>(load->asset());
  ASSERT_NE(moon, nullptr);
  EXPECT_EQ(moon->Width(), 8);
  EXPECT_EQ(b->LoadAsset<Texture2D>("Moon"), moon);  // one object per entry
  // Already loaded, or not there: done at once.
  EXPECT_TRUE(b->LoadAssetAsync("Moon")->IsDone());
  // A name that is not in the bundle needs no read, so the request is complete before a frame runs
  // and carries a null asset.
  auto none = b->LoadAssetAsync("Nothing");
  EXPECT_TRUE(none->IsDone());
  EXPECT_EQ(none->asset(), nullptr);
  // Unloaded while the read ran: no asset.
  auto late = b->LoadAssetAsync("Star", Material::StaticType());
  // No frame runs between the request and this unload, so the request cannot have completed with
  // its material beforehand. It must still finish, or code waiting on it would hang.
  b->Unload(true);
  ASSERT_TRUE(RunFramesUntil(player, [&] { return late->IsDone(); }));
  EXPECT_EQ(late->asset(), nullptr);

  LogCapture log;
  auto bad = AssetBundle::LoadFromMemoryAsync("junk");
  ASSERT_TRUE(RunFramesUntil(player, [&] { return bad->IsDone(); }));
  EXPECT_EQ(bad->assetBundle(), nullptr);
  EXPECT_TRUE(log.Contains(LogType::Error, "AssetBundle from memory cannot be opened"));
}

// The worker decodes for every game and belongs to none: why an asset did not decode reaches
// the log of the game that asked, when its request completes.
TEST_F(Bundles, AnAsyncLoadThatDoesNotDecodeIsLoggedInTheGameThatAsked) {
  // Both entries are sound as zip data, so the bundle opens; the failure comes only when their
  // contents are decoded.
  auto b = AssetBundle::LoadFromFile(WriteBundle(
      "bad.ab", {{"Bad.png", "not a picture", ""}, {"Mute.wav", "RIFF....WAVEjunk", ""}}));
  ASSERT_NE(b, nullptr);
  // The first pair is spelled out so that the list's element type can be deduced; the second takes
  // that type.
  for (const auto& [name, line] : {std::pair{"Bad", "Texture 'Bad' cannot be read"},
                                   {"Mute", "Audio clip 'Mute' cannot be read"}}) {
    SCOPED_TRACE(name);
    LogCapture log;
    auto load = b->LoadAssetAsync(name);
    ASSERT_TRUE(RunFramesUntil(player, [&] { return load->IsDone(); }));
    EXPECT_EQ(load->asset(), nullptr);
    EXPECT_TRUE(log.Contains(LogType::Error, line));
    // Exactly one error: the failure must not be reported a second time along the way.
    EXPECT_EQ(log.Count(LogType::Error), 1u);
  }
}

TEST_F(Bundles, AHeldWorkerKeepsRequestsInFlightUntilReleased) {
  const std::string path = WriteBundle("icons.ab", IconsBundle());
  // Declared outside the block so that the request outlives the hold and can be followed to its
  // end.
  std::shared_ptr<AssetBundleCreateRequest> open;
  {
    // Occupies the worker until the end of the block, so the open queued behind it cannot finish
    // however many frames run. This makes "still in flight" certain instead of a matter of timing.
    AssetBundle::WorkerHold hold;
    open = AssetBundle::LoadFromFileAsync(path);
    player.RunFrames(3);
    EXPECT_FALSE(open->IsDone());
    EXPECT_GE(AssetBundle::PendingOperations(), 2);  // the hold and the open behind it
  }
  ASSERT_TRUE(RunFramesUntil(player, [&] { return open->IsDone(); }));
  EXPECT_NE(open->assetBundle(), nullptr);
}

TEST_F(Bundles, OpensInsideAZipPackageByItsStreamingAddress) {
  const std::string pkg = dir / "game.apk";
  // The bundle is itself a zip, placed as one entry of the outer package.
  keel::testing::WriteZip(pkg, {{"assets/AssetBundles/Android/icons.ab", Zip(IconsBundle())}});
  // The part before "!/" is the package file and the part after it is the entry's name inside.
  const std::string address = "jar:file://" + pkg + "!/assets/AssetBundles/Android/icons.ab";
  auto b = AssetBundle::LoadFromFile(address);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->LoadAsset<Texture2D>("Star"), nullptr);
  auto open = AssetBundle::LoadFromFileAsync(address);
  ASSERT_TRUE(RunFramesUntil(player, [&] { return open->IsDone(); }));
  EXPECT_NE(open->assetBundle(), nullptr);
  LogCapture log;
  EXPECT_EQ(AssetBundle::LoadFromFile("jar:file://" + pkg + "!/assets/none.ab"), nullptr);
  EXPECT_EQ(AssetBundle::LoadFromFile("jar:file://" + pkg + "!/../outside.ab"), nullptr);
  // One error for the absent entry and one for the path that climbs out with "..".
  EXPECT_EQ(log.Count(LogType::Error), 2u);
}

TEST_F(Bundles, ReferencesBetweenBundlesResolveWhileTheirBundleIsOpen) {
  // Must be open before the materials and atlas below are loaded, since their references are
  // looked up in open bundles at that time.
  auto icons = AssetBundle::LoadFromFile(WriteBundle("icons.ab", IconsBundle()));
  // `$asset` holds the asset path given as an entry's comment in the icons bundle,
  // "Textures/Icons/Moon.png", not the entry name "Moon.png".
  const std::vector<Entry> ui = {
      {"Glow.mat",
       R"({"shader": "UI/Default", "properties": {"_MainTex": {"$asset": "Textures/Icons/Moon.png"}}})",
       "Materials/Glow.mat"},
      {"Shop.spriteatlas",
       R"({"texture": {"$asset": "Textures/Icons/Moon.png"}, "sprites": [{"name": "Coin", "rect": [0, 0, 4, 4]}]})",
       "UI/Atlases/Shop.spriteatlas"},
      {"Main.prefab",
       R"({"name": "Main", "components": [{"type": "AssetsTestMarker"}], "children": [{"name": "Icon"}]})",
       "UI/Main.prefab"},
      {"Broken.prefab", R"({"name": "B", "components": [{"type": "NoSuchComponent"}]})",
       "UI/Broken.prefab"},
  };
  auto b = AssetBundle::LoadFromMemory(Zip(ui));
  ASSERT_NE(b, nullptr);
  auto glow = b->LoadAsset<Material>("Glow");
  ASSERT_NE(glow, nullptr);
  // The reference gives the very texture the icons bundle hands out, not a second copy.
  EXPECT_EQ(glow->GetMainTexture(), icons->LoadAsset<Texture2D>("Moon"));
  EXPECT_EQ(TypeRegistry::AssetPath(*glow->GetMainTexture()), "Textures/Icons/Moon.png");
  auto atlas = b->LoadAsset<SpriteAtlas>("Shop");
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(atlas->GetSprite("Coin")->Texture(), glow->GetMainTexture());

  auto prefab = b->LoadAsset<Prefab>("Main.prefab");
  ASSERT_NE(prefab, nullptr);
  auto clone = Instantiate(*prefab);
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone->GetComponent<Marker>(), nullptr);
  {
    LogCapture log;
    EXPECT_EQ(b->LoadAsset("Broken.prefab"), nullptr);
    EXPECT_TRUE(log.Contains(LogType::Error, "unknown component type"));
  }
  // With the texture's bundle gone the reference reads as empty, with a warning.
  icons->Unload(true);
  // A second open of the same bytes builds its own Glow; `b` still holds the one it made while the
  // texture was there.
  auto again = AssetBundle::LoadFromMemory(Zip(ui));
  LogCapture log;
  auto orphan = again->LoadAsset<Material>("Glow");
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(orphan->GetMainTexture(), nullptr);
  EXPECT_TRUE(log.Contains(LogType::Warning, "Textures/Icons/Moon.png"));
  EXPECT_EQ(again->LoadAsset("Shop"), nullptr);  // an atlas needs its texture
}

TEST_F(Bundles, ManifestAssetOfThePlatformBundle) {
  auto b = AssetBundle::LoadFromMemory(
      Zip({{"AssetBundleManifest", R"({"bundles": {"x.ab": ["y.ab"], "y.ab": []}})", ""}}));
  auto m = b->LoadAsset<AssetBundleManifest>("AssetBundleManifest");
  ASSERT_NE(m, nullptr);
  // x.ab depends on y.ab, which has no dependencies of its own, so the list ends there and leaves
  // out x.ab itself.
  EXPECT_EQ(m->GetAllDependencies("x.ab"), std::vector<std::string>{"y.ab"});
}

}  // namespace
}  // namespace engine
