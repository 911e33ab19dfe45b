/*
 * Supplies the parts of the host's Java interface that need no template: the exception's text,
 * type names for messages, and the class check made when a JavaClass is built.
 */
#include "engine/platform/Java.h"

#include "engine/platform/JavaVm.h"

namespace engine::java {

// The base is initialised first, so what() is composed before the two strings are moved from.
JavaException::JavaException(std::string throwable, std::string message)
    : engine::Exception(throwable + ": " + message),
      throwable_(std::move(throwable)),
      message_(std::move(message)) {}

std::string DescribeValue(const JavaValue& value) {
  struct Visitor {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool) const { return "boolean"; }
    std::string operator()(int32_t) const { return "int"; }
    std::string operator()(int64_t) const { return "long"; }
    std::string operator()(float) const { return "float"; }
    std::string operator()(double) const { return "double"; }
    std::string operator()(const std::string&) const { return "java.lang.String"; }
    std::string operator()(const StringArray&) const { return "java.lang.String[]"; }
    std::string operator()(const JavaObject& o) const {
      return o.IsNull() ? "null" : o.ClassName();
    }
  };
  return std::visit(Visitor{}, value);
}

JavaClass::JavaClass(std::string_view name) : name_(name) {
  // Just the name is kept; later calls look the class up again by it.
  if (!Vm::Get().HasClass(name_)) {
    throw JavaException("java.lang.ClassNotFoundException", name_);
  }
}

}  // namespace engine::java
