/*
 * Picks the live sprite an image shows, keeps its fill amount in range and fits its rectangle to
 * the sprite.
 */
#include "engine/ui/Image.h"

#include <algorithm>

#include "engine/assets/Sprite.h"
#include "engine/scene/UiTransform.h"

namespace engine {

std::shared_ptr<Sprite> Image::ActiveSprite() const {
  if (Alive(overrideSprite)) return overrideSprite;
  if (Alive(sprite)) return sprite;
  return nullptr;
}

void Image::SetFillAmount(float amount) {
  fillAmount = std::clamp(amount, 0.0f, 1.0f);
}

void Image::SetNativeSize() {
  auto s = ActiveSprite();
  UiTransform* rt = GetUiTransform();
  if (!s || !rt) return;
  // The anchors must coincide first, because sizeDelta is added to the span between them.
  rt->SetAnchorMax(rt->AnchorMin());
  rt->SetSizeDelta(s->Size());
}

}  // namespace engine
