// pb.io: whole-file reads and writes and binary stdin/stdout, for scripts that move
// descriptor sets and messages in and out of files byte for byte.
//
// Failures to open or write come back as nil and a message, the way Lua's io library reports
// them, so that scripts can assert() on them.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "lua/pb/Pb.h"
#include "lua/pb/detail/Runtime.h"

namespace lua::pb {
namespace {

int IoRead(lua_State* L) {
  std::ostringstream ss;
  if (lua_isnoneornil(L, 1)) {
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) all.append(buf, n);
    lua_pushlstring(L, all.data(), all.size());
    return 1;
  }
  const char* path = luaL_checkstring(L, 1);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    lua_pushnil(L);
    lua_pushfstring(L, "cannot open %s", path);
    return 2;
  }
  ss << in.rdbuf();
  const std::string data = ss.str();
  lua_pushlstring(L, data.data(), data.size());
  return 1;
}

int IoWrite(lua_State* L) {
  for (int i = 1; i <= lua_gettop(L); ++i) {
    const std::string_view d = DataArg(L, i);
    std::fwrite(d.data(), 1, d.size(), stdout);
  }
  std::fflush(stdout);
  lua_pushboolean(L, 1);
  return 1;
}

int IoDump(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    lua_pushnil(L);
    lua_pushfstring(L, "cannot open %s", path);
    return 2;
  }
  for (int i = 2; i <= lua_gettop(L); ++i) {
    const std::string_view d = DataArg(L, i);
    out.write(d.data(), static_cast<std::streamsize>(d.size()));
  }
  if (!out) {
    lua_pushnil(L);
    lua_pushfstring(L, "cannot write %s", path);
    return 2;
  }
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace
}  // namespace lua::pb

extern "C" int luaopen_pb_io(lua_State* L) {
  using namespace lua::pb;
  lua_createtable(L, 0, 3);
  SetFunctions(L, {{"read", G<IoRead>}, {"write", G<IoWrite>}, {"dump", G<IoDump>}});
  SetLoaded(L, "pb.io");
  return 1;
}
