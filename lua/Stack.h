// Conversions between C++ values and Lua values, used by function handles and the binder.
//
// Stack<T>::Push(L, v) pushes one value; Stack<T>::Check(L, i) converts the value at index i
// or throws lua::ArgumentError (numbers also accept numeric strings, as Lua's own checks do);
// Stack<T>::Is(L, i) tells whether Check would succeed (the binder's overload choice). T is always
// a decayed type; Check of a bound class returns a reference into the userdata, so `const Vector3&`
// parameters do not copy.
//
//   numbers, bool          Lua numbers and booleans (integers must be integral and in range)
//   std::string, _view     Lua strings (binary safe); const char* also accepts nil (nullptr)
//   std::vector<uint8_t>   byte arrays, as Lua strings
//   std::vector<T>         lists: pushed as a list userdata (Count, 0-based [i], Add, Clear,
//                          ToTable) holding a copy; accepted from a list or a Lua array table
//   lua::SharedList<T>     a host vector seen by scripts as itself (no copy)
//   std::optional<T>       nil <-> nullopt
//   lua::Function          any function (nil: an empty handle)
//   std::function<R(A..)>  Lua functions as C++ callbacks (held by a registry reference);
//                          pushed C++ callables become Lua functions
//   enums                  their integer value
//   bound classes          userdata (see Class.h); engine objects read as absent (nil) once
//                          destroyed; pointers of other classes are checked borrows that read
//                          as absent once their object has gone (Lifetime.h)
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/core/Object.h"
#include "engine/scene/Scene.h"
#include "lua/Lifetime.h"

namespace lua {

class Function;

// A conversion failure of one argument. The script boundary (Boundary.h) turns it into the Lua
// error "bad argument #N to 'Class.Method' (what)".
class ArgumentError : public std::runtime_error {
 public:
  ArgumentError(int index, const std::string& what) : std::runtime_error(what), index_(index) {}
  int Index() const { return index_; }

