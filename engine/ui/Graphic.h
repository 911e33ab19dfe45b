// UI graphics: what a canvas draws and what pointer raycasts hit. A graphic is a rectangle (its
// object's UiTransform) with a colour; Image, RawImage and Text say what fills it.
//
// What a frame buffer needs to draw one: the rectangle and world matrix of GetUiTransform(), the
// colour, EffectiveAlpha() (colour alpha x renderer alpha x canvas group alphas) and the order
// from Canvas::DrawList(). Graphics on objects without a UiTransform draw nothing and are never
// hit.
#pragma once

#include <memory>

#include "engine/core/Math.h"
#include "engine/scene/Component.h"
#include "engine/scene/Members.h"

namespace engine {

class Camera;
class Canvas;
class Material;
class UiTransform;

class Graphic : public Component {
  KEEL_OBJECT(Graphic, Component)

 public:
  Color color{1, 1, 1, 1};
  bool raycastTarget = true;
  std::shared_ptr<Material> material;  // null: the default UI material
  // The renderer's own alpha, which cross-fades (a toggle's check mark) set; 1 by default.
  float rendererAlpha = 1;

  UiTransform* GetUiTransform() const;
  // The nearest canvas on this object or above it; null when none.
  Canvas* GetCanvas() const;
  float EffectiveAlpha() const;
  // Whether the screen point falls on this graphic's rectangle, seen through `eventCamera`
  // (null: a screen-space overlay, where world units are pixels). Filters are not consulted.
  bool ContainsScreenPoint(Vector2 screenPoint, const Camera* eventCamera) const;
  // The colour with the renderer alpha applied, without canvas groups.
  Color DrawColor() const;
};

// What documents and scripts both set (engine/scene/Members.h).
inline constexpr auto kGraphicMembers =
    Members(Member("color", &Graphic::color), Member("raycastTarget", &Graphic::raycastTarget));

}  // namespace engine
