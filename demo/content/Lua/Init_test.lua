-- Init.lua defines the entry globals the host calls; loading it starts nothing by itself.
describe("Init.lua", function()
  it("defines the entry globals the demo answers", function()
    require "Init"
    for _, name in ipairs({ "Start", "Update", "OnSessionStateChanged", "EscKeyCode",
                            "OnApplicationFocus", "OnApplicationPause" }) do
      expect(type(_G[name])).toBe("function")
    end
  end)
end)
