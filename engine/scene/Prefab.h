// Object templates: a JSON document of one object tree, cloned by Instantiate. Live scene
// objects can be cloned too; references inside the cloned tree point into the clone,
// references outside it are kept.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/core/Object.h"

namespace engine {

class SceneObject;
class Transform;

class Prefab : public Object {
  KEEL_OBJECT(Prefab, Object)

 public:
  // Null, with a logged error naming `name`, when the text is not a JSON object tree.
  static std::shared_ptr<Prefab> FromText(const std::string& name, const std::string& text);
  ~Prefab() override;
  const nlohmann::json& Document() const { return *doc_; }
  // The document as JSON text.
  std::string Text() const;

 private:
  Prefab() = default;
  std::unique_ptr<nlohmann::json> doc_;
};

// Clones a template under `parent` (null: the active scene's root). Null when the template is
// absent or dead.
std::shared_ptr<SceneObject> Instantiate(const Prefab& prefab, Transform* parent = nullptr);
std::shared_ptr<SceneObject> Instantiate(const SceneObject& original, Transform* parent = nullptr,
                                         bool worldPositionStays = false);

}  // namespace engine
