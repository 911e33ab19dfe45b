/*
 * Keeps one table of shaders per game, keyed by name and filled with the built-in set when the
 * table is first made. Find, Register and Names all go through that table under its lock, and hand
 * out shared entries or copied names.
 */
#include "engine/assets/Shader.h"

#include <map>
#include <mutex>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"

namespace engine {
namespace {

// The game's shaders: the built-in ones from the start, then what its content registers.
struct ShaderTable {
  ShaderTable() {
    for (const char* name : {"UI/Default", "Sprites/Default", "Unlit/Texture", "Unlit/Color",
                             "Unlit/Transparent", "Helper/DrawLines"}) {
      // Inserted directly because Register would ask for the table that is still being
      // constructed.
      byName.emplace(name, std::make_shared<Shader>(name, 1));
    }
  }
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Shader>, std::less<>> byName;
};

ShaderTable& Table() {
  KEEL_ASSERT_MAIN_THREAD();
  return GameSlot<ShaderTable>();
}

}  // namespace

Shader::Shader(std::string name, int passCount) : Object(std::move(name)), passCount_(passCount) {}

std::shared_ptr<Shader> Shader::Find(const std::string& name) {
  auto& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.byName.find(name);
  return it == t.byName.end() ? nullptr : it->second;
}

std::shared_ptr<Shader> Shader::Register(const std::string& name, int passCount) {
  if (name.empty()) throw ArgumentError("Shader name cannot be empty.");
  if (passCount < 1) throw ArgumentError("A shader needs at least one pass.");
  auto& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  // Inserting a null placeholder first means a Shader is built only for a new name; for a known
  // name the passCount of this call is ignored.
  auto [it, added] = t.byName.emplace(name, nullptr);
  if (added) it->second = std::make_shared<Shader>(name, passCount);
  return it->second;
}

std::vector<std::string> Shader::Names() {
  auto& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  std::vector<std::string> out;
  for (auto& [name, shader] : t.byName) out.push_back(name);
  return out;
}

}  // namespace engine
