// `keel pack` and `keel run` as processes: the start road as a player would meet
// it, including a process killed in the middle of an update.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/tests/KeelProcess.h"
#include "engine/io/WebRequest.h"
#include "engine/testing/CountOf.h"
#include "engine/testing/HeldReplyServer.h"
#include "engine/testing/NginxServer.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Wait.h"

namespace {

namespace fs = std::filesystem;
using keel::testing::CountOf;
using keel::testing::Eventually;
using keel::testing::TempDir;

using keel::apptests::Keel;
using keel::apptests::kProcessLimit;
using keel::apptests::kSource;
using keel::apptests::PackDemo;
using keel::apptests::ServeUrl;

const std::string kContent = "out/server/pubandroid/pubandroid";

// The name of the last bundle of a package list: with downloads one at a time in list order,
// every other bundle has arrived before it is asked for.
std::string LastBundle(const std::string& list) {
  // Searches from the end for the last entry and cuts out the text up to the closing quote. The
  // key is 14 characters long, so with a match at 100 and the next quote at 119 the name starts at
  // 114 and has 119 - 100 - 14 = 5 characters. The list must hold at least one entry.
  const std::string key = "ResourceName=\"";
  const size_t at = list.rfind(key);
  return list.substr(at + key.size(), list.find('"', at + key.size()) - at - key.size());
}

// That bundle, held by `held` after the first `holdAfter` bytes: the options for nginx.
keel::testing::NginxServer::Options HoldLastBundle(
    const TempDir& dir, std::unique_ptr<keel::testing::HeldReplyServer>& held, size_t holdAfter) {
  // Reads the packed list, so the demo must have been packed before this is called.
  const std::string name = LastBundle(dir.Read(kContent + "/PackageConfig.xml"));
  const std::string path = "AssetBundles/Android/" + name + ".ab";
  // The caller owns the held server and must keep it alive as long as nginx forwards to it. The
  // tests declare `held` before nginx, so nginx is destroyed first.
  held =
      std::make_unique<keel::testing::HeldReplyServer>(dir.Read(kContent + "/" + path), holdAfter);
  keel::testing::NginxServer::Options options;
  // Just this one path goes to the held server; nginx answers the others from its folder.
  options.serverDirectives = held->Location("/pubandroid/pubandroid/" + path);
  return options;
}

// Without --yes the run asks on the terminal, so a test that wants the update to go ahead has to
// add the option itself.
std::vector<std::string> RunArgs(const TempDir& dir, const std::string& url) {
  return {"run", dir / "out/app", dir / "persistent", "--set", "config.oss_path=" + url};
}

TEST(KeelPack, WritesTheServerTreeAndTheAppPackageAndRefusesBadInput) {
  TempDir dir("keel-pack");
  PackDemo(dir, {"--zip", "--server-list", "1;10.0.0.1:7000"});
  EXPECT_TRUE(fs::exists(dir / "out/app.zip"));
  EXPECT_EQ(dir.Read("out/server/ServerPath/pubandroid.txt"), "1;10.0.0.1:7000");
  const std::string list = dir.Read("out/server/pubandroid/pubandroid/PackageConfig.xml");
  // The release version is kept as an entry of the list like a bundle, with the version in the MD5
  // field. Counts of entries further down have to allow for it.
  EXPECT_NE(list.find("ResourceName=\"ResVersion\" ResourceMD5=\"10001\""), std::string::npos);
  EXPECT_NE(list.find("ResourceName=\"lua/demo/greeter.lua.bytes\""), std::string::npos) << list;
  for (const char* f :
       {"hotfix/hotfixBG.txt", "hotfix/TipsLabel.txt", "hotfix/hotfixtexture.ab", "hotfix/1.png",
        "AssetBundles/LuaManifest.txt", "AssetBundles/Android/Android"}) {
    EXPECT_TRUE(fs::exists(dir / ("out/server/pubandroid/pubandroid/" + std::string(f)))) << f;
  }
  EXPECT_FALSE(fs::exists(dir / "out/server/pubandroid/pubandroid/PackageConfig.xml.sig"));

  // Exit code 1 stands for input that cannot be used, such as a missing folder or key, and 2 for a
  // command line that is itself wrong, such as an unknown --ship value or no OUT. Cases with an
  // output each get their own folder, so none sees another's leftovers.
  const struct {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"pack", dir / "nowhere", dir / "o2"}, 1, "does not exist"},
      {{"pack", dir / "src", dir / "o3", "--sign-key", dir / "no-key.pem"},
       1,
       "cannot read the signing key"},
      {{"pack", dir / "src", dir / "o4", "--app", dir / "src"}, 1, "has no scenes/scenes.txt"},
      {{"pack", dir / "src", dir / "o5", "--sub-channel", "../x"}, 1, "cannot be a folder name"},
      {{"pack", dir / "src", dir / "o6", "--ship", "some"}, 2, "ship"},
      {{"pack", dir / "src"}, 2, "OUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Keel k(dir, "bad", c.args);
    EXPECT_EQ(k.Wait(), c.code) << k.Err();
    EXPECT_NE(k.Err().find(c.message), std::string::npos) << k.Err();
  }
}

