// How often a text occurs in another: the lines of a log, a process's output or an access log
// that tests count.
#pragma once

#include <cstddef>
#include <string_view>

namespace keel::testing {

// Occurrences of `part` in `text`, overlapping ones included ("aa" is twice in "aaa").
inline size_t CountOf(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace keel::testing
