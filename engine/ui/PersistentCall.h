// Listeners written into documents: "when this control fires, call method M on object O".
// A template wires a button to a component's public method this way; the call is delivered as
// a named message (SendMessage) with the control's value as its argument, so the receiving type
// declares the method in its message table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/scene/Messages.h"

namespace engine {

class SceneObject;

struct PersistentCall {
  std::shared_ptr<SceneObject> target;
  std::string method;
};

// Calls each live target in order; a dead or missing target is skipped.
void InvokePersistentCalls(const std::vector<PersistentCall>& calls, const MessageArg& arg = {});

}  // namespace engine
