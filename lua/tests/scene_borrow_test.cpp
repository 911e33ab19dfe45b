// A scene handed to a script function, as the host hands one to _G.OnSceneLoaded, is a borrow:
// a script that keeps it must find it absent once the next Single load has freed it.
#include <gtest/gtest.h>

#include "engine/player/Player.h"
#include "engine/scene/Scene.h"
#include "lua/Error.h"
#include "lua/Function.h"
#include "lua/LuaExports.h"
#include "lua/State.h"

namespace {

// A scene needs little content here, since the tests look at the scene itself. The name is passed
// at load time, so one text serves for all.
const char kScene[] = R"({ "objects": [{ "name": "Tree" }] })";

// A listener forwards loaded scenes to a Lua function that stores them in 'kept' in load order, so
// kept[1] is the first scene loaded.
class SceneBorrow : public ::testing::Test {
 protected:
  void SetUp() override {
    lua::RegisterEngineExports(state);
    state.DoString(R"(
      kept = {}
      function OnSceneLoaded(scene, mode) kept[#kept + 1] = scene end
    )");
    // The function must be defined by the script above before its handle can be fetched.
    onLoaded = state.GetFunction("OnSceneLoaded");
    // The scene is passed by address, so Lua gets a reference to the host's object and does not
    // own it.
    listener = engine::SceneManager::AddLoadedListener(
        [this](engine::Scene& scene, engine::LoadSceneMode mode) { onLoaded.Call(&scene, mode); });
  }
  // The listener captures this and so has to be removed before the fixture is destroyed.
  void TearDown() override { engine::SceneManager::RemoveLoadedListener(listener); }

  // Runs `code`; "" or the script error.
  std::string Run(const std::string& code) {
    try {
      state.DoString(code);
      return "";
    } catch (const lua::Error& e) {
      return e.Message();
    }
  }

  // Members are destroyed in reverse order: the function handle goes before the state it belongs
  // to, and the state before the player.
  engine::Player player;
  lua::State state;
  lua::Function onLoaded;
  int listener = 0;
};

TEST_F(SceneBorrow, SceneKeptFromOnSceneLoadedReadsAbsentAfterTheNextSingleLoad) {
  ASSERT_NE(engine::SceneManager::LoadSceneFromText("Forest", kScene), nullptr);
  EXPECT_EQ(Run("assert(kept[1].name == 'Forest' and kept[1] == Engine.Scene.GetActive())"), "");
  ASSERT_NE(engine::SceneManager::LoadSceneFromText("Desert", kScene), nullptr);
  // Testing and printing a freed scene must work without an error, so scripts can check before
  // use.
  EXPECT_EQ(Run(R"(
    assert(Engine.IsNull(kept[1]), 'the freed scene reads as present')
    assert(tostring(kept[1]) == 'null', tostring(kept[1]))
    assert(kept[2].name == 'Desert' and kept[1] ~= kept[2])
  )"),
            "");
  // Using a member of it raises an error that names the type, for a property as well as a method.
  EXPECT_NE(Run("return kept[1].name").find("Engine.Scene has been destroyed"), std::string::npos);
  EXPECT_NE(Run("return kept[1]:GetRootObjects()").find("Engine.Scene has been destroyed"),
            std::string::npos);
}

// The first scene also stays the active one after an additive load.
TEST_F(SceneBorrow, AdditiveLoadFreesNothing) {
  ASSERT_NE(engine::SceneManager::LoadSceneFromText("Forest", kScene), nullptr);
  ASSERT_NE(
      engine::SceneManager::LoadSceneFromText("Cave", kScene, engine::LoadSceneMode::Additive),
      nullptr);
  EXPECT_EQ(Run(R"(
    assert(kept[1].name == 'Forest' and kept[2].name == 'Cave')
    assert(not Engine.IsNull(kept[1]) and kept[1] == Engine.Scene.GetActive())
  )"),
            "");
}

TEST_F(SceneBorrow, SceneKeptAfterItsPlayerEndedReadsAbsent) {
  auto other = std::make_unique<engine::Player>();
  engine::SceneManager::AddLoadedListener(
      [this](engine::Scene& scene, engine::LoadSceneMode mode) { onLoaded.Call(&scene, mode); });
  ASSERT_NE(engine::SceneManager::LoadSceneFromText("Island", kScene), nullptr);
  EXPECT_EQ(Run("assert(kept[1].name == 'Island')"), "");
  // Ending the player frees its scene while the Lua state lives on, so the kept value must turn
  // absent without another load.
  other.reset();
  EXPECT_EQ(Run("assert(Engine.IsNull(kept[1]))"), "");
}

}  // namespace
