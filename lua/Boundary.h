// The one place where C++ exceptions become Lua errors.
//
// Every lua_CFunction of ours runs its body through Guard: a std::exception thrown inside is
// caught, its message copied, the catch block left, and only then is the Lua error raised,
// so no longjmp or foreign unwind ever starts inside a catch block. Lua errors raised inside
// the body (luaL_error, a failing lua_call) pass through Guard untouched: LuaJIT unwinds them
// as foreign exceptions, which run the destructors of the C++ frames on the way.
#pragma once

struct lua_State;

namespace lua::detail {

using RawFunction = int (*)(lua_State*);

// Calls fn(L); on a C++ exception raises a Lua error carrying what() (lua::Error: its message
// only, the traceback is the outer call's business; lua::ArgumentError: "bad argument #N to
// 'name' (what)" when `name` is given).
int Guard(lua_State* L, RawFunction fn, const char* name = nullptr, int selfOffset = 0);

template <RawFunction F>
int Guarded(lua_State* L) {
  return Guard(L, F);
}

}  // namespace lua::detail
