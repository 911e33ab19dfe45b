#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <filesystem>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/TextAsset.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/testing/TempDir.h"
#include "packager/BundleWriter.h"
#include "packager/Packager.h"
#include "packager/ProgressBar.h"
#include "resources/ResourcesSettings.h"

namespace packager {
namespace {

namespace fs = std::filesystem;
using keel::testing::TempDir;

std::string Png(int w, int h, uint8_t shade) {
  engine::Texture2D t(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) t.SetPixel(x, y, {shade, shade, shade, 255});
  }
  return t.EncodeToPNG();
}

// The small content tree most tests pack.
void WriteTree(const TempDir& dir) {
  dir.Write("src/Textures/Icons/Star.png", Png(4, 4, 10));
  dir.Write("src/Textures/Icons/Moon.png", Png(8, 8, 20));
  dir.Write(
      "src/Textures/Icons/Glow.mat",
      R"({"shader": "UI/Default", "properties": {"_MainTex": {"$asset": "Textures/Icons/Star.png"}}})");
  dir.Write("src/UI/Atlases/Shop.png", Png(16, 16, 30));
  dir.Write(
      "src/UI/Atlases/Shop.spriteatlas",
      R"({"texture": {"$asset": "UI/Atlases/Shop.png"}, "sprites": [{"name": "Coin", "rect": [0, 0, 8, 8]}]})");
  dir.Write("src/UI/Main.prefab",
            R"({"name": "Main", "children": [{"name": "Icon", "components": []}],
                "refs": [{"$asset": "Textures/Icons/Moon.png"}, {"$asset": "textures/icons/glow.mat"}]})");
  dir.Write("src/Config/Table.txt", "a,b,c\n");
  dir.Write("src/Lua/Init.lua", "print('init')\n");
  dir.Write("src/Lua/UI/Login/View.lua", "return {}\n");
  dir.Write("src/.git/HEAD", "ref: refs/heads/main\n");
  dir.Write("src/UI/.DS_Store", "junk");
}

PackOptions Options(const TempDir& dir, const std::string& out = "out") {
  PackOptions o;
  o.source = dir / "src";
  o.output = dir / out;
  o.progress = nullptr;
  o.scrambleByte = 0x5A;
  return o;
}

std::string Bundle(const TempDir& dir, const std::string& name, const std::string& out = "out") {
  return dir / (out + "/AssetBundles/Android/" + name);
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Pack, BundlesByTheRulesWithDependenciesManifestAndCode) {
  TempDir dir("keel-pack");
  WriteTree(dir);
  PackResult r = Pack(Options(dir));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Sorted(r.bundles),
            (std::vector<std::string>{"Android", "config/table.txt.ab", "lua/init.lua.bytes.ab",
                                      "lua/ui/login/view.lua.bytes.ab", "textures/icons.ab",
                                      "ui/atlases.ab", "ui/atlases/shop.spriteatlas.ab",
                                      "ui/main.prefab.ab"}));
  EXPECT_EQ(Sorted(r.built), Sorted(r.bundles));
  EXPECT_EQ(r.modules, (std::vector<std::string>{"Init", "UI.Login.View"}));
  EXPECT_EQ(dir.Read("out/AssetBundles/LuaManifest.txt"), "Init\nUI.Login.View\n");

  auto platform = engine::AssetBundle::LoadFromFile(Bundle(dir, "Android"));
  ASSERT_NE(platform, nullptr);
  auto manifest = platform->LoadAsset<engine::AssetBundleManifest>("AssetBundleManifest");
  ASSERT_NE(manifest, nullptr);
  EXPECT_EQ(manifest->GetDirectDependencies("ui/main.prefab.ab"),
            std::vector<std::string>{"textures/icons.ab"});  // Glow.mat shares the folder bundle
  EXPECT_EQ(manifest->GetDirectDependencies("ui/atlases/shop.spriteatlas.ab"),
            std::vector<std::string>{"ui/atlases.ab"});
  EXPECT_TRUE(
      manifest->GetDirectDependencies("textures/icons.ab").empty());  // Glow -> Star: same bundle
  EXPECT_EQ(manifest->GetAllAssetBundles().size(), 7u);
  platform->Unload(true);

  auto icons = engine::AssetBundle::LoadFromFile(Bundle(dir, "textures/icons.ab"));
  ASSERT_NE(icons, nullptr);
  EXPECT_EQ(Sorted(icons->GetAllAssetNames()),
            (std::vector<std::string>{"Glow.mat", "Moon.png", "Star.png"}));
  // Entries carry their asset path, which is how references find them.
  auto moon = icons->LoadAssetByPath("Textures/Icons/Moon.png", engine::Texture2D::StaticType());
  ASSERT_NE(moon, nullptr);
  EXPECT_EQ(engine::As<engine::Texture2D>(moon)->Width(), 8);
  icons->Unload(true);

  // Code bundles open only once descrambled.
  std::string code = dir.Read("out/AssetBundles/Android/lua/ui/login/view.lua.bytes.ab");
  {
    engine::LogCapture log;
    EXPECT_EQ(engine::AssetBundle::LoadFromMemory(code), nullptr);
  }
  for (char& c : code) c = static_cast<char>(c ^ 0x5A);
  auto view = engine::AssetBundle::LoadFromMemory(code);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetAllAssetNames(), std::vector<std::string>{"View.lua.bytes"});
  EXPECT_EQ(view->LoadAsset<engine::TextAsset>("View.lua")->Text(), "return {}\n");
  // Hidden files stay out.
  EXPECT_FALSE(fs::exists(Bundle(dir, ".git/head.ab")));
}

