#include "packager/ScriptCheck.h"

#include <lua.hpp>

#include <memory>

namespace packager {

std::string ScriptSyntaxError(const std::string& path, std::string_view source) {
  // A bare state: loading compiles without running, so no library is needed.
  std::unique_ptr<lua_State, void (*)(lua_State*)> L(luaL_newstate(), &lua_close);
  if (!L) return path + ": no memory to compile it";
  const std::string chunk = "@" + path;  // messages then start "path:line:"
  if (luaL_loadbuffer(L.get(), source.data(), source.size(), chunk.c_str()) == 0) return "";
  const char* message = lua_tostring(L.get(), -1);
  return message ? message : path + ": does not compile";
}

}  // namespace packager
