#include "host/ServerList.h"

#include <cctype>
#include <charconv>

namespace {

std::string_view TrimBlanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

bool ContainsErrorWord(std::string_view text) {
  constexpr std::string_view kWord = "error";
  if (text.size() < kWord.size()) return false;
  for (size_t i = 0; i + kWord.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < kWord.size() && std::tolower(static_cast<unsigned char>(text[i + j])) == kWord[j]) {
      ++j;
    }
    if (j == kWord.size()) return true;
  }
  return false;
}

bool Refuse(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

}  // namespace

bool ParseServerList(std::string_view text, int32_t& type, std::string& address, std::string* why) {
  if (ContainsErrorWord(text)) return Refuse(why, "the reply says \"error\"");
  const size_t semi = text.find(';');
  if (semi == std::string_view::npos) return Refuse(why, "no ';' in the reply");
  const std::string_view first = TrimBlanks(text.substr(0, semi));
  std::string_view second = text.substr(semi + 1);
  second = TrimBlanks(second.substr(0, second.find(';')));
  int32_t t = 0;
  const auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), t);
  if (first.empty() || ec != std::errc() || end != first.data() + first.size()) {
    return Refuse(why, "the server type is not a 32-bit decimal integer");
  }
  if (second.empty()) return Refuse(why, "the server address is empty");
  if (second.size() > kMaxServerAddressBytes) {
    return Refuse(why, "the server address has " + std::to_string(second.size()) +
                           " bytes, more than " + std::to_string(kMaxServerAddressBytes));
  }
  type = t;
  address = std::string(second);
  return true;
}
