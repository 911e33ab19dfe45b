/*
 * Compiles Lua source in a bare state that is reused from check to check, and returns the
 * compiler's message as text.
 */
#include "packager/ScriptCheck.h"

#include <lua.hpp>

namespace packager {

ScriptCompiler::ScriptCompiler() : L_(luaL_newstate()) {}

ScriptCompiler::~ScriptCompiler() {
  if (L_) lua_close(L_);
}

std::string ScriptCompiler::ErrorOf(const std::string& path, std::string_view source) {
  if (!L_) return path + ": no memory to compile it";
  const std::string chunk = "@" + path;  // messages then start "path:line:"
  std::string error;
  if (luaL_loadbuffer(L_, source.data(), source.size(), chunk.c_str()) != 0) {
    const char* message = lua_tostring(L_, -1);
    error = message ? message : path + ": does not compile";
  }
  // Drops the compiled function or the message, so the stack is empty for the next check; `error`
  // already has its own copy.
  lua_settop(L_, 0);
  return error;
}

std::string ScriptSyntaxError(const std::string& path, std::string_view source) {
  ScriptCompiler compiler;
  return compiler.ErrorOf(path, source);
}

}  // namespace packager
