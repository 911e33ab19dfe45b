// `keel dev` as a process: the game from its source folder with no server, and the reload on
// save (a module, an asset, a save that does not compile, new code that fails to start).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/KeelProcess.h"
#include "engine/testing/CountOf.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Wait.h"

namespace {

namespace fs = std::filesystem;
using keel::apptests::kApp;
using keel::apptests::Keel;
using keel::apptests::kProcessLimit;
using keel::apptests::kSource;
using keel::apptests::ProcessOptions;
using keel::testing::CountOf;
using keel::testing::Eventually;
using keel::testing::TempDir;

// Each save is one file, as an editor saves: the module, the prefab.
void SaveModule(const TempDir& dir, int version) {
  dir.Write("src/Lua/Fixture/Version.lua", "local Version = {version = " + std::to_string(version) +
                                               "}\nfunction Version.Check() end\nreturn Version\n");
}
void SavePrefab(const TempDir& dir, int version) {
  dir.Write("src/UI/Box.prefab", R"({"name": "Box", "children": [{"name": "Label)" +
                                     std::to_string(version) + R"("}]})");
}

// A small game: Start says which version of its module and of its one prefab it runs, and
// Update says every tenth frame that that version is still running.
void WriteFixture(const TempDir& dir) {
  dir.Write("src/Lua/Init.lua", R"(local Version = require "Fixture.Version"
local frames = 0
function Start()
  local pools = SG.ResourceManager.Instance
  local label = "none"
  if pools:InitPool("UI/Box", 1) then
    label = pools:GetObjectFromPool("UI/Box").transform:GetChild(0).sceneObject.name
  end
  Engine.Log.Info("fixture: start of version " .. Version.version .. " with " .. label)
  Version.Check()
end
function Update()
  frames = frames + 1
  if frames % 10 == 0 then Engine.Log.Info("fixture: version " .. Version.version .. " runs") end
end
)");
  SaveModule(dir, 1);
  SavePrefab(dir, 1);
}