 private:
  int index_;
};

template <class T, class Enable = void>
struct Stack;

namespace detail {

[[noreturn]] void ThrowType(lua_State* L, int index, const char* expected);
[[noreturn]] void ThrowMessage(int index, const std::string& message);

// ---- userdata of bound classes ----------------------------------------------------------
struct ClassInfo;
enum class BoxKind : uint8_t { Value, Shared, Borrowed, Object };

struct Box {
  uint32_t magic;
  BoxKind kind;
  const ClassInfo* cls;
  void* ptr;              // the object, as the type of `cls` (Object boxes: engine::Object*)
  void (*destroy)(Box*);  // releases the storage that follows the header
  // Borrowed boxes: whether `ptr` is still the object stamped `stamp` (its class's Lifetime).
  bool (*alive)(const void* ptr, uint64_t stamp);
  uint64_t stamp;
};
constexpr size_t kBoxHeader = (sizeof(Box) + 15) & ~size_t(15);
inline void* BoxStorage(Box* b) {
  return reinterpret_cast<char*>(b) + kBoxHeader;
}

// Per-type key of a plain class (engine objects use their engine::TypeId).
template <class T>
struct TypeTag {
  static inline const char key = 0;
};

template <class T>
constexpr bool kIsEngineObject = std::is_base_of_v<engine::Object, T>;

template <class T>
const void* TagOf() {
  if constexpr (kIsEngineObject<T>) {
    return T::StaticType();
  } else {
    return &TypeTag<T>::key;
  }
}

// Our userdata at `index`, or null.
Box* ToBox(lua_State* L, int index);
// The object in `box` as the class whose tag is `tag` (walking the bases), or null. Dead
// engine objects give null. `engineTag`: the tag is an engine::TypeId.
void* CastBox(const Box* box, const void* tag, bool engineTag);
bool BoxIsDead(const Box* box);
[[noreturn]] void ThrowDead(const Box* box, int index);
// Pushes a new userdata of the registered class `tag` with `size` bytes of storage; the
// caller constructs the storage and then sets `destroy`. Throws when the class is not
// registered in this state.
Box* NewBox(lua_State* L, const void* tag, BoxKind kind, size_t size, const char* cppName);
template <class T>
void DestroyValue(Box* b) {
  static_cast<T*>(b->ptr)->~T();
}
template <class T>
bool BorrowAlive(const void* p, uint64_t stamp) {
  return Lifetime<T>::Alive(static_cast<const T*>(p), stamp);
}
// Pushes a checked borrow of `v` (a class with a Lifetime) as the class `tag`.
template <class T>
void PushBorrowed(lua_State* L, T* v, const void* tag) {
  auto* box = NewBox(L, tag, BoxKind::Borrowed, 0, typeid(T).name());
  box->ptr = v;
  box->stamp = Lifetime<T>::Stamp(*v);
  // Objects that outlive every state need no check on the way in.
  if constexpr (!std::is_base_of_v<OutlivesTheScripts, Lifetime<T>>) box->alive = &BorrowAlive<T>;
}
// Pushes the (cached) userdata of an engine object as its most derived registered class;
// nil when null or dead.
void PushObject(lua_State* L, std::shared_ptr<engine::Object> object);
// Pushes the cached userdata holding `owner` for the plain class `tag`, making one if needed.
void PushShared(lua_State* L, const void* tag, std::shared_ptr<void> owner, void* ptr,
                const char* cppName);
// The shared_ptr held by a Shared or Object box (empty for values and borrowed pointers).
std::shared_ptr<void> BoxOwner(const Box* box);

// ---- lists --------------------------------------------------------------------------------
struct ListBase {
  virtual ~ListBase() = default;
  virtual int Count() const = 0;
  virtual void Get(lua_State* L, int i) const = 0;  // pushes element i (0-based, in range)
  virtual void Set(lua_State* L, int i, int valueIndex) = 0;
  virtual void Add(lua_State* L, int valueIndex) = 0;
  virtual void Clear() = 0;
  virtual const void* ElementTag() const = 0;
};
void PushList(lua_State* L, std::unique_ptr<ListBase> list);
ListBase* ToList(lua_State* L, int index);

// ---- callables ----------------------------------------------------------------------------
// Pushes a Lua function that calls `fn` (held in a userdata upvalue) through the binder's
// exception boundary.
struct CallableBase {
  virtual ~CallableBase() = default;
  virtual int Call(lua_State* L) = 0;
};
void PushCallable(lua_State* L, std::unique_ptr<CallableBase> fn);

}  // namespace detail

// ---- scalars ------------------------------------------------------------------------------
template <>
struct Stack<bool> {
  static void Push(lua_State* L, bool v) { lua_pushboolean(L, v); }
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TBOOLEAN; }
  static bool Check(lua_State* L, int i) {
    if (!Is(L, i)) detail::ThrowType(L, i, "boolean");
    return lua_toboolean(L, i) != 0;
  }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
  static T Check(lua_State* L, int i) {
    int isNumber = 0;
    const lua_Number d = lua_tonumberx(L, i, &isNumber);
    if (!isNumber) detail::ThrowType(L, i, "number");
    // Bounds as doubles: the casts below are defined only for values that fit.
    constexpr lua_Number lo = static_cast<lua_Number>(std::numeric_limits<T>::min());
    constexpr lua_Number hi = static_cast<lua_Number>(std::numeric_limits<T>::max());
    if (!(d >= lo && d <= hi)) detail::ThrowMessage(i, "number out of range");
    if (d >= hi) return std::numeric_limits<T>::max();  // 2^63 rounds up from INT64_MAX
    return static_cast<T>(d);
  }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
  static T Check(lua_State* L, int i) {
    int isNumber = 0;
    const lua_Number d = lua_tonumberx(L, i, &isNumber);
    if (!isNumber) detail::ThrowType(L, i, "number");
    return static_cast<T>(d);
  }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_enum_v<T>>> {
  using U = std::underlying_type_t<T>;
  static void Push(lua_State* L, T v) { Stack<U>::Push(L, static_cast<U>(v)); }
  static bool Is(lua_State* L, int i) { return Stack<U>::Is(L, i); }
  static T Check(lua_State* L, int i) { return static_cast<T>(Stack<U>::Check(L, i)); }
};

// ---- strings ------------------------------------------------------------------------------
template <>
struct Stack<std::string_view> {
  static void Push(lua_State* L, std::string_view v) { lua_pushlstring(L, v.data(), v.size()); }
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
  // The view points into the Lua string, valid while the value stays on the stack.
  static std::string_view Check(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TSTRING) detail::ThrowType(L, i, "string");
    size_t n = 0;
    const char* s = lua_tolstring(L, i, &n);
    return {s, n};
  }
};

template <>
struct Stack<std::string> {
  static void Push(lua_State* L, const std::string& v) { lua_pushlstring(L, v.data(), v.size()); }
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
  static std::string Check(lua_State* L, int i) {
    return std::string(Stack<std::string_view>::Check(L, i));
  }
};

