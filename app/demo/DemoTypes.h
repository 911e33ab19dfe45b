// Components of the demo application package (demo/app): enough behaviour to watch the player
// loop, frame tasks and timers work from the command line.
#pragma once

namespace keel::app {

void RegisterDemoTypes();

}  // namespace keel::app
