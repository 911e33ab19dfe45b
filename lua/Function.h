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

  bool IsEmpty() const { return ref_ <= 0 || !core_->Alive(); }
  explicit operator bool() const { return !IsEmpty(); }
  int Ref() const { return ref_ > 0 ? ref_ : -1; }
  // Drops the reference now (the handle becomes empty).
  void Reset() {
    shared_.reset();
    core_ = nullptr;
    ref_ = -1;
  }

  // Pushes the function (nil when empty) on `L`, which must belong to the same state.
  void Push(lua_State* L) const;

  // Protected call with the given arguments; results are dropped. Throws lua::Error on a
  // script error and engine::InvalidOperationError when the handle is empty.
  template <class... A>
  void Call(A&&... args) const {
    const Frame f = Begin();
    if (!f.L) ThrowEmpty();
    (Stack<std::remove_cvref_t<A>>::Push(f.L, std::forward<A>(args)), ...);
    Run(f, static_cast<int>(sizeof...(A)), 0);
  }

  // Call() when the handle is not empty; false (and nothing called) when it is.
  template <class... A>
  bool TryCall(A&&... args) const {
    const Frame f = Begin();
    if (!f.L) return false;
    (Stack<std::remove_cvref_t<A>>::Push(f.L, std::forward<A>(args)), ...);
    Run(f, static_cast<int>(sizeof...(A)), 0);
    return true;
  }

  // Protected call returning the first result converted to R (a script error or a result
  // that is not an R throws).
  template <class R, class... A>
  R Invoke(A&&... args) const {
    const Frame f = Begin();
    if (!f.L) ThrowEmpty();
    (Stack<std::remove_cvref_t<A>>::Push(f.L, std::forward<A>(args)), ...);
    Run(f, static_cast<int>(sizeof...(A)), 1);
    struct Restore {
      const Frame& f;
      ~Restore() { lua_pop(f.L, f.pushed ? 2 : 1); }  // the result and a pushed handler
    } restore{f};
    return R(Stack<std::remove_cvref_t<R>>::Check(f.L, -1));
  }

 private:
  struct Shared {
    std::shared_ptr<detail::Core> core;
    int ref = -1;
    ~Shared();
  };
  // Where a call runs: the thread, and the stack index of its message handler. A state keeps
  // the handler in the first slot of its main thread's stack (State.h), so the per-frame calls
  // need not fetch it; the slot is checked on every call, and when it holds anything else (a
  // host cleared the stack, the call is made from inside a script's call into C++, or on a
  // coroutine) the handler is pushed below the function as before and taken off after.
  // Handed around by value: a frame whose address is taken lives in memory, and the per-frame
  // path would store and reload it around every call.
  static constexpr int kHandlerSlot = 1;
  struct Frame {
    lua_State* L = nullptr;
    int handler = kHandlerSlot;
    bool pushed = false;
  };
  // Pushes the function (and the handler when its slot does not hold it); L is null (nothing
  // pushed) when the handle is empty. Inline: this is the per-frame path.
  Frame Begin() const {
    if (ref_ <= 0) return {};
    const detail::Core& c = *core_;
    if (!c.L || c.closing) [[unlikely]]
      return {};
    Frame f{c.current ? c.current : c.L};
    if (lua_tocfunction(f.L, kHandlerSlot) != &detail::Traceback) [[unlikely]] {
      f.handler = PushHandler(f.L, c);
      f.pushed = true;
    }
    lua_rawgeti(f.L, LUA_REGISTRYINDEX, ref_);
    return f;
  }
  // Runs the call: the function and its `nargs` arguments are on top. On success leaves
  // `results` values (and the handler below them when it was pushed); on failure pops the
  // error and a pushed handler and throws lua::Error.
  static void Run(Frame f, int nargs, int results) {
    if (lua_pcall(f.L, nargs, results, f.handler) != 0) [[unlikely]]
      Fail(f.L, f.pushed);
    if (results == 0 && f.pushed) [[unlikely]]
      lua_pop(f.L, 1);
  }
  // Out of line: the rare paths stay out of the per-frame code.
  static int PushHandler(lua_State* L, const detail::Core& c);
  [[noreturn]] static void Fail(lua_State* L, bool pushed);
  [[noreturn]] static void ThrowEmpty();

  // The owner of the reference, shared by copies; core_ and ref_ repeat what it holds, so a
  // call reads them without going through it.
  std::shared_ptr<Shared> shared_;
  const detail::Core* core_ = nullptr;
  int ref_ = -1;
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
