// Design: the lua_State and everything per-state that C++ needs from inside Lua (the Core) are
// tied together through the registry, so C functions find their Core from any coroutine of
// the state. The Core is shared with function handles; Dispose() clears Core::L before and
// after lua_close so that nothing reaches a closed state, and finalizers that run inside
// lua_close do not free registry references one by one.
#include "lua/State.h"

#include <lua.hpp>

#include <fstream>
#include <sstream>
#include <utility>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/core/Text.h"
#include "lua/Boundary.h"
#include "lua/FrameRuntime.h"

namespace lua {
namespace detail {
namespace {

const char kCoreKey = 0;

int CoreGc(lua_State* L) {
  auto* holder = static_cast<std::shared_ptr<Core>*>(lua_touserdata(L, 1));
  holder->~shared_ptr();
  return 0;
}

std::string ModulePath(std::string_view name) {
  std::string path(name);
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  return path;
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

const std::string* FindModule(const Core& core, std::string_view name) {
  auto it = core.modules.find(name);
  if (it != core.modules.end()) return &it->second;
  auto folded = core.modulesFolded.find(engine::text::ToLower(name));
  if (folded == core.modulesFolded.end()) return nullptr;
  it = core.modules.find(folded->second);
  return it == core.modules.end() ? nullptr : &it->second;
}

// Loads the chunk of module `name` (or of a file name relative to the search paths when
// `isFile`). Pushes the chunk and returns 1; pushes the "no file" text and returns 0 on a miss;
// raises a Lua error for a chunk that does not compile.
int LoadModule(lua_State* L, const Core& core, std::string_view name, bool isFile) {
  std::string tried;
  auto fail = [&](const std::string& chunk, const std::string& where) {
    std::string err = lua_tostring(L, -1);
    lua_pop(L, 1);
    lua_pushfstring(L, "error loading module '%s' from %s:\n\t%s", std::string(name).c_str(),
                    where.c_str(), err.c_str());
    (void)chunk;
    return lua_error(L);
  };
  if (core.bundleMode) {
    std::string mod(name);
    if (isFile && mod.size() > 4 && mod.compare(mod.size() - 4, 4, ".lua") == 0) {
      mod.resize(mod.size() - 4);
      for (char& c : mod) {
        if (c == '/') c = '.';
      }
    }
    if (const std::string* bytes = FindModule(core, mod)) {
      const std::string chunk = "@" + ModulePath(mod) + ".lua";
      if (luaL_loadbuffer(L, bytes->data(), bytes->size(), chunk.c_str()) != 0) {
        return fail(chunk, "code bundle '" + mod + "'");
      }
      return 1;
    }
    tried = "\n\tno module '" + mod + "' in the code bundles";
  } else {
    const std::string rel = isFile ? std::string(name) : ModulePath(name) + ".lua";
    for (const auto& dir : core.searchPaths) {
      const std::string path = dir.empty() ? rel : dir + "/" + rel;
      std::string bytes;
      if (!ReadFile(path, bytes)) {
        tried += "\n\tno file '" + path + "'";
        continue;
      }
      const std::string chunk = "@" + path;
      if (luaL_loadbuffer(L, bytes.data(), bytes.size(), chunk.c_str()) != 0) {
        return fail(chunk, "file '" + path + "'");
      }
      return 1;
    }
    if (core.searchPaths.empty()) tried = "\n\tno script search path";
  }
  lua_pushlstring(L, tried.data(), tried.size());
  return 0;
}

int Searcher(lua_State* L) {
  const std::string name = luaL_checkstring(L, 1);
  const Core& core = *CoreOf(L);
  LoadModule(L, core, name, false);
  return 1;
}

void InstallLoader(lua_State* L) {
  // package.loaders = { preload searcher, ours }: no ./?.lua from the working folder and no
  // native modules from disk; scripts come from the search paths or the code bundles only.
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "loaders");
  lua_rawgeti(L, -1, 1);  // the preload searcher
  lua_newtable(L);
  lua_pushvalue(L, -2);
  lua_rawseti(L, -2, 1);
  lua_pushcfunction(L, &Guarded<Searcher>);
  lua_rawseti(L, -2, 2);
  lua_setfield(L, -4, "loaders");
  lua_pop(L, 3);
  lua_getglobal(L, "package");
  lua_pushliteral(L, "");
  lua_setfield(L, -2, "path");
  lua_pushliteral(L, "");
  lua_setfield(L, -2, "cpath");
  lua_pop(L, 1);
}

// Engine.__report(text): a script error caught by the frame runtime, to the engine log.
int ReportError(lua_State* L) {
  const std::string full = luaL_optstring(L, 1, "");
  const auto at = full.find("\nstack traceback:");
  if (at == std::string::npos) {
    engine::Log::WriteWithTrace(engine::LogType::Error, full, "");
  } else {
    engine::Log::WriteWithTrace(engine::LogType::Error, full.substr(0, at), full.substr(at + 1));
  }
  return 0;
}

}  // namespace

int Traceback(lua_State* L) {
  if (lua_type(L, 1) == LUA_TNUMBER) {
    lua_tostring(L, 1);  // converts in place
  } else if (lua_type(L, 1) != LUA_TSTRING) {
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
      lua_replace(L, 1);
    } else {
      lua_settop(L, 1);
      if (lua_isnil(L, 1)) {
        lua_pushliteral(L, "nil");
      } else {
        lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
      }
      lua_replace(L, 1);
    }
  }
  lua_settop(L, 1);
  luaL_traceback(L, L, lua_tostring(L, 1), 1);
  return 1;
}

const std::shared_ptr<Core>& CoreOf(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kCoreKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* holder = static_cast<std::shared_ptr<Core>*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (!holder) throw engine::InvalidOperationError("not a state of ours");
  return *holder;
}

int PushTraceback(lua_State* L, const Core& core) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, core.tracebackRef);
  return lua_gettop(L);
}

