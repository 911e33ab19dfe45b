// Draws laid-out texts (engine/framebuffer/TextLayout.h) onto the frame buffer: the texts of
// the UI tree and the immediate-mode GUI's. Glyphs are rasterised at the size they show on the
// target, so an upright text (overlay and flat camera canvases, the GUI) puts each glyph's
// coverage on whole pixels as the font gives it; a rotated or mirrored one samples the same
// coverage through its placement. Either way the pixels are reached only through
// raster::BlendCoverageRow, and a pixel's value comes from where it lies alone, so a redraw
// clipped to a box gives the pixels of drawing it all. A measuring target gets the box of every
// glyph's coverage, which may lie outside the text's rectangle (overflow, descenders, italics).
//
// Drawing reads the command only (detail/DrawList.h), never the Text it came from.
#pragma once

#include "engine/core/Math.h"
#include "engine/framebuffer/TextLayout.h"
#include "engine/framebuffer/detail/DrawList.h"
#include "engine/framebuffer/detail/Raster.h"

namespace engine::fbpass {

// `origin`: the target point of the layout's top-left corner; `across` and `down`: the target
// vectors of one layout pixel to the right and one down.
void DrawLayout(const raster::Target& t, const text::Layout& layout, Vector2 origin, Vector2 across,
                Vector2 down);

// A text graphic on its placement p0 + a * u + b * v (p0 its bottom-left corner, u along the
// bottom edge, v up the left edge).
void DrawTextCommand(const raster::Target& t, const TextDraw& text);

}  // namespace engine::fbpass
