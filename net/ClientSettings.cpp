/*
 * Checks the address and port and joins them into an endpoint, so that bad values stop the
 * construction of the settings.
 */
#include "net/ClientSettings.h"

#include "engine/core/Errors.h"

namespace Net {
namespace {

asio::ip::address ParseAddress(const std::string& ip) {
  // With an error code asio does not throw its own exception, and callers see
  // engine::ArgumentError instead.
  asio::error_code ec;
  const asio::ip::address address = asio::ip::make_address(ip, ec);
  if (ec) throw engine::ArgumentError("An invalid IP address was specified.");
  return address;
}

}  // namespace

asio::ip::tcp::endpoint MakeEndPoint(const asio::ip::address& address, int port) {
  if (port < 0 || port > 65535) {
    throw engine::ArgumentOutOfRangeError(
        "Specified argument was out of the range of valid values. (Parameter 'port')");
  }
  // The range check above keeps this cast from cutting the port.
  return asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port));
}

ClientSettings::ClientSettings(int numIO, int bufferSize, const std::string& ip, int port,
                               int timeout)
    : NumIO(numIO),
      BufferSize(bufferSize),
      EndPoint(MakeEndPoint(ParseAddress(ip), port)),
      Timeout(timeout) {}

}  // namespace Net