// Runs the function on top of the stack (with nargs arguments above it) in protected mode;
// throws lua::Error. Leaves the stack as it was below the function.
void ProtectedCall(lua_State* L, const Core& core, int nargs) {
  const int fn = lua_gettop(L) - nargs;
  PushTraceback(L, core);
  lua_insert(L, fn);
  if (lua_pcall(L, nargs, 0, fn) != 0) {
    std::string full = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    lua_settop(L, fn - 1);
    const auto at = full.find("\nstack traceback:");
    if (at == std::string::npos) throw Error(full, "");
    throw Error(full.substr(0, at), full.substr(at + 1));
  }
  lua_settop(L, fn - 1);
}

}  // namespace detail

State::State() : core_(std::make_shared<detail::Core>()) {
  lua_State* L = luaL_newstate();
  if (!L) throw engine::InvalidOperationError("cannot create a Lua state: out of memory");
  core_->L = L;
  luaL_openlibs(L);

  lua_pushlightuserdata(L, const_cast<char*>(&detail::kCoreKey));
  auto* holder = static_cast<std::shared_ptr<detail::Core>*>(
      lua_newuserdata(L, sizeof(std::shared_ptr<detail::Core>)));
  new (holder) std::shared_ptr<detail::Core>(core_);
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, &detail::CoreGc);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);

  lua_pushcfunction(L, &detail::Traceback);
  core_->tracebackRef = luaL_ref(L, LUA_REGISTRYINDEX);

  const bool gc64 =
      luaL_dostring(L, "return require('ffi').abi('gc64')") == 0 && lua_toboolean(L, -1) != 0;
  lua_settop(L, 0);
  if (!gc64) {
    Dispose();
    throw engine::InvalidOperationError("the Lua runtime is not LuaJIT's GC64 build");
  }
  detail::InstallLoader(L);
  detail::InstallBinder(L);
  // The message handler's fixed slot (the first of the main thread's stack): function handles
  // call with it in place instead of fetching it for every call.
  lua_pushcfunction(L, &detail::Traceback);
}

State::~State() {
  Dispose();
}

void State::Dispose() {
  lua_State* L = core_->L;
  if (!L) return;
  frameEntry_.Reset();
  core_->closing = true;
  lua_close(L);
  core_->L = nullptr;
  core_->closing = false;
  started_ = false;
}

