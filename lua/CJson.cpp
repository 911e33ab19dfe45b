/*
 * Runs both lua-cjson openers and files their modules for require.
 */
#include "lua/CJson.h"

#include <lua.hpp>

extern "C" {
int luaopen_cjson(lua_State* L);
int luaopen_cjson_safe(lua_State* L);
}

namespace lua {

void OpenCJson(lua_State* L) {
  const int top = lua_gettop(L);
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  luaopen_cjson(L);
  lua_setfield(L, -2, "cjson");
  luaopen_cjson_safe(L);
  lua_setfield(L, -2, "cjson.safe");
  // Takes off "_LOADED"; each setfield popped its module.
  lua_settop(L, top);
}

}  // namespace lua
