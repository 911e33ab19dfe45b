// Script modules as LuaJIT bytecode (`keel pack --bytecode`): the start of a game with
// hundreds of modules spends much of its time parsing their sources, which a build can do once.
//
// The bytecode keeps its debug information (line numbers, local names), so errors and
// tracebacks read as they do from source, and its chunk name is the one the host's module
// loader gives the same module's source. It is tied to the LuaJIT build the packager links:
// the host links the same library, whose bytecode format it checks when it loads a chunk.
#pragma once

#include <string>
#include <string_view>

namespace packager {

// The chunk name the module loader gives module `module` ("UI.Login.View" ->
// "@UI/Login/View.lua").
std::string ModuleChunkName(std::string_view module);

// Compiles the source of module `module` to bytecode. Raises std::runtime_error with the
// compiler's message ("UI/Login/View.lua:3: '=' expected near 'x'") when it does not compile.
std::string CompileModuleBytecode(std::string_view source, std::string_view module);

}  // namespace packager
