// Where the resource manager and the pools run their frame tasks. The host wires this to the
// entry component (Provider's frame-task runner) at start; until then, and whenever the wired
// component is gone, a hidden scene object kept across scene loads carries the tasks, so that
// loads also work in tools and tests that have no entry component.
#pragma once

#include <functional>
#include <string>

#include "engine/tasks/FrameTask.h"

namespace engine {
class Component;
}

namespace ResourceManagement {

class TaskHost {
 public:
  // The component that runs frame tasks; null (or a result that is absent) selects the hidden
  // one.
  static void Set(std::function<engine::Component*()> host);
  // The platform folder name the manifests are named after ("Android"); null selects the
  // application's platform.
  static void SetPlatform(std::function<std::string()> platform);

  // Starts `task` on the host; false (logged) when no player is running.
  static bool Start(engine::FrameTask task);
  static std::string Platform();
};

}  // namespace ResourceManagement
