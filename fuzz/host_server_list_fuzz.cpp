// Any bytes as a server list reply: refused with a short reason, or a type and an address of
// 1 to kMaxServerAddressBytes bytes that the reply really holds, without blanks around it or a
// ';' in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/ServerList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int32_t type = 0;
  std::string address = "unset";
  std::string why;
  if (!ParseServerList(text, type, address, &why)) {
    if (why.empty() || why.size() > 120 || address != "unset") std::abort();
    return 0;
  }
  if (!why.empty() || address.empty() || address.size() > kMaxServerAddressBytes) std::abort();
  if (address.find(';') != std::string::npos) std::abort();
  if (std::string(" \t\r\n").find(address.front()) != std::string::npos ||
      std::string(" \t\r\n").find(address.back()) != std::string::npos) {
    std::abort();
  }
  const size_t semi = text.find(';');
  if (semi == std::string_view::npos || text.find(address, semi + 1) == std::string_view::npos)
    std::abort();
  if (text.substr(0, semi).find(std::to_string(type < 0 ? -static_cast<int64_t>(type) : type)) ==
      std::string_view::npos) {
    std::abort();
  }
  return 0;
}