TEST(Pack, SameSourcesGiveByteIdenticalFiles) {
  TempDir dir("keel-pack");
  WriteTree(dir);
  ASSERT_TRUE(Pack(Options(dir, "one")).ok);
  ASSERT_TRUE(Pack(Options(dir, "two")).ok);
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "one")) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), dir / "one").generic_string();
    EXPECT_EQ(dir.Read("one/" + rel), dir.Read("two/" + rel)) << rel;
    ++files;
  }
  EXPECT_EQ(files, 10u);  // 8 bundles, LuaManifest.txt, the build record
}

TEST(Pack, OnlyChangedInputsAreRebuilt) {
  TempDir dir("keel-pack");
  WriteTree(dir);
  ASSERT_TRUE(Pack(Options(dir)).ok);
  const auto stamp = [&](const std::string& name) {
    return fs::last_write_time(Bundle(dir, name));
  };
  const auto prefabTime = stamp("ui/main.prefab.ab");
  const std::string prefabBytes = dir.Read("out/AssetBundles/Android/ui/main.prefab.ab");

  PackResult again = Pack(Options(dir));
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_TRUE(again.built.empty());
  EXPECT_EQ(again.bundles.size(), 8u);

  dir.Write("src/Textures/Icons/Moon.png", Png(8, 8, 99));
  PackResult changed = Pack(Options(dir));
  ASSERT_TRUE(changed.ok);
  EXPECT_EQ(changed.built,
            std::vector<std::string>{"textures/icons.ab"});  // the manifest is unchanged
  EXPECT_EQ(stamp("ui/main.prefab.ab"), prefabTime);
  EXPECT_EQ(dir.Read("out/AssetBundles/Android/ui/main.prefab.ab"), prefabBytes);

  // A damaged or deleted output is rebuilt even though its sources did not change.
  dir.Write("out/AssetBundles/Android/ui/atlases.ab", "damaged");
  fs::remove(Bundle(dir, "config/table.txt.ab"));
  EXPECT_EQ(Sorted(Pack(Options(dir)).built),
            (std::vector<std::string>{"config/table.txt.ab", "ui/atlases.ab"}));

  // Another scramble byte rebuilds the code bundles only.
  PackOptions other = Options(dir);
  other.scrambleByte = 0x33;
  EXPECT_EQ(Sorted(Pack(other).built),
            (std::vector<std::string>{"lua/init.lua.bytes.ab", "lua/ui/login/view.lua.bytes.ab"}));

  // A source that is gone takes its bundle with it, and the manifest changes.
  fs::remove(dir / "src/Config/Table.txt");
  fs::remove(dir / "src/Lua/Init.lua");
  PackResult removed = Pack(other);
  ASSERT_TRUE(removed.ok);
  EXPECT_EQ(Sorted(removed.removed),
            (std::vector<std::string>{"config/table.txt.ab", "lua/init.lua.bytes.ab"}));
  EXPECT_EQ(removed.built, std::vector<std::string>{"Android"});
  EXPECT_FALSE(fs::exists(Bundle(dir, "config/table.txt.ab")));
  EXPECT_EQ(dir.Read("out/AssetBundles/LuaManifest.txt"), "UI.Login.View\n");
  // A damaged build record costs a full rebuild, nothing else.
  dir.Write("out/.keelpack", "{not json");
  PackResult full = Pack(other);
  ASSERT_TRUE(full.ok);
  EXPECT_EQ(full.built.size(), full.bundles.size());
}

