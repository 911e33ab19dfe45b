/*
 * Checks font bytes, then moves them into a new Font and parses them there. The checks must come
 * first, because the parser follows offsets in the data without knowing its size.
 */
#include "engine/assets/Font.h"

#include <stb_truetype.h>

#include "engine/assets/detail/FontCheck.h"
#include "engine/core/Log.h"

namespace engine {

Font::Font(std::string name, std::string bytes)
    : Object(std::move(name)), bytes_(std::move(bytes)), face_(new stbtt_fontinfo()) {}

// Defined here because deleting face_ needs the complete stbtt_fontinfo type, which the header
// only declares.
Font::~Font() = default;

std::string Font::Check(std::string_view bytes) {
  return assets_detail::CheckFont(bytes);
}

std::shared_ptr<Font> Font::Decode(const std::string& name, std::string bytes) {
  std::string failure;
  auto font = Decode(name, std::move(bytes), failure);
  if (!font) Log::Error(failure);
  return font;
}

std::shared_ptr<Font> Font::Decode(const std::string& name, std::string bytes,
                                   std::string& failure) {
  if (std::string why = Check(bytes); !why.empty()) {
    failure = "Font '" + name + "' cannot be read: " + why;
    return nullptr;
  }
  std::shared_ptr<Font> font(new Font(name, std::move(bytes)));
  // Points into the font's own copy: stbtt_fontinfo keeps this pointer, so the bytes must live as
  // long as the face and stay unchanged.
  const auto* b = reinterpret_cast<const unsigned char*>(font->bytes_.data());
  stbtt_InitFont(font->face_.get(), b, stbtt_GetFontOffsetForIndex(b, 0));
  return font;
}

}  // namespace engine