template <>
struct Stack<const char*> {
  static void Push(lua_State* L, const char* v) {
    if (v) {
      lua_pushstring(L, v);
    } else {
      lua_pushnil(L);
    }
  }
  static bool Is(lua_State* L, int i) {
    return lua_type(L, i) == LUA_TSTRING || lua_isnoneornil(L, i);
  }
  static const char* Check(lua_State* L, int i) {
    if (lua_isnoneornil(L, i)) return nullptr;
    if (lua_type(L, i) != LUA_TSTRING) detail::ThrowType(L, i, "string");
    return lua_tostring(L, i);
  }
};
template <>
struct Stack<char*> : Stack<const char*> {};
template <size_t N>
struct Stack<char[N]> : Stack<const char*> {};

template <>
struct Stack<std::vector<uint8_t>> {
  static void Push(lua_State* L, const std::vector<uint8_t>& v) {
    lua_pushlstring(L, reinterpret_cast<const char*>(v.data()), v.size());
  }
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
  static std::vector<uint8_t> Check(lua_State* L, int i) {
    auto s = Stack<std::string_view>::Check(L, i);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
};

template <>
struct Stack<std::nullptr_t> {
  static void Push(lua_State* L, std::nullptr_t) { lua_pushnil(L); }
  static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i); }
  static std::nullptr_t Check(lua_State*, int) { return nullptr; }
};

// ---- optional -----------------------------------------------------------------------------
template <class T>
struct Stack<std::optional<T>> {
  static void Push(lua_State* L, const std::optional<T>& v) {
    if (v) {
      Stack<T>::Push(L, *v);
    } else {
      lua_pushnil(L);
    }
  }
  static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || Stack<T>::Is(L, i); }
  static std::optional<T> Check(lua_State* L, int i) {
    if (lua_isnoneornil(L, i)) return std::nullopt;
    return std::optional<T>(Stack<T>::Check(L, i));
  }
};

// ---- lists --------------------------------------------------------------------------------
namespace detail {
template <class T>
struct ListOf final : ListBase {
  std::vector<T> items;
  explicit ListOf(std::vector<T> v) : items(std::move(v)) {}
  int Count() const override { return static_cast<int>(items.size()); }
  void Get(lua_State* L, int i) const override { Stack<T>::Push(L, items[static_cast<size_t>(i)]); }
  void Set(lua_State* L, int i, int v) override {
    items[static_cast<size_t>(i)] = T(Stack<T>::Check(L, v));
  }
  void Add(lua_State* L, int v) override { items.push_back(T(Stack<T>::Check(L, v))); }
  void Clear() override { items.clear(); }
  const void* ElementTag() const override { return &TypeTag<T>::key; }
};
}  // namespace detail

template <class T>
struct Stack<std::vector<T>, std::enable_if_t<!std::is_same_v<T, uint8_t>>> {
  static void Push(lua_State* L, std::vector<T> v) {
    detail::PushList(L, std::make_unique<detail::ListOf<T>>(std::move(v)));
  }
  static bool Is(lua_State* L, int i) {
    if (lua_type(L, i) == LUA_TTABLE) return true;
    auto* list = detail::ToList(L, i);
    return list && list->ElementTag() == &detail::TypeTag<T>::key;
  }
  static std::vector<T> Check(lua_State* L, int i) {
    if (lua_type(L, i) == LUA_TTABLE) {
      std::vector<T> out;
      const int n = static_cast<int>(lua_objlen(L, i));
      out.reserve(static_cast<size_t>(n));
      const int abs = i > 0 ? i : lua_gettop(L) + i + 1;
      for (int k = 1; k <= n; ++k) {
        lua_rawgeti(L, abs, k);
        struct Pop {
          lua_State* L;
          ~Pop() { lua_pop(L, 1); }
        } pop{L};
        if (!Stack<T>::Is(L, -1)) {
          detail::ThrowMessage(i, "element " + std::to_string(k) + " has the wrong type");
        }
        out.push_back(T(Stack<T>::Check(L, -1)));
      }
      return out;
    }
    auto* list = detail::ToList(L, i);
    if (list && list->ElementTag() == &detail::TypeTag<T>::key) {
      // Through the list's own interface: it may be a copy or a view of a host vector.
      std::vector<T> out;
      const int n = list->Count();
      out.reserve(static_cast<size_t>(n));
      for (int k = 0; k < n; ++k) {
        list->Get(L, k);
        struct Pop {
          lua_State* L;
          ~Pop() { lua_pop(L, 1); }
        } pop{L};
        out.push_back(T(Stack<T>::Check(L, -1)));
      }
      return out;
    }
    detail::ThrowType(L, i, "list");
  }
};

