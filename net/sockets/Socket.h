// The socket of a connection as the records carry it: a shared Asio stream socket. Only the
// forward declarations are needed here, so records stay cheap to include.
#pragma once

#include <asio/ts/netfwd.hpp>
#include <memory>

namespace Net::Sockets {

using Socket = asio::basic_stream_socket<asio::ip::tcp>;
using SocketPtr = std::shared_ptr<Socket>;

}  // namespace Net::Sockets
