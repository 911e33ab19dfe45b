// The Java side of the application as the host sees it: classes by name, objects, static
// fields, and calls by method name with typed results.
//
//   engine::java::JavaClass player(engine::java::kPlayerClass);
//   auto activity = player.GetStatic<engine::java::JavaObject>("currentActivity");
//   int32_t height = activity.Call<int32_t>("getStatusBarHeight");
//   activity.Call("pay", orderId, url, sum, desc, ext);
//
// A call is looked up as Java looks a method up: by name, by the argument types and by the
// result type asked for (Call<int32_t> finds "()I", Call<std::string> "()Ljava/lang/String;").
// Numbers widen as in Java (int to long, float or double), null fits any reference type, and a
// text fits String, CharSequence and Object. Whatever goes wrong on the Java side (no such
// class, method or field, an exception thrown by the method, a call on a null object) comes
// back as a JavaException from the call that caused it.
//
// Handles. A JavaObject is a reference the host holds to a Java object. Copies share one
// reference; Dispose() releases it for all of them, after which they are null. Equality is
// identity of the Java object. Main thread only, like the scripts that make these calls.
//
// Behind the calls sits the Java VM of engine/platform/JavaVm.h, which on the desktop runs
// the device's classes (engine/platform/DesktopDevice.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/Errors.h"

namespace engine::java {

// The engine's Android player class and its static field holding the current activity.
inline constexpr char kPlayerClass[] = "com.keel.player.KeelPlayer";
inline constexpr char kCurrentActivity[] = "currentActivity";

// A Java throwable that came back to the host. what() is "<throwable>: <message>", the way
// Java prints it.
class JavaException : public engine::Exception {
 public:
  JavaException(std::string throwable, std::string message);
  // "java.lang.NoSuchMethodError", "java.lang.IllegalStateException", ...
  const std::string& Throwable() const { return throwable_; }
  const std::string& JavaMessage() const { return message_; }

 private:
  std::string throwable_;
  std::string message_;
};

namespace detail {
struct Ref;
struct Access;
}  // namespace detail

class JavaObject {
 public:
  // The null reference.
  JavaObject() = default;

  // new ClassName(args...): the constructor is chosen by the argument types.
  template <class... A>
  static JavaObject New(std::string_view className, A&&... args);

  bool IsNull() const;
  explicit operator bool() const { return !IsNull(); }
  // The Java class of the object; "" for null.
  std::string ClassName() const;

  // Calls an instance method. R is void, bool, int32_t, int64_t, float, double, std::string
  // (a Java null reads as ""), StringArray or JavaObject.
  template <class R = void, class... A>
  R Call(std::string_view method, A&&... args) const;

  // Releases the reference now, for this handle and every copy of it.
  void Dispose();

  bool operator==(const JavaObject& other) const;

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::Ref> ref_;
};

using StringArray = std::vector<std::string>;
using JavaValue = std::variant<std::nullptr_t, bool, int32_t, int64_t, float, double, std::string,
                               StringArray, JavaObject>;

// The Java type name of a value's kind, for messages ("int", "java.lang.String", "null", ...).
std::string DescribeValue(const JavaValue& value);

class JavaClass {
 public:
  // Finds the class; throws JavaException (java.lang.ClassNotFoundException) when the device
  // has none of that name.
  explicit JavaClass(std::string_view name);
  const std::string& Name() const { return name_; }

  template <class R = void, class... A>
  R CallStatic(std::string_view method, A&&... args) const;
  // Reads a static field; the field's type must be the one asked for.
  template <class R>
  R GetStatic(std::string_view field) const;
  template <class V>
  void SetStatic(std::string_view field, V&& value) const;

