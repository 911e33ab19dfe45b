// What a font file must hold before the font library may open it (engine/assets/Font.h says
// why). Not for use outside engine/assets.
#pragma once

#include <string>
#include <string_view>

namespace engine::assets_detail {

// Any thread. Why the bytes are no font the library can open safely ("" when they are one).
std::string CheckFont(std::string_view bytes);

}  // namespace engine::assets_detail
