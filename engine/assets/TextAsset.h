// Text assets: the bytes of any bundle entry or built-in resource that is no other kind of
// asset (Lua code, tables, configuration). The bytes are kept as they are; Text() is the same
// bytes read as UTF-8.
#pragma once

#include <memory>
#include <string>

#include "engine/core/Object.h"

namespace engine {

class TextAsset : public Object {
  KEEL_OBJECT(TextAsset, Object)

 public:
  TextAsset(std::string name, std::string bytes)
      : Object(std::move(name)), bytes_(std::move(bytes)) {}

  const std::string& Text() const { return bytes_; }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace engine
