/*
 * Fits a raw image's rectangle to the texture pixels uvRect covers, rounded to whole numbers:
 * width 256 at uv width 0.5 gives 128.
 */
#include "engine/ui/RawImage.h"

#include <cmath>

#include "engine/assets/Texture2D.h"
#include "engine/scene/UiTransform.h"

namespace engine {

void RawImage::SetNativeSize() {
  UiTransform* rt = GetUiTransform();
  if (!Alive(texture) || !rt) return;
  rt->SetAnchorMax(rt->AnchorMin());
  rt->SetSizeDelta(
      {std::round(texture->Width() * uvRect.width), std::round(texture->Height() * uvRect.height)});
}

}  // namespace engine
