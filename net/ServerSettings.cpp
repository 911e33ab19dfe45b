/*
 * Fills the fixed sizes and listening address of a server; 100 connections with 10 spare give 110
 * operation records.
 */
#include "net/ServerSettings.h"

#include "net/ClientSettings.h"

namespace Net {

ServerSettings::ServerSettings(int numConnections, int numIO, int bufferSize, int port, int backlog)
    : NumConnections(numConnections),
      NumIO(numConnections + numIO),
      BufferSize(bufferSize),
      EndPoint(MakeEndPoint(asio::ip::address_v4::any(), port)),
      Backlog(backlog) {}

}  // namespace Net
