/*
 * Gives objects their ids and runtime types, and takes them once from alive to dead.
 */
#include "engine/core/Object.h"

#include <atomic>

namespace engine {
namespace {
// Relaxed order is enough, since only the uniqueness of the number matters. Ids start at 1,
// leaving 0 free for "no object".
std::atomic<int> gNextId{1};
}

Object::Object() : id_(gNextId.fetch_add(1, std::memory_order_relaxed)) {}
Object::Object(std::string name) : Object() { name_ = std::move(name); }
Object::~Object() = default;

TypeId Object::StaticType() {
  static const TypeInfo info{"Object", nullptr};
  return &info;
}

TypeId Object::GetType() const { return StaticType(); }

bool Object::IsA(TypeId type) const {
  for (TypeId t = GetType(); t; t = t->base) {
    if (t == type) return true;
  }
  return false;
}

void Object::Destroy() { Kill(); }

void Object::Kill() {
  if (!alive_) return;
  // Cleared before OnKilled, so a Kill made from inside it returns at once instead of recursing.
  alive_ = false;
  OnKilled();
}

}  // namespace engine
