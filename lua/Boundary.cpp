#include "lua/Boundary.h"

#include <lua.hpp>

#include <exception>
#include <string>

#include "lua/Error.h"
#include "lua/Stack.h"

namespace lua::detail {

int Guard(lua_State* L, RawFunction fn, const char* name, int selfOffset) {
  {
    std::string message;
    try {
      return fn(L);
    } catch (const ArgumentError& e) {
      const int n = e.Index() - selfOffset;
      if (n <= 0 && selfOffset > 0) {
        message = std::string("bad self to '") + (name ? name : "?") + "' (" + e.what() + ")";
      } else {
        message = "bad argument #" + std::to_string(n) + " to '" + (name ? name : "?") + "' (" +
                  e.what() + ")";
      }
    } catch (const Error& e) {
      message = e.Message();
    } catch (const std::exception& e) {
      message = e.what();
    }
    // Out of the catch block now; the string dies with this scope, before the error unwinds.
    lua_pushlstring(L, message.data(), message.size());
  }
  return lua_error(L);
}

}  // namespace lua::detail
