// The binder: C++ classes, functions and enums as script values.
//
//   lua::Class<engine::Vector3>(state, "Engine.Vector3")
//       .Constructor<>()
//       .Constructor<float, float, float>(lua::Defaults(0.0f))   // z may be left out
//       .Property("x", &engine::Vector3::x)                       // read and write
//       .Property("magnitude", &engine::Vector3::Length)          // read-only
//       .Method("Scale", &engine::Vector3::Scale)
//       .Static("Lerp", &Lerp3);
//
// A component's members that scene documents name too come from their one description
// (engine/scene/Members.h): lua::Class<Spinner, engine::Component>(s, "Spinner")
// .Properties(kSpinnerMembers). Every property, whichever way it is declared, is added through
// ClassBuilder::AddProperty: its name, its getter, and its setter unless it is read-only.
//
// Every bound callable (method, overload, property accessor, constructor, static) is one
// overload in a set behind one C closure (Dispatch). The set picks the overload by argument
// count and types, converts the arguments (Stack.h), calls and pushes the result, all inside the
// script boundary (Boundary.h), where a C++ exception becomes a Lua error naming the set
// ("bad argument #2 to 'Engine.Vector3.Scale' (...)").
// Member lookups go through Lua tables keyed by the interned member names, so a call hashes no
// C++ string; the instance __index is a small Lua closure, which LuaJIT compiles inline.
//
// Inheritance: Class<T, Base> sees Base's members (Base must be registered first; members
// added to Base later are still found, one lookup further). Engine objects (engine::Object
// subclasses) are held by shared_ptr, the same userdata for the same object, show up as their
// most derived registered class, read as absent once destroyed (Engine.IsNull(v) is true, and
// conversions to T* / shared_ptr<T> give null) and fail with "... has been destroyed" when used.
// Objects of other classes that C++ hands out by pointer are borrows checked against the class's
// Lifetime (Lifetime.h), and read as absent in the same way once their object has gone.
//
// Templates here are thin on purpose: all table plumbing is in Class.cpp, and a thunk is
// instantiated per distinct C++ signature, not per bound function.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "engine/scene/Members.h"
#include "lua/Catalogue.h"
#include "lua/Function.h"
#include "lua/State.h"
#include "lua/detail/TypeName.h"

namespace lua {

// Values for the trailing parameters of a callable: Defaults(0.0f) for the last one,
// Defaults(1, "x") for the last two.
template <class... D>
struct DefaultArgs {
  std::tuple<D...> values;
};
template <class... D>
DefaultArgs<std::decay_t<D>...> Defaults(D&&... values) {
  return {std::tuple<std::decay_t<D>...>(std::forward<D>(values)...)};
}

namespace detail {

// ---- overloads ----------------------------------------------------------------------------
struct Overload {
  int minArgs = 0;
  int maxArgs = 0;
  virtual ~Overload() = default;
  // Whether the arguments (1..top) fit this overload's parameter types.
  virtual bool Matches(lua_State* L, int top) const = 0;
  // Converts, calls, pushes the results; returns their number.
  virtual int Invoke(lua_State* L) const = 0;
  // Its parameter types (the object of a member first, named "self") and result type; the
  // set fills in `optional` from the counts. Unknown (a raw function) unless overridden.
  virtual Signature Describe(lua_State*) const { return {.variadic = true}; }
};

enum class SetKind : uint8_t {
  Method,
  Static,
  Constructor,
  Getter,
  Setter,
  StaticGetter,
  StaticSetter
};

// ---- callable traits ----------------------------------------------------------------------
template <class... A>
struct Pack {};

template <class F>
struct Traits : Traits<decltype(&std::decay_t<F>::operator())> {
  static constexpr bool kMember = false;
};
template <class R, class... A>
struct Traits<R (*)(A...)> {
  using Ret = R;
  using Args = Pack<A...>;
  static constexpr bool kMember = false;
};
template <class R, class... A>
struct Traits<R (*)(A...) noexcept> : Traits<R (*)(A...)> {};
template <class R, class C, class... A>
struct Traits<R (C::*)(A...)> {
  using Ret = R;
  using Args = Pack<A...>;
  static constexpr bool kMember = true;
};
template <class R, class C, class... A>
struct Traits<R (C::*)(A...) const> : Traits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct Traits<R (C::*)(A...) noexcept> : Traits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct Traits<R (C::*)(A...) const noexcept> : Traits<R (C::*)(A...)> {};

template <class P>
using Conv = Stack<std::remove_cvref_t<P>>;

// One overload: callable F with parameters A..., called with `Self&` first when Self is not
// void (member functions); the last sizeof...(D) parameters have defaults.
template <class Self, class F, class R, class ArgPack, class... D>
struct Bound;

template <class Self, class F, class R, class... A, class... D>
struct Bound<Self, F, R, Pack<A...>, D...> final : Overload {
  static constexpr int kSelf = std::is_void_v<Self> ? 0 : 1;
  static constexpr int kN = static_cast<int>(sizeof...(A));
  static constexpr int kD = static_cast<int>(sizeof...(D));
  static_assert(kD <= kN, "more defaults than parameters");

