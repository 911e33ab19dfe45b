// Handles to script functions and protected calls into them.
//
// A Function is a registry reference plus the Core of its state. It is empty when the lookup
// that made it missed, when its reference is <= 0, or once its state has been disposed; an
// empty handle is never called. Copies share one reference (the last copy frees it).
//
// Call() is a protected call: a script error comes back as lua::Error with the Lua traceback,
// and the Lua stack is left as it was. The call itself never lets a Lua error escape as a
// longjmp/unwind into the caller.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "lua/Core.h"
#include "lua/Error.h"
#include "lua/Stack.h"

namespace lua {

class Function {
 public:
  Function() = default;
  // Takes the value at `index` of `L` (a function, or anything else for an empty handle).
  Function(lua_State* L, int index);

  bool IsEmpty() const { return !ref_ || ref_->ref <= 0 || !ref_->core->Alive(); }
  explicit operator bool() const { return !IsEmpty(); }
  int Ref() const { return ref_ ? ref_->ref : -1; }
  // Drops the reference now (the handle becomes empty).
  void Reset() { ref_.reset(); }

  // Pushes the function (nil when empty) on `L`, which must belong to the same state.
  void Push(lua_State* L) const;

  // Protected call with the given arguments; results are dropped. Throws lua::Error on a
  // script error and engine::InvalidOperationError when the handle is empty.
  template <class... A>
  void Call(A&&... args) const {
    lua_State* L = Begin();
    if (!L) ThrowEmpty();
    (Stack<std::remove_cvref_t<A>>::Push(L, std::forward<A>(args)), ...);
    Run(L, static_cast<int>(sizeof...(A)), 0);
  }

  // Call() when the handle is not empty; false (and nothing called) when it is.
  template <class... A>
  bool TryCall(A&&... args) const {
    lua_State* L = Begin();
    if (!L) return false;
    (Stack<std::remove_cvref_t<A>>::Push(L, std::forward<A>(args)), ...);
    Run(L, static_cast<int>(sizeof...(A)), 0);
    return true;
  }

  // Protected call returning the first result converted to R (a script error or a result
  // that is not an R throws).
  template <class R, class... A>
  R Invoke(A&&... args) const {
    lua_State* L = Begin();
    if (!L) ThrowEmpty();
    (Stack<std::remove_cvref_t<A>>::Push(L, std::forward<A>(args)), ...);
    Run(L, static_cast<int>(sizeof...(A)), 1);
    struct Restore {
      lua_State* L;
      ~Restore() { lua_pop(L, 2); }  // the result and the message handler
    } restore{L};
    return R(Stack<std::remove_cvref_t<R>>::Check(L, -1));
  }

 private:
  struct Shared {
    std::shared_ptr<detail::Core> core;
    int ref = -1;
    ~Shared();
  };
  // Pushes the message handler and the function and returns the thread to call on; null
  // (nothing pushed) when the handle is empty. Inline: this is the per-frame path.
  lua_State* Begin() const {
    const Shared* r = ref_.get();
    if (!r || r->ref <= 0) return nullptr;
    const detail::Core& c = *r->core;
    if (!c.L || c.closing) return nullptr;
    lua_State* L = c.current ? c.current : c.L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, c.tracebackRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, r->ref);
    return L;
  }
  // Runs the call: the handler sits below the function and its `nargs` arguments. On success
  // leaves the handler and `results` values (none: nothing); on failure pops everything and
  // throws lua::Error.
  static void Run(lua_State* L, int nargs, int results) {
    if (lua_pcall(L, nargs, results, -(nargs + 2)) != 0) Fail(L);
    if (results == 0) lua_pop(L, 1);
  }
  [[noreturn]] static void Fail(lua_State* L);
  [[noreturn]] static void ThrowEmpty();

  std::shared_ptr<Shared> ref_;
};

template <>
struct Stack<Function> {
  static void Push(lua_State* L, const Function& f) { f.Push(L); }
  static bool Is(lua_State* L, int i) {
    return lua_type(L, i) == LUA_TFUNCTION || lua_isnoneornil(L, i);
  }
  static Function Check(lua_State* L, int i) {
    if (!Is(L, i)) detail::ThrowType(L, i, "function");
    return Function(L, i);
  }
};

// A Lua function as a C++ callback: the std::function holds a handle to it, and calling it is a
// protected call (a script error throws lua::Error at the caller). nil gives an empty
// std::function. A C++ callable pushed to Lua becomes a Lua function.
template <class R, class... A>
struct Stack<std::function<R(A...)>> {
  static void Push(lua_State* L, const std::function<R(A...)>& f) {
    if (!f) {
      lua_pushnil(L);
      return;
    }
    detail::PushCallable(L, std::make_unique<detail::Callable<R(A...)>>(f));
  }
  static bool Is(lua_State* L, int i) { return Stack<Function>::Is(L, i); }
  static std::function<R(A...)> Check(lua_State* L, int i) {
    Function f = Stack<Function>::Check(L, i);
    if (f.IsEmpty()) return {};
    return [f = std::move(f)](A... args) -> R {
      if constexpr (std::is_void_v<R>) {
        f.Call(std::forward<A>(args)...);
      } else {
        return f.Invoke<R>(std::forward<A>(args)...);
      }
    };
  }
};

}  // namespace lua
