/*
 * Tests how a build remembers its bundles, first on BuildRecord alone and then through whole Pack
 * runs in temporary folders. A record is loaded, filled bundle by bundle and committed to
 * .keelpack; until the commit, what was written stands in .keelpack-journal. The tests stop builds
 * by leaving out the commit or by blocking an output file, then load again and compare what is
 * known. The Pack tests also pin the bytes of the output and check that only changed bundles are
 * built.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/testing/TempDir.h"
#include "packager/BuildRecord.h"
#include "packager/Packager.h"
#include "util/Utils.h"

namespace packager {
namespace {

namespace fs = std::filesystem;
using keel::testing::TempDir;
using Output = BuildRecord::Output;

// The hand-written records below say "version": 1 and are accepted only while this matches. The
// Pack tests do not use it.
constexpr int kFormat = 1;

// A finished build that recorded `outputs`.
void Finish(const TempDir& dir, const std::map<std::string, Output>& outputs,
            const std::string& platform = "Android", int format = kFormat) {
  BuildRecord r = BuildRecord::Load(dir.Path(), platform, format);
  // True marks a bundle as written by this build, false one that was kept from before.
  for (const auto& [name, o] : outputs) r.Record(name, o, true);
  r.Commit();
}

// Loads from disk each time, so it shows what the next build would know from the record and the
// journal together. Names that are not known are left out of the result.
std::map<std::string, Output> Known(const TempDir& dir, const std::vector<std::string>& names,
                                    const std::string& platform = "Android") {
  std::map<std::string, Output> known;
  BuildRecord r = BuildRecord::Load(dir.Path(), platform, kFormat);
  for (const auto& name : names) {
    if (const Output* o = r.Previous(name)) known[name] = *o;
  }
  return known;
}

TEST(BuildRecord, IsWrittenInTheLayoutEarlierBuildsWroteAndReadBack) {
  // No bundle at all, one plain bundle, then names that test the quoting: a quotation mark, which
  // JSON must escape, and UTF-8 letters and the byte 0x7f, which stay as they are.
  const std::vector<std::map<std::string, Output>> cases = {
      {},
      {{"ui/main.prefab.ab", {"00ff", "ff00"}}},
      {{"Android", {"a1", "b1"}},
       {"ui/say \"hi\".txt.ab", {"a2", "b2"}},
       {"ui/\xe6\x98\x9f.txt.ab", {"a3", "b3"}},
       {"ui/del\x7f.ab", {"a4", "b4"}}},
  };
  for (const auto& outputs : cases) {
    TempDir dir("keel-record");
    Finish(dir, outputs);
    nlohmann::json bundles = nlohmann::json::object();
    for (const auto& [name, o] : outputs)
      bundles[name] = {{"input", o.input}, {"output", o.output}};
    // The library sorts the keys, so the text starts with "bundles" and ends with "version", with
    // one space of indent per level. The record has to match it byte for byte.
    const std::string expected =
        nlohmann::json{{"version", kFormat}, {"platform", "Android"}, {"bundles", bundles}}.dump(1);
    EXPECT_EQ(dir.Read(".keelpack"), expected);
    // Commit makes the journal needless and removes it.
    EXPECT_FALSE(fs::exists(dir / ".keelpack-journal"));

    std::vector<std::string> names;
    for (const auto& [name, o] : outputs) names.push_back(name);
    EXPECT_EQ(Known(dir, names), outputs);
  }
}

TEST(BuildRecord, AnotherPlatformOrFormatOrADamagedRecordKnowsNothing) {
  TempDir dir("keel-record");
  Finish(dir, {{"a.ab", {"i", "o"}}});
  EXPECT_TRUE(Known(dir, {"a.ab"}, "iOS").empty());
  // A record of another format must not be trusted for the sources' state, even though platform
  // and names agree.
  EXPECT_TRUE(BuildRecord::Load(dir.Path(), "Android", kFormat + 1).Previous("a.ab") == nullptr);

  // Damage to the file or its header voids the whole record, even where the entry for a.ab is
  // complete. Damage to one entry voids only that entry: a.ab has a number as input, b.ab is an
  // array and c.ab lacks its output. d.ab is still known, and the "input" nested in its extra
  // member must not be taken for its own.
  const struct {
    const char* what;
    const char* text;
    std::vector<std::string> known;
  } cases[] = {
      {"no JSON", "{not json", {}},
      {"cut short", R"({"bundles": {"a.ab": {"input": "i", "output": "o"}}, "platf)", {}},
      {"an array", R"([{"bundles": {}}])", {}},
      {"no platform", R"({"bundles": {"a.ab": {"input": "i", "output": "o"}}, "version": 1})", {}},
      {"version as text",
       R"({"bundles": {"a.ab": {"input": "i", "output": "o"}}, "platform": "Android", "version": "1"})",
       {}},
      {"entries of the wrong shape",
       R"({"bundles": {"a.ab": {"input": 1, "output": "o"}, "b.ab": ["i", "o"], "c.ab": {"input": "i"},
           "d.ab": {"extra": {"input": "x"}, "input": "i", "output": "o"}},
           "platform": "Android", "version": 1})",
       {"d.ab"}},
  };
  for (const auto& c : cases) {
    dir.Write(".keelpack", c.text);
    std::vector<std::string> known;
    for (const auto& [name, o] : Known(dir, {"a.ab", "b.ab", "c.ab", "d.ab"})) {
      known.push_back(name);
    }
    EXPECT_EQ(known, c.known) << c.what;
  }
}

TEST(BuildRecord, TheJournalKeepsWhatAnInterruptedBuildWrote) {
  TempDir dir("keel-record");
  Finish(dir, {{"a.ab", {"i1", "o1"}}, {"b.ab", {"i1", "o1"}}});
  // Kept to show later that the interrupted build left the committed record untouched.
  const std::string record = dir.Read(".keelpack");
  {
    BuildRecord r = BuildRecord::Load(dir.Path(), "Android", kFormat);
    r.Record("b.ab", *r.Previous("b.ab"), false);  // kept: nothing to journal
    r.Record("a.ab", {"i2", "o2"}, true);
    // Killed here: no Commit.
  }
  EXPECT_EQ(dir.Read(".keelpack"), record);
  EXPECT_EQ(Known(dir, {"a.ab", "b.ab"}),
            (std::map<std::string, Output>{{"a.ab", {"i2", "o2"}}, {"b.ab", {"i1", "o1"}}}));

  // A line cut short by the kill is passed over, and the next build appends after it.
  const std::string journal = dir.Read(".keelpack-journal");
  // The fragment has no line end. Were the next line simply joined to it, d.ab would be lost along
  // with c.ab, and the check after the next build would fail.
  dir.Write(".keelpack-journal", journal + R"(["c.ab","i3)");
  {
    BuildRecord r = BuildRecord::Load(dir.Path(), "Android", kFormat);
    r.Record("d.ab", {"i4", "o4"}, true);
  }
  EXPECT_EQ(Known(dir, {"a.ab", "b.ab", "c.ab", "d.ab"}),
            (std::map<std::string, Output>{
                {"a.ab", {"i2", "o2"}}, {"b.ab", {"i1", "o1"}}, {"d.ab", {"i4", "o4"}}}));
  // The journal of one platform says nothing about another.
  EXPECT_TRUE(Known(dir, {"a.ab", "d.ab"}, "iOS").empty());
}

TEST(BuildRecord, AJournalLeftBehindByAFinishedBuildIsIgnored) {
  TempDir dir("keel-record");
  Finish(dir, {{"x.ab", {"i1", "o1"}}, {"y.ab", {"i1", "o1"}}});
  {
    BuildRecord interrupted = BuildRecord::Load(dir.Path(), "Android", kFormat);
    interrupted.Record("x.ab", {"i2", "o2"}, true);
  }
  // Saved here because the next build's Commit deletes the file; writing it back later imitates a
  // stop between the new record and that deletion.
  const std::string journal = dir.Read(".keelpack-journal");
  // The next build finds x's source gone, finishes, and is stopped before the journal goes.
  {
    BuildRecord r = BuildRecord::Load(dir.Path(), "Android", kFormat);
    r.Record("y.ab", *r.Previous("y.ab"), false);
    r.Record("z.ab", {"i3", "o3"}, true);
    // x.ab was known to the loaded record or journal but not recorded in this build, which is what
    // makes it gone.
    EXPECT_EQ(r.Gone(), std::vector<std::string>{"x.ab"});
    r.Commit();
  }
  dir.Write(".keelpack-journal", journal);
  BuildRecord next = BuildRecord::Load(dir.Path(), "Android", kFormat);
  // The old journal still says that x.ab was written with i2. Applying it to the newer record
  // would bring back a bundle whose source no longer exists.
  EXPECT_EQ(next.Previous("x.ab"), nullptr);
  next.Record("y.ab", *next.Previous("y.ab"), false);
  next.Record("z.ab", *next.Previous("z.ab"), false);
  // With both known bundles recorded, a revived x.ab would show up here.
  EXPECT_TRUE(next.Gone().empty());
}

// The small tree of every kind of bundle, with names that need quoting.
void WriteQuotedNamesTree(const TempDir& dir) {
  // The digests in WritesTheBytesEarlierBuildsWrote belong to exactly these contents, so changing
  // a single byte here changes them.
  dir.Write("src/Textures/Icons/Star.png", "star pixels");
  dir.Write("src/Textures/Icons/Moon.png", "moon pixels");
  dir.Write(
      "src/Textures/Icons/Glow.mat",
      R"({"shader": "UI/Default", "properties": {"_MainTex": {"$asset": "Textures/Icons/Star.png"}}})");
  dir.Write("src/UI/Atlases/Shop.png", "shop pixels");
  dir.Write(
      "src/UI/Atlases/Shop.spriteatlas",
      R"({"texture": {"$asset": "UI/Atlases/Shop.png"}, "sprites": [{"name": "Coin", "rect": [0, 0, 8, 8]}]})");
  // The second reference is in lower case while the file is Glow.mat; the build must succeed with
  // either spelling.
  dir.Write(
      "src/UI/Main.prefab",
      R"({"name": "Main", "refs": [{"$asset": "Textures/Icons/Moon.png"}, {"$asset": "textures/icons/glow.mat"}]})");
  dir.Write("src/Config/Table.txt", "a,b,c\n");
  dir.Write("src/UI/Say \"hi\".txt", "quoted\n");
  dir.Write("src/UI/\xe6\x98\x9f.txt", "star\n");
  dir.Write("src/Lua/Init.lua", "print('init')\n");
  dir.Write("src/Lua/UI/Login/View.lua", "return {}\n");
}

PackOptions RecordTestOptions(const TempDir& dir) {
  PackOptions o;
  o.source = dir / "src";
  o.output = dir / "out";
  o.progress = nullptr;
  // The expected digests are of bundles packed with this byte, so it has to stay fixed along with
  // them.
  o.scrambleByte = 0x5A;
  return o;
}

// A bundle server, a player's store and the next build trust that the same sources give the
// same bytes as before: these are the digests of what the packer writes for this tree since
// bundles are deflated in pieces (format 2). They change only with kFormatVersion.
TEST(Pack, WritesTheBytesEarlierBuildsWrote) {
  TempDir dir("keel-pack-bytes");
  WriteQuotedNamesTree(dir);
  ASSERT_TRUE(Pack(RecordTestOptions(dir)).ok);
  // Eleven sources give nine bundles, since the two pictures and the material in Textures/Icons
  // share icons.ab. The other entries are the platform manifest, the script module list and the
  // build record.
  const std::map<std::string, std::string> expected = {
      {".keelpack", "b75f2de70d015bdabe05cd3e3c2a77e9"},
      {"AssetBundles/Android/Android", "ce894b3851cc96a4ba01a5c268681d5e"},
      {"AssetBundles/Android/config/table.txt.ab", "ea2b78e90597e1a72db73ed9f9fe24c9"},
      {"AssetBundles/Android/lua/init.lua.bytes.ab", "a17f1ad16070e1061df71b261603e894"},
      {"AssetBundles/Android/lua/ui/login/view.lua.bytes.ab", "1a7ffd647fc024af59ef2df7a26b3039"},
      {"AssetBundles/Android/textures/icons.ab", "a8a4310e37cdf8b738adf2cfe25ffd57"},
      {"AssetBundles/Android/ui/atlases.ab", "3e8a34ba5181ce77db6a49f44a2e2076"},
      {"AssetBundles/Android/ui/atlases/shop.spriteatlas.ab", "b08eb09508ad09122a1d976208ffaa30"},
      {"AssetBundles/Android/ui/main.prefab.ab", "c6931fce697d798d74170b75dbb4cf4d"},
      {"AssetBundles/Android/ui/say \"hi\".txt.ab", "237d9d8e2c07872de8ab1008a477df5b"},
      {"AssetBundles/Android/ui/\xe6\x98\x9f.txt.ab", "b8d6132eafec05de387b63ad447a274a"},
      {"AssetBundles/LuaManifest.txt", "ae4948f541720973415922f43d325d9f"},
  };
  std::map<std::string, std::string> written;
  // Walks the whole output folder, so a leftover journal or any other unexpected file fails the
  // comparison as much as a changed byte does.
  for (const auto& e : fs::recursive_directory_iterator(dir / "out")) {
    if (!e.is_regular_file()) continue;
    written[fs::relative(e.path(), dir / "out").generic_string()] =
        Utils::GetMd5(e.path().string());
  }
  EXPECT_EQ(written, expected);
  // Unchanged sources: nothing is rewritten, and the record stays byte for byte the same.
  PackResult again = Pack(RecordTestOptions(dir));
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_TRUE(again.built.empty());
  EXPECT_EQ(Utils::GetMd5(dir / "out/.keelpack"), expected.at(".keelpack"));
}

TEST(Pack, AnInterruptedBuildKeepsWhatItWrote) {
  TempDir dir("keel-pack-stop");
  // The test needs a to be packed before z, so that its bundle is already written when the build
  // stops.
  dir.Write("src/UI/a.txt", "a1");
  dir.Write("src/UI/m.txt", "m1");
  dir.Write("src/UI/z.txt", "z1");
  ASSERT_TRUE(Pack(RecordTestOptions(dir)).ok);
  const std::string bundles = "out/AssetBundles/Android/";

  // a is rebuilt, then the build stops at z: its place is taken by a folder.
  dir.Write("src/UI/a.txt", "a2");
  dir.Write("src/UI/z.txt", "z2");
  fs::remove(dir / (bundles + "ui/z.txt.ab"));
  // The file inside keeps the folder from being empty, so the new bundle cannot be renamed over
  // it.
  dir.Write(bundles + "ui/z.txt.ab/in-the-way", "");
  PackResult stopped = Pack(RecordTestOptions(dir));
  ASSERT_FALSE(stopped.ok);
  EXPECT_NE(stopped.error.find("cannot write"), std::string::npos) << stopped.error;
  // m was unchanged and z failed, which leaves a as the one bundle written.
  EXPECT_EQ(stopped.built, std::vector<std::string>{"ui/a.txt.ab"});

  fs::remove_all(dir / (bundles + "ui/z.txt.ab"));
  PackResult resumed = Pack(RecordTestOptions(dir));
  ASSERT_TRUE(resumed.ok) << resumed.error;
  // a is not built again although the stopped build never committed: the journal vouched for it.
  EXPECT_EQ(resumed.built, std::vector<std::string>{"ui/z.txt.ab"});
  EXPECT_TRUE(resumed.removed.empty());
  EXPECT_FALSE(fs::exists(dir / "out/.keelpack-journal"));
  // The kept bundle is the one the stopped build wrote.
  EXPECT_EQ(Pack(RecordTestOptions(dir)).built, std::vector<std::string>{});
  EXPECT_EQ(resumed.files.size(), resumed.bundles.size());
  // The result also covers the bundles that were not rebuilt, so their digests and sizes must
  // agree with the files on disk as well.
  for (const BundleFile& f : resumed.files) {
    EXPECT_EQ(f.md5, Utils::GetMd5(dir / (bundles + f.name))) << f.name;
    EXPECT_EQ(f.size, fs::file_size(dir / (bundles + f.name))) << f.name;
  }
}

}  // namespace
}  // namespace packager
