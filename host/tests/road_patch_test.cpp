// The start road with delta patches: a release packed with --previous offers, for a changed
// code bundle, a patch from the version the player holds; the host fetches it instead of the
// bundle and installs what it makes, and takes the whole bundle whenever the patch does not
// fit (another installed version, damaged bytes, a patch list the release does not vouch for).
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/testing/CountOf.h"
#include "engine/testing/Noise.h"
#include "host/tests/RoadFixture.h"
#include "hotfix/PatchList.h"

namespace road {
namespace {

// A module large enough for its patch to matter: a few hundred KB of script.
std::string BigMain(const std::string& name) {
  std::string s = "local M = {}\nfunction M.Name() return '" + name + "' end\n";
  for (int i = 0; i < 6000; ++i) {
    s += "function M.F" + std::to_string(i) + "(a, b) return a * " +
         std::to_string(i * 7919 % 1000) + " + b end\n";
  }
  return s + "return M\n";
}

constexpr const char* kMain = "lua/game/main.lua.bytes";

class PatchRoadTest : public RoadTest {
 protected:
  // v1 packed, served and installed; then v2, which changes one line of the big module, packed
  // signed with patches from v1. The persistent folder with v1 and the served v2 are kept, so
  // that each case starts from them.
  void SetUp() override {
    RoadTest::SetUp();
    if (IsSkipped()) return;
    WriteSource("Lua/Game/Main.lua", BigMain("v1"));
    const std::string key = MakeSigningKey(dir_ / "key.pem");
    const packager::ReleaseResult v1 =
        Pack(packager::Ship::None, key, [](packager::ReleaseOptions& o) { o.resVersion = "1"; });
    sets_ = {"hotfix.package_list_public_key=" + v1.publicKeyHex};
    Serve();
    Start(sets_);
    ASSERT_TRUE(RunUntil([&] { return Started(); }));
    EndProcess();
    fs::copy(Persistent(), dir_ / "persistent-v1", fs::copy_options::recursive);

    WriteSource("Lua/Game/Main.lua", BigMain("v2"));
    const packager::ReleaseResult v2 = Pack(packager::Ship::None, key, [&](auto& o) {
      o.resVersion = "2";
      o.previous = dir_ / "out";
    });
    ASSERT_EQ(v2.patches, 1u);
    const hotfix::PatchList list =
        hotfix::PatchListFromText(dir_.Read(Content() + "/PackagePatches.json"));
    ASSERT_EQ(list.patches.size(), 1u);
    patch_ = list.patches[0];
    ASSERT_EQ(patch_.name, kMain);
    fs::copy(dir_ / "out/server", dir_ / "server-v2", fs::copy_options::recursive);
  }

  // Back to v1 installed and v2 served as packed.
  void Reset() {
    EndProcess();
    fs::remove_all(Persistent());
    fs::copy(dir_ / "persistent-v1", Persistent(), fs::copy_options::recursive);
    fs::remove_all(dir_ / "out/server");
    fs::copy(dir_ / "server-v2", dir_ / "out/server", fs::copy_options::recursive);
  }
  std::string PatchOnServer() const {
    return Content() + "/" + hotfix::PatchFilePath("Android", patch_);
  }
  size_t PatchRequests() const {
    return keel::testing::CountOf(nginx_->AccessLog(), ".patch HTTP/");
  }
  // The update reached v2 with the bundle the list gives.
  void ExpectV2() const {
    EXPECT_TRUE(log_->Contains("road: start v2"));
    const XmlDictionary local = LocalList();
    const XmlClass* entry = local.Find(kMain);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->md5, patch_.to);
    EXPECT_EQ(Utils::GetMd5(Persistent(std::string("AssetBundles/Android/") + kMain + ".ab")),
              patch_.to);
  }

  std::vector<std::string> sets_;
  hotfix::PatchEntry patch_;
};

TEST_F(PatchRoadTest, AChangedCodeBundleComesAsAPatchFromTheInstalledVersion) {
  Reset();
  Serve();
  Start(sets_);
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  ExpectV2();
  EXPECT_EQ(PatchRequests(), 1u);
  EXPECT_EQ(BundleRequests(), 0u) << nginx_->AccessLog();
  EXPECT_LT(patch_.patchSize * 10, patch_.size) << patch_.patchSize << " of " << patch_.size;
}

TEST_F(PatchRoadTest, APatchThatDoesNotFitFallsBackToTheWholeBundle) {
  const struct {
    const char* what;
    std::function<void()> spoil;
    size_t patchRequests;
  } cases[] = {
      {"the installed bundle is another version",
       [this] {
         const std::string store = Persistent(std::string("AssetBundles/Android/") + kMain + ".ab");
         std::string bytes = dir_.Read(store);
         bytes[bytes.size() / 2] ^= 1;
         keel::testing::WriteFile(store, bytes);
       },
       0},
      {"the served patch is damaged",
       [this] {
         std::string bytes = dir_.Read(PatchOnServer());
         bytes[bytes.size() / 2] ^= 1;
         keel::testing::WriteFile(PatchOnServer(), bytes);
       },
       1},
      {"the patch list is not the one the release vouches for",
       [this] {
         keel::testing::WriteFile(Content() + "/PackagePatches.json",
                                  dir_.Read(Content() + "/PackagePatches.json") + " ");
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    c.spoil();
    Serve();
    Start(sets_);
    ASSERT_TRUE(RunUntil([&] { return Started(); }));
    ExpectV2();
    EXPECT_EQ(PatchRequests(), c.patchRequests);
    EXPECT_EQ(BundleRequests("/" + std::string(kMain) + ".ab "), 1u) << nginx_->AccessLog();
    EXPECT_TRUE(log_->Contains("whole")) << "the log says why the patch was not used";
  }
}

TEST_F(RoadTest, ALargeUpdateAsksWithWhatIsLeftAndCountsItsBytes) {
  for (int i = 0; i < 20; ++i) {
    WriteSource("Data/Item" + std::to_string(i) + ".bin",
                keel::testing::Noise(20000 + 9000 * i, static_cast<uint32_t>(i)));
  }
  const packager::ReleaseResult packed = Pack();
  uint64_t total = 0;
  const packager::PackageEntry* largest = &packed.entries[0];
  for (const auto& e : packed.entries) {
    total += e.size;
    if (e.size > largest->size) largest = &e;
  }
  // An earlier start left the largest bundle staged whole: it is not fetched again.
  keel::testing::WriteFile(PartialOf(largest->name), dir_.Read(BundleOnServer(largest->name)));
  Serve();
  Start();
  ASSERT_TRUE(RunUntil([&] { return Asking(); }));
  EXPECT_EQ(Question(), fmt::format("本次有{:.2f}M更新，是否开始更新",
                                    static_cast<double>(total - largest->size) / 1024 / 1024));
  Answer(true);
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  EXPECT_EQ(BundleRequests(), packed.entries.size() - 1);
  // The bar follows the bytes: the staged bundle among them as done, all of them at the end.
  const std::vector<std::string> shown = ProgressProbe::Of("UpdateCheckBytes");
  ASSERT_FALSE(shown.empty());
  uint64_t before = 0;
  for (const std::string& s : shown) {
    const uint64_t done = std::stoull(s.substr(0, s.find(';')));
    EXPECT_GE(done, before) << s;
    EXPECT_EQ(s.substr(s.find(';') + 1, s.rfind(';') - s.find(';') - 1), std::to_string(total))
        << s;
    before = done;
  }
  EXPECT_EQ(before, total);
}

}  // namespace
}  // namespace road
