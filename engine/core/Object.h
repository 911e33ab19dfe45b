// Base of everything the engine hands out: scene objects, components, assets.
//
// Objects are owned by std::shared_ptr. Destroying one does not free it: it stays allocated
// but dead, so a stale holder can still ask engine::Alive(p) and get "absent" instead of a
// dangling pointer. Scene objects and components defer their destruction to the end of the
// frame; assets die at once.
#pragma once

#include <memory>
#include <string>

namespace engine {

// Exact runtime type of an engine object. Two TypeIds are the same type only if they are the
// same pointer; IsA() walks the base chain for "is this a kind of".
struct TypeInfo {
  const char* name;
  const TypeInfo* base;
};
using TypeId = const TypeInfo*;

// Declares the runtime type of an Object subclass: KEEL_OBJECT(Sprite, Object).
#define KEEL_OBJECT(Class, Base)                                           \
 public:                                                                   \
  static ::engine::TypeId StaticType() {                                   \
    static const ::engine::TypeInfo info{#Class, Base::StaticType()};      \
    return &info;                                                          \
  }                                                                        \
  ::engine::TypeId GetType() const override { return Class::StaticType(); } \
                                                                           \
 private:

class Object : public std::enable_shared_from_this<Object> {
 public:
  Object();
  explicit Object(std::string name);
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  static TypeId StaticType();
  virtual TypeId GetType() const;
  bool IsA(TypeId type) const;
  template <class T>
  bool IsA() const {
    return IsA(T::StaticType());
  }

  int InstanceId() const { return id_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  bool IsAlive() const { return alive_; }
  // Kills the object. Scene objects and components override this to defer to end of frame.
  virtual void Destroy();

 protected:
  // Runs once when the object dies; release what it holds here.
  virtual void OnKilled() {}
  // Marks the object dead and runs OnKilled (idempotent).
  void Kill();

 private:
  int id_;
  bool alive_ = true;
  std::string name_;
};

template <class T>
bool Alive(const std::shared_ptr<T>& p) {
  return p && p->IsAlive();
}
template <class T>
bool Alive(const T* p) {
  return p && p->IsAlive();
}
template <class T>
bool Alive(const std::weak_ptr<T>& p) {
  auto s = p.lock();
  return s && s->IsAlive();
}

// Checked downcast by exact type chain; null when `p` is not a T.
template <class T, class U>
std::shared_ptr<T> As(const std::shared_ptr<U>& p) {
  if (!p || !p->IsA(T::StaticType())) return nullptr;
  return std::static_pointer_cast<T>(p);
}
template <class T, class U>
T* As(U* p) {
  if (!p || !p->IsA(T::StaticType())) return nullptr;
  return static_cast<T*>(p);
}

}  // namespace engine
