/*
 * Turns UTF-8 text, with or without markup, into code points that each carry an index into a table
 * of styles. ParseRichText walks the bytes once: a '<' that starts a valid tag changes the
 * TagState and picks the current style, and everything else is decoded, filtered and stored with
 * that style. A tag that is malformed, unknown or closes nothing is not an error but stays visible
 * as text. DecodeUtf8 uses the same decoder without tags or filtering.
 */
#include "engine/framebuffer/RichText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace engine::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point at `i` (advanced past it); malformed input gives U+FFFD for one byte.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  // The caller must ensure i < s.size(). Every path moves i forward by at least one byte, which
  // the loops that call this rely on to end.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0, least = 0;
  if ((b0 & 0xE0) == 0xC0) {
    // least is the smallest value that needs this many bytes, used below to refuse overlong forms:
    // C0 80 decodes to 0, which is under 0x80.
    len = 2, cp = b0 & 0x1F, least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, least = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + static_cast<size_t>(len) > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    // Only the lead byte is skipped, so a valid character after a broken sequence survives: E2 82
    // 41 gives U+FFFD twice and then 'A'.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += static_cast<size_t>(len);
  return cp;
}

// What a decoded code point becomes in a text: itself, a space, or nothing (0).
char32_t Printable(char32_t cp) {
  if (cp == '\n') return cp;
  if (cp == '\t') return ' ';
  // Carriage returns go here, so "\r\n" leaves a single line break. A NUL byte is dropped as well,
  // so 0 can stand for "nothing".
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  return cp;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is required: std::tolower is undefined for negative values, which
  // bytes above 0x7F may be as plain char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Unquote(std::string_view v) {
  // The length test keeps a lone quote from counting as its own pair. Quotes that do not match are
  // left in place, and the value then fails to parse.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

std::optional<float> ParseSize(std::string_view v) {
  v = Unquote(v);
  float n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole value must be a number, so "20px" is refused. !(n > 0) also catches NaN, which n <=
  // 0 would let through.
  if (ec != std::errc() || end != v.data() + v.size() || !(n > 0) || n > 10000) return {};
  return n;
}

// The open tags, by kind; the style is what they leave.
struct TagState {
  // Counts suffice for kinds that are on or off, while sizes and colours need stacks to restore
  // the outer value: after <size=20><size=30></size> the size is 20 again. Kinds are independent,
  // so <b><i></b></i> closes properly.
  int bold = 0, italic = 0, material = 0;
  std::vector<float> sizes;
  std::vector<Color> colours;

  Style Current() const {
    Style s;
    s.bold = bold > 0;
    s.italic = italic > 0;
    if (!sizes.empty()) s.size = sizes.back();
    if (!colours.empty()) s.color = colours.back();
    return s;
  }

  // Applies the tag inside '<' and '>'; false when it is no tag (and stays text).
  bool Apply(std::string_view inner) {
    if (inner.empty()) return false;
    const bool closing = inner.front() == '/';
    if (closing) inner.remove_prefix(1);
    // "size=20" splits into the name "size" and the value "20". With a space first, as in "size
    // 20", the value is empty and the tag is refused.
    const size_t cut = inner.find_first_of("= ");
    const std::string name = LowerAscii(inner.substr(0, cut));
    const std::string_view value = cut == std::string_view::npos || inner[cut] != '='
                                       ? std::string_view()
                                       : inner.substr(cut + 1);
    if (closing) {
      if (cut != std::string_view::npos) return false;
      // Closing a kind that is not open returns false, so a stray </b> shows as text and no count
      // goes below zero.
      auto pop = [](auto& stack) {
        if (stack.empty()) return false;
        stack.pop_back();
        return true;
      };
      auto down = [](int& count) {
        if (count == 0) return false;
        --count;
        return true;
      };
      if (name == "b") return down(bold);
      if (name == "i") return down(italic);
      if (name == "material") return down(material);
      if (name == "size") return pop(sizes);
      if (name == "color") return pop(colours);
      return false;
    }
    if (name == "b" || name == "i") {
      if (cut != std::string_view::npos) return false;
      ++(name == "b" ? bold : italic);
      return true;
    }
    if (name == "size") {
      // The value is checked before anything is pushed, so a refused tag leaves no open entry for
      // a later closing tag to remove.
      const std::optional<float> n = ParseSize(value);
      if (!n) return false;
      sizes.push_back(*n);
      return true;
    }
    if (name == "color") {
      const std::optional<Color> c = ParseColour(Unquote(value));
      if (!c) return false;
      colours.push_back(*c);
      return true;
    }
    if (name == "material") {
      if (value.empty()) return false;
      // Has no effect on the style; it is counted only so that the matching closing tag is
      // recognised and hidden too.
      ++material;
      return true;
    }
    // An inline picture: its placement needs a sprite the renderer does not have.
    return name == "quad";
  }
};

}  // namespace

