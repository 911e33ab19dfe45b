/*
 * Runs Pack over small source trees in temporary folders and checks the outcome through the
 * PackResult lists, the files on disk and bundles opened with the engine's own loader. Further
 * tests cover the progress bar's text and the zip writer alone, whose output is read back with
 * libzip and zlib. Many Pack tests start from WriteTree and Options, which fix the content and the
 * scramble byte. The bundle names and counts they expect follow from that one tree, so adding a
 * file to it changes the expectations of several tests.
 */
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <map>

#include <algorithm>
#include <filesystem>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/Font.h"
#include "engine/assets/TextAsset.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/testing/Noise.h"
#include "engine/testing/TempDir.h"
#include "packager/BundleWriter.h"
#include "packager/Packager.h"
#include "packager/ProgressBar.h"
#include "resources/ResourcesSettings.h"

namespace packager {
namespace {

namespace fs = std::filesystem;
using keel::testing::TempDir;

// Builds a flat grey picture, so a different shade at the same size is enough to change the source
// bytes.
std::string Png(int w, int h, uint8_t shade) {
  engine::Texture2D t(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) t.SetPixel(x, y, {shade, shade, shade, 255});
  }
  return t.EncodeToPNG();
}

// A real font file: the CJK font the tools install.
const std::string& CjkFont() {
  // Read once and shared by the tests that need it; they depend on this font being installed at
  // that path.
  static const std::string bytes =
      keel::testing::ReadFile("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
  return bytes;
}

// The small content tree most tests pack.
void WriteTree(const TempDir& dir) {
  // These two pictures and the material share one folder bundle, textures/icons.ab, while the
  // atlas, prefab, text file and modules below each get a bundle of their own.
  dir.Write("src/Textures/Icons/Star.png", Png(4, 4, 10));
  dir.Write("src/Textures/Icons/Moon.png", Png(8, 8, 20));
  dir.Write(
      "src/Textures/Icons/Glow.mat",
      R"({"shader": "UI/Default", "properties": {"_MainTex": {"$asset": "Textures/Icons/Star.png"}}})");
  dir.Write("src/UI/Atlases/Shop.png", Png(16, 16, 30));
  dir.Write(
      "src/UI/Atlases/Shop.spriteatlas",
      R"({"texture": {"$asset": "UI/Atlases/Shop.png"}, "sprites": [{"name": "Coin", "rect": [0, 0, 8, 8]}]})");
  // The second reference is in lower case although the file is Textures/Icons/Glow.mat, so
  // references have to resolve whatever their letter case. Both targets lie in the same bundle,
  // which is why the prefab has one dependency and not two.
  dir.Write("src/UI/Main.prefab",
            R"({"name": "Main", "children": [{"name": "Icon", "components": []}],
                "refs": [{"$asset": "Textures/Icons/Moon.png"}, {"$asset": "textures/icons/glow.mat"}]})");
  dir.Write("src/Config/Table.txt", "a,b,c\n");
  dir.Write("src/Lua/Init.lua", "print('init')\n");
  dir.Write("src/Lua/UI/Login/View.lua", "return {}\n");
  // Hidden entries, one a folder at the root and one a file deeper down; neither may add a bundle.
  dir.Write("src/.git/HEAD", "ref: refs/heads/main\n");
  dir.Write("src/UI/.DS_Store", "junk");
}

// The scramble byte is fixed here so that results do not hang on the setting. A different `out`
// lets one test build the same sources into separate folders.
PackOptions Options(const TempDir& dir, const std::string& out = "out") {
  PackOptions o;
  o.source = dir / "src";
  o.output = dir / out;
  o.progress = nullptr;
  o.scrambleByte = 0x5A;
  return o;
}

// "Android" is the platform folder used when the options name none, as Options does not.
std::string Bundle(const TempDir& dir, const std::string& name, const std::string& out = "out") {
  return dir / (out + "/AssetBundles/Android/" + name);
}

// Works on a copy, so lists can be compared where their order does not matter and the result
// itself keeps its own.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Pack, BundlesByTheRulesWithDependenciesManifestAndCode) {
  TempDir dir("keel-pack");
  WriteTree(dir);
  PackResult r = Pack(Options(dir));
  ASSERT_TRUE(r.ok) << r.error;
  // Bundle names are the lower-cased source paths. "Android" is the bundle that holds the manifest
  // and carries the platform's name.
  EXPECT_EQ(Sorted(r.bundles),
            (std::vector<std::string>{"Android", "config/table.txt.ab", "lua/init.lua.bytes.ab",
                                      "lua/ui/login/view.lua.bytes.ab", "textures/icons.ab",
                                      "ui/atlases.ab", "ui/atlases/shop.spriteatlas.ab",
                                      "ui/main.prefab.ab"}));
  EXPECT_EQ(Sorted(r.built), Sorted(r.bundles));
  // Compared without sorting: the order of the modules counts, and LuaManifest.txt repeats it with
  // one name per line.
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
  // Seven and not eight, because the manifest does not list the platform bundle it lies in.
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
    // The inner scope limits the log capture to the one load that is expected to fail.
    engine::LogCapture log;
    EXPECT_EQ(engine::AssetBundle::LoadFromMemory(code), nullptr);
  }
  for (char& c : code) c = static_cast<char>(c ^ 0x5A);
  auto view = engine::AssetBundle::LoadFromMemory(code);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetAllAssetNames(), std::vector<std::string>{"View.lua.bytes"});
  // The entry is named View.lua.bytes; a lookup by name works without the last extension.
  EXPECT_EQ(view->LoadAsset<engine::TextAsset>("View.lua")->Text(), "return {}\n");
  // Hidden files stay out.
  EXPECT_FALSE(fs::exists(Bundle(dir, ".git/head.ab")));
}