// A vector shared with the host: scripts see that very vector (Count, [i], Add, Clear), not a
// copy, so it changes when the host changes it and the other way round.
template <class T>
struct SharedList {
  std::shared_ptr<std::vector<T>> items;
};

namespace detail {
template <class T>
struct SharedListOf final : ListBase {
  std::shared_ptr<std::vector<T>> items;
  explicit SharedListOf(std::shared_ptr<std::vector<T>> v) : items(std::move(v)) {}
  int Count() const override { return static_cast<int>(items->size()); }
  void Get(lua_State* L, int i) const override {
    Stack<T>::Push(L, (*items)[static_cast<size_t>(i)]);
  }
  void Set(lua_State* L, int i, int v) override {
    (*items)[static_cast<size_t>(i)] = T(Stack<T>::Check(L, v));
  }
  void Add(lua_State* L, int v) override { items->push_back(T(Stack<T>::Check(L, v))); }
  void Clear() override { items->clear(); }
  const void* ElementTag() const override { return &TypeTag<T>::key; }
};
}  // namespace detail

template <class T>
struct Stack<SharedList<T>> {
  static void Push(lua_State* L, const SharedList<T>& v) {
    if (!v.items) {
      lua_pushnil(L);
      return;
    }
    detail::PushList(L, std::make_unique<detail::SharedListOf<T>>(v.items));
  }
};

// ---- bound classes ------------------------------------------------------------------------
namespace detail {
template <class T>
struct IsBuiltin : std::false_type {};
template <>
struct IsBuiltin<std::string> : std::true_type {};
template <>
struct IsBuiltin<std::string_view> : std::true_type {};
template <class T>
struct IsBuiltin<std::vector<T>> : std::true_type {};
template <class T>
struct IsBuiltin<std::optional<T>> : std::true_type {};
template <class T>
struct IsBuiltin<SharedList<T>> : std::true_type {};
template <class T>
struct IsBuiltin<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsBuiltin<std::function<T>> : std::true_type {};
template <>
struct IsBuiltin<std::nullptr_t> : std::true_type {};

template <class T>
T* CheckPtr(lua_State* L, int index, bool allowNil);
template <class T>
bool IsPtr(lua_State* L, int index, bool allowNil) {
  if (allowNil && lua_isnoneornil(L, index)) return true;
  Box* box = ToBox(L, index);
  return box && CastBox(box, TagOf<T>(), kIsEngineObject<T>) != nullptr;
}
const char* ClassNameOf(lua_State* L, const void* tag);
}  // namespace detail

template <class T>
struct Stack<T, std::enable_if_t<std::is_class_v<T> && !detail::IsBuiltin<T>::value &&
                                 !std::is_same_v<T, Function>>> {
  // Engine objects are shared (the same userdata for the same object); other classes are
  // copied into a new userdata.
  static void Push(lua_State* L, const T& v) {
    if constexpr (detail::kIsEngineObject<T>) {
      detail::PushObject(L, const_cast<T&>(v).shared_from_this());
    } else {
      static_assert(std::is_copy_constructible_v<T>,
                    "push a non-copyable class as a pointer or a shared_ptr");
      auto* box = detail::NewBox(L, detail::TagOf<T>(), detail::BoxKind::Value, sizeof(T),
                                 typeid(T).name());
      box->ptr = new (detail::BoxStorage(box)) T(v);
      box->destroy = &detail::DestroyValue<T>;
    }
  }
  static void Push(lua_State* L, T&& v) {
    if constexpr (detail::kIsEngineObject<T> || !std::is_move_constructible_v<T>) {
      Push(L, static_cast<const T&>(v));
    } else {
      auto* box = detail::NewBox(L, detail::TagOf<T>(), detail::BoxKind::Value, sizeof(T),
                                 typeid(T).name());
      box->ptr = new (detail::BoxStorage(box)) T(std::move(v));
      box->destroy = &detail::DestroyValue<T>;
    }
  }
  static bool Is(lua_State* L, int i) { return detail::IsPtr<T>(L, i, false); }
  static T& Check(lua_State* L, int i) { return *detail::CheckPtr<T>(L, i, false); }
};

