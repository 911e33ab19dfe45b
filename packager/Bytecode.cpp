/*
 * Compiles one Lua module to bytecode in a throwaway Lua state: the source is loaded under the
 * name ModuleChunkName derives, and lua_dump hands the compiled function to AppendChunk piece by
 * piece.
 */
#include "packager/Bytecode.h"

#include <lua.hpp>

#include <memory>
#include <stdexcept>

namespace packager {
namespace {

// Returning 0 tells lua_dump to go on.
int AppendChunk(lua_State*, const void* p, size_t size, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
  return 0;
}

}  // namespace

// The leading @ makes Lua treat the chunk name as a file name in its messages.
std::string ModuleChunkName(std::string_view module) {
  std::string name = "@";
  for (char c : module) name += c == '.' ? '/' : c;
  return name + ".lua";
}

std::string CompileModuleBytecode(std::string_view source, std::string_view module) {
  // A bare state: compiling runs no code and needs no library.
  std::unique_ptr<lua_State, void (*)(lua_State*)> state(luaL_newstate(), &lua_close);
  lua_State* L = state.get();
  if (!L) throw std::runtime_error("cannot make a Lua state to compile " + std::string(module));
  const std::string chunk = ModuleChunkName(module);
  if (luaL_loadbuffer(L, source.data(), source.size(), chunk.c_str()) != 0) {
    // The text belongs to the Lua state; the exception copies it before unwinding closes that
    // state.
    const char* why = lua_tostring(L, -1);
    throw std::runtime_error(why ? why : "cannot compile " + chunk.substr(1));
  }
  std::string bytes;
  if (lua_dump(L, &AppendChunk, &bytes) != 0 || bytes.empty()) {
    throw std::runtime_error("cannot write the bytecode of " + chunk.substr(1));
  }
  return bytes;
}

}  // namespace packager
