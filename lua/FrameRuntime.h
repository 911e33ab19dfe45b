// The script-side per-frame runtime that lua::State::Start installs and the looper drives.
//
// Engine.UpdateEvent, Engine.LateUpdateEvent, Engine.FixedUpdateEvent:
//   local h = Engine.UpdateEvent:Add(fn[, self])   -- fn(self, dt) or fn(dt) every frame
//   Engine.UpdateEvent:Remove(h)
// A listener added while an event runs starts with the next run; a removed one stops at once.
// An error in one listener is logged with its traceback and the others still run.
//
// Engine.Timer.New(fn, seconds[, loops = 1[, unscaled]]) and
// Engine.FrameTimer.New(fn, frames[, loops = 1]): timer:Start(), timer:Stop(),
// timer:Reset(fn, span[, loops[, unscaled]]), timer.running; loops = -1 repeats forever. A
// repeating timer catches up on a long frame, but fires at most 100 times in one frame.
#pragma once

namespace lua {

// Lua chunk that needs Engine.__report set before it runs; it takes that function into a local,
// clears the field, and leaves Engine.__frame(kind, dt, unscaledDt) as the way in: 0 runs update
// then timers, 1 late update, anything else fixed update. Run fixes its count n before the loop,
// so handles appended meanwhile wait. Remove and Clear merely mark handles dead, because shifting
// the list during a run would skip or repeat listeners; the list is compacted after the loop.
// xpcall must forward extra arguments to the function, as LuaJIT's does and plain Lua 5.1's does
// not.
inline constexpr char kFrameRuntime[] = R"LUA(
local Engine = Engine
local report = Engine.__report
Engine.__report = nil
local xpcall, traceback, setmetatable, type, error = xpcall, debug.traceback, setmetatable, type, error

local function handler(e) return traceback(tostring(e), 2) end

local Event = {}
Event.__index = Event

local function NewEvent(name)
  return setmetatable({ name = name, list = {}, n = 0, dirty = false }, Event)
end

function Event:Add(fn, obj)
  if type(fn) ~= "function" then
    error("bad argument #1 to '" .. self.name .. ":Add' (function expected, got " .. type(fn) .. ")", 2)
  end
  local h = { fn = fn, obj = obj, alive = true }
  self.n = self.n + 1
  self.list[self.n] = h
  return h
end

function Event:Remove(h)
  if h ~= nil and h.alive then
    h.alive = false
    self.dirty = true
  end
end

function Event:Clear()
  for i = 1, self.n do self.list[i].alive = false end
  self.dirty = true
end

function Event:Count()
  local c = 0
  for i = 1, self.n do if self.list[i].alive then c = c + 1 end end
  return c
end

function Event:Run(...)
  local list, n = self.list, self.n
  for i = 1, n do
    local h = list[i]
    if h.alive then
      local ok, err
      if h.obj ~= nil then
        ok, err = xpcall(h.fn, handler, h.obj, ...)
      else
        ok, err = xpcall(h.fn, handler, ...)
      end
      if not ok then report(err) end
    end
  end
  if self.dirty then
    local j = 0
    for i = 1, self.n do
      local h = list[i]
      if h.alive then j = j + 1; list[j] = h end
    end
    for i = j + 1, self.n do list[i] = nil end
    self.n = j
    self.dirty = false
  end
end

Engine.UpdateEvent = NewEvent("UpdateEvent")
Engine.LateUpdateEvent = NewEvent("LateUpdateEvent")
Engine.FixedUpdateEvent = NewEvent("FixedUpdateEvent")

-- Timers tick in the update event, after the listeners of that frame. A frame fires a repeating
-- timer at most MAX_FIRES times: a stall, a huge time scale or a span far below a frame drops
-- the repeats beyond that instead of holding the frame up without end.
local timers = NewEvent("timers")
local MAX_FIRES = 100

local function optionalNumber(v, what, name)
  if v ~= nil and (type(v) ~= "number" or v ~= v) then
    error("bad argument #" .. what .. " to '" .. name .. "' (number expected, got " ..
          (type(v) == "number" and "nan" or type(v)) .. ")", 3)
  end
end

local Timer = {}
Timer.__index = Timer

function Timer.New(fn, duration, loops, unscaled)
  local t = setmetatable({}, Timer)
  t:Reset(fn, duration, loops, unscaled)
  return t
end

function Timer:Reset(fn, duration, loops, unscaled)
  if type(fn) ~= "function" then
    error("bad argument #1 to 'Timer' (function expected, got " .. type(fn) .. ")", 2)
  end
  optionalNumber(duration, 2, "Timer")
  optionalNumber(loops, 3, "Timer")
  self.fn, self.duration, self.loops, self.unscaled = fn, duration or 0, loops or 1, unscaled and true or false
  self.left = self.duration
end

function Timer:Start()
  if self.running then return end
  self.running = true
  self.handle = timers:Add(self.Tick, self)
end

function Timer:Stop()
  if not self.running then return end
  self.running = false
  timers:Remove(self.handle)
  self.handle = nil
end

function Timer:Tick(dt, unscaledDt)
  self.left = self.left - (self.unscaled and unscaledDt or dt)
  local fired = 0
  while self.running and self.left <= 0 do
    if self.loops > 0 then
      self.loops = self.loops - 1
    end
    if self.loops == 0 then self:Stop() end
    local ok, err = xpcall(self.fn, handler)
    if not ok then report(err) end
    if self.duration <= 0 then break end
    fired = fired + 1
    if fired >= MAX_FIRES then
      self.left = self.duration
      break
    end
    self.left = self.left + self.duration
  end
end

local FrameTimer = {}
FrameTimer.__index = FrameTimer

function FrameTimer.New(fn, frames, loops)
  local t = setmetatable({}, FrameTimer)
  t:Reset(fn, frames, loops)
  return t
end

function FrameTimer:Reset(fn, frames, loops)
  if type(fn) ~= "function" then
    error("bad argument #1 to 'FrameTimer' (function expected, got " .. type(fn) .. ")", 2)
  end
  optionalNumber(frames, 2, "FrameTimer")
  optionalNumber(loops, 3, "FrameTimer")
  self.fn, self.frames, self.loops = fn, frames or 1, loops or 1
  self.left = self.frames
end

FrameTimer.Start = Timer.Start
FrameTimer.Stop = Timer.Stop

function FrameTimer:Tick()
  self.left = self.left - 1
  if self.left > 0 then return end
  if self.loops > 0 then self.loops = self.loops - 1 end
  if self.loops == 0 then self:Stop() end
  self.left = self.frames
  local ok, err = xpcall(self.fn, handler)
  if not ok then report(err) end
end

Engine.Timer = Timer
Engine.FrameTimer = FrameTimer

local update, late, fixed = Engine.UpdateEvent, Engine.LateUpdateEvent, Engine.FixedUpdateEvent
Engine.__frame = function(kind, dt, unscaledDt)
  if kind == 0 then
    update:Run(dt, unscaledDt)
    timers:Run(dt, unscaledDt)
  elseif kind == 1 then
    late:Run(dt, unscaledDt)
  else
    fixed:Run(dt, unscaledDt)
  end
end
)LUA";

}  // namespace lua
