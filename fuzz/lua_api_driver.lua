-- The script side of lua_api_fuzz: calls every exported class, method, property and static the
-- way careless scripts would, with whatever values come to hand, and keeps what it gets back
-- (objects, lists, records, scenes) to use again later, after frames, loads, destructions and
-- the disposal of the state that made them.
--
-- Every call into the host is protected: a script error is the expected answer to a misuse.
-- An error that escapes `run` is a fault of this driver, not of the host.
--
-- Arguments: byte() (the next input byte, 0 once the input is spent), the classes and enums as
-- listed from the binder, the component type names, the scene names.
local byte, classes, enums, typeNames, sceneNames = ...

local pcall, select, type, tostring, getmetatable, rawget, unpack, error =
  pcall, select, type, tostring, getmetatable, rawget, unpack, error
local concat, yield, create = table.concat, coroutine.yield, coroutine.create
local Engine = Engine
local Task, Timer, FrameTimer = Engine.Task, Engine.Timer, Engine.FrameTimer
local Destroy, IsNull = Engine.Object and Engine.Object.Destroy, Engine.IsNull
local events = { Engine.UpdateEvent, Engine.LateUpdateEvent, Engine.FixedUpdateEvent }

local POOL = 48
local pool = {}     -- what calls returned and callbacks received
local objects = {}  -- the exported objects among them, to call members on
local HANDED = 4
local handed = {}   -- what the host handed to callbacks (a loaded scene, a record): kept past its time
local seen = {}     -- member functions taken from objects, to call with any self
local MAXDEPTH = 3  -- callbacks that call back into the host, nested at most this deep

local function pick(t)
  local n = #t
  if n == 0 then return nil end
  return t[byte() % n + 1]
end
local function chance(k) return byte() % k == 0 end

local classByName = {}
for _, c in ipairs(classes) do classByName[c.name] = c end
-- Components are not constructed: scripts add them to a scene object by their type's name.
local componentTypes = {}
for _, t in ipairs(typeNames) do componentTypes[t] = true end
for _, c in ipairs(classes) do
  local k = c
  while k and k.name ~= "Engine.Component" do k = classByName[k.base] end
  local typeName = c.name:match("([^.]+)$")
  if k and componentTypes[typeName] then c.typeName = typeName end
end

