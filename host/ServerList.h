// The server list: the content server's answer that names the game server, "<type>;<address>"
// with any further ';'-separated fields ignored, e.g. "2;10.0.0.7:9001". The reply comes from
// outside and ends in the provider, the scripts and the log, so it is held to a shape: a type
// that is a 32-bit decimal integer and an address that is neither empty nor longer than any
// host name with a port can be. Anything else is a failed server list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The longest address taken: a host name of the longest DNS allows (253) and ":65535".
inline constexpr size_t kMaxServerAddressBytes = 253 + 6;

// False (and nothing set) when `text` is no server list, with the reason in `why` (for the
// log; it quotes nothing of the reply, whatever its length).
bool ParseServerList(std::string_view text, int32_t& type, std::string& address,
                     std::string* why = nullptr);
