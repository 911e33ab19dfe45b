// The script-side frame-task functions: a script starts a frame task on the host component (the
// entry component) and waits inside it, in a Lua coroutine, for game seconds, frames, the end of
// the frame, a request or another task.
//
//   local task = Engine.Task.Start(function(url)
//     Engine.Task.WaitSeconds(1)
//     Engine.Task.WaitFrames(2)
//     local req = Engine.Task.WaitRequest(Engine.WebRequest.Get(url))  -- sent if not yet
//     print(req.text)
//   end, "http://...")
//   task:Stop()  -- or Engine.Task.Stop(task); task.isRunning / task.isDone
//
// Start runs the first step at once, inside the call, as frame tasks do. The waits must be
// called inside a task (anything else is an error); a plain coroutine.yield() inside a task
// waits one frame. A script error inside a task is logged with its traceback and ends that
// task only. Tasks die with their host (and with the state: a disposed state's tasks stop at
// their next step).
#pragma once

namespace engine {
class Component;
}

namespace lua {

class State;

// Installs Engine.Task in `state`, running tasks on `host`.
void RegisterFrameTasks(State& state, engine::Component& host);

}  // namespace lua
