// CS2LuaProtocol: one received message handed to the scripts. Id tells where it came from (1 a
// frame of the socket connection, 2 an HTTP reply), not what it is; Data is the message
// exactly as received (the frame payload without its length, or the whole reply body). Any
// message identifier lives inside Data and is the scripts' to read.
#pragma once

#include <cstdint>
#include <vector>

class CS2LuaProtocol {
 public:
  static constexpr int kSocketFrame = 1;
  static constexpr int kHttpReply = 2;

  CS2LuaProtocol(int id, std::vector<uint8_t> data) : Id(id), Data(std::move(data)) {}

  const int Id;
  const std::vector<uint8_t> Data;
};
