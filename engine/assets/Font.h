// Fonts: TrueType and OpenType files (".ttf", ".otf", and the collections ".ttc", ".otc") that
// content ships as bundle entries or built-in resources, or that a setting names on disk. The
// file's bytes are kept whole and parsed once; a text renderer reads metrics and outlines from
// them when it needs a glyph. A collection's first face is the font.
//
// The font library (stb_truetype) trusts the offsets it reads, knows no file size, and stops
// the process on an assertion for some malformed compact outlines, so a font is checked
// before it is parsed: the header, every table of the face's directory lying inside the file,
// and the structures the library walks by the offsets and counts they hold (character maps,
// glyph locations, metrics, kerning pairs, and the indexes and dictionaries of compact
// outlines). A file that fails gives null and a logged error saying what is wrong. The glyph
// outlines themselves and the positioning table are not verified: fonts come from the game's
// own content and the machine's font packages, not from players.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/core/Object.h"

struct stbtt_fontinfo;

namespace engine {

class Font : public Object {
  KEEL_OBJECT(Font, Object)

 public:
  ~Font() override;

  // Null, with a logged error naming `name`, when the bytes are no usable font.
  static std::shared_ptr<Font> Decode(const std::string& name, std::string bytes);
  // The same on any thread: nothing is logged, and `failure` gets the line Decode would log.
  static std::shared_ptr<Font> Decode(const std::string& name, std::string bytes,
                                      std::string& failure);
  // Why the bytes are no usable font ("" when they are one): what Decode checks, for callers
  // that report the reason themselves (the content packer).
  static std::string Check(std::string_view bytes);

  const std::string& Bytes() const { return bytes_; }
  // The parsed face, valid as long as the font is allocated (also after it dies).
  const stbtt_fontinfo& Face() const { return *face_; }

 private:
  Font(std::string name, std::string bytes);

  std::string bytes_;
  std::unique_ptr<stbtt_fontinfo> face_;
};

}  // namespace engine
