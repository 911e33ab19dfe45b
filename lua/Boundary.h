// The one place where C++ exceptions become Lua errors.
//
// Every lua_CFunction of ours runs its body through Guard, the binder's overload sets included: a
// std::exception thrown inside is caught, its text built (ErrorText, the one builder of what a
// script sees), the catch block left, and only then is the Lua error raised, after the text has
// been pushed and its string freed. So no longjmp or foreign unwind ever starts inside a catch
// block or leaves a C++ string behind. Lua errors raised inside the body (luaL_error, a failing
// lua_call) pass through Guard untouched: LuaJIT unwinds them as foreign exceptions, which run
// the destructors of the C++ frames on the way.
#pragma once

#include <lua.hpp>

#include <exception>
#include <string>

namespace lua::detail {

using RawFunction = int (*)(lua_State*);

// The text a script sees for an exception thrown by the function `name` (null: "?"):
// lua::ArgumentError gives "bad argument #N to 'name' (what)", N counted without the
// `selfOffset` leading self arguments, or "bad self to 'name' (what)" when it is the self that
// is bad; lua::Error gives its message only (the traceback is the outer call's business);
// anything else gives what(). Out of line, so that a guarded call stays small.
std::string ErrorText(const std::exception& e, const char* name, int selfOffset);

// Calls body(L) and returns its result; a C++ exception becomes the Lua error ErrorText makes.
template <class Body>
int Guard(lua_State* L, Body&& body, const char* name = nullptr, int selfOffset = 0) {
  {
    std::string message;
    try {
      return body(L);
    } catch (const std::exception& e) {
      message = ErrorText(e, name, selfOffset);
    }
    // Out of the catch block now; the string dies with this scope, before the error unwinds.
    lua_pushlstring(L, message.data(), message.size());
  }
  return lua_error(L);
}

template <RawFunction F>
int Guarded(lua_State* L) {
  return Guard(L, F);
}

}  // namespace lua::detail
