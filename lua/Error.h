// A script error that came back from a protected call.
#pragma once

#include <stdexcept>
#include <string>

namespace lua {

// `Message()` is what the script raised (already a string: non-string error values are
// converted at the boundary); `Traceback()` is the Lua stack at the point of the error,
// starting with "stack traceback:". `what()` is both, one after the other, which is what the
// player loop logs.
class Error : public std::runtime_error {
 public:
  Error(std::string message, std::string traceback);
  const std::string& Message() const { return message_; }
  const std::string& Traceback() const { return traceback_; }

 private:
  std::string message_;
  std::string traceback_;
};

}  // namespace lua
