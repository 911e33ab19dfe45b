// The host's argument and state errors. Each carries exactly the message that callers and
// scripts see; the script boundary turns them into Lua errors with the same text.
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
