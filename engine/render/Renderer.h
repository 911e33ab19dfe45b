// Renderers of 2D and 3D scenes, as far as drawing order goes: a sorting layer and an order
// within it (higher draws in front). There is no mesh data here; only what layout code sets.
#pragma once

#include <string>

#include "engine/scene/Component.h"

namespace engine {

class Renderer : public Component {
  KEEL_OBJECT(Renderer, Component)

 public:
  int sortingOrder = 0;
  std::string sortingLayerName = "Default";
  bool visible = true;
};

class MeshRenderer : public Renderer {
  KEEL_OBJECT(MeshRenderer, Renderer)
};

}  // namespace engine
