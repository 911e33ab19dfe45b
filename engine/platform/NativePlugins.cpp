/*
 * Keeps the game's table of native functions and runs them by name. Register fills the table;
 * CallValue looks a name up and returns the function's Value, which the header's Call passes to
 * one of the As functions to check its type. All of them reach the table through Functions(),
 * which asserts the main thread.
 */
#include "engine/platform/NativePlugins.h"

#include <map>

#include "engine/core/GameContext.h"
#include "engine/platform/PlatformMessages.h"

namespace engine::plugins {
namespace {

struct Registered {
  std::map<std::string, NativeFunction, std::less<>> functions;
};

std::map<std::string, NativeFunction, std::less<>>& Functions() {
  KEEL_ASSERT_MAIN_THREAD();
  return GameSlot<Registered>().functions;
}

// The case numbers follow the order of alternatives in Value, so reordering that variant means
// changing them here too.
const char* TypeName(const Value& v) {
  switch (v.index()) {
    case 0:
      return "nothing";
    case 1:
      return "a boolean";
    case 2:
      return "an integer";
    case 3:
      return "a number";
    default:
      return "a text";
  }
}

// Being noreturn lets the As functions end with this call and no return statement.
[[noreturn]] void Mismatch(std::string_view name, const Value& v, const char* wanted) {
  throw InvalidOperationError("native function " + std::string(name) + " returned " + TypeName(v) +
                              ", not " + wanted);
}

}  // namespace

MissingMethodError::MissingMethodError(std::string function)
    : engine::Exception("Method '" + function +
                        "' has no implementation: no native plug-in provides it"),
      function_(std::move(function)) {}

void Register(std::string name, NativeFunction fn) {
  if (name.empty()) throw ArgumentError("a native function needs a name");
  if (!fn) throw ArgumentNullError("fn");
  Functions()[std::move(name)] = std::move(fn);
}

void Unregister(std::string_view name) {
  auto& f = Functions();
  if (auto it = f.find(name); it != f.end()) f.erase(it);
}

bool Has(std::string_view name) {
  return Functions().find(name) != Functions().end();
}

void Clear() {
  Functions().clear();
}

// An unknown name throws only after the player has been attached.
Value CallValue(std::string_view name, Values args) {
  // A plug-in may answer by a message; make sure a player delivers it.
  PlatformMessages::AttachCurrent();
  auto& f = Functions();
  auto it = f.find(name);
  if (it == f.end()) throw MissingMethodError(std::string(name));
  NativeFunction fn = it->second;  // the function may unregister itself
  return fn(args);
}

namespace detail {

bool AsBool(std::string_view name, const Value& v) {
  if (auto* b = std::get_if<bool>(&v)) return *b;
  Mismatch(name, v, "a boolean");
}

int64_t AsInt(std::string_view name, const Value& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  Mismatch(name, v, "an integer");
}

// Integers widen, so an answer of 3 gives 3.0; AsInt does not take 3.0 in return.
double AsDouble(std::string_view name, const Value& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  Mismatch(name, v, "a number");
}

// A null text travels as monostate, so it reads as an empty string instead of a mismatch.
std::string AsText(std::string_view name, const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (std::holds_alternative<std::monostate>(v)) return {};
  Mismatch(name, v, "a text");
}

}  // namespace detail
}  // namespace engine::plugins
