// Native plug-ins: functions of a platform library that the host calls by name, like the iOS
// payment plug-in. A build has only the plug-ins of its platform; calling a function that no
// plug-in provides fails with MissingMethodError, as it does on a phone of the other platform.
//
//   engine::plugins::Register("InitIAPManager", [](const engine::plugins::Values&) {
//     return engine::plugins::Value{};
//   });
//   bool ok = engine::plugins::Call<bool>("IsProductAvailable");
//
// A plug-in answers the host through PlatformMessages (a message to a named scene object).
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/Errors.h"

namespace engine::plugins {

// "Method 'NAME' has no implementation: no native plug-in provides it".
class MissingMethodError : public engine::Exception {
 public:
  explicit MissingMethodError(std::string function);
  const std::string& Function() const { return function_; }

 private:
  std::string function_;
};

// Arguments and results: nothing (void, a null text), booleans, integers, doubles, texts.
using Value = std::variant<std::monostate, bool, int64_t, double, std::string>;
using Values = std::vector<Value>;
using NativeFunction = std::function<Value(const Values& args)>;

// Provides a function (replacing one of the same name).
void Register(std::string name, NativeFunction fn);
void Unregister(std::string_view name);
bool Has(std::string_view name);
// Removes every function (tests).
void Clear();

// Calls a function by name. Throws MissingMethodError when no plug-in provides it; what the
// function throws passes through.
Value CallValue(std::string_view name, Values args);

namespace detail {
template <class T>
Value ToValue(T&& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return Value{};
  } else if constexpr (std::is_same_v<D, bool>) {
    return Value(std::in_place_type<bool>, v);
  } else if constexpr (std::is_integral_v<D>) {
    return Value(std::in_place_type<int64_t>, static_cast<int64_t>(v));
  } else if constexpr (std::is_floating_point_v<D>) {
    return Value(std::in_place_type<double>, static_cast<double>(v));
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    if (!v) return Value{};
    return Value(std::in_place_type<std::string>, v);
  } else {
    static_assert(std::is_convertible_v<const D&, std::string_view>, "no native type for this");
    return Value(std::in_place_type<std::string>, std::string(std::string_view(v)));
  }
}
// Raises engine::InvalidOperationError when the plug-in answered another type.
bool AsBool(std::string_view name, const Value& v);
int64_t AsInt(std::string_view name, const Value& v);
double AsDouble(std::string_view name, const Value& v);
std::string AsText(std::string_view name, const Value& v);
}  // namespace detail

// Typed form: R is void, bool, an integer type, double or std::string.
template <class R = void, class... A>
R Call(std::string_view name, A&&... args) {
  Values values;
  values.reserve(sizeof...(A));
  (values.push_back(detail::ToValue(std::forward<A>(args))), ...);
  Value r = CallValue(name, std::move(values));
  if constexpr (std::is_void_v<R>) {
    (void)r;
  } else if constexpr (std::is_same_v<R, bool>) {
    return detail::AsBool(name, r);
  } else if constexpr (std::is_integral_v<R>) {
    return static_cast<R>(detail::AsInt(name, r));
  } else if constexpr (std::is_floating_point_v<R>) {
    return static_cast<R>(detail::AsDouble(name, r));
  } else {
    static_assert(std::is_same_v<R, std::string>, "no native type for this result");
    return detail::AsText(name, r);
  }
}

}  // namespace engine::plugins