  F fn;
  std::tuple<D...> defaults;

  Bound(F f, std::tuple<D...> d) : fn(std::move(f)), defaults(std::move(d)) {
    minArgs = kSelf + kN - kD;
    maxArgs = kSelf + kN;
  }

  bool Matches(lua_State* L, int top) const override {
    if constexpr (kSelf) {
      if (!Stack<Self>::Is(L, 1)) return false;
    }
    return MatchArgs(L, top, std::index_sequence_for<A...>{});
  }
  template <size_t... I>
  static bool MatchArgs([[maybe_unused]] lua_State* L, [[maybe_unused]] int top,
                        std::index_sequence<I...>) {
    return (
        (static_cast<int>(I) + kSelf + 1 > top ||
         Conv<std::tuple_element_t<I, std::tuple<A...>>>::Is(L, static_cast<int>(I) + kSelf + 1)) &&
        ...);
  }

  template <size_t I>
  decltype(auto) Arg(lua_State* L, [[maybe_unused]] int top) const {
    using P = std::tuple_element_t<I, std::tuple<A...>>;
    constexpr int index = static_cast<int>(I) + kSelf + 1;
    if constexpr (static_cast<int>(I) < kN - kD) {
      return Conv<P>::Check(L, index);
    } else {
      using V = std::remove_cvref_t<P>;
      using C = decltype(Conv<P>::Check(L, index));
      using Out = std::conditional_t<std::is_lvalue_reference_v<C>, const V&, V>;
      static_assert(!std::is_lvalue_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>,
                    "a non-const reference parameter cannot have a default");
      const auto& d = std::get<static_cast<size_t>(static_cast<int>(I) - (kN - kD))>(defaults);
      if (index > top) return static_cast<Out>(d);
      return static_cast<Out>(Conv<P>::Check(L, index));
    }
  }

