// The frame buffer's passes: a frame's draw list collected from the scene and the GUI, each
// command drawn, the picture brought from one list to the next, and the text layout they share.
#pragma once

#include <string>
#include <vector>

#include "engine/framebuffer/detail/DrawList.h"
#include "engine/framebuffer/detail/Raster.h"

namespace engine::fbpass {

class TexturePixels;

// The items of the UI tree and the line batches, in the order a screen shows them, for a
// target `height` pixels high: camera and world-space canvases, the line batches, overlay
// canvases.
void CollectScene(int height, std::vector<DrawItem>& out);
// The immediate-mode GUI records of this frame.
void CollectGui(std::vector<DrawItem>& out);

// Draws one command (a measuring target measures it).
void Draw(const raster::Target& t, TexturePixels& textures, const Command& command);
// The GUI's share of Draw.
void DrawGuiRecord(const raster::Target& t, const GuiDraw& record);

// Brings the picture from `shown` (what it holds) to `next`, drawing again only the boxes where
// the two lists differ, or all of it when `whole`. Afterwards `shown` holds what `next` held
// (with what was measured) and `next` is empty. Returns the box of pixels that were drawn.
raster::ClipBox Redraw(const raster::Target& picture, TexturePixels& textures,
                       std::vector<DrawItem>& shown, std::vector<DrawItem>& next, bool whole);

// Lines of printable text set into a box `width` wide (<= 0: no wrapping): explicit line
// breaks, then greedy word wrap, a word longer than a line broken between characters.
std::vector<std::string> WrapLines(const std::string& printable, int fontSize, float width);
float LineWidth(const std::string& line, int fontSize);
// Rich-text tags (b, i, size, color, material, quad) left out.
std::string StripRichText(const std::string& text);

}  // namespace engine::fbpass