TEST(KeelRun, TheQuestionIsAskedOnTheTerminalAndYesAnswersIt) {
  if (!keel::testing::NginxServer::Available()) GTEST_SKIP() << "no nginx";
  TempDir dir("keel-ask");
  std::error_code ec;
  fs::copy(kSource, dir / "src", fs::copy_options::recursive, ec);
  for (int i = 0; i < 12; ++i) dir.Write("src/Data/More" + std::to_string(i) + ".txt", "more");
  PackDemo(dir);
  // The last bundle waits until the terminal has shown the download under way.
  std::unique_ptr<keel::testing::HeldReplyServer> held;
  // With 0 bytes let through, the last bundle cannot arrive before Release is called, so the
  // update cannot finish early.
  keel::testing::NginxServer nginx(dir / "out/server", HoldLastBundle(dir, held, 0));

  // A "no" on standard input declines: the run quits without downloading.
  Keel no(dir, "no", RunArgs(dir, nginx.Url("/")), "n\n");
  // Declining is a normal way to end, so the exit code is 0, unlike the 1 of an update that fails.
  EXPECT_EQ(no.Wait(), 0) << no.Err();
  EXPECT_NE(no.Err().find("M更新，是否开始更新 [y/N]"), std::string::npos) << no.Err();
  EXPECT_EQ(no.Err().find("demo: hello"), std::string::npos);

  std::vector<std::string> yes = RunArgs(dir, nginx.Url("/"));
  yes.push_back("--yes");
  yes.push_back("--unpaced");
  Keel run(dir, "yes", yes);
  // The progress text is waited for while the bundle is still held. Released earlier, the download
  // could be over before the terminal had shown it.
  EXPECT_TRUE(Eventually([&] { return run.Err().find("正在下载更新") != std::string::npos; },
                         kProcessLimit))
      << run.Err();
  // The run can end only after this, so it has to come before the Wait below.
  held->Release();
  EXPECT_EQ(run.Wait(), 0) << run.Err();
  EXPECT_NE(run.Err().find("M更新，是否开始更新 -> yes (--yes)"), std::string::npos) << run.Err();
  EXPECT_NE(run.Err().find("demo: hello from the demo scripts, version 1"), std::string::npos);
  EXPECT_NE(run.Err().find("demo: prefab UI/Hello made"), std::string::npos);
  EXPECT_NE(run.Err().find("the application quit"), std::string::npos);
}

TEST(KeelRun, AFailingUpdateUnderYesRetriesAFewTimesThenQuitsWithOne) {
  if (!keel::testing::NginxServer::Available()) GTEST_SKIP() << "no nginx";
  TempDir dir("keel-fail");
  PackDemo(dir);
  // The server lost one bundle.
  fs::remove(dir / "out/server/pubandroid/pubandroid/AssetBundles/Android/ui/hello.prefab.ab");
  keel::testing::NginxServer nginx(dir / "out/server");
  std::vector<std::string> args = RunArgs(dir, nginx.Url("/"));
  // A back-off of 0 seconds keeps the retries from slowing the test down.
  args.insert(args.end(), {"--yes", "--set", "hotfix.download_retry_backoff_s=0"});
  Keel run(dir, "fail", args);
  EXPECT_EQ(run.Wait(), 1) << run.Err();
  // The offer to retry is made four times, three answered yes and the last no. Each one shows the
  // text twice, once in the log and once in the question, which gives 2 * 4 = 8.
  EXPECT_EQ(CountOf(run.Err(), "下载失败：ui/hello.prefab（HTTP/1.1 404 Not Found）"), 2u * 4u)
      << "each offer is logged and asked\n"
      << run.Err();
  EXPECT_EQ(CountOf(run.Err(), "请检查网络后重试 -> yes (--yes)"), 3u) << run.Err();
  // --yes does not go on for ever: the fourth offer is answered no, and the run then ends with 1.
  EXPECT_EQ(CountOf(run.Err(), "请检查网络后重试 -> no (--yes)"), 1u) << run.Err();
  EXPECT_EQ(run.Err().find("demo: hello"), std::string::npos);
}

