#include "host/ServerList.h"

#include <charconv>

#include "engine/core/Text.h"

namespace {

using engine::text::Trim;

bool Refuse(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

}  // namespace

bool ParseServerList(std::string_view text, int32_t& type, std::string& address, std::string* why) {
  if (engine::text::ContainsIgnoreCase(text, "error"))
    return Refuse(why, "the reply says \"error\"");
  const size_t semi = text.find(';');
  if (semi == std::string_view::npos) return Refuse(why, "no ';' in the reply");
  const std::string_view first = Trim(text.substr(0, semi));
  std::string_view second = text.substr(semi + 1);
  // Without a second ';' find gives npos, and substr then takes the whole remainder.
  second = Trim(second.substr(0, second.find(';')));
  int32_t t = 0;
  const auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), t);
  // The end check refuses trailing text such as "2x", which from_chars alone would read as 2.
  if (first.empty() || ec != std::errc() || end != first.data() + first.size()) {
    return Refuse(why, "the server type is not a 32-bit decimal integer");
  }
  if (second.empty()) return Refuse(why, "the server address is empty");
  if (second.size() > kMaxServerAddressBytes) {
    return Refuse(why, "the server address has " + std::to_string(second.size()) +
                           " bytes, more than " + std::to_string(kMaxServerAddressBytes));
  }
  // Assigned only after the last check, so a refused reply leaves the caller's values untouched.
  type = t;
  address = std::string(second);
  return true;
}
