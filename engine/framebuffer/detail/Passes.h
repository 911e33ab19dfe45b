// The frame buffer's passes: a frame's draw list collected from the scene and the GUI, each
// command drawn, and the picture brought from one list to the next.
#pragma once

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

}  // namespace engine::fbpass
