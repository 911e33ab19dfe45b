// Shaders by name. There is no GPU here: a shader is a named entry with a number of passes,
// looked up the way content and widgets look shaders up. The engine knows a small built-in set
// ("UI/Default", "Sprites/Default", "Unlit/Texture", "Unlit/Color", "Unlit/Transparent",
// "Helper/DrawLines"); subsystems that bring their own register them at start.
// Main thread only. Shaders live for the whole process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/Object.h"

namespace engine {

class Shader : public Object {
  KEEL_OBJECT(Shader, Object)

 public:
  // The shader of that exact name; null when there is none.
  static std::shared_ptr<Shader> Find(const std::string& name);
  // Adds a shader; a name that exists already keeps its first entry, which is returned.
  // An empty name or fewer than one pass is an ArgumentError.
  static std::shared_ptr<Shader> Register(const std::string& name, int passCount = 1);
  static std::vector<std::string> Names();

  int PassCount() const { return passCount_; }

  // Shaders are never unloaded: Destroy() is ignored.
  void Destroy() override {}

  Shader(std::string name, int passCount);

 private:
  int passCount_;
};

}  // namespace engine
