// Percent-encoding of the paths of web addresses. Content names (bundles, folders, pictures)
// are file names and may hold a space, '#', '%', '?' or letters beyond ASCII; put into an
// address as they are, libcurl refuses some, '#' and '?' end the path early, and the server
// looks for another file. Each segment is encoded on its own, so the '/' between segments
// stays a separator; a server decodes the escapes back into the same bytes (UTF-8 included).
#pragma once

#include <string>
#include <string_view>

namespace engine::io {

// `segment` with every byte except letters, digits and "-._~" written as %XX.
std::string PercentEncodeSegment(std::string_view segment);
// `path` with each '/'-separated segment encoded; the slashes stay.
std::string PercentEncodePath(std::string_view path);
// Well-formed %XX escapes decoded; a '%' that starts none stays as it is (file addresses are
// written both escaped and raw).
std::string PercentDecode(std::string_view s);

}  // namespace engine::io