TEST(Pack, FontsHaveTheirOwnBundleThatPrefabsNamingThemDependOn) {
  TempDir dir("keel-pack");
  dir.Write("src/Fonts/Title.ttc", CjkFont());
  dir.Write("src/UI/Title.prefab", R"({"name": "Title", "components": [{"type": "Text",
      "fields": {"text": "标题", "font": {"$asset": "Fonts/Title.ttc"}}}]})");
  PackResult r = Pack(Options(dir));
  ASSERT_TRUE(r.ok) << r.error;
  auto platform = engine::AssetBundle::LoadFromFile(Bundle(dir, "Android"));
  ASSERT_NE(platform, nullptr);
  // The font's bundle is named after the file, fonts/title.ttc.ab, not after the folder as it is
  // for textures.
  EXPECT_EQ(platform->LoadAsset<engine::AssetBundleManifest>("AssetBundleManifest")
                ->GetDirectDependencies("ui/title.prefab.ab"),
            std::vector<std::string>{"fonts/title.ttc.ab"});
  platform->Unload(true);
  auto fonts = engine::AssetBundle::LoadFromFile(Bundle(dir, "fonts/title.ttc.ab"));
  ASSERT_NE(fonts, nullptr);
  auto font = engine::As<engine::Font>(
      fonts->LoadAssetByPath("Fonts/Title.ttc", engine::Font::StaticType()));
  ASSERT_NE(font, nullptr);
  // The whole font has to survive packing byte for byte, not merely open as a font.
  EXPECT_EQ(font->Bytes(), CjkFont());
  fonts->Unload(true);
}

