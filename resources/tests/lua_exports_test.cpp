// The exported classes from a script: loads with callbacks across frames, records by
// identity, pools, errors as script errors.
#include <gtest/gtest.h>

#include "lua/Error.h"
#include "lua/LuaExports.h"
#include "lua/State.h"
#include "resources/LuaExports.h"
#include "resources/tests/PackedTree.h"

namespace restest {
namespace {

// One Lua state serves a whole test, so globals set by one Run() are visible to the next and to
// Done().
class Scripts : public PackedTree {
 protected:
  void SetUp() override {
    // The base goes first: it packs the tree and creates the managers that the scripts reach
    // through their instance properties.
    PackedTree::SetUp();
    lua::RegisterEngineExports(state);
    RegisterResourcesExports(state);
  }
  // A failed assert in Lua raises an error, which becomes a test failure with the script's message
  // instead of an exception leaving the test.
  void Run(const std::string& code) {
    try {
      state.DoString(code);
    } catch (const lua::Error& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // Calls the global done() that the script defined, so each script decides which results the
  // frames have to wait for.
  bool Done() { return state.GetFunction("done").Invoke<bool>(); }
  lua::State state;
};

TEST_F(Scripts, LoadsRecordsAndCallbacks) {
  // Results such as got, moon and gem are globals on purpose: callbacks fill them in later frames
  // and the second script reads them. Expected values come from the packed tree, where Moon is 8
  // pixels wide and Coin's rectangle is 8 by 8. Indexes count from 0 here, so get_Item(0) fails
  // with no keys and get_Item(1) is the last of two.
  Run(R"(
    local RM = ResourceManagement.ResourceManager.instance
    local Null = ResourceManagement.NullLoadedResource.instance
    got = {}
    local icons = RM:LoadAssetBundle("textures/icons.ab")
    assert(icons.RefCount == 1 and icons.Type == "AssetBundle" and not icons.IsCached4ever)
    assert(RM:LoadAssetBundle("textures/icons.ab", true) == icons and icons.RefCount == 2)
    assert(icons.IsCached4ever)
    assert(RM:LoadAssetBundle("none.ab") == Null)
    assert(Null.RefCount == 0 and Null.Name == "" and Null.Assets == nil)
    RM:LoadAssetBundleAsync("config/table.txt.ab", false, function(r) got[#got + 1] = "first " .. r.RefCount end)
    RM:LoadAssetBundleAsync("config/table.txt.ab", false, function(r) got[#got + 1] = "second " .. r.RefCount end)
    RM:LoadTextureAsync("Textures/Icons/Moon", false, function(t) moon = t.width end)
    RM:LoadTextAssetAsync("Config/Table.txt", false, function(t) table_text = t.text end)
    RM:LoadSpriteAsync("UI/Atlases/Shop/Gem", false, function(s) gem = s.name end)
    local atlas = RM:LoadSpriteAtlas("Shop")
    assert(atlas.spriteCount == 2 and atlas:GetSprite("Coin").name == "Coin")
    assert(RM:LoadSprite("UI/Atlases/Shop/Coin").width == 8)
    assert(RM:LoadMaterial("Textures/Icons/Glow").shader.name == "UI/Default")
    local prefab = RM:LoadPrefab("UI/Main")
    assert(prefab.name == "Main")
    RM:UnloadPrefab("UI/Main")
    RM:SetCacheCapacity(5)
    assert(RM.KeyCount == 0)
    local ok, err = pcall(function() return RM:get_Item(0) end)
    assert(not ok and err:find("Index was out of range"), err)
    RM:SetKeys({KeyPair.New(), KeyPair.New()})
    assert(RM.KeyCount == 2 and #RM:get_Item(1).Key == KeyPair.kKeySize)
    local names = ResourceManagement.ResourceManager.folderResource
    assert(names.Count == 3 and names[0] == "Material")
    local ok2, err2 = pcall(function() ResourceManagement.ResourceManager.folderResource = {"Nothing"} end)
    assert(not ok2 and err2:find("unknown asset type: Nothing"), err2)
    local made = RM:GetLoadedResource("made", "TextAsset", nil, true)
    assert(made.Name == "made" and made.Type == "TextAsset" and made.Assets == nil and made.RefCount == 1)
    made:AddReference()
    assert(made.RefCount == 2 and made:CompareTo(made) == 0)
    function done() return #got == 2 and moon ~= nil and table_text ~= nil and gem ~= nil end
  )");
  ASSERT_TRUE(RunUntil([&] { return Done(); }));
  // The open holds 1, so the first waiter sees 2 and the second 3. Dropping the open's own count
  // and adding the text asset's leaves the 3 checked below.
  Run(R"(
    -- Each waiter takes its count before its callback; the open's own count goes after.
    assert(got[1] == "first 2" and got[2] == "second 3", got[1] .. ", " .. got[2])
    assert(moon == 8 and table_text == "a,b,c\n" and gem == "Gem")
  )");
  EXPECT_EQ(Count("config/table.txt.ab"), 3);  // two bundle requests and the text asset's
}

TEST_F(Scripts, PoolsFromAScript) {
  // The template calls itself "Item", but the clone is named "UI/Item", the pool's key, which is
  // how Collect finds its pool again. "UI/None" is not in the tree, so its pool cannot be made.
  Run(R"(
    local pools = SG.ResourceManager.Instance
    assert(pools:InitPool("UI/Item", 2, SG.PoolInflationType.INCREMENT))
    assert(not pools:InitIncreamentPool("UI/None", 1))
    local item = pools:GetObjectFromPool("UI/Item")
    assert(item.name == "UI/Item" and item.activeSelf)
    assert(pools:Collect(item) and not item.activeSelf)
    local other = pools:GetObjectFromPool("UI/Item", false)
    assert(not other.activeSelf)
    assert(pools:Collect(other.transform))
    assert(pools:GetObjectFromPool("UI/Nothing") == nil)
    local ok, err = pcall(function() pools:Collect(nil) end)
    assert(not ok and err:find("GameObject to collect cannot be null."), err)
    pools:InitPoolAsync("UI/Main", 1, function() ready = true end)
    pools:GetObjectFromPoolAsync("UI/Main", true, 1, function(o) main = o.name end)
    local mine = SG.ResourceManager.New()
    assert(mine ~= pools)
    function done() return ready == true end
  )");
  // Only the InitPoolAsync callback sets ready, so this wait says nothing about the second
  // request.
  ASSERT_TRUE(RunUntil([&] { return Done(); }));
  // The second request came while the template was loading: dropped, as the pools do.
  Settle();
  // Checked only after Settle(), when a late callback can no longer arrive and turn main into a
  // name.
  Run(R"(assert(main == nil))");
  // The pool exists by now, so the callback runs inside the call and the assert needs no frames in
  // between.
  Run(R"(
    SG.ResourceManager.Instance:GetObjectFromPoolAsync("UI/Main", true, 1, function(o) main = o.name end)
    assert(main == "UI/Main")
  )");
}

}  // namespace
}  // namespace restest
