/*
 * Answers a graphic's geometry and colour queries through its owner object; without an owner the
 * pointers are null and the group alpha counts as 1.
 */
#include "engine/ui/Graphic.h"

#include "engine/scene/SceneObject.h"
#include "engine/scene/UiTransform.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/UiGeometry.h"

namespace engine {

UiTransform* Graphic::GetUiTransform() const {
  return Owner() ? Owner()->GetUiTransform() : nullptr;
}

Canvas* Graphic::GetCanvas() const {
  return Owner() ? Canvas::Of(*Owner()) : nullptr;
}

// With colour alpha 0.8, renderer alpha 0.5 and group alpha 0.5 this gives 0.2, while DrawColor's
// alpha is 0.4.
float Graphic::EffectiveAlpha() const {
  const float group = Owner() ? CanvasGroup::GroupAlpha(*Owner()) : 1.0f;
  return color.a * rendererAlpha * group;
}

Color Graphic::DrawColor() const {
  return Color{color.r, color.g, color.b, color.a * rendererAlpha};
}

bool Graphic::ContainsScreenPoint(Vector2 sp, const Camera* eventCamera) const {
  const UiTransform* rt = GetUiTransform();
  return rt && UiGeometry::RectangleContainsScreenPoint(*rt, sp, eventCamera);
}

}  // namespace engine
