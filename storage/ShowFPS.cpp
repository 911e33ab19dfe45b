/*
 * Update counts frames and, once per interval of real time, turns the count into the rate that
 * OnGUI draws.
 */
#include "storage/ShowFPS.h"

#include <fmt/format.h>

#include "engine/gui/Gui.h"
#include "engine/player/Time.h"

namespace storage {

std::string ShowFPS::Label() const {
  return fmt::format("FPS:{:.2f}", _fps);
}

void ShowFPS::Start() {
  _lastInterval = engine::Time::realtimeSinceStartup();
  _frames = 0;
}

void ShowFPS::Update() {
  ++_frames;
  const double now = engine::Time::realtimeSinceStartup();
  if (now > _lastInterval + _updateInterval) {
    // Divides by the time really elapsed, not the nominal interval: 30 frames in 0.6 s give 50.
    _fps = static_cast<float>(_frames / (now - _lastInterval));
    _frames = 0;
    _lastInterval = now;
  }
}

void ShowFPS::OnGUI() {
  engine::Gui::Label(_rect, Label());
}

}  // namespace storage