  int Invoke(lua_State* L) const override {
    return Call(L, lua_gettop(L), std::index_sequence_for<A...>{});
  }
  Signature Describe(lua_State* L) const override {
    Signature s;
    if constexpr (kSelf) s.params.emplace_back("self");
    (s.params.push_back(TypeName<A>(L)), ...);
    s.result = TypeName<R>(L);
    return s;
  }
  template <size_t... I>
  int Call(lua_State* L, [[maybe_unused]] int top, std::index_sequence<I...>) const {
    if constexpr (kSelf) {
      Self& self = Stack<Self>::Check(L, 1);
      if constexpr (std::is_void_v<R>) {
        std::invoke(fn, self, Arg<I>(L, top)...);
        return 0;
      } else {
        Conv<R>::Push(L, std::invoke(fn, self, Arg<I>(L, top)...));
        return 1;
      }
    } else {
      if constexpr (std::is_void_v<R>) {
        std::invoke(fn, Arg<I>(L, top)...);
        return 0;
      } else {
        Conv<R>::Push(L, std::invoke(fn, Arg<I>(L, top)...));
        return 1;
      }
    }
  }
};

template <class Self, class F, class... D>
std::unique_ptr<Overload> MakeOverload(F fn, std::tuple<D...> defaults) {
  using Tr = Traits<F>;
  using S = std::conditional_t<Tr::kMember, Self, void>;
  return std::make_unique<Bound<S, F, typename Tr::Ret, typename Tr::Args, D...>>(
      std::move(fn), std::move(defaults));
}

// Data members as properties.
template <class T, class M>
struct FieldGet final : Overload {
  M T::*member;
  explicit FieldGet(M T::*m) : member(m) { minArgs = maxArgs = 1; }
  bool Matches(lua_State* L, int) const override { return Stack<T>::Is(L, 1); }
  int Invoke(lua_State* L) const override {
    Conv<M>::Push(L, Stack<T>::Check(L, 1).*member);
    return 1;
  }
  Signature Describe(lua_State* L) const override {
    return {.params = {"self"}, .result = TypeName<M>(L)};
  }
};
template <class T, class M>
struct FieldSet final : Overload {
  M T::*member;
  explicit FieldSet(M T::*m) : member(m) { minArgs = maxArgs = 2; }
  bool Matches(lua_State* L, int) const override { return Stack<T>::Is(L, 1); }
  int Invoke(lua_State* L) const override {
    T& self = Stack<T>::Check(L, 1);
    self.*member = M(Conv<M>::Check(L, 2));
    return 0;
  }
  Signature Describe(lua_State* L) const override { return {.params = {"self", TypeName<M>(L)}}; }
};

// Raw lua_CFunctions, still behind the boundary (variadic or table-building members).
struct RawOverload final : Overload {
  lua_CFunction fn;
  explicit RawOverload(lua_CFunction f) : fn(f) {
    minArgs = 0;
    maxArgs = 1 << 20;
  }
  bool Matches(lua_State*, int) const override { return true; }
  int Invoke(lua_State* L) const override { return fn(L); }
};

struct ClassOps {
  const void* tag;
  const void* baseTag;
  void* (*upcast)(void*);  // pointer to T -> pointer to Base
  bool engineObject;
  bool (*equals)(const void*, const void*);  // null: identity
};

// The untyped half of Class<T>: tables, sets, metatables (Class.cpp).
class ClassBuilder {
 protected:
  ClassBuilder(State& state, std::string_view name, const ClassOps& ops);
  void Add(SetKind kind, std::string_view name, std::unique_ptr<Overload> overload);
  // Every property: obj.name reads through `getter` (Name.name for a static one), and writes
  // through `setter` unless that is null (read-only).
  void AddProperty(std::string_view name, std::unique_ptr<Overload> getter,
                   std::unique_ptr<Overload> setter, bool isStatic = false);
  void AddMeta(std::string_view event, std::unique_ptr<Overload> overload);
  // Pops the value on top of the stack into the class table under `name`.
  void SetStaticValue(std::string_view name);
  lua_State* L() const { return L_; }
  const std::string& Name() const { return name_; }

 private:
  lua_State* L_;
  std::string name_;
  int metatable_;  // stack-free: registry reference of the class metatable
};

template <class T, class Base>
void* Upcast(void* p) {
  return static_cast<Base*>(static_cast<T*>(p));
}
template <class T>
bool Equals(const void* a, const void* b) {
  return *static_cast<const T*>(a) == *static_cast<const T*>(b);
}

template <class T>
struct ToStringOverload final : Overload {
  std::function<std::string(const T&)> fn;
  explicit ToStringOverload(std::function<std::string(const T&)> f) : fn(std::move(f)) {
    minArgs = maxArgs = 1;
  }
  bool Matches(lua_State* L, int) const override { return Stack<T>::Is(L, 1); }
  int Invoke(lua_State* L) const override {
    if (const Box* b = ToBox(L, 1); b && BoxIsDead(b)) {
      lua_pushliteral(L, "null");  // as the default __tostring shows a gone object
      return 1;
    }
    const std::string s = fn(Stack<T>::Check(L, 1));
    lua_pushlstring(L, s.data(), s.size());
    return 1;
  }
  Signature Describe(lua_State*) const override { return {.params = {"self"}, .result = "string"}; }
};

}  // namespace detail

template <class T, class Base = void>
class Class : detail::ClassBuilder {
 public:
  Class(State& state, std::string_view name) : ClassBuilder(state, name, Ops()) {}

