// The host's argument and state errors. Each carries exactly the message that callers and
// scripts see; the script boundary turns them into Lua errors with the same text.
//
// Errors travel one of two ways, never both for one failure: an exception of this family for
// what a caller must not ignore (a bad argument, a call in the wrong state, a file that cannot be
// written), or a result that carries its error text where failing is an ordinary outcome the
// caller branches on (a web request, a pack, a load that returns the null resource and logs why).
// docs/architecture.md has the whole policy.
#pragma once

#include <stdexcept>
#include <string>

namespace engine {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ArgumentError : public Exception {
 public:
  using Exception::Exception;
};

class ArgumentNullError : public ArgumentError {
 public:
  using ArgumentError::ArgumentError;
};

class ArgumentOutOfRangeError : public ArgumentError {
 public:
  using ArgumentError::ArgumentError;
};

class InvalidOperationError : public Exception {
 public:
  using Exception::Exception;
};

class IndexOutOfRangeError : public Exception {
 public:
  using Exception::Exception;
};

class IoError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace engine