// A linked folder is part of the tree under its own name, wherever it points; nothing of it
// may be written outside the bundle folder.
TEST(Pack, FilesBehindALinkedFolderKeepTheirPathInTheTree) {
  TempDir dir("keel-pack-link");
  dir.Write("shared/Icons/Star.png", "star");
  dir.Write("shared/Readme.txt", "read me");
  dir.Write("src/UI/a.txt", "a");
  fs::create_directory_symlink(dir / "shared", dir / "src/Common");
  PackResult r = Pack(Options(dir));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Sorted(r.bundles), (std::vector<std::string>{"Android", "common/icons.ab",
                                                         "common/readme.txt.ab", "ui/a.txt.ab"}));
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(dir.Path())) {
    const std::string rel = fs::relative(e.path(), dir.Path()).generic_string();
    if (e.is_regular_file() && rel.rfind("out/", 0) == 0) written.push_back(rel);
  }
  EXPECT_EQ(Sorted(written),
            (std::vector<std::string>{"out/.keelpack", "out/AssetBundles/Android/Android",
                                      "out/AssetBundles/Android/common/icons.ab",
                                      "out/AssetBundles/Android/common/readme.txt.ab",
                                      "out/AssetBundles/Android/ui/a.txt.ab",
                                      "out/AssetBundles/LuaManifest.txt"}));
}

TEST(Pack, BadSourcesEndTheBuildWithAClearError) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* error;
  } cases[] = {
      {"texture at the root",
       {{"Star.png", "x"}},
       "Star.png: materials, audio clips and textures must lie in a folder"},
      {"broken prefab", {{"UI/Main.prefab", "{oops"}}, "UI/Main.prefab: not a JSON object"},
      {"missing reference",
       {{"UI/Main.prefab", R"({"refs": [{"$asset": "Textures/None.png"}]})"}},
       "UI/Main.prefab names the asset Textures/None.png, which is not in the source tree"},
      {"letter case twins", {{"UI/a.txt", "1"}, {"UI/A.txt", "2"}}, "differ only in letter case"},
      {"other file under Lua", {{"Lua/notes.txt", "x"}}, "only .lua files belong under Lua/"},
      {"module collision",
       {{"Lua/a/b.lua", "x"}, {"Lua/a.b.lua", "y"}},
       "both map to the bundle lua/a/b.lua.bytes.ab"},
      {"backslash", {{"UI/a\\b.txt", "x"}}, "backslash in the name"},
  };
  for (const auto& c : cases) {
    TempDir dir("keel-pack-bad");
    for (const auto& [name, bytes] : c.files) dir.Write("src/" + name, bytes);
    PackResult r = Pack(Options(dir));
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
  }
  TempDir dir("keel-pack-bad");
  PackOptions o = Options(dir);
  EXPECT_NE(Pack(o).error.find("does not exist"), std::string::npos);
  dir.Write("src/UI/a.txt", "1");
  o.platform = "../up";
  EXPECT_NE(Pack(o).error.find("cannot be a folder name"), std::string::npos);
  o.platform = "Android";
  EXPECT_EQ(RunPack(o), 0);
  o.source = dir / "none";
  EXPECT_EQ(RunPack(o), 1);
}

// Every file of `root` with its bytes.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) out[it->path().string()] = keel::testing::ReadFile(it->path());
  }
  return out;
}

TEST(Pack, AModuleThatDoesNotCompileStopsTheBuildBeforeAnythingIsWritten) {
  TempDir dir("keel-pack-syntax");
  WriteTree(dir);
  dir.Write("src/Lua/UI/Broken.lua", "local function f()\n  return 1\n\nprint('x')\n");
  dir.Write("src/Lua/Game/Rules.lua", "local t = {\n  a = 1,\n  b = = 2,\n}\n");
  PackResult r = Pack(Options(dir));
  EXPECT_FALSE(r.ok);
  // Each failing module by its file and line, the good ones not at all.
  EXPECT_NE(r.error.find("Lua/UI/Broken.lua:4: 'end' expected (to close 'function' at line 1)"),
            std::string::npos)
      << r.error;
  EXPECT_NE(r.error.find("Lua/Game/Rules.lua:3: unexpected symbol near '='"), std::string::npos)
      << r.error;
  EXPECT_EQ(r.error.find("View.lua"), std::string::npos) << r.error;
  EXPECT_FALSE(fs::exists(dir / "out"));

  // Over an earlier build: every file stays as that build left it.
  fs::remove(dir / "src/Lua/UI/Broken.lua");
  fs::remove(dir / "src/Lua/Game/Rules.lua");
  ASSERT_TRUE(Pack(Options(dir)).ok);
  const auto before = TreeOf(dir / "out");
  dir.Write("src/Lua/UI/Login/View.lua", "return {\n");
  r = Pack(Options(dir));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("Lua/UI/Login/View.lua:2:"), std::string::npos) << r.error;
  EXPECT_EQ(TreeOf(dir / "out"), before);
  EXPECT_EQ(RunPack(Options(dir)), 1);
}

