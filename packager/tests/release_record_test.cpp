/*
 * Packs small source trees into a temporary folder with PackRelease and reads the output back as a
 * host would. The release record is checked against its signature and against the bytes of the
 * lists it names, then the version rules around a rollback are exercised, and last a bundle patch
 * is applied to the kept old bundle. Within a test the successive calls share one output folder,
 * so each step depends on what the one before it left there. The hotfix functions checked here
 * report success as an empty string or as true with a reason in `why`.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/testing/TempDir.h"
#include "hotfix/BundlePatch.h"
#include "hotfix/PackageSignature.h"
#include "hotfix/PatchList.h"
#include "hotfix/ReleaseRecord.h"
#include "packager/Release.h"
#include "packager/testing/SigningKey.h"

namespace packager {
namespace {

using keel::testing::TempDir;

// Source and output hang off the same temporary folder, so two calls with different versions
// describe successive releases into one place. The rollback test needs that, since PackRelease
// learns the earlier versions from the output folder.
ReleaseOptions Release(const TempDir& dir, const std::string& version) {
  ReleaseOptions o;
  o.source = dir / "src";
  o.output = dir / "out";
  o.subChannel = "sub";
  o.resVersion = version;
  o.progress = nullptr;
  return o;
}

TEST(ReleaseRecord, TheSignedRecordDescribesTheThreeListsAsWritten) {
  TempDir dir("release-record");
  dir.Write("src/Lua/Init.lua", "print('init')\n");
  dir.Write("src/Data/A.txt", "a");
  ReleaseOptions o = Release(dir, "10004");
  o.signKey = keel::testing::MakeSigningKey(dir / "key.pem");
  const ReleaseResult r = PackRelease(o);
  ASSERT_TRUE(r.ok) << r.error;
  const std::string content = r.contentFolder + "/";
  // Read once and used for both steps: the signature covers these exact bytes, and the record
  // parsed below must come from the text that was verified.
  const std::string text = dir.Read(content + "Release.json");
  std::string why;
  EXPECT_TRUE(hotfix::VerifySignature(r.publicKeyHex, text, dir.Read(content + "Release.json.sig"),
                                      "release record", &why))
      << why;
  const hotfix::ReleaseRecord record = hotfix::ReleaseRecordFromText(text);
  EXPECT_EQ(record.version, "10004");
  EXPECT_EQ(record.platform, "Android");
  EXPECT_FALSE(record.IsRollback());
  // Three lists and no more: this release has no `previous`, so there is no patch list to
  // describe. The patch test below covers the case with one.
  ASSERT_EQ(record.files.size(), 3u);
  for (const char* path :
       {"PackageConfig.xml", "AssetBundles/LuaManifest.txt", "AssetBundles/Android/Android"}) {
    SCOPED_TRACE(path);
    const hotfix::ReleaseFile* f = record.Find(path);
    ASSERT_TRUE(f);
    EXPECT_EQ(hotfix::FileMismatch(*f, dir.Read(content + path)), "");
  }
  EXPECT_NE(dir.Read(content + "PackageConfig.xml").find("ResourceMD5=\"10004\""),
            std::string::npos);

  // Unsigned, the signatures go: one of another release would only be refused.
  o.signKey.clear();
  // The same version is packed again into the same folder, so the .sig files of the signed run are
  // still there unless PackRelease removes them.
  dir.Write("src/Data/A.txt", "changed");
  ASSERT_TRUE(PackRelease(o).ok);
  EXPECT_FALSE(std::filesystem::exists(content + "Release.json.sig"));
  EXPECT_FALSE(std::filesystem::exists(content + "PackageConfig.xml.sig"));
  // The parsed record is a temporary that lives to the end of the full expression, so the pointer
  // from Find can still be read while FileMismatch runs.
  EXPECT_EQ(hotfix::FileMismatch(*hotfix::ReleaseRecordFromText(dir.Read(content + "Release.json"))
                                      .Find("PackageConfig.xml"),
                                 dir.Read(content + "PackageConfig.xml")),
            "");
}

TEST(ReleaseRecord, ARollbackNamesTheNewestVersionItWithdraws) {
  TempDir dir("release-rollback");
  dir.Write("src/Lua/Init.lua", "print('init')\n");
  // Only version 3 is ever packed before the rollbacks. Going back to 2 and then to 1 succeeds all
  // the same, so a rollback target need not have been released into this folder.
  ASSERT_TRUE(PackRelease(Release(dir, "3")).ok);
  // The version is left empty because a rollback takes it from rollbackTo, as the record's version
  // "1" shows further down.
  ReleaseOptions back = Release(dir, "");
  back.rollbackTo = "2";
  ReleaseResult r = PackRelease(back);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.rollbackOf, "3");
  // A rollback of the rollback withdraws what the first one did.
  back.rollbackTo = "1";
  r = PackRelease(back);
  ASSERT_TRUE(r.ok) << r.error;
  // The folder stands at 2 by now, yet the answer is 3: the highest withdrawn version is carried
  // on from one rollback to the next, not replaced by the version just left.
  EXPECT_EQ(r.rollbackOf, "3");
  const hotfix::ReleaseRecord record =
      hotfix::ReleaseRecordFromText(dir.Read(r.contentFolder + "/Release.json"));
  EXPECT_EQ(record.version, "1");
  EXPECT_EQ(record.rollbackOf, "3");
  // What follows must go beyond what was withdrawn.
  ReleaseResult same = PackRelease(Release(dir, "3"));
  // The floor is the withdrawn 3, not the current 1. So 3 is refused although it is above 1, and 4
  // is the first version tried here that passes.
  EXPECT_FALSE(same.ok);
  EXPECT_NE(same.error.find("not above 3, which the rollback in OUT withdrew"), std::string::npos)
      << same.error;
  EXPECT_TRUE(PackRelease(Release(dir, "4")).ok);
}

// About 1 MiB of script, one module.
std::string BigScript(const std::string& changedLine = "") {
  std::string s = "local M = {}\n";
  // Adds lines of at most 47 bytes until the text reaches 1,048,576 bytes, which takes some 22,000
  // of them. The factor varies from line to line (i = 1 gives 919, i = 2 gives 838), so the script
  // is not one line repeated.
  for (int i = 0; s.size() < (1u << 20); ++i) {
    s += i == 9000 && !changedLine.empty()
             ? changedLine
             : "function M.F" + std::to_string(i) + "(a, b) return a * " +
                   std::to_string(i * 7919 % 1000) + " + b end\n";
  }
  return s + "return M\n";
}

TEST(ReleasePatches, APatchFromThePreviousReleaseRebuildsTheNewBundleUnderTheSignature) {
  TempDir dir("release-patches");
  dir.Write("src/Lua/Init.lua", BigScript());
  dir.Write("src/Data/A.txt", "a");
  ReleaseOptions o = Release(dir, "1");
  o.signKey = keel::testing::MakeSigningKey(dir / "key.pem");
  ASSERT_TRUE(PackRelease(o).ok);
  const std::string content = dir / "out/server/sub/sub/";
  // Has to be read before the second PackRelease, which writes its own PackageConfig.xml over this
  // one.
  const std::string oldList = dir.Read(content + "PackageConfig.xml");
  EXPECT_FALSE(std::filesystem::exists(content + "PackagePatches.json")) << "no --previous";

  // One line changed; the earlier release is the same folder.
  dir.Write("src/Lua/Init.lua", BigScript("function M.Changed() return 42 end\n"));
  o.resVersion = "2";
  o.previous = dir / "out";
  const ReleaseResult r = PackRelease(o);
  ASSERT_TRUE(r.ok) << r.error;
  // A.txt is untouched, so its bundle gets no entry; an entry stands only for a bundle whose
  // content differs between the two releases.
  ASSERT_EQ(r.patches, 1u) << "only the code bundle changed";
  EXPECT_EQ(r.patchesMade, 1u);

  const std::string listText = dir.Read(content + "PackagePatches.json");
  const hotfix::PatchList list = hotfix::PatchListFromText(listText);
  ASSERT_EQ(list.patches.size(), 1u);
  const hotfix::PatchEntry& p = list.patches[0];
  EXPECT_NE(oldList.find(p.from), std::string::npos) << "from the version released before";
  const std::string newList = dir.Read(content + "PackageConfig.xml");
  EXPECT_NE(newList.find(p.to), std::string::npos) << "to the version released now";
  // The record, under the signature, vouches for the patch list as written.
  const std::string record = dir.Read(content + "Release.json");
  std::string why;
  EXPECT_TRUE(hotfix::VerifySignature(
      r.publicKeyHex, record, dir.Read(content + "Release.json.sig"), "release record", &why))
      << why;
  const hotfix::ReleaseRecord vouched = hotfix::ReleaseRecordFromText(record);
  const hotfix::ReleaseFile* described = vouched.Find(hotfix::kPatchListName);
  ASSERT_TRUE(described);
  EXPECT_EQ(hotfix::FileMismatch(*described, listText), "");

  // What a host holding the old bundle does with it: the new bundle, byte for byte.
  const std::string bundle = content + "AssetBundles/Android/" + p.name + ".ab";
  // The packer keeps the replaced bundle under history, named by bundle and by the `from` value of
  // the patch. It stands in here for the copy a host already has.
  const std::string kept = dir / ("out/history/Android/" + p.name + "." + p.from + ".ab");
  const std::string patch = content + hotfix::PatchFilePath("Android", p);
  EXPECT_EQ(std::filesystem::file_size(patch), p.patchSize);
  // The expected size and `to` value go in with the patch, so ApplyPatch can judge its own result;
  // the comparison below checks it independently.
  EXPECT_EQ(hotfix::ApplyPatch(kept, patch, dir / "rebuilt.ab", p.size, p.to), "");
  // Compared with == inside EXPECT_TRUE so that a failure does not print two binary files.
  EXPECT_TRUE(dir.Read(dir / "rebuilt.ab") == dir.Read(bundle));
  EXPECT_EQ(p.size, std::filesystem::file_size(bundle));
  // A line costs the deflated piece around it, not the rest of the bundle (patch_bench
  // measures a bundle of 1 MiB).
  EXPECT_LT(p.patchSize * 10, p.size) << p.patchSize << " of " << p.size << " bytes";

  // A release without --previous offers no patches, and its record names none.
  o.previous.clear();
  // The second release left a patch list and a Patches folder in this same output, so the checks
  // below show that packing without `previous` clears them away.
  o.resVersion = "3";
  ASSERT_TRUE(PackRelease(o).ok);
  EXPECT_FALSE(std::filesystem::exists(content + "PackagePatches.json"));
  EXPECT_FALSE(std::filesystem::exists(content + "Patches"));
  EXPECT_FALSE(hotfix::ReleaseRecordFromText(dir.Read(content + "Release.json"))
                   .Find(hotfix::kPatchListName));
}

}  // namespace
}  // namespace packager
