/*
 * Finds message handlers by name in the type registry and runs them on an object's components.
 * Both senders go through Deliver and differ only in the warning when nothing took the message.
 * The conversions at the end turn the variant argument into the type a handler wants, or throw;
 * Deliver logs a std::exception that leaves a handler, so it does not reach the sender.
 */
#include "engine/scene/Messages.h"

#include <exception>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/TypeRegistry.h"

namespace engine {
namespace {

bool Deliver(SceneObject& target, const std::string& message, const MessageArg& arg) {
  if (!target.IsAlive()) return false;
  bool delivered = false;
  auto comps = target.Components();  // a handler may add or remove components
  for (auto& c : comps) {
    if (!c->IsAlive()) continue;
    // The chain starts at the component's own type, so a derived type's handler is found first and
    // the break keeps a base's from running too.
    for (const TypeEntry* e : TypeRegistry::Chain(c->GetType())) {
      auto it = e->messages.find(message);
      if (it == e->messages.end()) continue;
      // Set before the call, so a handler that throws still counts as a receiver.
      delivered = true;
      try {
        it->second(*c, arg);
      } catch (const std::exception& ex) {
        Log::Exception(ex.what());
      }
      break;
    }
  }
  return delivered;
}

}  // namespace

bool SendMessage(SceneObject& target, const std::string& message, const MessageArg& arg) {
  const bool delivered = Deliver(target, message, arg);
  if (!delivered) Log::Warning("SendMessage " + message + " has no receiver on '" + target.Name() + "'");
  return delivered;
}

bool SendMessageIfReceiver(SceneObject& target, const std::string& message, const MessageArg& arg) {
  return Deliver(target, message, arg);
}

double MessageNumber(const MessageArg& arg) {
  if (auto* d = std::get_if<double>(&arg)) return *d;
  if (auto* i = std::get_if<int64_t>(&arg)) return static_cast<double>(*i);
  if (auto* b = std::get_if<bool>(&arg)) return *b ? 1 : 0;
  throw ArgumentError("message argument is not a number");
}

std::string MessageText(const MessageArg& arg) {
  if (auto* s = std::get_if<std::string>(&arg)) return *s;
  // No argument reads as an empty text, whereas the number and boolean conversions throw for it.
  if (std::holds_alternative<std::monostate>(arg)) return {};
  throw ArgumentError("message argument is not a text");
}

bool MessageBool(const MessageArg& arg) {
  if (auto* b = std::get_if<bool>(&arg)) return *b;
  // Any nonzero integer is true; a double is refused, even 1.0.
  if (auto* i = std::get_if<int64_t>(&arg)) return *i != 0;
  throw ArgumentError("message argument is not a boolean");
}

}  // namespace engine
