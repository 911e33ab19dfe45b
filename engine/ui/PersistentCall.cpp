#include "engine/ui/PersistentCall.h"

#include "engine/scene/SceneObject.h"

namespace engine {

void InvokePersistentCalls(const std::vector<PersistentCall>& calls, const MessageArg& arg) {
  const auto copy = calls;  // a receiver may change the list
  for (const auto& c : copy) {
    if (Alive(c.target) && !c.method.empty()) SendMessage(*c.target, c.method, arg);
  }
}

}  // namespace engine