void State::Start() {
  if (started_) return;
  lua_State* L = core_->L;
  if (!L) throw engine::InvalidOperationError("the Lua state has been disposed");
  lua_getglobal(L, "Engine");
  lua_pushcfunction(L, &detail::Guarded<detail::ReportError>);
  lua_setfield(L, -2, "__report");
  lua_pop(L, 1);
  DoString(kFrameRuntime, "=frame runtime");
  lua_getglobal(L, "Engine");
  lua_getfield(L, -1, "__frame");
  frameEntry_ = Function(L, -1);
  lua_pushnil(L);
  lua_setfield(L, -3, "__frame");
  lua_pop(L, 2);
  started_ = true;
}

void State::AddSearchPath(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  core_->searchPaths.push_back(std::move(directory));
}
void State::SetBundleMode(bool on) {
  core_->bundleMode = on;
}
bool State::BundleMode() const {
  return core_->bundleMode;
}

void State::AddModule(std::string name, std::string bytes) {
  core_->modulesFolded[engine::text::ToLower(name)] = name;
  core_->modules[std::move(name)] = std::move(bytes);
}

bool State::HasModule(std::string_view name) const {
  return detail::FindModule(*core_, name) != nullptr;
}

void State::DoString(std::string_view code, std::string_view chunkName) {
  lua_State* L = core_->L;
  if (!L) throw engine::InvalidOperationError("the Lua state has been disposed");
  const std::string chunk(chunkName);
  if (luaL_loadbuffer(L, code.data(), code.size(), chunk.c_str()) != 0) {
    std::string message = lua_tostring(L, -1);
    lua_pop(L, 1);
    throw Error(message, "");
  }
  detail::ProtectedCall(L, *core_, 0);
}

void State::DoFile(std::string_view fileName) {
  lua_State* L = core_->L;
  if (!L) throw engine::InvalidOperationError("the Lua state has been disposed");
  // Loading may raise (a chunk that does not compile): run it protected too.
  struct Args {
    const detail::Core* core;
    std::string_view name;
  } args{core_.get(), fileName};
  lua_pushcfunction(L, [](lua_State* L) -> int {
    auto* a = static_cast<Args*>(lua_touserdata(L, 1));
    if (detail::LoadModule(L, *a->core, a->name, true) == 0) {
      const std::string tried = lua_tostring(L, -1);
      return luaL_error(L, "cannot open %s:%s", std::string(a->name).c_str(), tried.c_str());
    }
    lua_call(L, 0, 0);
    return 0;
  });
  lua_pushlightuserdata(L, &args);
  detail::ProtectedCall(L, *core_, 1);
}

void State::Require(std::string_view name) {
  lua_State* L = core_->L;
  if (!L) throw engine::InvalidOperationError("the Lua state has been disposed");
  lua_getglobal(L, "require");
  lua_pushlstring(L, name.data(), name.size());
  detail::ProtectedCall(L, *core_, 1);
}

int State::PushPath(std::string_view path) const {
  lua_State* L = core_->L;
  if (!L) throw engine::InvalidOperationError("the Lua state has been disposed");
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  size_t start = 0;
  while (start <= path.size()) {
    const size_t dot = path.find('.', start);
    const std::string_view part =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      lua_pushnil(L);
      return LUA_TNIL;
    }
    lua_pushlstring(L, part.data(), part.size());
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return lua_type(L, -1);
}

namespace {

Function Lookup(const State& state, lua_State* L, std::string_view path, bool report,
                engine::LogType type) {
  if (!L) return {};
  const int found = state.PushPath(path);
  Function f;
  if (found == LUA_TFUNCTION) f = Function(L, -1);
  lua_pop(L, 1);
  if (f.IsEmpty() && report) {
    engine::Log::Write(type, "Lua function '" + std::string(path) + "' does not exist");
  }
  return f;
}

}  // namespace

Function State::GetFunction(std::string_view path, bool reportMissing) const {
  return Lookup(*this, core_->L, path, reportMissing, engine::LogType::Warning);
}

Function State::GetOptionalFunction(std::string_view path) const {
  return Lookup(*this, core_->L, path, true, engine::LogType::Debug);
}

void State::FullGc() {
  if (core_->L) lua_gc(core_->L, LUA_GCCOLLECT, 0);
}
int State::MemoryKb() const {
  return core_->L ? lua_gc(core_->L, LUA_GCCOUNT, 0) : 0;
}
bool State::GcStep(int kb) {
  return core_->L && lua_gc(core_->L, LUA_GCSTEP, kb) != 0;
}

}  // namespace lua
