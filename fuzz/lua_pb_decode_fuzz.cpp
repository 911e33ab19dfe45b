// pb.decode of random bytes into every message type of a rich schema (proto2 and proto3,
// enums, oneofs, maps, packed and nested fields, groups skipped as unknown), under the option
// sets that change decoding. Any outcome but a crash or a sanitizer report is fine: a Lua
// error is the expected answer to most inputs. Whatever decodes must encode again.
#include <lua.hpp>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "lua/pb/Pb.h"

namespace {

const char kDriver[] = R"(
local pb, data, which, mode = require "pb", ...
local types = { "t2.All", "t2.Inner", "t2.Node", "t3.Player", "t3.Bench", "t3.Point" }
local options = {
  { "enum_as_name", "int64_as_number", "auto_default_values" },
  { "enum_as_value", "int64_as_string", "use_default_values", "decode_default_array" },
  { "int64_as_hexstring", "no_default_values", "decode_default_message" },
  { "use_default_metatable", "enable_hooks" },
}
for _, o in ipairs(options[mode % #options + 1]) do pb.option(o) end
local t = types[which % #types + 1]
local ok, msg = pcall(pb.decode, t, data)
if ok then
  local bytes = assert(pb.encode(t, msg))
  assert(pb.decode(t, bytes))
end
for _, o in ipairs({ "enum_as_name", "int64_as_number", "auto_default_values",
                     "no_decode_default_array", "no_decode_default_message", "disable_hooks" }) do
  pb.option(o)
end
)";

lua_State* State() {
  static lua_State* L = [] {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaopen_pb(L);
    std::ifstream in(KEEL_FUZZ_PB, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string schema = ss.str();
    lua_getfield(L, -1, "load");
    lua_pushlstring(L, schema.data(), schema.size());
    lua_call(L, 1, 1);
    if (!lua_toboolean(L, -1)) __builtin_trap();
    lua_settop(L, 0);
    // A hook that touches the decoded table, for the hooked runs.
    luaL_dostring(L, "local pb = require 'pb' pb.hook('t3.Point', function(t) t.seen = true end)");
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
  if (size < 2) return 0;
  lua_State* L = State();
  lua_getfield(L, LUA_REGISTRYINDEX, "driver");
  lua_pushlstring(L, reinterpret_cast<const char*>(data) + 2, size - 2);
  lua_pushinteger(L, data[0]);
  lua_pushinteger(L, data[1]);
  if (lua_pcall(L, 3, 0, 0) != 0) {
    // The driver itself must not fail: only pb.decode may refuse the bytes.
    const char* err = lua_tostring(L, -1);
    if (err) fprintf(stderr, "%s\n", err);
    __builtin_trap();
  }
  lua_gc(L, LUA_GCSTEP, 64);
  return 0;
}