local numbers = {
  0, 1, -1, 2, 3, 7, 16, 0.5, -0.5, 1.5, 255, 256, 65535, 65536, 2 ^ 31 - 1, -2 ^ 31, 2 ^ 32,
  2 ^ 53, -2 ^ 53, 2 ^ 63, -2 ^ 63, 1e308, -1e308, 1e-300, 0 / 0, 1 / 0, -1 / 0,
}
local strings = {
  "", "a", " ", "ScriptRoot", "New Object", "Untagged", "Player", "ScriptRoot/Child", "a/b/c",
  "/", "//", "../../x", "%s%s%n", "\0", "a\0b", "\255\254", "\r\n", "正在启动游戏", "Texture2D",
  "Sprite", "AudioClip", "TextAsset", "Material", "Prefab", "SpriteAtlas", "AssetBundle",
  "lua/init.lua.bytes.ab", "ui/login", "ui/login.ab", "AssetBundleManifest",
  "http://127.0.0.1:9/x", "https://127.0.0.1:9/", "file:///nonexistent/x", "127.0.0.1", "::1",
  "OnClick", "Update", "Init", string.rep("x", 5000),
}
for _, list in ipairs({ typeNames, sceneNames }) do
  for _, s in ipairs(list) do strings[#strings + 1] = s end
end
for _, c in ipairs(classes) do strings[#strings + 1] = c.name end

-- Made-up texts have no digits, dots or colons: no address can be spelled from input bytes.
local alphabet = "abcdefXYZ_/- %\0\n\t\255\128"
local function madeString()
  local out = {}
  for i = 1, byte() % 16 do
    local k = byte() % #alphabet + 1
    out[i] = alphabet:sub(k, k)
  end
  return concat(out)
end

local function classOf(v)
  if type(v) ~= "userdata" then return nil end
  local mt = getmetatable(v)
  return type(mt) == "table" and classByName[rawget(mt, "__name")] or nil
end

local function keep(v)
  local t = type(v)
  if t == "userdata" or t == "table" or t == "function" or t == "thread" then
    pool[byte() % POOL + 1] = v
  end
  if classOf(v) then objects[byte() % POOL + 1] = v end
end
local function store(...)
  for i = 1, select("#", ...) do keep((select(i, ...))) end
end
-- What a callback receives: kept like anything else, and also where careless code keeps it.
local function received(...)
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    keep(v)
    if classOf(v) then handed[byte() % HANDED + 1] = v end
  end
end
local function fromPool() return pool[byte() % POOL + 1] end

local value, op -- forward

local function args(depth)
  local n = byte() % 6
  local a = {}
  for i = 1, n do a[i] = value(depth) end
  return a, n
end
local function call(f, depth, ...)
  local a, n = args(depth)
  if select("#", ...) > 0 then return pcall(f, ..., unpack(a, 1, n)) end
  return pcall(f, unpack(a, 1, n))
end

local function aTable(depth)
  local k = byte() % 6
  if k == 0 then return {} end
  if k == 1 then
    local t = {}
    for i = 1, byte() % 5 do t[i] = value(depth + 1) end
    return t
  end
  if k == 2 then
    local t = {}
    t[1], t.self = t, t
    return t
  end
  if k == 3 then return { x = value(depth + 1), y = value(depth + 1), [pick(strings)] = value(depth + 1) } end
  if k == 4 then
    local t = {}
    for i = 1, byte() % 5 do t[i] = pick(numbers) end
    return t
  end
  local t = {}
  local c = t
  for _ = 1, 40 do
    c[1] = {}
    c = c[1]
  end
  return t
end

local function callback(depth)
  local k = byte() % 8
  if k == 0 then return function() end end
  if k == 1 then return function() error("a careless callback fails") end end
  if k == 2 then
    local v = value(depth + 1)
    return function() return v end
  end
  if k == 3 and depth < MAXDEPTH then
    return function(...)
      received(...)
      op(depth + 1)
    end
  end
  if k == 4 then return function() yield() end end
  if k == 6 then
    -- Hands itself back to the host: a static or method of a class, called with this callback
    -- among its arguments, again each time the host calls it.
    local c = pick(classes)
    local static = c and pick(c.statics)
    local f
    f = function(...)
      received(...)
      if chance(4) then
        pcall(Task.Start, f, ...)
      elseif static then
        pcall(c.cls[static], f, ...)
      end
    end
    return f
  end
  if k == 5 then
    return function(...)
      received(...)
      for i = 1, select("#", ...) do
        local v = select(i, ...)
        if classOf(v) and Destroy then pcall(Destroy, v) end
      end
    end
  end
  return function(...) received(...) end
end

function value(depth)
  depth = depth or 0
  local k = byte() % 16
  if k == 0 then return nil end
  if k == 1 then return byte() % 2 == 0 end
  if k <= 3 then return pick(numbers) end
  if k == 4 then return byte() - 128 end
  if k <= 6 then return pick(strings) end
  if k == 7 then return madeString() end
  if k <= 10 then return fromPool() end
  if k == 11 then return depth < MAXDEPTH and aTable(depth) or {} end
  if k == 12 then return callback(depth) end
  if k == 13 then
    local c = pick(classes)
    return c and c.cls
  end
  if k == 14 then
    local e = pick(enums)
    local v = e and pick(e.values)
    return v
  end
  return create(function() end)
end

-- An object of class `c`, got the way scripts get one: constructed, from a static property
-- that hands one out (Instance), or added to a scene object.
local function obtain(c, depth)
  if c.ctor and chance(2) then
    local ok, made = call(c.cls.New, depth)
    if ok and classOf(made) then
      keep(made)
      return made
    end
  end
  for _, name in ipairs(c.staticGetters) do
    local ok, got = pcall(function() return c.cls[name] end)
    if ok and classOf(got) == c then
      keep(got)
      return got
    end
  end
  if c.typeName then
    local owner = objects[byte() % POOL + 1]
    if not (classOf(owner) and classOf(owner).name == "Engine.SceneObject") or chance(2) then
      local ok, made = pcall(Engine.SceneObject.New, madeString())
      owner = ok and made or nil
    end
    if owner then
      local ok, added = pcall(owner.AddComponent, owner, c.typeName)
      if ok and classOf(added) then
        keep(added)
        return added
      end
    end
  end
  return nil
end

-- Something to call members on, and the class whose members to try: an object at hand and its
-- class, or a class and an object of it, or now and then an object of another class (a wrong
-- object is a misuse too).
local function receiver(depth)
  local v = chance(3) and handed[byte() % HANDED + 1] or objects[byte() % POOL + 1]
  local c = classOf(v)
  if c == nil or chance(4) then
    c = pick(classes)
    if c and not chance(4) then v = obtain(c, depth) or v end
  end
  if chance(16) then v = value(depth) end
  return v, c
end

local metaOps = {
  __tostring = function(a) return tostring(a) end,
  __eq = function(a, b) return a == b end,
  __add = function(a, b) return a + b end,
  __sub = function(a, b) return a - b end,
  __mul = function(a, b) return a * b end,
  __div = function(a, b) return a / b end,
  __mod = function(a, b) return a % b end,
  __unm = function(a) return -a end,
  __len = function(a) return #a end,
  __concat = function(a, b) return a .. b end,
  __lt = function(a, b) return a < b end,
  __le = function(a, b) return a <= b end,
  __call = function(a, b) return a(b) end,
}

local ops = {
  function(depth) -- a static function or constructor
    local c = pick(classes)
    local name = c and pick(c.statics)
    if name then store(call(c.cls[name], depth)) end
  end,
  function(depth) -- a method, on its object or on a wrong one
    local v, c = receiver(depth)
    local name = c and pick(c.methods)
    if not name then return end
    local ok, f = pcall(function() return v[name] end)
    if not ok or type(f) ~= "function" then return end
    seen[byte() % POOL + 1] = f
    if chance(6) then
      store(call(f, depth, value(depth)))
    else
      store(call(f, depth, v))
    end
  end,
  function(depth) -- a member function seen before, with any self and arguments
    local f = seen[byte() % POOL + 1]
    if f then store(call(f, depth)) end
  end,
  function(depth) -- a property read
    local v, c = receiver(depth)
    local name = c and pick(c.getters)
    if name then store(pcall(function() return v[name] end)) end
  end,
  function(depth) -- a property write
    local v, c = receiver(depth)
    local name = c and pick(c.setters)
    if not name then return end
    local x = value(depth)
    pcall(function() v[name] = x end)
  end,
  function(depth) -- a static property read or write, or a class member that does not exist
    local c = pick(classes)
    if not c then return end
    local k = byte() % 3
    if k == 0 then
      local name = pick(c.staticGetters)
      if name then store(pcall(function() return c.cls[name] end)) end
    elseif k == 1 then
      local name = pick(c.staticSetters)
      local x = value(depth)
      if name then pcall(function() c.cls[name] = x end) end
    else
      local v = receiver(depth)
      local key, x = value(depth), value(depth)
      store(pcall(function() return v[key] end))
      pcall(function() v[key] = x end)
    end
  end,
  function(depth) -- an operator of the class
    local v, c = receiver(depth)
    local name = c and pick(c.metamethods)
    local f = name and metaOps[name]
    if f then store(pcall(f, v, value(depth))) end
  end,
  function(depth) -- a list, as scripts walk them
    local v = fromPool()
    if type(v) ~= "userdata" or classOf(v) then return end
    local k = byte() % 7
    local i, x = value(depth), value(depth)
    if k == 0 then store(pcall(function() return v.Count end))
    elseif k == 1 then store(pcall(function() return v[i] end))
    elseif k == 2 then pcall(function() v[i] = x end)
    elseif k == 3 then pcall(function() v:Add(x) end)
    elseif k == 4 then pcall(function() v:Clear() end)
    elseif k == 5 then store(pcall(function() return v:ToTable() end))
    else store(pcall(function() return #v, tostring(v) end)) end
  end,
  function() -- a destruction
    local v = fromPool()
    if Destroy and classOf(v) then pcall(Destroy, v) end
  end,
  function(depth) -- a null test, a text, a comparison
    local v, w = receiver(depth), value(depth)
    pcall(IsNull, v)
    pcall(tostring, v)
    pcall(function() return v == w end)
  end,
  function(depth) -- frame tasks, timers and per-frame listeners that call the host later
    local k = byte() % 5
    local fn = callback(depth)
    if k == 0 then
      local frames = byte() % 4
      store(pcall(Task.Start, function(...)
        received(...)
        if frames > 0 then Task.WaitFrames(frames) end
        if depth < MAXDEPTH then op(depth + 1) end
      end, value(depth)))
    elseif k == 1 then
      store(pcall(Task.Start, fn, value(depth)))
    elseif k == 2 then
      local ok, t = pcall(Timer.New, fn, pick(numbers), pick({ 1, 2, -1, 0 }), byte() % 2 == 0)
      if ok then pcall(t.Start, t) keep(t) end
    elseif k == 3 then
      local ok, t = pcall(FrameTimer.New, fn, byte() % 5, pick({ 1, 3, -1 }))
      if ok then pcall(t.Start, t) keep(t) end
    else
      local e = pick(events)
      if e then store(pcall(e.Add, e, fn, value(depth))) end
    end
  end,
  function() -- a scene load, at the end of the frame
    pcall(Engine.Scene.Load, pick(sceneNames), pick({ 0, 1, 2, -1, nil, "Single" }))
  end,
  function() -- the collector, at any moment
    collectgarbage(chance(2) and "collect" or "step")
  end,
  function() -- forgetting a value
    pool[byte() % POOL + 1] = nil
  end,
}

function op(depth)
  ops[byte() % #ops + 1](depth or 0)
end

-- The host's events reach these globals through the bridge: each may keep what it is given
-- (a scene, a token) and call the host again, or fail.
for _, name in ipairs({
  "Start", "FixedUpdate", "Update", "LateUpdate", "OnApplicationFocus", "OnApplicationPause",
  "OnApplicationQuit", "OnSceneLoaded", "EscKeyCode", "ApplePayResult", "OnSessionStateChanged",
  "Reconnect", "onInitSuccess", "onLoginSuccess", "onLoginFailed", "onSwitchAccountSuccess",
  "onLogoutSuccess", "onPaySuccess", "onPayCancel", "onPayFailed", "xiao7LoginSuccess",
  "xiao7loginoutSuccess", "LoginSuccess",
}) do
  _G[name] = function(...)
    received(...)
    if chance(2) then op(1) end
    if chance(16) then error("a careless handler of " .. name .. " fails") end
  end
end

return {
  run = function(n)
    for _ = 1, n do op(0) end
  end,
}
