// The frame rate on screen: frames counted over each interval of real time, shown as
// "FPS:" and the rate with two decimals ("FPS:0.00" until the first interval has passed).
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/Math.h"
#include "engine/scene/Component.h"

namespace storage {

class ShowFPS : public engine::Component {
  KEEL_OBJECT(ShowFPS, engine::Component)

 public:
  float _updateInterval = 0.5f;

  float Fps() const { return _fps; }
  int32_t Frames() const { return _frames; }
  engine::Rect LabelRect() const { return _rect; }
  // What the GUI pass shows.
  std::string Label() const;

  void Start() override;
  void Update() override;
  void OnGUI() override;

 private:
  double _lastInterval = 0;
  int32_t _frames = 0;
  float _fps = 0;
  engine::Rect _rect{0, 300, 200, 200};
};

}  // namespace storage