 private:
  std::string name_;
};

// ---- implementation ------------------------------------------------------------------------
namespace detail {

enum class Kind : uint8_t { Void, Boolean, Int, Long, Float, Double, String, StringArray, Object };

template <class T>
constexpr Kind KindOf() {
  if constexpr (std::is_void_v<T>) {
    return Kind::Void;
  } else if constexpr (std::is_same_v<T, bool>) {
    return Kind::Boolean;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return Kind::Int;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return Kind::Long;
  } else if constexpr (std::is_same_v<T, float>) {
    return Kind::Float;
  } else if constexpr (std::is_same_v<T, double>) {
    return Kind::Double;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Kind::String;
  } else if constexpr (std::is_same_v<T, StringArray>) {
    return Kind::StringArray;
  } else {
    static_assert(std::is_same_v<T, JavaObject>, "no Java type for this result type");
    return Kind::Object;
  }
}

// Host values as Java values. The variant is always built with an explicit alternative: a
// const char* would otherwise pick bool.
template <class T>
JavaValue ToValue(T&& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, JavaValue>) {
    return std::forward<T>(v);
  } else if constexpr (std::is_same_v<D, JavaObject>) {
    return JavaValue(std::in_place_type<JavaObject>, std::forward<T>(v));
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return JavaValue(std::in_place_type<std::nullptr_t>, nullptr);
  } else if constexpr (std::is_same_v<D, bool>) {
    return JavaValue(std::in_place_type<bool>, v);
  } else if constexpr (std::is_integral_v<D>) {
    static_assert(sizeof(D) <= 8, "integer too wide for Java");
    if constexpr (sizeof(D) <= 4 && !(std::is_unsigned_v<D> && sizeof(D) == 4)) {
      return JavaValue(std::in_place_type<int32_t>, static_cast<int32_t>(v));
    } else {
      return JavaValue(std::in_place_type<int64_t>, static_cast<int64_t>(v));
    }
  } else if constexpr (std::is_same_v<D, float>) {
    return JavaValue(std::in_place_type<float>, v);
  } else if constexpr (std::is_same_v<D, double>) {
    return JavaValue(std::in_place_type<double>, v);
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    if (!v) return JavaValue(std::in_place_type<std::nullptr_t>, nullptr);
    return JavaValue(std::in_place_type<std::string>, v);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return JavaValue(std::in_place_type<std::string>, std::string(std::string_view(v)));
  } else {
    static_assert(std::is_same_v<D, StringArray>, "no Java type for this argument type");
    return JavaValue(std::in_place_type<StringArray>, std::forward<T>(v));
  }
}

template <class... A>
std::vector<JavaValue> ToValues(A&&... args) {
  std::vector<JavaValue> out;
  out.reserve(sizeof...(A));
  (out.push_back(ToValue(std::forward<A>(args))), ...);
  return out;
}

// The VM checks the result's kind before it returns, so these only unwrap.
template <class R>
R FromValue(JavaValue&& v) {
  if constexpr (std::is_void_v<R>) {
    (void)v;
  } else if constexpr (std::is_same_v<R, std::string> || std::is_same_v<R, StringArray> ||
                       std::is_same_v<R, JavaObject>) {
    if (auto* p = std::get_if<R>(&v)) return std::move(*p);
    return R{};  // a Java null
  } else {
    return std::get<R>(v);
  }
}

JavaObject Construct(std::string_view className, std::vector<JavaValue> args);
JavaValue CallMethod(const JavaObject& self, std::string_view method, std::vector<JavaValue> args,
                     Kind result);
JavaValue CallStaticMethod(std::string_view className, std::string_view method,
                           std::vector<JavaValue> args, Kind result);
JavaValue GetStaticField(std::string_view className, std::string_view field, Kind type);
void SetStaticField(std::string_view className, std::string_view field, JavaValue value);

}  // namespace detail

template <class... A>
JavaObject JavaObject::New(std::string_view className, A&&... args) {
  return detail::Construct(className, detail::ToValues(std::forward<A>(args)...));
}

template <class R, class... A>
R JavaObject::Call(std::string_view method, A&&... args) const {
  return detail::FromValue<R>(detail::CallMethod(
      *this, method, detail::ToValues(std::forward<A>(args)...), detail::KindOf<R>()));
}

template <class R, class... A>
R JavaClass::CallStatic(std::string_view method, A&&... args) const {
  return detail::FromValue<R>(detail::CallStaticMethod(
      name_, method, detail::ToValues(std::forward<A>(args)...), detail::KindOf<R>()));
}

template <class R>
R JavaClass::GetStatic(std::string_view field) const {
  return detail::FromValue<R>(detail::GetStaticField(name_, field, detail::KindOf<R>()));
}

template <class V>
void JavaClass::SetStatic(std::string_view field, V&& value) const {
  detail::SetStaticField(name_, field, detail::ToValue(std::forward<V>(value)));
}

}  // namespace engine::java
