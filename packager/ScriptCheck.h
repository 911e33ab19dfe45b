// The compile check of script modules: each module must compile, so that a syntax error stops a
// build at the developer's desk ("Lua/UI/View.lua:12: 'end' expected near '<eof>'") instead of
// shipping and failing on the players' phones at start, and so that a reload from source keeps
// the running game when a saved module does not compile. The one compiler check of the host:
// `keel pack` runs it over every module before it writes anything, `keel dev` over each save.
//
// Compiling is all it does: nothing runs, no module sees another, and the compiled code is
// thrown away. No exports and no game are needed. One checker per thread.
#pragma once

#include <string>
#include <string_view>

struct lua_State;

namespace packager {

class ScriptCompiler {
 public:
  ScriptCompiler();
  ~ScriptCompiler();
  ScriptCompiler(const ScriptCompiler&) = delete;
  ScriptCompiler& operator=(const ScriptCompiler&) = delete;

  // The compiler's message for `source` ("path:line: what"), or "" when it compiles. `path`
  // is the file as the developer knows it ("Lua/UI/View.lua").
  std::string ErrorOf(const std::string& path, std::string_view source);

 private:
  lua_State* L_ = nullptr;  // one bare state for every check: loading needs no library
};

// The same with a compiler of its own, for a single check.
std::string ScriptSyntaxError(const std::string& path, std::string_view source);

}  // namespace packager
