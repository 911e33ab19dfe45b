// Reports, every `period` seconds of game time, the frame count and the time, from a frame
// task on its own object. It also sets the frame rate the demo runs at, as the game's entry
// component does.
#pragma once

#include <string>

#include "engine/scene/Component.h"

namespace keel::app {

class DemoTicker : public engine::Component {
  KEEL_OBJECT(DemoTicker, engine::Component)

 public:
  double period = 1.0;
  int targetFrameRate = 30;

  void Awake() override;
  void Start() override;
  void OnApplicationQuit() override;

  int Ticks() const { return ticks_; }

 private:
  engine::FrameTask Tick();
  int ticks_ = 0;
};

// Quits the application `after` seconds of game time, through a timer.
class DemoQuitter : public engine::Component {
  KEEL_OBJECT(DemoQuitter, engine::Component)

 public:
  double after = 3.0;
  int exitCode = 0;

  void Start() override;
};

}  // namespace keel::app
