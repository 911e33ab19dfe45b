-- The per-frame runtime the looper drives: update events and timers.

Test.Case("update listeners run every frame with the delta time until removed", function()
  local calls, lastDt = 0, nil
  local h = Engine.UpdateEvent:Add(function(dt) calls = calls + 1 lastDt = dt end)
  Engine.Task.WaitFrames(3)
  Test.Equal(calls, 3)
  Test.Expect(math.abs(lastDt - 1 / 30) < 1e-6, "dt " .. tostring(lastDt))
  Engine.UpdateEvent:Remove(h)
  Engine.Task.WaitFrames(2)
  Test.Equal(calls, 3, "removed listeners stop")
end)

Test.Case("listeners with an owner get it first; late and fixed events run too", function()
  local owner = { n = 0 }
  function owner:Tick() self.n = self.n + 1 end
  local h = Engine.LateUpdateEvent:Add(owner.Tick, owner)
  local fixed = 0
  local hf = Engine.FixedUpdateEvent:Add(function(dt) fixed = fixed + dt end)
  Engine.Task.WaitSeconds(1)
  Engine.LateUpdateEvent:Remove(h)
  Engine.FixedUpdateEvent:Remove(hf)
  Test.Expect(owner.n >= 29, "late updates: " .. owner.n)
  Test.Expect(math.abs(fixed - 1) < 0.1, "fixed time summed to " .. fixed)
end)

Test.Case("a failing listener does not stop the others", function()
  local ran = 0
  local bad = Engine.UpdateEvent:Add(function() error("listener failed on purpose") end)
  local good = Engine.UpdateEvent:Add(function() ran = ran + 1 end)
  Engine.Task.WaitFrames(2)
  Engine.UpdateEvent:Remove(bad)
  Engine.UpdateEvent:Remove(good)
  Test.Equal(ran, 2)
end)

Test.Case("timers fire after their span and repeat as asked", function()
  local once, loops, frames = 0, 0, 0
  Engine.Timer.New(function() once = once + 1 end, 0.2):Start()
  local rep = Engine.Timer.New(function() loops = loops + 1 end, 0.1, -1)
  rep:Start()
  Engine.FrameTimer.New(function() frames = frames + 1 end, 2, 3):Start()
  Engine.Task.WaitSeconds(0.55)
  rep:Stop()
  local stoppedAt = loops
  Engine.Task.WaitSeconds(0.3)
  Test.Equal(once, 1)
  Test.Expect(loops >= 5 and loops <= 6, "repeating timer fired " .. loops)
  Test.Equal(loops, stoppedAt, "a stopped timer stays quiet")
  Test.Equal(frames, 3)
end)

Test.Case("a repeating timer catches up a bounded number of times in one frame", function()
  -- Spans far shorter than a frame, or a frame far longer than the span (a stall, a huge time
  -- scale), would otherwise fire without end inside one update.
  local counts = {}
  local timers = {}
  for i, span in ipairs({ 1e-7, 1e-300 }) do
    counts[i] = 0
    timers[i] = Engine.Timer.New(function() counts[i] = counts[i] + 1 end, span, -1)
    timers[i]:Start()
  end
  local before = Engine.Time.timeScale
  Engine.Time.timeScale = 1e300
  local hugeFrame = 0
  local slow = Engine.Timer.New(function() hugeFrame = hugeFrame + 1 end, 0.5, -1)
  slow:Start()
  Engine.Task.WaitFrames(2)
  Engine.Time.timeScale = before
  for i, t in ipairs(timers) do
    t:Stop()
    Test.Expect(counts[i] >= 2 and counts[i] <= 300, "fired " .. counts[i] .. " times in two frames")
  end
  slow:Stop()
  Test.Expect(hugeFrame >= 1 and hugeFrame <= 300, "fired " .. hugeFrame .. " times in two frames")
end)

Test.Case("timers refuse spans and loops that are not numbers", function()
  for _, make in ipairs({
    function() return Engine.Timer.New(function() end, "1") end,
    function() return Engine.Timer.New(function() end, 0 / 0) end,
    function() return Engine.Timer.New(function() end, 1, {}) end,
    function() return Engine.FrameTimer.New(function() end, "2") end,
    function() return Engine.FrameTimer.New(function() end, 2, true) end,
  }) do
    local ok, err = pcall(make)
    Test.Expect(not ok and err:find("number expected", 1, true), tostring(err))
  end
end)