  // A constructor T(A...) as Name.New(...). Arguments that fit no constructor fail with
  // "invalid arguments to ctor method: Name.New".
  template <class... A, class... D>
  Class& Constructor(DefaultArgs<D...> defaults = {}) {
    if constexpr (detail::kIsEngineObject<T>) {
      Add(detail::SetKind::Constructor, "New",
          detail::MakeOverload<T>(
              +[](A... a) { return std::make_shared<T>(std::forward<A>(a)...); },
              std::move(defaults.values)));
    } else {
      Add(detail::SetKind::Constructor, "New",
          detail::MakeOverload<T>(
              +[](A... a) { return T(std::forward<A>(a)...); }, std::move(defaults.values)));
    }
    return *this;
  }
  // A constructor by factory (returning T, T* or std::shared_ptr<T>).
  template <class F, class... D>
  Class& Factory(F fn, DefaultArgs<D...> defaults = {}) {
    Add(detail::SetKind::Constructor, "New",
        detail::MakeOverload<T>(std::move(fn), std::move(defaults.values)));
    return *this;
  }

  // A member function, or a free function / lambda whose first parameter is the object
  // (T&, const T&, T* or std::shared_ptr<T>). The same name again adds an overload.
  template <class F, class... D>
  Class& Method(std::string_view name, F fn, DefaultArgs<D...> defaults = {}) {
    Add(detail::SetKind::Method, name,
        detail::MakeOverload<T>(std::move(fn), std::move(defaults.values)));
    return *this;
  }
  // A function of the class table: Name.Fn(...).
  template <class F, class... D>
  Class& Static(std::string_view name, F fn, DefaultArgs<D...> defaults = {}) {
    static_assert(!detail::Traits<F>::kMember, "a static takes no object");
    Add(detail::SetKind::Static, name,
        detail::MakeOverload<T>(std::move(fn), std::move(defaults.values)));
    return *this;
  }
  // A lua_CFunction as a method or static, still behind the exception boundary.
  Class& Raw(std::string_view name, lua_CFunction fn, bool isStatic = false) {
    Add(isStatic ? detail::SetKind::Static : detail::SetKind::Method, name,
        std::make_unique<detail::RawOverload>(fn));
    return *this;
  }

  // A data member (read and write), or a getter (read-only).
  template <class G>
  Class& Property(std::string_view name, G getter) {
    if constexpr (std::is_member_object_pointer_v<G>) {
      AddField(name, getter, engine::ScriptAccess::ReadWrite);
    } else {
      AddProperty(name, detail::MakeOverload<T>(std::move(getter), std::tuple<>{}), nullptr);
    }
    return *this;
  }
  template <class G, class S>
  Class& Property(std::string_view name, G getter, S setter) {
    AddProperty(name, detail::MakeOverload<T>(std::move(getter), std::tuple<>{}),
                detail::MakeOverload<T>(std::move(setter), std::tuple<>{}));
    return *this;
  }
  // A data member that scripts can read but not write.
  template <class M>
  Class& ReadOnly(std::string_view name, M T::*member) {
    AddField(name, member, engine::ScriptAccess::ReadOnly);
    return *this;
  }
  // A property for each member of a description (engine/scene/Members.h), settable unless it
  // is listed read-only; B is T or a base of T.
  template <class B, class... M>
  Class& Properties(const engine::MemberList<B, M...>& members) {
    static_assert(std::is_base_of_v<B, T>, "the members must be T's or a base's of T");
    members.ForEach([this](const auto& m) {
      using D = std::decay_t<decltype(m)>;
      typename D::Type T::*member = m.pointer;  // a base's member as one of T
      this->AddField(m.name, member, m.scripts);
    });
    return *this;
  }
  // Name.Prop read (and written) through functions without an object.
  template <class G>
  Class& StaticProperty(std::string_view name, G getter) {
    AddProperty(name, detail::MakeOverload<void>(std::move(getter), std::tuple<>{}), nullptr, true);
    return *this;
  }
  template <class G, class S>
  Class& StaticProperty(std::string_view name, G getter, S setter) {
    AddProperty(name, detail::MakeOverload<void>(std::move(getter), std::tuple<>{}),
                detail::MakeOverload<void>(std::move(setter), std::tuple<>{}), true);
    return *this;
  }
  // A constant value in the class table.
  template <class V>
  Class& Constant(std::string_view name, const V& value) {
    detail::Conv<V>::Push(L(), value);
    SetStaticValue(name);
    return *this;
  }

