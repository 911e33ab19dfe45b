// The part of a lua::State that outlives it: function handles and callbacks keep a
// shared_ptr to the Core, and once the state is disposed the Core's `L` is null, so every
// handle made from that state counts as empty instead of touching a closed lua_State.
//
// One Core per lua_State. It is also reachable from Lua (CoreOf), so that values made inside a
// binding (a callback taken from an argument) can hold the same Core.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

struct lua_State;

namespace lua::detail {

struct Core {
  lua_State* L = nullptr;  // main thread; null once disposed
  // The thread that is running a call into C++ right now (a coroutine, or the main thread),
  // so that a callback made from inside it calls on that thread's stack; null when no script
  // code is running.
  lua_State* current = nullptr;
  // Calls from scripts into C++ that are running now, one inside the other (a callback that
  // calls the host that calls it back ...).
  int depth = 0;
  bool closing = false;   // inside lua_close: references are freed with the state
  int tracebackRef = -1;  // registry reference of the message handler of protected calls

  // Module loader.
  std::vector<std::string> searchPaths;
  bool bundleMode = false;
  std::map<std::string, std::string, std::less<>> modules;        // name as registered -> bytes
  std::map<std::string, std::string, std::less<>> modulesFolded;  // lower-cased name -> name

  bool Alive() const { return L != nullptr && !closing; }
};

// The Core of the state that `L` (any of its threads) belongs to.
const std::shared_ptr<Core>& CoreOf(lua_State* L);

// How deep calls from scripts into C++ may nest. LuaJIT bounds only its own stack, and a frame
// task started from a task begins on a fresh coroutine, so a script that recurses through the
// host (a task that starts itself) would otherwise run the native stack out and crash. As the
// reference Lua limits nested C calls.
inline constexpr int kMaxCallDepth = 200;

// Marks `L` as the running thread for the duration of a call into C++, and counts the nesting.
struct RunningScope {
  Core* core;
  lua_State* previous;
  RunningScope(Core* c, lua_State* L) : core(c), previous(c->current) {
    c->current = L;
    ++c->depth;
  }
  ~RunningScope() {
    core->current = previous;
    --core->depth;
  }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;
  bool TooDeep() const { return core->depth > kMaxCallDepth; }
};

// Raises the script error of a call nested deeper than kMaxCallDepth.
int RaiseTooDeep(lua_State* L);

// Installs the binder's helpers for scripts (Engine.IsNull) in a new state.
void InstallBinder(lua_State* L);

// The message handler of every protected call: the error as a string plus the traceback. A
// state keeps it in the first slot of its main thread's stack as well as in the registry.
int Traceback(lua_State* L);

// Pushes the message handler used by every protected call; returns its stack index.
int PushTraceback(lua_State* L, const Core& core);

}  // namespace lua::detail
