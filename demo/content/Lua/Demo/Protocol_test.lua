-- The demo's protocol schema, shipped as content (Config/Demo.pb.bytes), against the messages the
-- game screen sends and receives.
local pb = require "pb"

-- The content folder: this file is <content>/Lua/Demo/Protocol_test.lua.
local here = debug.getinfo(1, "S").source:sub(2)
local content = here:match("^(.*)Lua/Demo/Protocol_test%.lua$") or "./"

local function loadSchema()
  local f = assert(io.open(content .. "Config/Demo.pb.bytes", "rb"))
  local bytes = f:read("*a")
  f:close()
  return pb.load(bytes)
end

describe("the demo protocol", function()
  it("loads from the content", function()
    expect(loadSchema()).toBe(true)
  end)

  it("carries a ping and its pong", function()
    loadSchema()
    local bytes = pb.encode("demo.Envelope", { ping = { seq = 7 } })
    expect(#bytes).toBeGreaterThan(0)
    local env = pb.decode("demo.Envelope", bytes)
    expect(env.ping.seq).toBe(7)
    local pong = pb.decode("demo.Envelope", pb.encode("demo.Envelope", { pong = { seq = 7 } }))
    expect(pong.pong.seq).toBe(7)
  end)

  it("carries a login and the server's chat", function()
    loadSchema()
    local login = pb.decode("demo.Envelope",
      pb.encode("demo.Envelope", { login = { username = "player", password = "x" } }))
    expect(login.login.username).toBe("player")
    local chat = pb.decode("demo.Envelope",
      pb.encode("demo.Envelope", { chat_message = { from = "bot", text = "你好" } }))
    expect(chat.chat_message.from).toBe("bot")
    expect(chat.chat_message.text).toBe("你好")
  end)
end)