  // __tostring; by default "Name: 0x..." (engine objects: "object name (Name)").
  Class& ToString(std::function<std::string(const T&)> fn) {
    AddMeta("__tostring", std::make_unique<detail::ToStringOverload<T>>(std::move(fn)));
    return *this;
  }
  // Any other metamethod (__add, __mul, __len, __call, __lt, __le, __concat, __unm ...).
  template <class F>
  Class& Meta(std::string_view event, F fn) {
    AddMeta(event, detail::MakeOverload<T>(std::move(fn), std::tuple<>{}));
    return *this;
  }

 private:
  static detail::ClassOps Ops() {
    detail::ClassOps ops{};
    ops.tag = detail::TagOf<T>();
    ops.engineObject = detail::kIsEngineObject<T>;
    if constexpr (!std::is_void_v<Base>) {
      static_assert(std::is_base_of_v<Base, T>, "Base must be a base class of T");
      ops.baseTag = detail::TagOf<Base>();
      ops.upcast = &detail::Upcast<T, Base>;
    }
    if constexpr (!detail::kIsEngineObject<T> && std::equality_comparable<T>) {
      ops.equals = &detail::Equals<T>;
    }
    return ops;
  }
  template <class M>
  void AddField(std::string_view name, M T::*member, engine::ScriptAccess scripts) {
    std::unique_ptr<detail::Overload> setter;
    if constexpr (!std::is_const_v<M>) {
      if (scripts == engine::ScriptAccess::ReadWrite) {
        setter = std::make_unique<detail::FieldSet<T, M>>(member);
      }
    }
    AddProperty(name, std::make_unique<detail::FieldGet<T, M>>(member), std::move(setter));
  }
};

// An enum as a read-only table of integer values: Enum<LoadSceneMode>(s, "Engine.LoadSceneMode")
// .Value("Single", LoadSceneMode::Single). Reading a name it does not have is an error.
template <class E>
class Enum {
 public:
  Enum(State& state, std::string_view name);
  Enum& Value(std::string_view name, E value) {
    AddValue(name, static_cast<double>(static_cast<std::underlying_type_t<E>>(value)));
    return *this;
  }

 private:
  void AddValue(std::string_view name, double value);
  lua_State* L_;
  int table_;
};

namespace detail {
// `tag` (TypeTag<E>) lets signatures name the enum where a parameter or result has its type.
int MakeEnumTable(lua_State* L, std::string_view name, const void* tag);
void AddEnumValue(lua_State* L, int table, std::string_view name, double value);
}  // namespace detail

template <class E>
Enum<E>::Enum(State& state, std::string_view name)
    : L_(state.L()), table_(detail::MakeEnumTable(state.L(), name, &detail::TypeTag<E>::key)) {}
template <class E>
void Enum<E>::AddValue(std::string_view name, double value) {
  detail::AddEnumValue(L_, table_, name, value);
}

}  // namespace lua
