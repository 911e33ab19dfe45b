/*
 * Tests how an offered release is accepted or refused, from the record's text up to the verdict.
 * RecordOf describes three content files, Offer writes that record as text, signs the text with a
 * TestKey and adds the served lists, and CheckRelease judges the result against the announced
 * version, the installed version and a remembered ReleaseState. The refusal tables compare both
 * the cause and a piece of the message, so a case cannot pass by being refused for another reason.
 * Further tests cover the order of versions, the saved state and which server addresses count as
 * local.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/testing/TempDir.h"
#include "hotfix/ReleaseCheck.h"
#include "hotfix/ReleaseRecord.h"
#include "hotfix/ReleaseState.h"

namespace {

using hotfix::RefusalCause;
using hotfix::ReleaseRecord;
using hotfix::ReleaseState;

// A key pair of the test: signs as the packer does, and gives the host's public key text.
class TestKey {
 public:
  // Keygen allocates the key because key_ is still null. The context serves only the generation
  // and is freed here, while the key lives until the destructor.
  TestKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~TestKey() { EVP_PKEY_free(key_); }
  std::string Sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // An Ed25519 signature is always 64 bytes, so the buffer gets its final size up front and
    // needs no query call.
    std::string sig(64, '\0');
    size_t len = sig.size();
    // The digest argument is null because Ed25519 does its own hashing. For the same reason the
    // message goes through the one-shot EVP_DigestSign and not through update calls.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return sig;
  }
  // Writes the 32 raw key bytes as 64 lower-case hex digits, high half first: the byte 0xAF
  // becomes "af".
  std::string PublicHex() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &len);
    std::string hex;
    for (unsigned char c : raw) {
      hex += "0123456789abcdef"[c >> 4];
      hex += "0123456789abcdef"[c & 15];
    }
    return hex;
  }

 private:
  // Owned by this object and freed in its destructor, so helpers take a TestKey by reference.
  EVP_PKEY* key_ = nullptr;
};

const std::string kReleaseList =
    "<PackageConfig><PackageInfo ResourceName=\"ResVersion\"/></PackageConfig>";
// 22 bytes long. The lagging list below drops the last line and has 13, which is the number its
// expected message names.
const std::string kReleaseModules = "Init\nMods.M1\nMods.M20\n";
// 14 bytes, the same as the altered "MANIFEST bytes" below, so that case can be told apart by the
// digest alone and not by the size.
const std::string kReleaseManifest = "manifest bytes";

// A record for Android whose sizes and digests are taken from the given contents. The manifest has
// to stay the last file, since one case removes it with pop_back.
ReleaseRecord RecordOf(const std::string& version, const std::string& list = kReleaseList,
                       const std::string& modules = kReleaseModules,
                       const std::string& manifest = kReleaseManifest) {
  ReleaseRecord r;
  r.platform = "Android";
  r.version = version;
  r.files = {hotfix::DescribeFile("PackageConfig.xml", list),
             hotfix::DescribeFile("AssetBundles/LuaManifest.txt", modules),
             hotfix::DescribeFile("AssetBundles/Android/Android", manifest)};
  return r;
}

// An offer as a server that publishes `record` (signed with `key`) and serves these lists.
hotfix::ReleaseOffer Offer(const TestKey& key, const ReleaseRecord& record,
                           const std::string& modules = kReleaseModules) {
  // Only the module list can differ from the record here; the other two lists are the constants
  // RecordOf uses by default. Passing other modules gives a correctly signed record with a stale
  // list beside it.
  hotfix::ReleaseOffer o;
  o.publicKeyHex = key.PublicHex();
  o.record = hotfix::ReleaseRecordToText(record);
  // Signs the exact text that is offered, not the record's fields, so a single changed byte in the
  // text breaks the signature.
  o.signature = key.Sign(*o.record);
  o.packageList = kReleaseList;
  o.moduleList = modules;
  o.bundleManifest = kReleaseManifest;
  return o;
}

TEST(ReleaseRecord, ReadsBackAsWrittenAndUnknownMembersAreIgnored) {
  ReleaseRecord r = RecordOf("10003");
  r.rollbackOf = "10004";
  EXPECT_EQ(hotfix::ReleaseRecordFromText(hotfix::ReleaseRecordToText(r)), r);
  std::string text = hotfix::ReleaseRecordToText(RecordOf("7"));
  // Position 1 is just behind the opening brace, so the text stays valid JSON and merely gains a
  // member the reader does not know.
  text.insert(1, "\"patches\": [{\"from\": \"x\"}], ");
  EXPECT_EQ(hotfix::ReleaseRecordFromText(text), RecordOf("7"));
  EXPECT_FALSE(hotfix::ReleaseRecordFromText(text).IsRollback());
}

// Each text is broken in one place, and `why` is a part of the message that must name that place.
TEST(ReleaseRecord, ATextThatIsNoRecordOfOursIsRefusedWithTheReason) {
  const std::string digest(64, 'a');
  // Builds a record that is right except for what the caller passes in, so the version or the file
  // entry is the one reason for a refusal.
  auto with = [&](const std::string& version, const std::string& files) {
    return "{\"format\": 1, \"platform\": \"Android\", \"version\": \"" + version +
           "\", \"files\": [" + files + "]}";
  };
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {"not json", "not a JSON object"},
      {"{\"format\": 2, \"platform\": \"Android\", \"version\": \"1\", \"files\": []}",
       "the format 2"},
      {with("v1.2", ""), "not numbers separated by dots"},
      {with("1..2", ""), "not numbers separated by dots"},
      {with("1", "{\"path\": \"../x\", \"sha256\": \"" + digest + "\", \"size\": 1}"),
       "no path inside the content folder"},
      {with("1", "{\"path\": \"a\", \"sha256\": \"ABC\", \"size\": 1}"), "64 lower-case hex"},
      {with("1", "{\"path\": \"a\", \"sha256\": \"" + digest + "\", \"size\": -1}"), "no size"},
      {"{\"format\": 1, \"platform\": \"Android\", \"files\": []}", "no \"version\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      hotfix::ReleaseRecordFromText(c.text);
      // Reached only when the reader did not throw, which is the failure this test looks for.
      ADD_FAILURE() << "accepted";
    } catch (const hotfix::ReleaseRecordError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

// Parts compare as numbers, so "1.10" is above "1.9", a missing part counts as zero ("1.4" equals
// "1.4.0") and leading zeros do not matter. The 20-digit pair exceeds 64 bits, so a comparison
// through a built-in integer would not tell the two apart.
TEST(ReleaseRecord, VersionsCompareNumberByNumber) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"10002", "10003", -1},
               {"9", "10", -1},
               {"1.10", "1.9", 1},
               {"1.4", "1.4.0", 0},
               {"007", "7", 0},
               {"2", "1.99", 1},
               {"99999999999999999999", "99999999999999999998", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(hotfix::CompareVersions(c.a, c.b), c.order);
    // Swapping the sides must flip the sign, and equal versions must give 0 both ways.
    EXPECT_EQ(hotfix::CompareVersions(c.b, c.a), -c.order);
  }
  // Empty text, an empty part at the start, end or middle, letters, a trailing space and a comma
  // are all no version.
  for (const char* bad : {"", ".1", "1.", "1..2", "v1", "1 ", "1,2"}) {
    EXPECT_FALSE(hotfix::IsVersionText(bad)) << bad;
  }
}

TEST(ReleaseCheck, AListThatDoesNotMatchTheSignedRecordIsRefusedLikeABadSignature) {
  const TestKey key;
  const TestKey other;
  const ReleaseRecord fresh = RecordOf("10002");
  // `change` spoils a good offer in one way. The first case changes nothing and shows that the
  // starting offer is accepted. In the case of a record changed after signing, the added space
  // leaves the JSON's meaning alone, yet the signature covers bytes and no longer fits.
  const struct {
    const char* name;
    std::function<void(hotfix::ReleaseOffer&)> change;
    RefusalCause cause;
    const char* why;
  } cases[] = {
      {"as published", [](hotfix::ReleaseOffer&) {}, RefusalCause::None, ""},
      {"a lagging module list", [](hotfix::ReleaseOffer& o) { o.moduleList = "Init\nMods.M1\n"; },
       RefusalCause::Digest, "AssetBundles/LuaManifest.txt has 13 bytes"},
      {"a manifest of the same size",
       [](hotfix::ReleaseOffer& o) { o.bundleManifest = "MANIFEST bytes"; }, RefusalCause::Digest,
       "AssetBundles/Android/Android has the SHA-256"},
      {"a changed package list", [](hotfix::ReleaseOffer& o) { o.packageList += " "; },
       RefusalCause::Digest, "PackageConfig.xml has"},
      {"no record", [](hotfix::ReleaseOffer& o) { o.record.reset(); }, RefusalCause::Signature,
       "has no release record"},
      {"no signature", [](hotfix::ReleaseOffer& o) { o.signature.reset(); },
       RefusalCause::Signature, "is not signed"},
      {"signed by another key",
       [&](hotfix::ReleaseOffer& o) { o.signature = other.Sign(*o.record); },
       RefusalCause::Signature, "does not match the release record"},
      {"a record changed after signing", [](hotfix::ReleaseOffer& o) { o.record->insert(1, " "); },
       RefusalCause::Signature, "does not match the release record"},
      {"a record of another platform",
       [&](hotfix::ReleaseOffer& o) {
         ReleaseRecord r = RecordOf("10002");
         r.platform = "iOS";
         o.record = hotfix::ReleaseRecordToText(r);
         // Signed again with the right key, so the signature holds and the platform is what gets
         // the record refused.
         o.signature = key.Sign(*o.record);
       },
       RefusalCause::Signature, "for the platform \"iOS\""},
      {"a record without the manifest",
       [&](hotfix::ReleaseOffer& o) {
         ReleaseRecord r = RecordOf("10002");
         // Drops the manifest's entry. The record is signed again, so the refusal comes from a
         // served list that the record does not vouch for.
         r.files.pop_back();
         o.record = hotfix::ReleaseRecordToText(r);
         o.signature = key.Sign(*o.record);
       },
       RefusalCause::Digest, "does not name AssetBundles/Android/Android"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because `change` edits it in place.
    hotfix::ReleaseOffer offer = Offer(key, fresh);
    c.change(offer);
    const hotfix::ReleaseVerdict v = hotfix::CheckRelease(offer, "10002", "10001", {});
    EXPECT_EQ(v.cause, c.cause) << v.why;
    // An accepted offer has an empty `why` in the table, which find matches in any text.
    EXPECT_NE(v.why.find(c.why), std::string::npos) << v.why;
  }
}

TEST(ReleaseCheck, WithoutAKeyARecordIsStillCheckedAndAServerWithoutOneIsTakenAsItIs) {
  const TestKey key;
  // The record describes the full module list, but the server hands out only "Init\n".
  hotfix::ReleaseOffer offer = Offer(key, RecordOf("10002"), "Init\n");
  offer.publicKeyHex.clear();
  offer.signature.reset();
  // No key and no signature, yet the list is still held against the record, so the mismatch is
  // caught.
  EXPECT_EQ(hotfix::CheckRelease(offer, "10002", "10001", {}).cause, RefusalCause::Digest);
  // With neither key nor record there is nothing to compare, and the same short module list is now
  // accepted.
  offer.record.reset();
  const hotfix::ReleaseVerdict plain = hotfix::CheckRelease(offer, "10002", "10001", {});
  EXPECT_TRUE(plain.Accepted()) << plain.why;
  EXPECT_EQ(plain.version, "10002");
  EXPECT_EQ(plain.listDigest, hotfix::Sha256Hex(kReleaseList));
  // The release whose scripts failed is known by its list even without a record.
  ReleaseState failed;
  // Only the list's digest is remembered here, so the refusal must come from matching it against
  // the digest of the offered package list.
  failed.refusedList = hotfix::Sha256Hex(kReleaseList);
  EXPECT_EQ(hotfix::CheckRelease(offer, "10002", "10001", failed).cause,
            RefusalCause::RefusedVersion);
}

TEST(ReleaseCheck, VersionsOnlyMoveForwardUnlessARollbackWithdrawsTheNewest) {
  const TestKey key;
  auto rollback = [](const std::string& to, const std::string& of) {
    ReleaseRecord r = RecordOf(to);
    r.rollbackOf = of;
    return r;
  };
  // 10004 was met once and no rollback has been applied.
  ReleaseState met;
  met.highest = "10004";
  // The state after a rollback that withdrew 10004: the highest version stays, and 10004 itself is
  // barred.
  ReleaseState withdrawn;
  withdrawn.highest = "10004";
  withdrawn.withdrawn = "10004";
  // The floor is the highest version met, except that the installed version may be offered again:
  // with 10004 met and 10003 installed, 10003 passes and 10002 does not. A rollback passes when it
  // withdraws the highest version met or a newer one, so withdrawing 10004 or 10005 is accepted
  // and 10003 is taken for a replay.
  const struct {
    const char* name;
    ReleaseRecord record;
    std::string installed;
    ReleaseState state;
    bool accepted;
    const char* why;
  } cases[] = {
      {"newer", RecordOf("10003"), "10002", {}, true, ""},
      {"the installed one again", RecordOf("10002"), "10002", {}, true, ""},
      {"older than installed", RecordOf("10001"), "10002", {}, false, "older than 10002"},
      {"older than met before", RecordOf("10003"), "10003", met, true, ""},
      {"older than met before, not installed", RecordOf("10002"), "10003", met, false,
       "older than 10004"},
      {"a rollback of the newest", rollback("10002", "10004"), "10004", met, true, ""},
      {"a rollback of a newer one", rollback("10002", "10005"), "10004", met, true, ""},
      {"a replay of an old rollback", rollback("10002", "10003"), "10004", met, false,
       "a replay of an old rollback"},
      {"the withdrawn release", RecordOf("10004"), "10002", withdrawn, false,
       "which a rollback withdrew"},
      {"the applied rollback again", rollback("10002", "10004"), "10002", withdrawn, true, ""},
      {"the next release after a rollback", RecordOf("10005"), "10002", withdrawn, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The announced version is the record's own, so the version rules alone decide.
    const hotfix::ReleaseVerdict v =
        hotfix::CheckRelease(Offer(key, c.record), c.record.version, c.installed, c.state);
    EXPECT_EQ(v.Accepted(), c.accepted) << v.why;
    if (!c.accepted) {
      EXPECT_EQ(v.cause, RefusalCause::RefusedVersion);
      EXPECT_NE(v.why.find(c.why), std::string::npos) << v.why;
    }
  }
  // The list's own version must be the record's.
  const hotfix::ReleaseVerdict v =
      hotfix::CheckRelease(Offer(key, RecordOf("10003")), "10009", "10002", {});
  // Both 10003 and 10009 are newer than the installed 10002, so the disagreement between list and
  // record is the cause, not the order of versions.
  EXPECT_EQ(v.cause, RefusalCause::Digest);
  EXPECT_NE(v.why.find("ResVersion \"10009\""), std::string::npos) << v.why;
}

TEST(ReleaseState, AcceptingMovesTheFloorUpAndTheFileReadsBack) {
  keel::testing::TempDir dir("release-state");
  const std::string path = ReleaseState::PathIn(dir.Path());
  // A first start has no file and must behave like a state with nothing remembered.
  EXPECT_EQ(ReleaseState::Load(path), ReleaseState{}) << "no file: nothing met";
  ReleaseState s;
  s.Accept(RecordOf("10003"));
  EXPECT_EQ(s.highest, "10003");
  ReleaseRecord back = RecordOf("10002");
  back.rollbackOf = "10004";
  s.Accept(back);
  // Accepting the rollback to 10002 neither lowers the floor to 10002 nor raises it to the
  // withdrawn 10004; that one is kept in its own field.
  EXPECT_EQ(s.highest, "10003");
  EXPECT_EQ(s.withdrawn, "10004");
  // Accept has set neither field, so they are filled by hand to take part in the comparison after
  // Load.
  s.refusedList = std::string(64, 'f');
  s.refusedVersion = "10005";
  s.Save(path);
  EXPECT_EQ(ReleaseState::Load(path), s);
  // Cuts the JSON off in the middle, under the name that PathIn must also give, or Load would
  // still find the good file.
  dir.Write("HotFixRelease.json", "{\"highest\": ");
  EXPECT_EQ(ReleaseState::Load(path), ReleaseState{}) << "a torn file forgets, never fails";
}

TEST(ReleaseCheck, OnlyLoopbackAndLocalFilesAreThisMachine) {
  const struct {
    const char* url;
    bool local;
  } cases[] = {
      {"http://127.0.0.1:8080/pub/pub", true},
      {"http://127.3.4.5/x", true},
      {"http://localhost/x", true},
      {"http://[::1]:80/x", true},
      {"https://user:pw@localhost:9/x", true},
      {"file:///data/content", true},
      {"http://cdn.example.com/pub", false},
      {"http://127.0.0.1.evil.com/x", false},
      {"http://localhost.evil.com/x", false},
      {"http://evil.com/127.0.0.1", false},
      {"https://127.0.0.1@cdn.example.com/", false},
      {"http://10.0.0.1/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hotfix::IsLocalContentServer(c.url), c.local) << c.url;
  }
}

}  // namespace
