// SG::Pool: idle clones of one object template, parked inactive under the pool's root and
// handed out and taken back by name. The top idle object is also the model of new clones, so
// the last idle object is never handed out before a clone of it exists. A pool grows by one
// object (INCREMENT) or to double its total of idle and handed-out objects (DOUBLE).
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "net/ThreadSafedStack.h"

namespace engine {
class Prefab;
class SceneObject;
}  // namespace engine

namespace SG {

enum class PoolInflationType { INCREMENT = 0, DOUBLE = 1 };

class Pool {
 public:
  // Builds the pool from the template under `rootPoolObj`: one clone, then
  // max(initialCount, 1) more, so a pool asked for 5 holds 6 idle objects.
  Pool(std::string name, const engine::Prefab& prefab, engine::SceneObject& rootPoolObj,
       int initialCount, PoolInflationType type);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Takes an object back; ignored when its name is not the pool's or it is idle already.
  void Push(const std::shared_ptr<engine::SceneObject>& obj);
  // An idle object (activated when autoActive), still a child of the pool's root; grows first
  // when only one idle object is left. Null only when the pool has lost every object.
  std::shared_ptr<engine::SceneObject> Pop(bool autoActive);

  const std::string& Name() const { return _name; }
  PoolInflationType Type() const { return _type; }
  int IdleCount() const { return _stack.Count(); }
  int InUse() const { return _inUsed; }
  engine::SceneObject* Root() const { return _root.get(); }

 private:
  void PushObject(const std::shared_ptr<engine::SceneObject>& obj);
  void Expand(int expand);

  Net::ThreadSafedStack<std::shared_ptr<engine::SceneObject>> _stack;
  std::string _name;
  PoolInflationType _type;
  std::shared_ptr<engine::SceneObject> _root;
  int _inUsed = 0;
};

}  // namespace SG
