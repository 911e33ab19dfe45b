/*
 * Runs Lua coroutines as engine frame tasks. The Lua part wraps a function in a coroutine and
 * hands it to Start, which moves the arguments over and starts Drive on the host component. Drive
 * resumes the coroutine, has ReadWait decode what it yielded, awaits the matching engine operation
 * and resumes again until the coroutine ends or fails. Both sides share a marker table, kept in
 * the registry, that tells the runtime's own waits from a plain yield.
 */
#include "lua/FrameTasks.h"

#include <lua.hpp>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/io/WebRequest.h"
#include "engine/scene/Component.h"
#include "engine/tasks/FrameTask.h"
#include "lua/Boundary.h"
#include "lua/Class.h"

namespace lua {
namespace {

// The chunk receives the C++ start function and the marker as its arguments. Each wait yields the
// marker, a kind number and at most one value. The tasks table has weak keys, so it does not keep
// finished coroutines alive. A coroutine created inside a task is not in that table, so waiting
// there is an error: its yield would go to whoever resumed it, not to Drive. Error level 3 blames
// the script line that called the wait.
const char kTaskRuntime[] = R"LUA(
local start, WAIT = ...
local create, yield, running = coroutine.create, coroutine.yield, coroutine.running
local type, error, tostring = type, error, tostring
local tasks = setmetatable({}, { __mode = "k" })
local Task = {}

local function inTask(name)
  local co = running()
  if co == nil or not tasks[co] then
    error("Engine.Task." .. name .. " must be called inside a task", 3)
  end
end
local function number(name, v)
  if type(v) ~= "number" then
    error("bad argument #1 to 'Engine.Task." .. name .. "' (number expected, got " .. type(v) .. ")", 3)
  end
end

function Task.Start(fn, ...)
  if type(fn) ~= "function" then
    error("bad argument #1 to 'Engine.Task.Start' (function expected, got " .. type(fn) .. ")", 2)
  end
  local co = create(fn)
  tasks[co] = true
  return start(co, ...)
end
function Task.WaitSeconds(s) inTask("WaitSeconds") number("WaitSeconds", s) yield(WAIT, 1, s) end
function Task.WaitRealtime(s) inTask("WaitRealtime") number("WaitRealtime", s) yield(WAIT, 2, s) end
function Task.WaitFrames(n)
  inTask("WaitFrames")
  number("WaitFrames", n)
  yield(WAIT, 3, n)
end
function Task.WaitEndOfFrame() inTask("WaitEndOfFrame") yield(WAIT, 4) end
function Task.WaitRequest(r)
  inTask("WaitRequest")
  if r == nil then error("bad argument #1 to 'Engine.Task.WaitRequest' (request expected, got nil)", 2) end
  yield(WAIT, 5, r)
  return r
end
function Task.Wait(t)
  inTask("Wait")
  if t == nil then error("bad argument #1 to 'Engine.Task.Wait' (task expected, got nil)", 2) end
  yield(WAIT, 6, t)
end
function Task.Stop(t)
  if t ~= nil then t:Stop() end
end
function Task.IsInTask() local co = running() return co ~= nil and tasks[co] == true end
Engine.Task = Task
)LUA";

// The address is the registry key; the value is never read.
const char kWaitKey = 0;

// The host, held weakly: a script may keep Engine.Task after the host is gone.
struct Host {
  std::weak_ptr<engine::Component> host;
};

// Lua frees the userdata's memory but knows nothing of C++ destructors, so the weak_ptr is
// released here.
int HostGc(lua_State* L) {
  static_cast<Host*>(lua_touserdata(L, 1))->~Host();
  return 0;
}

// Owns the registry reference that keeps a task's coroutine alive.
struct ThreadRef {
  // Shared, so Alive() can still be asked after the state has closed, when L must not be touched.
  std::shared_ptr<detail::Core> core;
  int ref;
  ~ThreadRef() {
    if (core->Alive()) luaL_unref(core->L, LUA_REGISTRYINDEX, ref);
  }
};

struct Wait {
  int kind = 0;  // 0 next frame, 1 seconds, 2 realtime, 3 frames, 4 end of frame, 5 op, 6 task
  double value = 0;
  std::shared_ptr<engine::AsyncOperation> op;
  engine::TaskHandle task;
};

// Reads what the coroutine yielded; a Lua error (raised on `co`) for a bad request or task.
Wait ReadWait(lua_State* co) {
  Wait w;
  // A plain yield with fewer than two values keeps kind 0, a one-frame wait.
  if (lua_gettop(co) < 2) return w;
  lua_pushlightuserdata(co, const_cast<char*>(&kWaitKey));
  lua_rawget(co, LUA_REGISTRYINDEX);
  const bool marked = lua_rawequal(co, 1, -1);
  lua_pop(co, 1);
  if (!marked) return w;
  w.kind = static_cast<int>(lua_tointeger(co, 2));
  w.value = lua_tonumber(co, 3);
  if (w.kind == 5) {
    w.op = Stack<std::shared_ptr<engine::AsyncOperation>>::Check(co, 3);
    // The number is the script's argument position, not the stack slot, which is 3.
    if (!w.op) throw ArgumentError(1, "request expected");
    if (auto* web = dynamic_cast<engine::WebRequest*>(w.op.get()); web && !web->IsSent()) {
      web->Send();
    }
  } else if (w.kind == 6) {
    w.task = Stack<engine::TaskHandle>::Check(co, 3);
  }
  // The result owns the operation or task handle, so the caller may clear the coroutine's stack.
  return w;
}

void LogTaskError(lua_State* co, int status) {
  const char* msg = lua_tostring(co, -1);
  std::string message = msg ? msg : "(error object is not a string)";
  if (status == LUA_ERRRUN) {
    // A failed coroutine's stack is not unwound, so the trace can still be read from it.
    luaL_traceback(co, co, nullptr, 0);
    const std::string trace = lua_tostring(co, -1) ? lua_tostring(co, -1) : "";
    engine::Log::WriteWithTrace(engine::LogType::Error, message, trace);
  } else {
    engine::Log::Error(message);
  }
}

// `co` stays valid while `threadRef` holds it.
engine::FrameTask Drive(std::shared_ptr<detail::Core> core, lua_State* co, int threadRef,
                        int nargs) {
  // Declared first, so every exit, including destruction of the frame during a wait, releases the
  // coroutine.
  ThreadRef keep{core, threadRef};
  int narg = nargs;
  while (core->Alive()) {
    const int status = lua_resume(co, narg);
    // The start arguments go in with the first resume; later ones pass nothing, so a yield returns
    // no values.
    narg = 0;
    if (status == 0) co_return;
    if (status != LUA_YIELD) {
      LogTaskError(co, status);
      co_return;
    }
    Wait w;
    bool bad = false;
    std::string why;
    try {
      w = ReadWait(co);
    } catch (const std::exception& e) {
      bad = true;
      why = e.what();
    }
    // Removes the yielded values and anything a failed ReadWait left, so the next resume starts
    // from an empty stack.
    lua_settop(co, 0);
    if (bad) {
      engine::Log::Error("bad wait in a script task: " + why);
      co_return;
    }
    switch (w.kind) {
      case 1:
        co_await engine::Seconds(w.value);
        break;
      case 2:
        co_await engine::SecondsRealtime(w.value);
        break;
      case 3:
        // The fraction is cut off: 2.9 waits 2 frames.
        co_await engine::Frames{static_cast<int>(w.value)};
        break;
      case 4:
        co_await engine::EndOfFrame();
        break;
      case 5:
        co_await w.op;
        break;
      case 6:
        co_await w.task;
        break;
      default:
        co_await engine::NextFrame();
        break;
    }
  }
}

// start(co, ...) -> task handle
int StartBody(lua_State* L) {
  // The first step runs inside this call: a task that starts a task nests.
  detail::RunningScope running(detail::CoreOf(L).get(), L);
  if (running.TooDeep()) return detail::RaiseTooDeep(L);
  auto* host = static_cast<Host*>(lua_touserdata(L, lua_upvalueindex(1)));
  lua_State* co = lua_tothread(L, 1);
  if (!co) throw ArgumentError(1, "coroutine expected");
  auto component = host->host.lock();
  // A destroyed component can still be allocated, so a successful lock alone is not enough.
  if (!engine::Alive(component)) {
    throw engine::InvalidOperationError("the frame-task host has been destroyed");
  }
  // For Start(fn, 1, 2) the stack holds the coroutine, 1 and 2, so nargs is 2; they land above fn,
  // the layout lua_resume expects.
  const int nargs = lua_gettop(L) - 1;
  lua_xmove(L, co, nargs);
  lua_pushvalue(L, 1);
  // Must precede StartTask, which runs the first step at once. luaL_ref pops the copy pushed
  // above.
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  engine::TaskHandle handle = component->StartTask(Drive(detail::CoreOf(L), co, ref, nargs));
  Stack<engine::TaskHandle>::Push(L, handle);
  return 1;
}
int Start(lua_State* L) {
  return detail::Guard(L, &StartBody, "Engine.Task.Start", 0);
}

}  // namespace

