/*
 * Keeps a stack of parked clones and hands them out. PushObject parks an object: it deactivates
 * it, gives it the pool's name and puts it under the root. Expand clones the top of the stack, so
 * the constructor must park a first object before it expands.
 */
#include "resources/sg/Pool.h"

#include <algorithm>

#include "engine/scene/Prefab.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"

namespace SG {

Pool::Pool(std::string name, const engine::Prefab& prefab, engine::SceneObject& rootPoolObj,
           int initialCount, PoolInflationType type)
    : _name(std::move(name)), _type(type) {
  _root = engine::SceneObject::Create("Pool: " + _name);
  _root->GetTransform().SetParent(&rootPoolObj.GetTransform(), false);
  if (auto first = engine::Instantiate(prefab, &_root->GetTransform())) PushObject(first);
  Expand(std::max(initialCount, 1));
}

Pool::~Pool() = default;

void Pool::PushObject(const std::shared_ptr<engine::SceneObject>& obj) {
  obj->SetActive(false);
  obj->SetName(_name);
  _stack.Push(obj);
  obj->GetTransform().SetParent(&_root->GetTransform(), false);
}

void Pool::Expand(int expand) {
  std::shared_ptr<engine::SceneObject> model;
  if (!_stack.TryPeek(model) || !engine::Alive(model)) return;
  for (int i = 0; i < expand; ++i) {
    if (auto clone = engine::Instantiate(*model, &_root->GetTransform())) PushObject(clone);
  }
}

std::shared_ptr<engine::SceneObject> Pool::Pop(bool autoActive) {
  // With DOUBLE, 1 idle and 3 in use, Expand adds 1 + 3 = 4, taking the total from 4 to 8.
  if (_stack.Count() == 1) {
    Expand(_type == PoolInflationType::INCREMENT ? 1 : 1 + std::max(_inUsed, 0));
  }
  std::shared_ptr<engine::SceneObject> obj;
  // Objects destroyed while parked are dropped rather than handed out.
  while (_stack.TryPop(obj)) {
    if (engine::Alive(obj)) break;
    obj.reset();
  }
  if (!obj) return nullptr;
  ++_inUsed;
  if (autoActive) obj->SetActive(true);
  return obj;
}

void Pool::Push(const std::shared_ptr<engine::SceneObject>& obj) {
  // An object renamed while in use is refused. The Contains test keeps a second return from
  // lowering the count twice.
  if (!engine::Alive(obj) || obj->Name() != _name || _stack.Contains(obj)) return;
  --_inUsed;
  PushObject(obj);
}

}  // namespace SG
