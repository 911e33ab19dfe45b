/*
 * Turns a caught C++ exception into the text a script sees, trying ArgumentError first, then
 * Error, then plain what().
 */
#include "lua/Boundary.h"

#include <string>

#include "lua/Error.h"
#include "lua/Stack.h"

namespace lua::detail {

std::string ErrorText(const std::exception& e, const char* name, int selfOffset) {
  const char* who = name ? name : "?";
  if (const auto* arg = dynamic_cast<const ArgumentError*>(&e)) {
    const int n = arg->Index() - selfOffset;
    // With selfOffset 1, index 1 gives 0, the self; index 2 is argument #1.
    if (n <= 0 && selfOffset > 0)
      return std::string("bad self to '") + who + "' (" + e.what() + ")";
    return "bad argument #" + std::to_string(n) + " to '" + who + "' (" + e.what() + ")";
  }
  if (const auto* error = dynamic_cast<const Error*>(&e)) return error->Message();
  return e.what();
}

}  // namespace lua::detail
