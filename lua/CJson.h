// The JSON modules of the scripts: lua-cjson's strict "cjson" and lenient "cjson.safe".
#pragma once

struct lua_State;

namespace lua {

// Opens both modules and stores them in the registry's loaded-modules table "_LOADED" under
// "cjson" and "cjson.safe", so that scripts reach them with the ordinary require. Leaves the
// stack as it was.
void OpenCJson(lua_State* L);

}  // namespace lua
