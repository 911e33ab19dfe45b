// Outside text that goes into a log line or onto the screen (a refused server list, a size
// that is no size) is shown as an excerpt: a reply of megabytes must not become a line of
// megabytes, and a cut must not split a UTF-8 character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hotfix {

// `text` when it has at most `max` bytes; else its first bytes up to `max` (ending on a
// character boundary), "...", and the full length.
inline std::string Excerpt(std::string_view text, size_t max = 64) {
  if (text.size() <= max) return std::string(text);
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace hotfix
