// The frame buffer's two passes, and the bitmap-font line setting of the GUI pass.
#pragma once

#include <string>
#include <vector>

#include "engine/framebuffer/detail/Raster.h"

namespace engine {
class Graphic;
}

namespace engine::fbpass {

// Camera and world-space canvases, the frame's Gl line batches, then overlay canvases.
void DrawScene(const raster::Target& target);
// Draws one graphic of the UI tree (exposed for tests of single graphics).
void DrawGraphic(const raster::Target& target, const Graphic& graphic);
// The immediate-mode GUI records of this frame.
void DrawGui(const raster::Target& target);

// Lines of printable text set into a box `width` wide (<= 0: no wrapping): explicit line
// breaks, then greedy word wrap, a word longer than a line broken between characters.
std::vector<std::string> WrapLines(const std::string& printable, int fontSize, float width);
float LineWidth(const std::string& line, int fontSize);

}  // namespace engine::fbpass