TEST(Pack, SameSourcesGiveByteIdenticalFiles) {
  TempDir dir("keel-pack");
  WriteTree(dir);
  // Two full builds into separate folders: neither the output path nor the time of the build may
  // leave a trace in the bytes.
  ASSERT_TRUE(Pack(Options(dir, "one")).ok);
  ASSERT_TRUE(Pack(Options(dir, "two")).ok);
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "one")) {
    if (!e.is_regular_file()) continue;
    // The path relative to the output root pairs each file with its twin in the other build.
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
  // The write time tells a file left alone from one rewritten with the same bytes, which a
  // comparison of contents could not.
  const auto stamp = [&](const std::string& name) {
    return fs::last_write_time(Bundle(dir, name));
  };
  const auto prefabTime = stamp("ui/main.prefab.ab");
  const std::string prefabBytes = dir.Read("out/AssetBundles/Android/ui/main.prefab.ab");

  PackResult again = Pack(Options(dir));
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_TRUE(again.built.empty());
  // `bundles` lists what the build consists of, `built` only what this run wrote, so the first
  // stays at 8 while the second is empty.
  EXPECT_EQ(again.bundles.size(), 8u);

  // Same size, new shade. The prefab refers to this picture, yet its own bundle has to stay
  // untouched because it does not contain the picture.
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
  // The later steps keep using `other`. Going back to Options(dir) would change the byte again and
  // put the code bundles into their `built` lists.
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
  // The remaining bundles are reused, but the manifest names the bundles and so has to be written
  // again. LuaManifest.txt changes too, but it is no bundle and does not appear here.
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
  // These bytes are no picture, and the build still succeeds: Pack does not reject a texture for
  // its content, whereas fonts are checked.
  dir.Write("shared/Icons/Star.png", "star");
  dir.Write("shared/Readme.txt", "read me");
  dir.Write("src/UI/a.txt", "a");
  // The target lies beside src, not inside it. The bundles must be named after the link,
  // common/..., and not after the folder "shared".
  fs::create_directory_symlink(dir / "shared", dir / "src/Common");
  PackResult r = Pack(Options(dir));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Sorted(r.bundles), (std::vector<std::string>{"Android", "common/icons.ab",
                                                         "common/readme.txt.ab", "ui/a.txt.ab"}));
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(dir.Path())) {
    const std::string rel = fs::relative(e.path(), dir.Path()).generic_string();
    // rfind with position 0 is a prefix test. It takes in all of out/, so a file that landed
    // beside the bundle folder would show up in the list.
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
  // Each row is a source tree, with paths relative to src/, and a piece of the message it must
  // produce. `what` only labels a failure.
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
      {"not a font", {{"Fonts/Title.ttf", "<html>"}}, "Fonts/Title.ttf: not a TrueType or"},
      {"font cut short",
       {{"Fonts/Title.ttc", CjkFont().substr(0, 4096)}},
       "Fonts/Title.ttc: the font's tables run past the end of the file"},
  };
  for (const auto& c : cases) {
    // A fresh folder per case, so the sources of one bad tree cannot cause the error expected of
    // the next.
    TempDir dir("keel-pack-bad");
    for (const auto& [name, bytes] : c.files) dir.Write("src/" + name, bytes);
    PackResult r = Pack(Options(dir));
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
  }
  TempDir dir("keel-pack-bad");
  // Nothing has been written to this folder yet, so src/ is missing on the first call.
  PackOptions o = Options(dir);
  EXPECT_NE(Pack(o).error.find("does not exist"), std::string::npos);
  dir.Write("src/UI/a.txt", "1");
  // The platform becomes a folder under AssetBundles, and "../up" would lead out of it.
  o.platform = "../up";
  EXPECT_NE(Pack(o).error.find("cannot be a folder name"), std::string::npos);
  o.platform = "Android";
  // RunPack reports the outcome as an exit code: 0 for a good build, 1 for a failed one.
  EXPECT_EQ(RunPack(o), 0);
  o.source = dir / "none";
  EXPECT_EQ(RunPack(o), 1);
}

// Every file of `root` with its bytes.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> out;
  // With an error code, a missing root gives the end iterator instead of an exception, so the
  // result is an empty map.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); ++it) {
    // Keys are full paths, so two snapshots compare equal only when taken of the same root.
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
  // Even the output folder must not exist, so the check runs before it is created.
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
  // Compares names and bytes, so a file that was added, removed or altered would show.
  EXPECT_EQ(TreeOf(dir / "out"), before);
  EXPECT_EQ(RunPack(Options(dir)), 1);
}

TEST(Pack, ScriptTestsBesideTheModulesAreNotShipped) {
  TempDir dir("keel-pack-tests");
  WriteTree(dir);
  // This one would compile, so its absence is down to the _test ending of its name; the next would
  // stop the build if it were compiled at all.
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
  // Options filled in 0x5A, and a value there would leave the setting unused; clearing it lets the
  // setting decide.
  o.scrambleByte.reset();
  ASSERT_TRUE(Pack(o).ok);
  std::string code = dir.Read("out/AssetBundles/Android/lua/init.lua.bytes.ab");
  for (char& c : code) c = static_cast<char>(c ^ 7);
  EXPECT_NE(engine::AssetBundle::LoadFromMemory(code), nullptr);
  // 300 does not fit into a byte. The build has to fail and not wrap round to 300 - 256 = 44.
  engine::Settings::Set("resources.code_scramble_byte", "300");
  EXPECT_FALSE(Pack(o).ok);
}

