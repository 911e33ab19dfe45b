/*
 * Implements the parts of Function that take, push and free the registry reference, and the rare
 * failure paths of a call.
 */
#include "lua/Function.h"

#include <lua.hpp>

#include "engine/core/Errors.h"
#include "lua/Error.h"

namespace lua {

Function::Function(lua_State* L, int index) {
  // Anything but a function leaves the default members, which read as empty.
  if (lua_type(L, index) != LUA_TFUNCTION) return;
  auto shared = std::make_shared<Shared>();
  shared->core = detail::CoreOf(L);
  lua_pushvalue(L, index);
  shared->ref = luaL_ref(L, LUA_REGISTRYINDEX);
  core_ = shared->core.get();
  ref_ = shared->ref;
  shared_ = std::move(shared);
}

Function::Shared::~Shared() {
  // Inside lua_close the registry goes as a whole; after it there is nothing to free.
  if (ref > 0 && core->Alive()) luaL_unref(core->L, LUA_REGISTRYINDEX, ref);
}

void Function::Push(lua_State* L) const {
  if (IsEmpty()) {
    lua_pushnil(L);
  } else {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
  }
}

void Function::ThrowEmpty() {
  throw engine::InvalidOperationError("call of an empty script function handle");
}

int Function::PushHandler(lua_State* L, const detail::Core& c) {
  return detail::PushTraceback(L, c);
}

void Function::Fail(lua_State* L, bool pushed) {
  size_t n = 0;
  const char* s = lua_tolstring(L, -1, &n);
  // Copied before the pop, after which Lua may collect the string.
  std::string full = s ? std::string(s, n) : std::string();
  lua_pop(L, pushed ? 2 : 1);  // the error and a pushed message handler
  // Undoes the joining of message and trace: "boom\nstack traceback:..." gives "boom" and "stack
  // traceback:...", with at + 1 skipping the newline.
  const auto at = full.find("\nstack traceback:");
  if (at == std::string::npos) throw Error(std::move(full), "");
  throw Error(full.substr(0, at), full.substr(at + 1));
}

}  // namespace lua
