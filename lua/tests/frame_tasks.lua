-- Frame tasks started from scripts, run by the engine on the script root's host.

Test.Case("a task's first step runs inside Start, then one step per frame", function()
  local steps = {}
  local start = Engine.Time.frameCount
  local task = Engine.Task.Start(function(a, b)
    steps[#steps + 1] = a .. b
    Engine.Task.WaitFrames(1)
    steps[#steps + 1] = Engine.Time.frameCount - start
    Engine.Task.WaitFrames(3)
    steps[#steps + 1] = Engine.Time.frameCount - start
  end, "x", "y")
  Test.Equal(steps[1], "xy", "first step ran at once")
  Test.Equal(#steps, 1)
  Test.Expect(task.isRunning)
  Engine.Task.Wait(task)
  Test.Equal(steps[2], 1, "one frame later")
  Test.Equal(steps[3], 4, "three frames after that")
  Test.Expect(task.isDone and not task.isRunning)
end)

Test.Case("WaitSeconds waits game time", function()
  local t0 = Engine.Time.time
  Engine.Task.WaitSeconds(0.5)
  local waited = Engine.Time.time - t0
  Test.Expect(waited >= 0.5 and waited < 0.5 + 2 / 30 + 1e-9, "waited " .. waited)
end)

Test.Case("a plain yield inside a task waits one frame", function()
  local f = Engine.Time.frameCount
  coroutine.yield()
  Test.Equal(Engine.Time.frameCount - f, 1)
end)

Test.Case("a stopped task does not go on", function()
  local after = false
  local task = Engine.Task.Start(function()
    Engine.Task.WaitFrames(2)
    after = true
  end)
  task:Stop()
  Engine.Task.WaitFrames(4)
  Test.Expect(not after, "ran after Stop")
  Test.Expect(task.isDone)
end)

Test.Case("an error in a task ends only that task", function()
  local other = 0
  local bad = Engine.Task.Start(function()
    Engine.Task.WaitFrames(1)
    error("task failed on purpose")
  end)
  local good = Engine.Task.Start(function()
    for i = 1, 3 do other = i Engine.Task.WaitFrames(1) end
  end)
  Engine.Task.Wait(good)
  Test.Expect(bad.isDone, "the failing task ended")
  Test.Equal(other, 3)
end)

Test.Case("waits outside a task are refused", function()
  local co = coroutine.create(function() Engine.Task.WaitFrames(1) end)
  local ok, err = coroutine.resume(co)
  Test.Expect(not ok)
  Test.Expect(err:find("must be called inside a task"), err)
  local ok2, err2 = pcall(Engine.Task.Start, 42)
  Test.Expect(not ok2 and err2:find("function expected, got number"), err2)
  -- this case itself runs inside a task, so here the wait checks its argument
  local ok3, err3 = pcall(Engine.Task.WaitFrames, "x")
  Test.Expect(not ok3 and err3:find("number expected, got string"), err3)
end)

Test.Case("WaitRequest waits for a web request and sends it when needed", function()
  local req = Engine.WebRequest.Get("file:///nonexistent/keel/missing.txt")
  local got = Engine.Task.WaitRequest(req)
  Test.Equal(got, req)
  Test.Expect(req.isDone)
  Test.Expect(req.isNetworkError, "a missing file is a network error")
  Test.Expect(req.error ~= "", "with an error text")
end)

Test.Case("a task that starts itself ends in a script error, not a crash", function()
  local n = 0
  local function again()
    n = n + 1
    Engine.Task.Start(again)
  end
  local ok, err = pcall(Engine.Task.Start, again)
  -- Every level but the innermost has started its task; the innermost task failed and logged.
  Test.Expect(ok, tostring(err))
  Test.Expect(n > 150 and n <= 201, "nested " .. n .. " deep")
  Test.Expect(Test.LastLog():find("C stack overflow", 1, true), Test.LastLog())
  local later = Engine.Task.Start(function() Engine.Task.WaitFrames(1) end)
  Engine.Task.Wait(later)
  Test.Expect(later.isDone, "tasks still run")
end)
