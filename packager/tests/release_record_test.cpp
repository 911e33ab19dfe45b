#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <string>

#include "engine/testing/TempDir.h"
#include "hotfix/PackageSignature.h"
#include "hotfix/ReleaseRecord.h"
#include "packager/Release.h"

namespace packager {
namespace {

using keel::testing::TempDir;

std::string NewKey(const std::string& path) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  EVP_PKEY_free(key);
  return path;
}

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
  o.signKey = NewKey(dir / "key.pem");
  const ReleaseResult r = PackRelease(o);
  ASSERT_TRUE(r.ok) << r.error;
  const std::string content = r.contentFolder + "/";
  const std::string text = dir.Read(content + "Release.json");
  std::string why;
  EXPECT_TRUE(hotfix::VerifySignature(r.publicKeyHex, text, dir.Read(content + "Release.json.sig"),
                                      "release record", &why))
      << why;
  const hotfix::ReleaseRecord record = hotfix::ReleaseRecordFromText(text);
  EXPECT_EQ(record.version, "10004");
  EXPECT_EQ(record.platform, "Android");
  EXPECT_FALSE(record.IsRollback());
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
  dir.Write("src/Data/A.txt", "changed");
  ASSERT_TRUE(PackRelease(o).ok);
  EXPECT_FALSE(std::filesystem::exists(content + "Release.json.sig"));
  EXPECT_FALSE(std::filesystem::exists(content + "PackageConfig.xml.sig"));
  EXPECT_EQ(hotfix::FileMismatch(*hotfix::ReleaseRecordFromText(dir.Read(content + "Release.json"))
                                      .Find("PackageConfig.xml"),
                                 dir.Read(content + "PackageConfig.xml")),
            "");
}

TEST(ReleaseRecord, ARollbackNamesTheNewestVersionItWithdraws) {
  TempDir dir("release-rollback");
  dir.Write("src/Lua/Init.lua", "print('init')\n");
  ASSERT_TRUE(PackRelease(Release(dir, "3")).ok);
  ReleaseOptions back = Release(dir, "");
  back.rollbackTo = "2";
  ReleaseResult r = PackRelease(back);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.rollbackOf, "3");
  // A rollback of the rollback withdraws what the first one did.
  back.rollbackTo = "1";
  r = PackRelease(back);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.rollbackOf, "3");
  const hotfix::ReleaseRecord record =
      hotfix::ReleaseRecordFromText(dir.Read(r.contentFolder + "/Release.json"));
  EXPECT_EQ(record.version, "1");
  EXPECT_EQ(record.rollbackOf, "3");
  // What follows must go beyond what was withdrawn.
  ReleaseResult same = PackRelease(Release(dir, "3"));
  EXPECT_FALSE(same.ok);
  EXPECT_NE(same.error.find("not above 3, which the rollback in OUT withdrew"), std::string::npos)
      << same.error;
  EXPECT_TRUE(PackRelease(Release(dir, "4")).ok);
}

}  // namespace
}  // namespace packager
