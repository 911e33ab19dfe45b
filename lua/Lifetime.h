// How scripts hold the C++ objects that are not theirs to keep alive.
//
// Engine objects and shared values are held by a shared_ptr, so a script's reference never
// dangles (a destroyed engine object stays allocated and reads as absent). Anything else that
// C++ hands to scripts by pointer (a scene, owned by its world; a service of the game) is a
// borrow: the userdata keeps the pointer plus a stamp taken when it was handed out, and asks the
// class's Lifetime before every use whether that object is still there. A borrow whose object
// has gone reads as absent, as a destroyed engine object does: Engine.IsNull is true, a T*
// parameter receives null, tostring gives "null", and any other use fails with
// "<Class> has been destroyed". Scripts cannot tell a freed pointer from a live one, so this is
// the only thing that stands between a script that keeps a value (`current = scene`) and a read
// of freed memory.
//
// A pointer of a class without a Lifetime does not compile (Stack<T*> needs one), so every class
// that scripts borrow says here, or next to its exports, how long its objects live:
//
//   template <> struct lua::Lifetime<Foo> {
//     static uint64_t Stamp(const Foo& foo);              // names the object while it lives
//     // Whether `foo` is still the object stamped `stamp`. `foo` may point at freed memory:
//     // nothing may read through it before it is known to be live.
//     static bool Alive(const Foo* foo, uint64_t stamp);
//   };
//   template <> struct lua::Lifetime<Service> : lua::OutlivesTheScripts {};
#pragma once

#include <cstdint>

namespace engine {
class Scene;
}

namespace lua {

template <class T>
struct Lifetime;  // no definition: see above

// For objects that outlive every Lua state that can hold them: the services of a game (its
// session, its pools' manager, ...) end with their game, after its script part has ended
// (engine/core/GameContext.h), and are never replaced while it runs.
struct OutlivesTheScripts {
  template <class T>
  static uint64_t Stamp(const T&) {
    return 0;
  }
  static bool Alive(const void*, uint64_t) { return true; }
};

// A scene lives while its world lists it: a Single load frees the scenes it replaces. The stamp
// is the scene's handle, which a world never gives twice, so a new scene that happens to be
// allocated where an old one was is not taken for it.
template <>
struct Lifetime<engine::Scene> {
  static uint64_t Stamp(const engine::Scene& scene);
  static bool Alive(const engine::Scene* scene, uint64_t stamp);
};

}  // namespace lua
