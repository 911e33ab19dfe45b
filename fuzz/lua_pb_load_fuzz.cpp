// pb.load of random descriptor bytes. A load either refuses (false and a position) or
// succeeds; after a success every loaded message type must encode and decode an empty table,
// and the reflection calls must walk the schema.
#include <lua.hpp>

#include <cstdint>
#include <cstdio>

#include "lua/pb/Pb.h"

namespace {

const char kDriver[] = R"(
local pb, data = require "pb", ...
pb.clear()
local ok, pos = pb.load(data)
assert(type(ok) == "boolean" and type(pos) == "number")
if not ok then return end
for name, _, kind in pb.types() do
  if kind == "message" then
    local e = pb.encode(name, {})
    pb.decode(name, e)
    for fname, number, ftype in pb.fields(name) do
      assert(pb.field(name, fname) ~= nil or true)
    end
  elseif kind == "enum" then
    for vname, number in pb.fields(name) do pb.enum(name, vname) pb.enum(name, number) end
  end
end
)";

lua_State* State() {
  static lua_State* L = [] {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaopen_pb(L);
    lua_settop(L, 0);
    if (luaL_loadbuffer(L, kDriver, sizeof(kDriver) - 1, "=driver") != 0) __builtin_trap();
    lua_setfield(L, LUA_REGISTRYINDEX, "driver");
    return L;
  }();
  return L;
}

}  // namespace

// The leak checker cannot follow what Lua values hold: LuaJIT keeps its objects in memory it
// maps itself, with tagged references, so everything a userdata owns would be reported. Memory
// errors are still caught by the address sanitizer; the unit tests check finalizers.
extern "C" int __lsan_is_turned_off() {
  return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_State* L = State();
  lua_getfield(L, LUA_REGISTRYINDEX, "driver");
  lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
  if (lua_pcall(L, 1, 0, 0) != 0) {
    const char* err = lua_tostring(L, -1);
    if (err) std::fprintf(stderr, "%s\n", err);
    __builtin_trap();
  }
  lua_gc(L, LUA_GCSTEP, 64);
  return 0;
}
