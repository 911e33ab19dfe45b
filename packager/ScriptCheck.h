// The check a build makes of its script modules before it writes anything: each module must
// compile, so that a syntax error stops the build at the developer's desk ("Lua/UI/View.lua:12:
// 'end' expected near '<eof>'") instead of shipping and failing on the players' phones at start.
//
// Compiling is all it does: nothing runs, no module sees another, and the compiled code is
// thrown away (what the code bundles carry is decided by the build).
#pragma once

#include <string>
#include <string_view>

namespace packager {

// The compiler's message for `source` ("path:line: what"), or "" when it compiles. `path` is
// the file as the developer knows it, relative to the content source ("Lua/UI/View.lua").
std::string ScriptSyntaxError(const std::string& path, std::string_view source);

}  // namespace packager
