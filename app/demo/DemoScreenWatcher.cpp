/*
 * Logs the screen size at start and again from a resize listener, whose id is held from Start to
 * OnDestroy.
 */
#include "app/demo/DemoScreenWatcher.h"

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/render/Screen.h"

namespace keel::app {

void DemoScreenWatcher::Start() {
  engine::Log::Info(fmt::format("{}: the screen is {}x{}", Name(), engine::Screen::Width(),
                                engine::Screen::Height()));
  listener_ = engine::Screen::AddResizeListener([this] {
    engine::Log::Info(fmt::format("{}: the screen was resized to {}x{}", Name(),
                                  engine::Screen::Width(), engine::Screen::Height()));
  });
}

void DemoScreenWatcher::OnDestroy() {
  // The listener captures `this`, so it must go with the component; 0 means none was added, as
  // when Start never ran.
  if (listener_ != 0) engine::Screen::RemoveResizeListener(listener_);
  listener_ = 0;
}

}  // namespace keel::app
