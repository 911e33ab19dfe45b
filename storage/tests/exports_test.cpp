/*
 * Runs storage_exports.lua with the storage exports registered, then checks from the host side
 * what its calls left behind: log lines and picture files. The package, paths and screen size must
 * be set up before the script runs, as it works on them.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/render/Screen.h"
#include "engine/testing/TempDir.h"
#include "lua/testing/ScriptHarness.h"
#include "storage/LuaExports.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

TEST(StorageExports, ScriptCasesPass) {
  keel::testing::TempDir dir("storage-lua");
  dir.Write("package/assets/emoji.txt", "[smile]=:)\n");
  engine::Application::Configure(dir / "package", dir / "persistent");
  engine::Screen::SetResolution(32, 24);
  engine::LogCapture log;
  lua::testing::HarnessOptions options;
  options.registerExports = &RegisterStorageExports;
  const std::string script = KEEL_STORAGE_TEST_DIR "/storage_exports.lua";
  const auto results = lua::testing::RunScriptFile(script, options);
  // With no results the loop below would pass without checking anything.
  ASSERT_FALSE(results.empty());
  for (const auto& r : results) EXPECT_TRUE(r.passed) << r.name << ": " << r.message;

  EXPECT_TRUE(log.Contains(engine::LogType::Log, "ilog info 1 true"));
  EXPECT_TRUE(log.Contains(engine::LogType::Warning, "ilog warning"));
  EXPECT_TRUE(log.Contains(engine::LogType::Error, "ilog error nil"));
  const std::string pictures = engine::Application::PersistentDataPath() + "/Pictures/";
  EXPECT_TRUE(fs::exists(pictures + "from_lua.png"));
  size_t defaults = 0;
  for (const auto& e : fs::directory_iterator(pictures)) {
    // Default names aren't known in advance, so files are counted by prefix; rfind with position 0
    // matches only at the start of the name.
    defaults += e.path().filename().string().rfind("Screenshot_", 0) == 0 ? 1 : 0;
  }
  EXPECT_GE(defaults, 1u) << "nil and no argument both take the default name";
  engine::Screen::SetResolution(1080, 1920);
}

}  // namespace
}  // namespace storage