std::vector<std::string> DevArgs(const TempDir& dir, const std::string& source,
                                 const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"dev", source, "--cache", dir / "cache"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Waits until the process's standard error holds `part` `times` times (or it ended).
bool SaysTimes(Keel& keel, const std::string& part, size_t times) {
  return Eventually([&] { return CountOf(keel.Err(), part) >= times || keel.Exited(); },
                    kProcessLimit) &&
         CountOf(keel.Err(), part) >= times;
}

TEST(KeelDev, TheDemoStartsFromItsSourceFolderWithNoServer) {
  TempDir dir("keel-dev-demo");
  // Nothing serves content or a server list: the demo reaches "_G.Start" all the same, and
  // quits by itself after its three seconds.
  Keel dev(dir, "dev", DevArgs(dir, kSource, {"--app", kApp}));
  EXPECT_EQ(dev.WaitWithin(kProcessLimit), 0) << dev.Err();
  const std::string err = dev.Err();
  for (const char* part :
       {"demo: hello from the demo scripts, version 1", "demo: game server 127.0.0.1:9000",
        "demo: prefab UI/Hello made 'UI/Hello' with 2 children", "demo: the game screen is up",
        "the application quit"}) {
    EXPECT_NE(err.find(part), std::string::npos) << part << "\n" << err;
  }
  EXPECT_EQ(err.find("获取CDN"), std::string::npos) << "a content server was asked\n" << err;
  EXPECT_EQ(err.find("lower ------- >"), std::string::npos) << "code bundles were read\n" << err;
  EXPECT_TRUE(fs::exists(dir / "cache/content/AssetBundles/Android/ui/hello.prefab.ab"));
  EXPECT_FALSE(fs::exists(std::string(kSource) + "/.keelpack")) << "the source folder was written";
}

TEST(KeelDev, ASavedModuleOrAssetReloadsTheGameWithTheNewVersion) {
  TempDir dir("keel-dev-save");
  WriteFixture(dir);
  Keel dev(dir, "dev", DevArgs(dir, dir / "src"));
  ASSERT_TRUE(SaysTimes(dev, "fixture: start of version 1 with Label1", 1)) << dev.Err();

  SaveModule(dir, 2);
  EXPECT_TRUE(SaysTimes(dev, "fixture: start of version 2 with Label1", 1)) << dev.Err();
  EXPECT_TRUE(SaysTimes(dev, "fixture: version 2 runs", 1)) << dev.Err();
  EXPECT_TRUE(SaysTimes(dev, "keel dev: reloaded in ", 1)) << dev.Err();

  // A changed prefab: its bundle is rebuilt, and the pool takes the new template.
  SavePrefab(dir, 2);
  EXPECT_TRUE(SaysTimes(dev, "fixture: start of version 2 with Label2", 1)) << dev.Err();
  EXPECT_TRUE(SaysTimes(dev, "keel dev: rebuilt ui/box.prefab", 1)) << dev.Err();
  // Saving the same bytes again reloads the scripts, and builds nothing.
  SavePrefab(dir, 2);
  EXPECT_TRUE(SaysTimes(dev, "fixture: start of version 2 with Label2", 2)) << dev.Err();
  EXPECT_EQ(CountOf(dev.Err(), "keel dev: rebuilt"), 1u) << dev.Err();

  // An editor's temporary file, written and renamed over the module, counts as the module.
  dir.Write("src/Lua/Fixture/.Version.lua.swp", "local Version = {version = 3}");
  dir.Write("src/Lua/Fixture/Version.lua.tmp",
            "local Version = {version = 3}\nfunction Version.Check() end\nreturn Version\n");
  fs::rename(dir / "src/Lua/Fixture/Version.lua.tmp", dir / "src/Lua/Fixture/Version.lua");
  EXPECT_TRUE(SaysTimes(dev, "fixture: start of version 3 with Label2", 1)) << dev.Err();
  EXPECT_EQ(dev.Err().find("keel dev: the assets do not pack"), std::string::npos) << dev.Err();

  dev.Kill(SIGTERM);
  EXPECT_EQ(dev.WaitWithin(kProcessLimit), 143) << dev.Err();
  EXPECT_EQ(CountOf(dev.Err(), "fixture: start of version 1"), 1u) << dev.Err();
}

TEST(KeelDev, ABrokenSaveKeepsTheRunningVersionAndNamesTheFileAndLine) {
  TempDir dir("keel-dev-broken");
  WriteFixture(dir);
  Keel dev(dir, "dev", DevArgs(dir, dir / "src"));
  ASSERT_TRUE(SaysTimes(dev, "fixture: start of version 1", 1)) << dev.Err();

  // A module that does not compile: the running state is not touched, and goes on running.
  dir.Write("src/Lua/Fixture/Version.lua", "local Version = {version = 2\nreturn Version\n");
  ASSERT_TRUE(SaysTimes(dev, "keel dev: the running version goes on until the next save", 1))
      << dev.Err();
  EXPECT_NE(dev.Err().find(dir / "src/Lua/Fixture/Version.lua:2:"), std::string::npos) << dev.Err();
  const size_t ran = CountOf(dev.Err(), "fixture: version 1 runs");
  EXPECT_TRUE(SaysTimes(dev, "fixture: version 1 runs", ran + 2)) << dev.Err();
  EXPECT_EQ(CountOf(dev.Err(), "fixture: start of"), 1u) << dev.Err();

  // Another file saved while the module is still broken: still refused, still running.
  dir.Write("src/Lua/Fixture/Other.lua", "return {}\n");
  ASSERT_TRUE(SaysTimes(dev, "keel dev: the running version goes on until the next save", 2))
      << dev.Err();
  EXPECT_EQ(CountOf(dev.Err(), "fixture: start of"), 1u) << dev.Err();

  // Code that compiles but fails in "_G.Start": file, line and traceback, then the last
  // version that started runs again (from memory: the files on disk are the failing ones).
  dir.Write("src/Lua/Fixture/Version.lua", R"(local Version = {version = 4}
function Version.Check()
  error("version 4 is not ready")
end
return Version
)");
  ASSERT_TRUE(SaysTimes(dev, "the last version that started runs again", 1)) << dev.Err();
  const std::string err = dev.Err();
  EXPECT_NE(err.find(dir / "src/Lua/Fixture/Version.lua:3: version 4 is not ready"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("stack traceback:"), std::string::npos) << err;
  EXPECT_NE(err.find("in function 'Check'"), std::string::npos) << err;
  EXPECT_TRUE(SaysTimes(dev, "fixture: start of version 1", 2)) << dev.Err();
  const size_t before = CountOf(dev.Err(), "fixture: version 1 runs");
  EXPECT_TRUE(SaysTimes(dev, "fixture: version 1 runs", before + 2)) << dev.Err();

  // Mended: the next save runs it.
  SaveModule(dir, 5);
  EXPECT_TRUE(SaysTimes(dev, "fixture: start of version 5", 1)) << dev.Err();
  EXPECT_FALSE(dev.Exited()) << "an unattended dev run ended on a reload's failure";
}

TEST(KeelDev, ReloadingCanBeTurnedOff) {
  TempDir dir("keel-dev-off");
  WriteFixture(dir);
  Keel dev(dir, "dev", DevArgs(dir, dir / "src", {"--set", "dev.reload=false"}));
  ASSERT_TRUE(SaysTimes(dev, "fixture: start of version 1", 1)) << dev.Err();
  SaveModule(dir, 2);
  // Frames go on, and none of them reloads.
  const size_t ran = CountOf(dev.Err(), "fixture: version 1 runs");
  EXPECT_TRUE(SaysTimes(dev, "fixture: version 1 runs", ran + 6)) << dev.Err();
  EXPECT_EQ(dev.Err().find("version 2"), std::string::npos) << dev.Err();
}

TEST(KeelDev, RefusesWhatIsNoSourceFolder) {
  TempDir dir("keel-dev-bad");
  dir.Write("empty/readme.txt", "no scripts here");
  WriteFixture(dir);
  dir.Write("src/UI/Bad.prefab", "{ not json");
  const struct {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {DevArgs(dir, dir / "nowhere"), 2, "has no Lua/Init.lua"},
      {DevArgs(dir, dir / "empty"), 2, "has no Lua/Init.lua"},
      {DevArgs(dir, kSource, {"--app", dir / "empty"}), 2, "has no scenes/scenes.txt"},
      {DevArgs(dir, dir / "src"), 1, "do not pack"},
      {DevArgs(dir, kSource, {"--set", "dev.reload=maybe"}), 2, "dev.reload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Keel k(dir, "bad", c.args);
    EXPECT_EQ(k.WaitWithin(kProcessLimit), c.code) << k.Err();
    EXPECT_NE(k.Err().find(c.message), std::string::npos) << k.Err();
    EXPECT_EQ(k.Err().find("InitializePlatform"), std::string::npos) << "the game started";
  }
}

}  // namespace
