/*
 * Composes the what() text of a script error.
 */
#include "lua/Error.h"

#include <utility>

namespace lua {

// The base initialises first, so it reads both strings before they are moved from.
Error::Error(std::string message, std::string traceback)
    : std::runtime_error(traceback.empty() ? message : message + "\n" + traceback),
      message_(std::move(message)),
      traceback_(std::move(traceback)) {}

}  // namespace lua
