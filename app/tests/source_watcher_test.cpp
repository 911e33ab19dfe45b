// The source watcher as `keel dev` polls it: every save below the root once, new folders with
// what they already hold, editors' scratch files left out, and losses said as such. inotify
// queues an event within the call that causes it, so a poll right after a write sees it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/dev/SourceWatcher.h"
#include "engine/core/Errors.h"
#include "engine/testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using keel::app::SourceWatcher;
using keel::testing::TempDir;
using Files = std::vector<std::string>;

class SourceWatcherTest : public ::testing::Test {
 protected:
  SourceWatcherTest() : dir("keel-watcher") {
    dir.Write("src/Lua/Init.lua", "function Start() end\n");
    dir.Write("src/UI/Box.prefab", "{}");
    watcher = std::make_unique<SourceWatcher>(dir / "src");
  }
  TempDir dir;
  std::unique_ptr<SourceWatcher> watcher;
};

TEST_F(SourceWatcherTest, ASavedFileIsReportedOnceRelativeToTheRoot) {
  EXPECT_TRUE(watcher->Poll().Empty());
  dir.Write("src/Lua/Init.lua", "-- one\n");
  dir.Write("src/Lua/Init.lua", "-- two\n");
  dir.Write("src/UI/Box.prefab", "{\"name\": \"Box\"}");
  const SourceWatcher::Changes changes = watcher->Poll();
  EXPECT_EQ(changes.files, (Files{"Lua/Init.lua", "UI/Box.prefab"}));
  EXPECT_FALSE(changes.overflowed);
  EXPECT_TRUE(watcher->Poll().Empty()) << "reported twice";
}

TEST_F(SourceWatcherTest, RenamesAndRemovalsAreChangesOfTheirNames) {
  // An editor's save: a temporary file renamed over the old one.
  dir.Write("src/Lua/Init.lua.new", "-- saved\n");
  fs::rename(dir / "src/Lua/Init.lua.new", dir / "src/Lua/Init.lua");
  fs::remove(dir / "src/UI/Box.prefab");
  EXPECT_EQ(watcher->Poll().files, (Files{"Lua/Init.lua", "Lua/Init.lua.new", "UI/Box.prefab"}));
}

TEST_F(SourceWatcherTest, HiddenAndScratchFilesAreNoChanges) {
  dir.Write("src/Lua/.Init.lua.swp", "x");
  dir.Write("src/Lua/Init.lua~", "x");
  dir.Write("src/Lua/4913", "");
  dir.Write("src/.git/index", "x");
  dir.Write("src/.git/objects/ab", "x");
  EXPECT_TRUE(watcher->Poll().Empty());
  EXPECT_TRUE(SourceWatcher::IsSourceName("Init.lua"));
  for (const char* name : {"", ".hidden", "Init.lua~", "4913"}) {
    EXPECT_FALSE(SourceWatcher::IsSourceName(name)) << name;
  }
}

TEST_F(SourceWatcherTest, ANewFolderIsWatchedWithWhatItAlreadyHolds) {
  // Made and filled before the watcher hears of it: its files count as changed.
  dir.Write("src/Lua/Game/Rules.lua", "return {}\n");
  // Filled elsewhere and moved in whole.
  dir.Write("elsewhere/Pack/Deep/A.png", "png");
  fs::rename(dir / "elsewhere/Pack", dir / "src/Pack");
  EXPECT_EQ(watcher->Poll().files, (Files{"Lua/Game/Rules.lua", "Pack/Deep/A.png"}));
  // And later saves below them are seen.
  dir.Write("src/Lua/Game/Rules.lua", "return {1}\n");
  dir.Write("src/Pack/Deep/A.png", "png2");
  EXPECT_EQ(watcher->Poll().files, (Files{"Lua/Game/Rules.lua", "Pack/Deep/A.png"}));
}

TEST_F(SourceWatcherTest, AFolderThatGoesMayHaveTakenAnythingWithIt) {
  fs::remove_all(dir / "src/UI");
  EXPECT_TRUE(watcher->Poll().overflowed);
  fs::rename(dir / "src/Lua", dir / "gone");
  EXPECT_TRUE(watcher->Poll().overflowed);
  // What is saved where it went is no longer below the root.
  dir.Write("gone/Init.lua", "-- elsewhere\n");
  EXPECT_TRUE(watcher->Poll().Empty());
  // The root still reports what is saved in it.
  dir.Write("src/Top.txt", "x");
  const SourceWatcher::Changes changes = watcher->Poll();
  EXPECT_EQ(changes.files, (Files{"Top.txt"}));
  EXPECT_FALSE(changes.overflowed);
}

TEST(SourceWatcher, AFolderThatCannotBeWatchedIsNamed) {
  TempDir dir("keel-watcher-missing");
  try {
    SourceWatcher watcher(dir / "nowhere");
    FAIL() << "watched a folder that does not exist";
  } catch (const engine::IoError& e) {
    EXPECT_NE(std::string(e.what()).find(dir / "nowhere"), std::string::npos) << e.what();
  }
}

}  // namespace
