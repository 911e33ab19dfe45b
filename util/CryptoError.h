// The error of the platform crypto library (a bad key size, bad padding, a key that cannot
// do the operation), carrying OpenSSL's own reason text.
#pragma once

#include "engine/core/Errors.h"

class CryptoError : public engine::Exception {
 public:
  using engine::Exception::Exception;
};