template <class T>
struct Stack<T*, std::enable_if_t<std::is_class_v<T>>> {
  using U = std::remove_const_t<T>;
  // Engine objects: the shared userdata (nil when dead); other classes: a borrow, checked
  // against the class's Lifetime at every use.
  static void Push(lua_State* L, T* v) {
    if (!v) {
      lua_pushnil(L);
    } else if constexpr (detail::kIsEngineObject<U>) {
      detail::PushObject(L, const_cast<U*>(v)->shared_from_this());
    } else {
      detail::PushBorrowed(L, const_cast<U*>(v), detail::TagOf<U>());
    }
  }
  static bool Is(lua_State* L, int i) { return detail::IsPtr<U>(L, i, true); }
  static T* Check(lua_State* L, int i) { return detail::CheckPtr<U>(L, i, true); }
};

template <class T>
struct Stack<std::shared_ptr<T>> {
  using U = std::remove_const_t<T>;
  static void Push(lua_State* L, const std::shared_ptr<T>& v) {
    if (!v) {
      lua_pushnil(L);
    } else if constexpr (detail::kIsEngineObject<U>) {
      detail::PushObject(L, std::const_pointer_cast<U>(v));
    } else {
      U* raw = const_cast<U*>(v.get());
      detail::PushShared(L, detail::TagOf<U>(), std::const_pointer_cast<U>(v), raw,
                         typeid(U).name());
    }
  }
  static bool Is(lua_State* L, int i) { return detail::IsPtr<U>(L, i, true); }
  // Dead engine objects and nil give an empty pointer; a copied value cannot be shared.
  static std::shared_ptr<T> Check(lua_State* L, int i) {
    U* p = detail::CheckPtr<U>(L, i, true);
    if (!p) return nullptr;
    if constexpr (detail::kIsEngineObject<U>) {
      return std::static_pointer_cast<U>(p->shared_from_this());
    } else {
      auto owner = detail::BoxOwner(detail::ToBox(L, i));
      if (!owner) detail::ThrowMessage(i, "a shared object expected, got a copied value");
      return std::shared_ptr<T>(owner, p);
    }
  }
};

namespace detail {
template <class T>
T* CheckPtr(lua_State* L, int index, bool allowNil) {
  if (allowNil && lua_isnoneornil(L, index)) return nullptr;
  Box* box = ToBox(L, index);
  if (box) {
    if (void* p = CastBox(box, TagOf<T>(), kIsEngineObject<T>)) {
      if constexpr (kIsEngineObject<T>) {
        return static_cast<T*>(static_cast<engine::Object*>(p));
      } else {
        return static_cast<T*>(p);
      }
    }
    if (BoxIsDead(box)) {
      if (allowNil) return nullptr;
      ThrowDead(box, index);
    }
  }
  ThrowType(L, index, ClassNameOf(L, TagOf<T>()));
}
}  // namespace detail

// A scene is pushed as itself, never copied: a copy would outlive the world it points into.
template <>
struct Stack<engine::Scene> {
  static void Push(lua_State* L, const engine::Scene& v) {
    detail::PushBorrowed(L, const_cast<engine::Scene*>(&v), detail::TagOf<engine::Scene>());
  }
  static bool Is(lua_State* L, int i) { return detail::IsPtr<engine::Scene>(L, i, false); }
  static engine::Scene& Check(lua_State* L, int i) {
    return *detail::CheckPtr<engine::Scene>(L, i, false);
  }
};

// ---- callbacks ----------------------------------------------------------------------------
namespace detail {
template <class T>
struct Callable;
template <class R, class... A>
struct Callable<R(A...)> final : CallableBase {
  std::function<R(A...)> fn;
  explicit Callable(std::function<R(A...)> f) : fn(std::move(f)) {}
  int Call(lua_State* L) override { return CallWith(L, std::index_sequence_for<A...>{}); }
  template <size_t... I>
  int CallWith(lua_State* L, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
      fn(Stack<std::remove_cvref_t<A>>::Check(L, static_cast<int>(I) + 1)...);
      return 0;
    } else {
      Stack<std::remove_cvref_t<R>>::Push(
          L, fn(Stack<std::remove_cvref_t<A>>::Check(L, static_cast<int>(I) + 1)...));
      return 1;
    }
  }
};
}  // namespace detail

}  // namespace lua