TEST(Progress, DrawsOnlyWhenForcedOrOnATerminal) {
  EXPECT_EQ(ProgressBar::Render(0, 4, "", 8), "[........] 0/4");
  // Half of the work fills half of the 8 cells: 8 * 2 / 4 = 4.
  EXPECT_EQ(ProgressBar::Render(2, 4, "ui/main.prefab.ab", 8), "[####....] 2/4  ui/main.prefab.ab");
  EXPECT_EQ(ProgressBar::Render(12, 12, "", 4), "[####] 12/12");
  // With a total of zero there is no fraction to work out, and the bar is drawn full.
  EXPECT_EQ(ProgressBar::Render(0, 0, "", 4), "[####] 0/0");
  const std::string longName(80, 'x');
  // The name is cut to 48 characters. The fixed part "[#.] 1/2  " has 10, so the line comes to 58
  // although the name has 80.
  EXPECT_EQ(ProgressBar::Render(1, 2, longName, 2).size(), std::string("[#.] 1/2  ").size() + 48);

  TempDir dir("keel-pack");
  WriteTree(dir);
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  EXPECT_FALSE(ProgressBar(sink).Enabled());  // a file is no terminal
  PackOptions o = Options(dir);
  o.progress = sink;
  // The sink is no terminal, so without this nothing would be drawn into it.
  o.forceProgress = true;
  ASSERT_TRUE(Pack(o).ok);
  // Besides going back to the start, this is needed between writing and reading the same C stream.
  std::rewind(sink);
  std::string drawn;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, sink)) > 0;) drawn.append(buf, n);
  std::fclose(sink);
  EXPECT_NE(drawn.find("ui/main.prefab.ab"), std::string::npos);
  // The escape sequence clears the rest of the line, so a longer name drawn earlier leaves no
  // remains behind the final count.
  EXPECT_NE(drawn.find("] 8/8\x1b[K\n"), std::string::npos) << drawn;  // 7 bundles and the manifest
}

TEST(Writer, EntriesInOrderWithCommentsAndFixedBytes) {
  // The fields are name, asset path and bytes. "b" stands before "a" on purpose: a writer that
  // sorted its entries would fail the order check below.
  std::vector<BundleEntry> entries = {{"b.txt", "Docs/b.txt", "bee"}, {"a.txt", "", "ay"}};
  const std::string one = WriteBundle(entries);
  EXPECT_EQ(one, WriteBundle(entries));
  auto b = engine::AssetBundle::LoadFromMemory(one);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetAllAssetNames(), (std::vector<std::string>{"b.txt", "a.txt"}));
  // The stored path is Docs/b.txt, so this lookup passes only if letter case is ignored.
  EXPECT_NE(b->LoadAssetByPath("docs/B.txt", nullptr), nullptr);
}

