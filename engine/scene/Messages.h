// Named messages: SendMessage(object, "UpdateCheck", arg) calls the handler of that name on
// every component of the object whose type declared it (TypeRegistry). A message that no
// component receives is a logged warning.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "engine/core/Object.h"

namespace engine {

class SceneObject;

using MessageArg = std::variant<std::monostate, bool, int64_t, double, std::string, std::shared_ptr<Object>>;

// Returns true when at least one component received it.
bool SendMessage(SceneObject& target, const std::string& message, const MessageArg& arg = {});
// The same without the warning when nobody receives it.
bool SendMessageIfReceiver(SceneObject& target, const std::string& message, const MessageArg& arg = {});

// Conversions used by typed handlers; a mismatched argument raises ArgumentError.
double MessageNumber(const MessageArg& arg);
std::string MessageText(const MessageArg& arg);
bool MessageBool(const MessageArg& arg);

}  // namespace engine