TEST(Pack, ScriptTestsBesideTheModulesAreNotShipped) {
  TempDir dir("keel-pack-tests");
  WriteTree(dir);
  dir.Write("src/Lua/UI/Login/View_test.lua", "describe('view', function() end)\n");
  dir.Write("src/Lua/UI/Login/Broken_test.lua", "this is not lua\n");  // not compiled either
  PackResult r = Pack(Options(dir));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.modules, (std::vector<std::string>{"Init", "UI.Login.View"}));
  for (const auto& b : r.bundles) EXPECT_EQ(b.find("_test"), std::string::npos) << b;
  EXPECT_FALSE(fs::exists(Bundle(dir, "lua/ui/login/view_test.lua.bytes.ab")));
}

TEST(Pack, ScrambleByteComesFromTheSetting) {
  TempDir dir("keel-pack");
  dir.Write("src/Lua/Init.lua", "x = 1");
  ResourceManagement::DefineResourcesSettings();
  engine::Settings::Set("resources.code_scramble_byte", "7");
  PackOptions o = Options(dir);
  o.scrambleByte.reset();
  ASSERT_TRUE(Pack(o).ok);
  std::string code = dir.Read("out/AssetBundles/Android/lua/init.lua.bytes.ab");
  for (char& c : code) c = static_cast<char>(c ^ 7);
  EXPECT_NE(engine::AssetBundle::LoadFromMemory(code), nullptr);
  engine::Settings::Set("resources.code_scramble_byte", "300");
  EXPECT_FALSE(Pack(o).ok);
}

TEST(Progress, DrawsOnlyWhenForcedOrOnATerminal) {
  EXPECT_EQ(ProgressBar::Render(0, 4, "", 8), "[........] 0/4");
  EXPECT_EQ(ProgressBar::Render(2, 4, "ui/main.prefab.ab", 8), "[####....] 2/4  ui/main.prefab.ab");
  EXPECT_EQ(ProgressBar::Render(12, 12, "", 4), "[####] 12/12");
  EXPECT_EQ(ProgressBar::Render(0, 0, "", 4), "[####] 0/0");
  const std::string longName(80, 'x');
  EXPECT_EQ(ProgressBar::Render(1, 2, longName, 2).size(), std::string("[#.] 1/2  ").size() + 48);

  TempDir dir("keel-pack");
  WriteTree(dir);
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  EXPECT_FALSE(ProgressBar(sink).Enabled());  // a file is no terminal
  PackOptions o = Options(dir);
  o.progress = sink;
  o.forceProgress = true;
  ASSERT_TRUE(Pack(o).ok);
  std::rewind(sink);
  std::string drawn;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, sink)) > 0;) drawn.append(buf, n);
  std::fclose(sink);
  EXPECT_NE(drawn.find("ui/main.prefab.ab"), std::string::npos);
  EXPECT_NE(drawn.find("] 8/8\x1b[K\n"), std::string::npos) << drawn;  // 7 bundles and the manifest
}

TEST(Writer, EntriesInOrderWithCommentsAndFixedBytes) {
  std::vector<BundleEntry> entries = {{"b.txt", "Docs/b.txt", "bee"}, {"a.txt", "", "ay"}};
  const std::string one = WriteBundle(entries);
  EXPECT_EQ(one, WriteBundle(entries));
  auto b = engine::AssetBundle::LoadFromMemory(one);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetAllAssetNames(), (std::vector<std::string>{"b.txt", "a.txt"}));
  EXPECT_NE(b->LoadAssetByPath("docs/B.txt", nullptr), nullptr);
}

}  // namespace
}  // namespace packager