std::u32string DecodeUtf8(std::string_view utf8) {
  std::u32string out;
  // The byte count is an upper bound, since each code point uses at least one byte.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) out.push_back(NextCodePoint(utf8, i));
  return out;
}

std::optional<Color> ParseColour(std::string_view value) {
  if (!value.empty() && value.front() == '#') {
    const std::string_view hex = value.substr(1);
    if (hex.size() != 6 && hex.size() != 8) return {};
    // Alpha starts at 1 and is overwritten only by eight digits: #FF8000 is opaque, while
    // #FF800080 gets alpha 128 / 255, about 0.5.
    float ch[4] = {0, 0, 0, 1};
    for (size_t k = 0; k < hex.size() / 2; ++k) {
      unsigned v = 0;
      const char* first = hex.data() + 2 * k;
      const auto [end, ec] = std::from_chars(first, first + 2, v, 16);
      // Both digits must be used: for "1g" the parse succeeds but stops after the '1', so the end
      // pointer gives it away.
      if (ec != std::errc() || end != first + 2) return {};
      ch[k] = static_cast<float>(v) / 255.0f;
    }
    return Color{ch[0], ch[1], ch[2], ch[3]};
  }
  struct Named {
    const char* name;
    uint32_t rgb;
  };
  static constexpr Named kNames[] = {
      {"aqua", 0x00FFFF},   {"black", 0x000000},   {"blue", 0x0000FF},    {"brown", 0xA52A2A},
      {"cyan", 0x00FFFF},   {"fuchsia", 0xFF00FF}, {"gray", 0x808080},    {"green", 0x008000},
      {"grey", 0x808080},   {"lime", 0x00FF00},    {"magenta", 0xFF00FF}, {"maroon", 0x800000},
      {"navy", 0x000080},   {"olive", 0x808000},   {"orange", 0xFFA500},  {"purple", 0x800080},
      {"red", 0xFF0000},    {"silver", 0xC0C0C0},  {"teal", 0x008080},    {"white", 0xFFFFFF},
      {"yellow", 0xFFFF00},
  };
  const std::string name = LowerAscii(value);
  for (const Named& n : kNames) {
    if (name == n.name) {
      // Picks one byte out of 0xRRGGBB: orange, 0xFFA500, gives 255, 165 and 0, each divided by
      // 255.
      auto c = [&](int shift) { return static_cast<float>((n.rgb >> shift) & 0xFF) / 255.0f; };
      return Color{c(16), c(8), c(0), 1};
    }
  }
  return {};
}

StyledText ParseRichText(std::string_view utf8, bool rich) {
  StyledText out;
  // Style 0 is the plain style, so text before the first tag has a valid index.
  out.styles.push_back(Style{});
  out.chars.reserve(utf8.size());
  TagState tags;
  uint16_t current = 0;
  for (size_t i = 0; i < utf8.size();) {
    if (rich && utf8[i] == '<') {
      const size_t end = utf8.find('>', i + 1);
      const size_t nextOpen = utf8.find('<', i + 1);
      // A tag must close before the next '<', so in "a < b <i>c" the first '<' stays text. Apply()
      // changes the open tags, so it must come last, after the other conditions hold.
      if (end != std::string_view::npos && (nextOpen == std::string_view::npos || end < nextOpen) &&
          tags.Apply(utf8.substr(i + 1, end - i - 1))) {
        const Style s = tags.Current();
        auto found = std::find(out.styles.begin(), out.styles.end(), s);
        // Equal styles share one entry: "a<b>b</b>c" needs two styles and gives the indices 0, 1,
        // 0. The limit keeps every index within uint16_t; once the table is full, a new style
        // leaves the current one in force.
        if (found == out.styles.end() && out.styles.size() < 0xFFFF) {
          out.styles.push_back(s);
          found = out.styles.end() - 1;
        }
        if (found != out.styles.end()) current = static_cast<uint16_t>(found - out.styles.begin());
        i = end + 1;
        continue;
      }
    }
    // A refused '<' also arrives here and is stored as a character; the rest of the failed tag
    // follows in later rounds.
    const char32_t cp = Printable(NextCodePoint(utf8, i));
    if (cp != 0) out.chars.push_back({cp, current});
  }
  return out;
}

}  // namespace engine::text