// Every entry as libzip reads it back: name, comment, bytes (their CRC checked by libzip).
std::vector<BundleEntry> ReadBack(const std::string& bundle) {
  zip_error_t ze;
  zip_error_init(&ze);
  // The 0 tells libzip not to free the buffer: the source only points into `bundle`, which has to
  // outlive the archive.
  zip_source_t* src = zip_source_buffer_create(bundle.data(), bundle.size(), 0, &ze);
  // ZIP_CHECKCONS adds stricter consistency checks, so headers that contradict each other make the
  // open fail.
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
  std::vector<BundleEntry> entries;
  EXPECT_NE(z, nullptr) << zip_error_strerror(&ze);
  if (!z) {
    // The archive takes over the source only when it opens; after a failure it still belongs to
    // this function.
    zip_source_free(src);
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_index(z, index, 0, &st);
    BundleEntry e;
    e.name = st.name;
    zip_uint32_t length = 0;
    // The comment is taken by its length, not up to a terminator. A null one leaves assetPath
    // empty, which matches an entry written without a path.
    if (const char* c = zip_file_get_comment(z, index, &length, 0)) e.assetPath.assign(c, length);
    e.bytes.resize(st.size);
    zip_file_t* f = zip_fopen_index(z, index, 0);
    EXPECT_NE(f, nullptr) << e.name;
    if (f) {
      // A short read shows up here as a count below the size the archive states.
      EXPECT_EQ(zip_fread(f, e.bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
      zip_fclose(f);
    }
    entries.push_back(std::move(e));
  }
  zip_close(z);
  return entries;
}

// Makes repeatable text that looks like code. The changing factor keeps the lines from being
// alike: i = 1 gives 7919 % 1000 = 919 and i = 2 gives 838. If `changed` is given, it replaces the
// middle line and has to bring its own line break.
std::string LuaLike(size_t lines, const std::string& changed = "") {
  std::string s;
  for (size_t i = 0; i < lines; ++i) {
    s += i == lines / 2 && !changed.empty()
             ? changed
             : "function M.F" + std::to_string(i) + "(a, b) return a * " +
                   std::to_string(i * 7919 % 1000) + " + b end\n";
  }
  return s;
}

TEST(Writer, AnyZipReaderReadsBackWhatWasWritten) {
  // One entry for each case: text that shrinks well, bytes that do not, no bytes at all, and a
  // name outside ASCII.
  const std::vector<BundleEntry> entries = {
      {"code.lua.bytes", "Lua/Code.lua", LuaLike(5000)},
      {"noise.png", "Textures/noise.png",
       keel::testing::Noise(70000, 3)},  // deflate cannot shrink it
      {"empty.txt", "", ""},
      {"\xe6\x98\x9f.txt", "UI/\xe6\x98\x9f.txt", "star"},
  };
  const std::string bundle = WriteBundle(entries);
  // The limit allows half of the code, the noise at full size and 1000 bytes for headers, so it
  // fails if the code is stored as it is.
  EXPECT_LT(bundle.size(), entries[0].bytes.size() / 2 + entries[1].bytes.size() + 1000)
      << "the code is deflated, the noise stored";
  const std::vector<BundleEntry> back = ReadBack(bundle);
  ASSERT_EQ(back.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(back[i].name, entries[i].name);
    EXPECT_EQ(back[i].assetPath, entries[i].assetPath);
    // Compared inside EXPECT_TRUE, so a mismatch prints the entry's name and not tens of thousands
    // of bytes.
    EXPECT_TRUE(back[i].bytes == entries[i].bytes) << entries[i].name;
  }
}

TEST(Writer, MoreEntriesThanTheClassicCountHoldsGoToZip64) {
  // The classic zip end record counts entries in 16 bits, at most 65535. Cut to that width, 70000
  // would read as 4464.
  std::vector<BundleEntry> entries(70000);
  for (size_t i = 0; i < entries.size(); ++i) entries[i].name = "e" + std::to_string(i);
  entries.back().bytes = "last";
  const std::vector<BundleEntry> back = ReadBack(WriteBundle(entries));
  ASSERT_EQ(back.size(), entries.size());
  // Indexes start at 0, so the last of 70000 names ends in 69999; finding it with its bytes shows
  // that the end of the list is reachable.
  EXPECT_EQ(back.back().name, "e69999");
  EXPECT_EQ(back.back().bytes, "last");
}

TEST(Writer, AChangeInAnEntryChangesOnlyTheDeflatedPiecesAroundIt) {
  // What makes a delta patch of a code bundle small: the deflated bytes before and after the
  // changed piece are the same as before.
  const std::string before = DeflateInPieces(LuaLike(40000));
  const std::string after = DeflateInPieces(LuaLike(40000, "function M.Changed() return 1 end\n"));
  size_t prefix = 0;
  while (prefix < std::min(before.size(), after.size()) && before[prefix] == after[prefix]) {
    ++prefix;
  }
  size_t suffix = 0;
  // Leaving out the prefix keeps the two runs from overlapping. For "aaa" and "aa" the prefix is 2
  // and the suffix stays 0; without the limit it would be 2, and the subtraction below would wrap
  // below zero.
  while (suffix < std::min(before.size(), after.size()) - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  const size_t differing = after.size() - prefix - suffix;
  // Makes sure the text is large enough for the next limit to mean something: 20000 bytes is then
  // less than a seventh of the earlier output.
  EXPECT_GT(before.size(), 150000u);
  EXPECT_LT(differing, 20000u) << "of " << after.size() << " deflated bytes";
  // The replacement line is shorter than the one it replaces, so this is more room than the result
  // needs, and inflate can finish in a single call.
  std::string inflated(LuaLike(40000).size() + 100, '\0');
  // Zeroed fields matter here: null allocator pointers make zlib use its own defaults.
  z_stream z{};
  // Negative window bits select raw deflate data without zlib's header and checksum, the form a
  // zip entry holds.
  ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(after.data()));
  z.avail_in = static_cast<uInt>(after.size());
  z.next_out = reinterpret_cast<Bytef*>(inflated.data());
  z.avail_out = static_cast<uInt>(inflated.size());
  // One call has to reach the end of the stream, so the pieces must join into a single deflate
  // stream that an ordinary inflate can read.
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts the spare room off, since the comparison below is of the whole string.
  inflated.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_TRUE(inflated == LuaLike(40000, "function M.Changed() return 1 end\n"));
}

}  // namespace
}  // namespace packager
