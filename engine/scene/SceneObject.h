// Scene objects: a name, a tag, a layer, an active flag, one Transform and components.
// Children hang off the transform. The world owns every live scene object; destroying one
// takes effect at the end of the frame, after which every holder sees it dead.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/scene/Component.h"

namespace engine {

class Component;
class Transform;
class UiTransform;
class Scene;
class World;

class SceneObject : public Object {
  KEEL_OBJECT(SceneObject, Object)

 public:
  // Creates an active object at the root of the active scene of the current world. With
  // `ui`, its transform is a UiTransform.
  static std::shared_ptr<SceneObject> Create(std::string name = "New Object", bool ui = false);
  ~SceneObject() override;

  std::shared_ptr<SceneObject> Shared() { return std::static_pointer_cast<SceneObject>(shared_from_this()); }

  Transform& GetTransform() const { return *transform_; }
  // Null unless the transform is a UiTransform.
  UiTransform* GetUiTransform() const;
  // Replaces a plain Transform by a UiTransform in place (parent, children and position kept).
  UiTransform& EnsureUiTransform();

  const std::string& Tag() const { return tag_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  bool CompareTag(const std::string& tag) const { return tag_ == tag; }
  int Layer() const { return layer_; }
  void SetLayer(int layer) { layer_ = layer; }

  bool ActiveSelf() const { return activeSelf_; }
  bool ActiveInHierarchy() const { return activeInHierarchy_; }
  void SetActive(bool active);

  Scene* GetScene() const;
  World* GetWorld() const { return world_; }

  template <class T, class... Args>
  std::shared_ptr<T> AddComponent(Args&&... args) {
    auto c = std::make_shared<T>(std::forward<Args>(args)...);
    Attach(c);
    return c;
  }
  // Adds a component by its registered type name; null (with a logged error) when unknown.
  std::shared_ptr<Component> AddComponent(const std::string& typeName);
  void Attach(const std::shared_ptr<Component>& component);

  template <class T>
  std::shared_ptr<T> GetComponent() const {
    for (auto& c : components_) {
      if (c->IsAlive() && c->IsA(T::StaticType())) return std::static_pointer_cast<T>(c);
    }
    return nullptr;
  }
  template <class T>
  std::vector<std::shared_ptr<T>> GetComponents() const {
    std::vector<std::shared_ptr<T>> out;
    for (auto& c : components_) {
      if (c->IsAlive() && c->IsA(T::StaticType())) out.push_back(std::static_pointer_cast<T>(c));
    }
    return out;
  }
  std::shared_ptr<Component> GetComponent(TypeId type) const;
  // Depth first, this object first; inactive objects only with includeInactive.
  template <class T>
  std::shared_ptr<T> GetComponentInChildren(bool includeInactive = false) const {
    return std::static_pointer_cast<T>(FindInChildren(T::StaticType(), includeInactive));
  }
  template <class T>
  std::vector<std::shared_ptr<T>> GetComponentsInChildren(bool includeInactive = false) const {
    std::vector<std::shared_ptr<T>> out;
    for (auto& c : CollectInChildren(T::StaticType(), includeInactive)) {
      out.push_back(std::static_pointer_cast<T>(c));
    }
    return out;
  }
  template <class T>
  std::shared_ptr<T> GetComponentInParent() const {
    return std::static_pointer_cast<T>(FindInParent(T::StaticType()));
  }
  const std::vector<std::shared_ptr<Component>>& Components() const { return components_; }

  // Destroys the object, its children and their components at the end of the frame.
  void Destroy() override;
  // Destroys at once (OnDisable, OnDestroy now). Not from inside this object's own callbacks.
  void DestroyImmediate();
  bool IsPendingDestroy() const { return pendingDestroy_; }

  // The first active object with that name, or the object at a path of names from a root
  // ("Canvas/Panel/Button"); null when none.
  static std::shared_ptr<SceneObject> Find(const std::string& nameOrPath);
  static std::shared_ptr<SceneObject> FindWithTag(const std::string& tag);
  static std::vector<std::shared_ptr<SceneObject>> FindAllWithTag(const std::string& tag);

 private:
  friend class World;
  friend class Transform;
  friend class Component;
  friend struct SceneObjectAccess;
  SceneObject(World* world, std::string name);

  std::shared_ptr<Component> FindInChildren(TypeId type, bool includeInactive) const;
  std::vector<std::shared_ptr<Component>> CollectInChildren(TypeId type, bool includeInactive) const;
  std::shared_ptr<Component> FindInParent(TypeId type) const;

  World* world_ = nullptr;
  Scene* scene_ = nullptr;  // meaningful for roots; children follow their root
  std::shared_ptr<Transform> transform_;
  std::vector<std::shared_ptr<Component>> components_;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = false;
  bool pendingDestroy_ = false;
  int slot_ = -1;  // index in the world's object list
};

template <class T>
std::shared_ptr<T> Component::GetComponent() const {
  return owner_ ? owner_->GetComponent<T>() : nullptr;
}

}  // namespace engine