TEST(KeelRun, AProcessKilledMidUpdateLeavesAConsistentStoreAndTheNextStartReusesItsWork) {
  if (!keel::testing::NginxServer::Available()) GTEST_SKIP() << "no nginx";
  TempDir dir("keel-kill");
  std::error_code ec;
  fs::copy(kSource, dir / "src", fs::copy_options::recursive, ec);
  // A fixed seed gives the same bytes in each run of the test, and random bytes hardly compress,
  // so the bundles keep a real size.
  std::mt19937 rng(3);
  for (int i = 0; i < 8; ++i) {
    std::string bytes(16 * 1024, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    dir.Write("src/Data/Blob" + std::to_string(i) + ".bin", bytes);
  }
  PackDemo(dir);
  const std::string list = dir.Read("out/server/pubandroid/pubandroid/PackageConfig.xml");
  // One entry is the release version and not a bundle, so it is taken off.
  const size_t bundles = CountOf(list, "<PackageInfo") - 1;
  {
    // Killed while the last bundle is held, once every other one has verified in the staging
    // folder.
    std::unique_ptr<keel::testing::HeldReplyServer> held;
    keel::testing::NginxServer nginx(dir / "out/server", HoldLastBundle(dir, held, 0));
    std::vector<std::string> args = RunArgs(dir, nginx.Url("/"));
    args.push_back("--yes");
    Keel run(dir, "killed", args);
    // Two waits are needed: this one shows that the last bundle has been asked for, the next that
    // the others are complete in the staging folder. A kill before that would leave more than one
    // bundle to fetch again.
    ASSERT_TRUE(held->WaitUntilHeld(std::chrono::seconds(30))) << run.Err();
    ASSERT_TRUE(Eventually(
        [&] {
          size_t staged = 0;
          // The staging folder may not exist yet, or may change during the walk. The error code
          // then ends the loop with a low count, and Eventually tries again.
          for (fs::recursive_directory_iterator it(dir / "persistent/HotFixStaging", ec), end;
               !ec && it != end; it.increment(ec)) {
            // The held bundle's file is there too, without a byte yet.
            const std::string p = it->path().string();
            if (p.size() > 3 && p.substr(p.size() - 3) == ".ab" && it->file_size(ec) > 0) {
              ++staged;
            }
          }
          // Each bundle but the held one. With 10 bundles, 9 must be staged.
          return staged == bundles - 1;
        },
        kProcessLimit))
        << run.Err();
    run.Kill(SIGKILL);
    EXPECT_EQ(run.Wait(), 128 + SIGKILL);
  }
  // Nothing of the update is in the store or the local list yet.
  EXPECT_EQ(CountOf(dir.Read("persistent/PackageConfig.xml"), "<PackageInfo"), 1u);
  EXPECT_FALSE(fs::exists(dir / "persistent/AssetBundles/Android/data"));

  // No held path this time: the second run can fetch the missing bundle straight from the folder.
  keel::testing::NginxServer nginx(dir / "out/server");
  std::vector<std::string> args = RunArgs(dir, nginx.Url("/"));
  args.insert(args.end(), {"--yes", "--unpaced"});
  Keel again(dir, "again", args);
  EXPECT_EQ(again.Wait(), 0) << again.Err();
  EXPECT_NE(again.Err().find("demo: hello"), std::string::npos) << again.Err();
  // The pattern ends in "20" so that it matches both 200 and 206, the status of a partial reply; a
  // resumed download counts as a fetch too. The picture bundle is taken off because it is not part
  // of the update.
  const size_t fetched = CountOf(nginx.AccessLog(), ".ab HTTP/1.1\" 20") -
                         CountOf(nginx.AccessLog(), "hotfixtexture.ab");
  EXPECT_EQ(fetched, 1u) << "verified staged files were not fetched again\n" << nginx.AccessLog();
  // The bundles plus the version entry: the whole list is in place now, and the staging folder is
  // gone with it.
  EXPECT_EQ(CountOf(dir.Read("persistent/PackageConfig.xml"), "<PackageInfo"), bundles + 1);
  EXPECT_FALSE(fs::exists(dir / "persistent/HotFixStaging"));
}

}  // namespace
