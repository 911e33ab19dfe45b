// The script-side name of a C++ parameter or result type, as the binder converts it (Stack.h),
// in the form the Lua language server's annotations use: "integer", "string?", "Engine.Vector3",
// "List<integer>", "fun(a1: integer): boolean". Bound callables describe themselves with these
// (Overload::Describe), so the script API reference is read from the binder's own signatures
// and cannot drift from what a call accepts.
//
// Class and enum names are the registered ones, looked up in the state at listing time; a type
// the state never registered reads "object" (a class) or "integer" (an enum). A conversion
// written for one type elsewhere says what it is (NamesItsScriptType below).
#pragma once

#include <lua.hpp>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lua/Stack.h"

namespace lua {
class Function;
namespace detail {

// The registered name of the enum whose tag is `tag`, or null.
const char* EnumNameOf(lua_State* L, const void* tag);

// "T?" for a value that may be nil; function types are left as they are (nil is always allowed
// for callbacks, and "fun(): T?" would read as a result that may be nil).
inline std::string Nilable(std::string t) {
  if (t.empty() || t.back() == '?' || t.rfind("fun(", 0) == 0 || t == "nil" || t == "any") return t;
  return t + "?";
}

template <class T>
struct TypeNameOf;

template <class T>
std::string TypeName(lua_State* L) {
  return TypeNameOf<std::remove_cvref_t<T>>::Get(L);
}

// A conversion of its own (a Stack specialization outside this folder) names its script type
// with `static std::string ScriptType(lua_State*)`.
template <class T>
concept NamesItsScriptType = requires(lua_State* L) {
  { Stack<T>::ScriptType(L) } -> std::convertible_to<std::string>;
};

template <class T>
struct TypeNameOf {
  static std::string Get(lua_State* L) {
    if constexpr (NamesItsScriptType<T>) {
      return Stack<T>::ScriptType(L);
    } else if constexpr (std::is_void_v<T>) {
      return "";
    } else if constexpr (std::is_same_v<T, bool>) {
      return "boolean";
    } else if constexpr (std::is_enum_v<T>) {
      const char* name = EnumNameOf(L, &TypeTag<T>::key);
      return name ? name : "integer";
    } else if constexpr (std::is_integral_v<T>) {
      return "integer";
    } else if constexpr (std::is_floating_point_v<T>) {
      return "number";
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                         std::is_same_v<T, std::vector<uint8_t>>) {
      return "string";
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
                         std::is_array_v<T>) {
      return "string?";
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
      return "nil";
    } else if constexpr (std::is_same_v<T, Function>) {
      return "function";
    } else if constexpr (std::is_pointer_v<T>) {
      using U = std::remove_cv_t<std::remove_pointer_t<T>>;
      if constexpr (std::is_class_v<U>) {
        return Nilable(ClassNameOf(L, TagOf<U>()));
      } else {
        return "any";
      }
    } else if constexpr (std::is_class_v<T>) {
      return ClassNameOf(L, TagOf<T>());
    } else {
      return "any";
    }
  }
};

template <class T>
struct TypeNameOf<std::optional<T>> {
  static std::string Get(lua_State* L) { return Nilable(TypeName<T>(L)); }
};
template <class T>
struct TypeNameOf<std::shared_ptr<T>> {
  static std::string Get(lua_State* L) {
    return Nilable(ClassNameOf(L, TagOf<std::remove_const_t<T>>()));
  }
};
template <class T>
struct TypeNameOf<std::vector<T>> {
  static std::string Get(lua_State* L) {
    if constexpr (std::is_same_v<T, uint8_t>) {
      return "string";
    } else {
      return "List<" + TypeName<T>(L) + ">";
    }
  }
};
template <class T>
struct TypeNameOf<SharedList<T>> {
  static std::string Get(lua_State* L) { return "List<" + TypeName<T>(L) + ">"; }
};
template <class R, class... A>
struct TypeNameOf<std::function<R(A...)>> {
  static std::string Get(lua_State* L) {
    std::string out = "fun(";
    int i = 0;
    ((out += (i ? ", a" : "a") + std::to_string(i + 1) + ": " + TypeName<A>(L), ++i), ...);
    out += ")";
    if constexpr (!std::is_void_v<R>) out += ": " + TypeName<R>(L);
    return out;
  }
};

}  // namespace detail
}  // namespace lua
