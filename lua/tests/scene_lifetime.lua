-- Scenes that scripts keep: a scene replaced by a load reads as absent, never as freed memory.

Test.Case("a scene kept across a Single load reads as absent", function()
  local kept = Engine.Scene.GetActive()
  Test.Expect(kept ~= nil and not Engine.IsNull(kept))
  Engine.Scene.Load("Level")
  Engine.Task.WaitFrames(1)
  local now = Engine.Scene.GetActive()
  Test.Equal(now.name, "Level")
  Test.Expect(Engine.IsNull(kept), "the replaced scene still reads as present")
  Test.Equal(tostring(kept), "null")
  Test.Expect(kept ~= now, "a gone scene equals the new one")
  for _, use in ipairs({
    function() return kept.name end,
    function() return kept.isLoaded end,
    function() return kept:GetRootObjects() end,
  }) do
    local ok, err = pcall(use)
    Test.Expect(not ok and err:find("Engine.Scene has been destroyed", 1, true), tostring(err))
  end
  Test.Equal(now:GetRootObjects().Count, 1)
  Test.Expect(Engine.SceneObject.Find("ScriptRoot") ~= nil, "the script root is kept across loads")
end)

Test.Case("an Additive load leaves the scenes it adds to", function()
  local first = Engine.Scene.GetActive()
  Engine.Scene.Load("Level", Engine.LoadSceneMode.Additive)
  Engine.Task.WaitFrames(1)
  Test.Expect(not Engine.IsNull(first), "the first scene reads as absent")
  Test.Equal(first.name, "Level")
  Test.Expect(first == Engine.Scene.GetActive(), "the active scene changed")
  Test.Equal(tostring(first), "Scene(Level)")
end)
