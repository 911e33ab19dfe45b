-- Run with `keel test demo/content` (make test does).
local Greeter = require "Demo.Greeter"

describe("Greeter", function()
  it("says hello with its version", function()
    expect(Greeter.Hello()).toContain("hello from the demo scripts")
    expect(Greeter.Hello()).toContain("version " .. Greeter.version)
  end)

  it("follows a changed version", function()
    local before = Greeter.version
    Greeter.version = before + 1
    expect(Greeter.Hello()).toContain("version " .. (before + 1))
    Greeter.version = before
  end)
end)
