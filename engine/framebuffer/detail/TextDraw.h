// Draws laid-out texts (engine/framebuffer/TextLayout.h) onto the frame buffer. Glyphs are
// rasterised at the size they show on the target, so an upright text (overlay and flat
// camera canvases) puts each glyph's coverage on whole pixels as the font gives it; a
// rotated or mirrored one samples the same coverage through its placement. Either way the
// pixels are reached only through raster::BlendCoverageRow.
#pragma once

#include "engine/core/Math.h"
#include "engine/framebuffer/TextLayout.h"
#include "engine/framebuffer/detail/Raster.h"

namespace engine {
class Text;
}

namespace engine::fbpass {

// `origin`: the target point of the layout's top-left corner; `across` and `down`: the target
// vectors of one layout pixel to the right and one down.
void DrawLayout(const raster::Target& t, const text::Layout& layout, Vector2 origin, Vector2 across,
                Vector2 down, raster::ClipBox clip);

// A text graphic on the parallelogram p0 + a * u + b * v of the target (p0 its bottom-left
// corner, u along the bottom edge, v up the left edge), its rectangle `width` x `height`
// in its own units.
void DrawTextGraphic(const raster::Target& t, const Text& text, Vector2 p0, Vector2 u, Vector2 v,
                     float width, float height);

}  // namespace engine::fbpass
