-- The demo's game screen, built by the scripts once the update is done, the way a game's
-- scripts build theirs:
--   * a screen prefab from the content (UI/GameScreen: its canvas, a button, a chat field and
--     texts), taken from a pool and put at the top of the scene;
--   * the Hello prefab, from its own pool, put on that canvas;
--   * sprites of the Icons atlas and the Logo texture, loaded through the resource manager and
--     set on the screen's images;
--   * the button greets the demo game server (the address comes from the server list) and the
--     screen shows the reply; the chat field's text goes to the server, which sends it back;
--   * a click sound through the audio manager.
-- Messages are demo.Envelope protobufs (Config/Demo.pb.bytes is their schema), framed by the
-- game session.
local pb = require "pb"

local GameScreen = {}

local rm = ResourceManagement.ResourceManager.instance
local pools = SG.ResourceManager.Instance
local session = GameSession.Instance

local USER, PASSWORD = "player", "demo-secret"
local REPLIED = Engine.Color.New(0.25, 0.7, 0.35, 1)

local screen, reply, sendImage, chat, clickClip, audioMgr
local schemaReady = false
local loggedIn = false
local waiting = {}  -- messages to send once logged in
local pings = 0

local function say(fmt, ...)
  Engine.Log.Info("demo: " .. string.format(fmt, ...))
end

local function show(text)
  -- The session may report before the screen is built (or after it is gone): log it anyway.
  if reply and not Engine.IsNull(reply) then reply.text = text end
  say("the screen shows: %s", text)
end

local function send(message)
  session:SendProtocol(1, pb.encode("demo.Envelope", message))
end

-- Sends at once when logged in; otherwise connects and sends after the login.
local function deliver(message)
  if not schemaReady then
    show("协议尚未加载 (the protocol is still loading)")
    return
  end
  if loggedIn then
    send(message)
    return
  end
  waiting[#waiting + 1] = message
  if session:IsConnected() or session:IsConnecting() then return end
  local host, port = string.match(Provider.GetServerIP or "", "^(.+):(%d+)$")
  if not host then
    show("服务器地址无效: " .. tostring(Provider.GetServerIP))
    return
  end
  show(string.format("正在连接 %s:%s ...", host, port))
  session:Login(host, tonumber(port), USER, PASSWORD)
end

local function playClick()
  if audioMgr and clickClip then audioMgr:PlayEffect(clickClip, false) end
end

local function onSend()
  playClick()
  pings = pings + 1
  say("the button was clicked (%d)", pings)
  deliver({ ping = { seq = pings } })
end

-- What the button does, for a run that nobody clicks in (a headless run).
function GameScreen.Greet()
  pings = pings + 1
  say("greeting the game server (%d)", pings)
  deliver({ ping = { seq = pings } })
end

local function onChat(text)
  if text == "" then return end
  say("chat typed: %s", text)
  chat.text = ""
  deliver({ chat = { text = text } })
end

local function component(parent, path, type)
  local t = parent:Find(path)
  return t and t.sceneObject:GetComponent(type)
end

function GameScreen.Show()
  if not pools:InitPool("UI/GameScreen", 1) then
    say("prefab UI/GameScreen did not load")
    return
  end
  screen = pools:GetObjectFromPool("UI/GameScreen")
  screen.transform:SetParent(nil, false)
  local t = screen.transform

  local hello = pools:GetObjectFromPool("UI/Hello")
  if hello then hello.transform:SetParent(t:Find("HelloSlot"), false) end

  local atlas = rm:LoadSpriteAtlas("Icons")
  if atlas then
    if hello then component(hello.transform, "Coin", "Image").sprite = atlas:GetSprite("Coin") end
    component(t, "Gem", "Image").sprite = atlas:GetSprite("Gem")
  end
  component(t, "Banner", "RawImage").texture = rm:LoadTexture("Textures/Banner/Logo.png")

  reply = component(t, "Reply", "Text")
  sendImage = component(t, "Send", "Image")
  component(t, "Send", "Button").onClick:AddListener(onSend)
  chat = component(t, "Chat", "InputField")
  chat.onEndEdit:AddListener(onChat)

  clickClip = rm:LoadAudioClip("Audio/Click.wav")
  local audioRoot = Engine.SceneObject.Find("AudioRoot")
  audioMgr = audioRoot and audioRoot:GetComponent("AudioMgr")

  rm:LoadTextAssetAsync("Config/Demo.pb.bytes", false, function(schema)
    schemaReady = pb.load(schema.bytes)
    say("the protocol schema %s", schemaReady and "is loaded" or "did not load")
  end)

  -- The progress screen has done its work.
  local progress = Engine.SceneObject.Find("HotFixCanvas")
  if progress then progress:SetActive(false) end
  say("the game screen is up")
end

function GameScreen.OnSessionState(state)
  if state == GameSessionState.CONNECTED then
    send({ login = { username = USER, password = PASSWORD } })
  elseif state == GameSessionState.CONNECT_FAILED or state == GameSessionState.DISCONNECT then
    loggedIn = false
    waiting = {}
    show(state == GameSessionState.CONNECT_FAILED and "连接失败 (cannot reach the server)"
         or "连接已断开 (disconnected)")
  end
end

local function receive(env)
  if env.login_reply and env.login_reply.ok then
    loggedIn = true
    show(env.login_reply.motd)
    for _, message in ipairs(waiting) do send(message) end
    waiting = {}
  elseif env.pong and env.pong.seq ~= 0 then
    sendImage.color = REPLIED
    show("服务器回复: pong " .. tostring(env.pong.seq))
  elseif env.chat_message and env.chat_message.text ~= "" then
    show(env.chat_message.from .. ": " .. env.chat_message.text)
  elseif env.error and env.error.reason ~= "" then
    show("服务器错误: " .. env.error.reason)
  end
end

function GameScreen.Update()
  if not screen or not schemaReady then return end
  session:Update()
  local list = session:GetProtocols()
  for i = 0, list.Count - 1 do receive(pb.decode("demo.Envelope", list[i].Data)) end
end

return GameScreen