void RegisterFrameTasks(State& state, engine::Component& host) {
  lua_State* L = state.L();
  if (!L) throw engine::InvalidOperationError("the Lua state has been disposed");
  Class<engine::TaskHandle>(state, "Engine.TaskHandle")
      .Property("isRunning", &engine::TaskHandle::IsRunning)
      .Property("isDone", &engine::TaskHandle::IsDone)
      .Property("isValid", &engine::TaskHandle::IsValid)
      .Method("Stop", &engine::TaskHandle::Stop);

  const int top = lua_gettop(L);
  // The size leaves out the terminating NUL, and "=" makes Lua use the chunk name as it stands.
  if (luaL_loadbuffer(L, kTaskRuntime, sizeof(kTaskRuntime) - 1, "=task runtime") != 0) {
    std::string err = lua_tostring(L, -1);
    lua_settop(L, top);
    throw engine::InvalidOperationError("task runtime failed to load: " + err);
  }
  auto* h = static_cast<Host*>(lua_newuserdata(L, sizeof(Host)));
  // The host must already be owned by a shared_ptr. The object is built before the metatable is
  // set, so __gc never meets raw memory.
  new (h) Host{std::static_pointer_cast<engine::Component>(host.shared_from_this())};
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, &HostGc);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_pushcclosure(L, &Start, 1);
  lua_pushlightuserdata(L, const_cast<char*>(&kWaitKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  // A second registration in the same state reuses the marker, so waits of tasks from the first
  // are still recognised.
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, const_cast<char*>(&kWaitKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  // The two arguments are the Start closure, which holds the host as its upvalue, and the marker.
  const int rc = lua_pcall(L, 2, 0, 0);
  if (rc != 0) {
    std::string err = lua_tostring(L, -1);
    lua_settop(L, top);
    throw engine::InvalidOperationError("task runtime failed to start: " + err);
  }
  lua_settop(L, top);
}

}  // namespace lua
