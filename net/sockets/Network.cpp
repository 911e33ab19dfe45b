#include "net/sockets/Network.h"

#include <sys/socket.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "net/sockets/SocketSettings.h"

namespace Net::Sockets {
namespace {

// An exception must never leave a completion: it would end the io thread's run loop.
template <class F>
void Guarded(const char* where, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    engine::Log::Warning(std::string("net: ") + where + ": " + e.what());
  } catch (...) {
    engine::Log::Warning(std::string("net: ") + where + ": unknown error");
  }
}

// "127.0.0.1:7000", "[::1]:7000".
std::string EndPointText(const asio::ip::tcp::endpoint& endPoint) {
  const std::string address = endPoint.address().to_string();
  const std::string port = std::to_string(endPoint.port());
  return endPoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

// Why a receive ended its connection, when this side had not ended it first.
const char* ReceiveEndReason(const asio::error_code& ec) {
  if (!ec || ec == asio::error::eof) return "closed by the peer";
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
    return "closed by this side";
  }
  return nullptr;  // broken: the error says how
}

// Errors of a write that mean the connection is gone, as opposed to a write that failed on a
// connection that is still up.
bool IsDisconnected(const asio::error_code& ec) {
  return ec == asio::error::broken_pipe || ec == asio::error::connection_reset ||
         ec == asio::error::not_connected || ec == asio::error::bad_descriptor ||
         ec == asio::error::shut_down || ec == asio::error::connection_aborted ||
         ec == asio::error::operation_aborted || ec == asio::error::eof;
}

}  // namespace

// The io machinery. The context is shared with every socket made on it (see MakeSocket), so
// that a socket released after its network still finds its reactor.
struct Network::Io {
  std::shared_ptr<asio::io_context> context = std::make_shared<asio::io_context>(1);
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  // io thread only
  std::vector<std::weak_ptr<Socket>> live;
  std::unique_ptr<asio::steady_timer> connectTimer;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
  SocketAsyncEventArgsPtr waitingAccept;  // an accept that waits for a free slot
  // Open connections: whom each is with, and why this side ended it when it did (a close
  // reaches the pending receive only as an aborted operation), for the one line that logs
  // each end. An entry goes when its receive learns of the end.
  struct Link {
    std::string name;  // "connection to 127.0.0.1:7000"
    std::string reason;
    bool fault = false;
  };
  std::unordered_map<const Socket*, Link> links;
};

Network::Network(const ClientSettings& settings, std::shared_ptr<MessageProcessor> processor)
    : _listening(false),
      _connectTimeoutMs(ConnectTimeoutMs()),
      _maxNumberAcceptedClients(0),
      _slices(detail::ReceiveSlices::For(settings.BufferSize)),
      _messageProcessor(std::move(processor)),
      _io(std::make_unique<Io>()) {
  if (!_messageProcessor) throw engine::ArgumentNullError("MessageProcessor cannot be null.");
}

Network::Network(const ServerSettings& settings, std::shared_ptr<MessageProcessor> processor)
    : _listening(true),
      _connectTimeoutMs(0),
      _maxNumberAcceptedClients(settings.NumConnections),
      _slices(detail::ReceiveSlices::For(settings.BufferSize)),
      _messageProcessor(std::move(processor)),
      _io(std::make_unique<Io>()) {
  if (!_messageProcessor) throw engine::ArgumentNullError("MessageProcessor cannot be null.");
}

Network::~Network() {
  _stopping = true;
  const bool ioRunning = _io->thread.joinable();
  if (ioRunning)
    asio::post(*_io->context, [this] { Guarded("close", [&] { CloseEverything(); }); });
  if (_messageSendingThread.joinable()) {
    {
      std::lock_guard lock(_sendMutex);
      _stopSending = true;
    }
    _sendWake.notify_all();
    _messageSendingThread.join();
  }
  if (ioRunning) {
    // Without the guard, run() returns once the closes above have completed every operation.
    _io->work.reset();
    _io->thread.join();
  }
  // Records and queued events may hold sockets; they keep the context alive as long as needed.
}

void Network::EnsureIoThread() {
  if (_io->thread.joinable()) return;
  _io->work.emplace(_io->context->get_executor());
  _io->thread = std::thread(engine::ForCurrentGame([context = _io->context] {
    for (;;) {
      try {
        context->run();
        return;
      } catch (...) {
        // Completions catch their own errors; this keeps the loop alive whatever happens.
      }
    }
  }));
}

void Network::SetSendingMessageInterval(int milliseconds) {
  if (milliseconds < 0) {
    throw engine::ArgumentOutOfRangeError("SendingMessageInterval must not be negative");
  }
  _sendingMessageInterval = milliseconds;
}

// ---- records ------------------------------------------------------------------------------

void Network::InitClient(const ClientSettings& settings) {
  InitIOPool(settings.NumIO);
  EnsureIoThread();
}

void Network::InitServer(const ServerSettings& settings) {
  InitIOPool(settings.NumIO);
  EnsureIoThread();
}

void Network::InitIOPool(int numIO) {
  for (int i = 0; i < numIO; ++i) _ioPool.Push(CreateIOEventArgs());
}

SocketAsyncEventArgsPtr Network::CreateIOEventArgs() {
  auto record = std::make_shared<SocketAsyncEventArgs>();
  record->UserToken = std::make_shared<AsyncUserToken>();
  // No slice of its own: each receive is lent one (ReceiveOnce).
  return record;
}

SocketAsyncEventArgsPtr Network::GetIOEventArgs() {
  SocketAsyncEventArgsPtr record;
  if (_ioPool.TryPop(record)) return record;
  return CreateIOEventArgs();
}

void Network::CollectSocketAsyncEventArgs(const SocketAsyncEventArgsPtr& record,
                                          bool resetUserToken) {
  if (!record) throw engine::ArgumentNullError("SocketAsyncEventArgs cannot be null.");
  if (resetUserToken && record->UserToken) record->UserToken->Reset();
  record->AcceptSocket.reset();
  _ioPool.Push(record);
}

SocketPtr Network::MakeSocket() {
  struct Holder {
    explicit Holder(std::shared_ptr<asio::io_context> c)
        : context(std::move(c)), socket(*context) {}
    std::shared_ptr<asio::io_context> context;  // declared first: dies after the socket
    Socket socket;
  };
  auto holder = std::make_shared<Holder>(_io->context);
  SocketPtr socket(holder, &holder->socket);
  auto& live = _io->live;
  std::erase_if(live, [](const std::weak_ptr<Socket>& w) { return w.expired(); });
  live.push_back(socket);
  return socket;
}

// ---- connecting ---------------------------------------------------------------------------

void Network::Connect(const ClientSettings& settings) {
  if (_stopping) return;
  EnsureIoThread();
  auto record = std::make_shared<SocketAsyncEventArgs>();
  record->RemoteEndPoint = settings.EndPoint;
  asio::post(*_io->context, [this, record, endPoint = settings.EndPoint] {
    Guarded("connect", [&] { StartConnect(record, endPoint); });
  });
}

void Network::StartConnect(const SocketAsyncEventArgsPtr& record,
                           asio::ip::tcp::endpoint endPoint) {
  try {
    SocketPtr socket = MakeSocket();
    record->AcceptSocket = socket;
    socket->open(endPoint.protocol());
    auto timedOut = std::make_shared<bool>(false);
    _io->connectTimer = std::make_unique<asio::steady_timer>(*_io->context);
    _io->connectTimer->expires_after(std::chrono::milliseconds(_connectTimeoutMs));
    _io->connectTimer->async_wait([this, socket, timedOut](const asio::error_code& ec) {
      if (ec) return;  // cancelled: the attempt ended in time
      *timedOut = true;
      CloseSocketNow(socket);
    });
    socket->async_connect(endPoint, [this, record, timedOut](const asio::error_code& ec) {
      record->LastOperation = SocketAsyncOperation::Connect;
      record->SocketError = *timedOut ? asio::error::timed_out : ec;
      Guarded("connect", [&] { ConnectEventArg_Completed(record); });
    });
  } catch (const std::exception& e) {
    // The attempt could not even start (no socket, unusable address): the node must hear of
    // it, or it would report "connecting" for ever.
    if (record->AcceptSocket) CloseSocketNow(record->AcceptSocket);
    record->AcceptSocket.reset();
    engine::Log::Warning("net: cannot connect to " + EndPointText(endPoint) + ": " + e.what());
    _messageProcessor->EnqueueEvent(NetworkEventType::ConnectFailed);
  }
}

void Network::ConnectEventArg_Completed(const SocketAsyncEventArgsPtr& record) {
  if (record->LastOperation != SocketAsyncOperation::Connect) {
    throw engine::ArgumentError("The last operation completed on the socket was not a connect.");
  }
  ProcessConnect(record);
}

void Network::ProcessConnect(const SocketAsyncEventArgsPtr& record) {
  if (_io->connectTimer) _io->connectTimer->cancel();
  SocketPtr socket = std::move(record->AcceptSocket);
  const std::string peer = EndPointText(record->RemoteEndPoint);
  if (record->SocketError || _stopping) {
    if (socket) CloseSocketNow(socket);
    if (_stopping) {
      engine::Log::Info("net: connecting to " + peer + " ended: the network was shut down");
    } else if (record->SocketError == asio::error::timed_out) {
      engine::Log::Warning("net: connecting to " + peer + " timed out after " +
                           std::to_string(_connectTimeoutMs) + " ms");
    } else {
      engine::Log::Warning("net: cannot connect to " + peer + ": " + record->SocketError.message());
    }
    _messageProcessor->EnqueueEvent(NetworkEventType::ConnectFailed);
    return;
  }
  _io->links[socket.get()] = {"connection to " + peer, "", false};
  _isConnectedToServer = true;
  // Game messages are small and each is written whole: Nagle's delay would only hold the
  // second of two quick messages back until the first is acknowledged.
  asio::error_code ignored;
  socket->set_option(asio::ip::tcp::no_delay(true), ignored);
  SocketAsyncEventArgsPtr receive = GetIOEventArgs();
  receive->UserToken->SetSocket(socket);
  receive->UserToken->SetActiveDateTime(std::chrono::system_clock::now());
  _messageProcessor->EnqueueEvent(NetworkEventType::Connect, receive->UserToken);
  ReceiveAsync(receive);
}

// ---- receiving ----------------------------------------------------------------------------

void Network::ReceiveAsync(const SocketAsyncEventArgsPtr& record) {
  // Read first: bytes that came before the wait began would bring no new readiness.
  if (!ReceiveOnce(record)) return;
  if (record->BytesTransferred < _slices.SliceSize()) {
    // The read took all there was: whatever arrives after it is news to the wait.
    WaitForBytes(record);
    return;
  }
  // A full slice: more may be waiting. The next read waits its turn behind what the io thread
  // was given meanwhile: a close of this side queued while the bytes were being cut ends the
  // connection with its own reason, and the other connections of a listening network get
  // their turn.
  asio::post(*_io->context, [this, record] { Guarded("receive", [&] { ReceiveAsync(record); }); });
}

void Network::WaitForBytes(const SocketAsyncEventArgsPtr& record) {
  record->UserToken->Socket()->async_wait(asio::socket_base::wait_read,
                                          [this, record](const asio::error_code& ec) {
                                            Guarded("receive", [&] {
                                              if (!ec) {
                                                ReceiveAsync(record);
                                                return;
                                              }
                                              // Ended by this side's close (or the socket failed):
                                              // no read would tell more.
                                              record->LastOperation = SocketAsyncOperation::Receive;
                                              record->SocketError = ec;
                                              record->BytesTransferred = 0;
                                              IOEventArg_Completed(record);
                                            });
                                          });
}

bool Network::ReceiveOnce(const SocketAsyncEventArgsPtr& record) {
  const detail::ReceiveSlices::Lease lease(_slices, *record);
  const int fd = record->UserToken->Socket()->native_handle();
  ssize_t n;
  do {
    n = ::recv(fd, record->Buffer() + record->Offset(), static_cast<size_t>(record->Count()),
               MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    WaitForBytes(record);
    return false;
  }
  record->LastOperation = SocketAsyncOperation::Receive;
  if (n < 0) {
    record->SocketError = asio::error_code(errno, asio::system_category());
  } else if (n == 0) {
    record->SocketError = asio::error::eof;
  } else {
    record->SocketError.clear();
  }
  record->BytesTransferred = n > 0 ? static_cast<int>(n) : 0;
  return IOEventArg_Completed(record);
}

bool Network::IOEventArg_Completed(const SocketAsyncEventArgsPtr& record) {
  switch (record->LastOperation) {
    case SocketAsyncOperation::Receive:
      return ProcessReceive(record);
    case SocketAsyncOperation::Send:
      return false;
    default:
      throw engine::ArgumentError(
          "The last operation completed on the socket was not a receive or send.");
  }
}

bool Network::ProcessReceive(const SocketAsyncEventArgsPtr& record) {
  record->UserToken->SetActiveDateTime(std::chrono::system_clock::now());
  if (record->BytesTransferred < 1 || record->SocketError) {
    const asio::error_code& ec = record->SocketError;
    const char* reason = ReceiveEndReason(ec);
    EndConnection(record, reason ? reason : "broken (" + ec.message() + ")", reason == nullptr);
    return false;
  }
  bool ok = false;
  std::string failure;
  try {
    ok = _messageProcessor->ReceiveMessage(*record);
  } catch (const std::exception& e) {
    failure = std::string("receive failed (") + e.what() + ")";
  }
  if (!ok) {
    // A framing error ends the connection like any other end: the owner must hear of it, or
    // it would take the dead socket for a live one.
    if (failure.empty()) {
      const std::string kind = MessageProcessor::DescribeFramingError(*record->UserToken);
      failure = kind.empty() ? "framing error" : "framing error, " + kind;
    }
    EndConnection(record, std::move(failure), true);
    return false;
  }
  return true;
}

void Network::EndConnection(const SocketAsyncEventArgsPtr& record, std::string reason, bool fault) {
  std::string name = "connection";
  const auto link = _io->links.find(record->UserToken->Socket().get());
  if (link != _io->links.end()) {
    name = std::move(link->second.name);
    if (!link->second.reason.empty()) {
      reason = std::move(link->second.reason);
      fault = link->second.fault;
    }
    _io->links.erase(link);
  }
  engine::Log::Write(fault ? engine::LogType::Warning : engine::LogType::Log,
                     "net: " + name + " ended: " + reason);
  _messageProcessor->EnqueueEvent(NetworkEventType::Disconnect);
  CloseClientSocket(record);
}

// ---- closing ------------------------------------------------------------------------------

void Network::CloseClientSocket(const SocketAsyncEventArgsPtr& record) {
  if (const SocketPtr& socket = record->UserToken->Socket()) CloseSocketNow(socket);
  CollectSocketAsyncEventArgs(record, true);
  if (_listening) {
    --_numConnectedSockets;
    ++_maxNumberAcceptedClients;
    if (_io->waitingAccept) StartAccept(std::exchange(_io->waitingAccept, nullptr));
  }
  // Queued last: whoever hears of the close finds the record back in the pool and the
  // connection no longer counted.
  _messageProcessor->EnqueueEvent(NetworkEventType::Close);
}

void Network::CloseSocketNow(const SocketPtr& socket) {
  asio::error_code ignored;
  // Shutting down first ends a write of the sending thread that is blocked on this socket,
  // so that the lock below is free soon.
  socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  std::lock_guard lock(_socketLock);
  socket->close(ignored);
}

void Network::CloseClientSocket(const SocketPtr& socket) {
  if (!socket) throw engine::ArgumentNullError("Socket cannot be null.");
  CloseClientSocket(socket, "closed by this side", false);
}

void Network::CloseClientSocket(const SocketPtr& socket, std::string reason, bool fault) {
  asio::post(*_io->context, [this, socket, reason = std::move(reason), fault]() mutable {
    Guarded("close", [&] {
      NoteEnd(socket.get(), std::move(reason), fault);
      CloseSocketNow(socket);
    });
  });
}

void Network::NoteEnd(const Socket* socket, std::string reason, bool fault) {
  const auto link = _io->links.find(socket);
  // The first reason stands; a connection that has already ended keeps its line.
  if (link == _io->links.end() || !link->second.reason.empty()) return;
  link->second.reason = std::move(reason);
  link->second.fault = fault;
}

void Network::CloseEverything() {
  if (_io->connectTimer) _io->connectTimer->cancel();
  if (_io->acceptor) {
    asio::error_code ignored;
    _io->acceptor->close(ignored);
  }
  _io->waitingAccept.reset();
  for (auto& weak : _io->live) {
    if (SocketPtr socket = weak.lock()) {
      NoteEnd(socket.get(), "the network was shut down", false);
      CloseSocketNow(socket);
    }
  }
  _io->live.clear();
}

// ---- sending ------------------------------------------------------------------------------

void Network::InitSyncSendingThread() {
  if (_messageSendingThread.joinable()) return;
  _catchedMessage = std::make_unique<ThreadSafedQueue<std::shared_ptr<NetworkEventArgs>>>();
  _messageSendingThread = std::thread(engine::ForCurrentGame([this] { SendMessage(); }));
}

void Network::Send(const SocketPtr& socket, std::vector<uint8_t> message) {
  Send(socket, std::make_shared<const RawMessage>(std::move(message)));
}

void Network::Send(const SocketPtr& socket, std::shared_ptr<const RawMessage> message) {
  if (!message) throw engine::ArgumentNullError("Message cannot be null.");
  if (!_catchedMessage) {
    throw engine::InvalidOperationError("Network.Send before InitSyncSendingThread");
  }
  std::unique_lock lock(_sendMutex);
  if (socket && _isConnectedToServer && !_stopSending && !_sending &&
      _catchedMessage->Count() == 0) {
    // Nothing is waiting or on its way: the message may go now, from here, as far as the
    // socket takes it without waiting.
    const std::vector<uint8_t>& data = message->Data;
    const size_t written = WriteWithoutWaiting(socket, data);
    if (written == data.size()) {
      ++_sendCounts.byCaller;
      return;
    }
    if (written > 0) {
      ++_sendCounts.partlyByCaller;
      message = std::make_shared<const RawMessage>(std::span<const uint8_t>(data),
                                                   static_cast<int>(written),
                                                   static_cast<int>(data.size() - written));
    }
  }
  {
    std::lock_guard outer(_catchedMessage->SyncRoot());
    _catchedMessage->Enqueue(std::make_shared<NetworkEventArgs>(socket, std::move(message)));
  }
  // Queued under the lock: the sending thread, which looks at the queue under it, cannot miss
  // this wake-up.
  lock.unlock();
  _sendWake.notify_one();
}

size_t Network::WriteWithoutWaiting(const SocketPtr& socket, const std::vector<uint8_t>& data) {
  std::lock_guard lock(_socketLock);
  if (!socket->is_open()) return 0;
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::send(socket->native_handle(), data.data() + written, data.size() - written,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Full (the sending thread waits for room) or failed (the sending thread meets the same
      // error and reports it as it reports every failed send).
      break;
    }
  }
  return written;
}

int Network::QueuedMessages() const {
  return _catchedMessage ? _catchedMessage->Count() : 0;
}

Network::SendCounts Network::Sends() const {
  std::lock_guard lock(_sendMutex);
  return _sendCounts;
}

void Network::SendMessage() {
  std::unique_lock lock(_sendMutex);
  const auto wake = [this] { return _stopSending || _catchedMessage->Count() > 0; };
  while (!_stopSending) {
    if (!_isConnectedToServer) {
      // Nothing may leave before the first connection: what was queued so far is dropped.
      // Looked at again under the queue's lock: a message queued once the connection was
      // there (and perhaps already begun on the wire) is never dropped.
      lock.unlock();
      {
        std::lock_guard outer(_catchedMessage->SyncRoot());
        if (!_isConnectedToServer) _catchedMessage->Clear();
      }
      lock.lock();
      _sendWake.wait_for(lock, std::chrono::milliseconds(_sendingMessageInterval.load()), wake);
      continue;
    }
    std::shared_ptr<NetworkEventArgs> e;
    if (!_catchedMessage->TryDequeue(e)) {
      _sendWake.wait_for(lock, std::chrono::milliseconds(_sendingMessageInterval.load()), wake);
      continue;
    }
    // On its way: until it is written, the caller leaves every new message to this thread.
    _sending = true;
    lock.unlock();
    if (e->Socket) Guarded("send", [&] { SendNow(*e); });
    lock.lock();
    _sending = false;
    ++_sendCounts.byThread;
  }
}

void Network::SendNow(const NetworkEventArgs& e) {
  const SocketPtr& socket = e.Socket;
  asio::error_code ec;
  {
    std::lock_guard lock(_socketLock);
    if (!socket->is_open()) {
      ec = asio::error::bad_descriptor;
    } else {
      asio::write(*socket, asio::buffer(e.Message->Data), ec);
    }
  }
  if (ec && IsDisconnected(ec)) {
    _messageProcessor->EnqueueEvent(NetworkEventType::Disconnect);
    CloseClientSocket(socket, "send failed (" + ec.message() + ")", true);
  }
}

// ---- listening ----------------------------------------------------------------------------

void Network::Listen(const ServerSettings& settings) {
  EnsureIoThread();
  try {
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(*_io->context);
    acceptor->open(settings.EndPoint.protocol());
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(settings.EndPoint);
    acceptor->listen(settings.Backlog);
    _localPort = acceptor->local_endpoint().port();
    // Handed to the io thread by the post, which orders these writes before its reads.
    asio::post(*_io->context,
               [this, a = std::shared_ptr<asio::ip::tcp::acceptor>(std::move(acceptor))]() mutable {
                 Guarded("listen", [&] {
                   _io->acceptor = std::make_unique<asio::ip::tcp::acceptor>(std::move(*a));
                   if (_stopping) {
                     asio::error_code ignored;
                     _io->acceptor->close(ignored);
                     return;
                   }
                   StartAccept(nullptr);
                 });
               });
  } catch (const std::exception& e) {
    engine::Log::Warning("net: cannot listen on port " + std::to_string(settings.EndPoint.port()) +
                         ": " + e.what());
  }
}

void Network::StartAccept(SocketAsyncEventArgsPtr record) {
  if (!_io->acceptor || !_io->acceptor->is_open() || _stopping) return;
  if (!record) {
    record = std::make_shared<SocketAsyncEventArgs>();
  } else {
    record->AcceptSocket.reset();
  }
  if (_maxNumberAcceptedClients <= 0) {
    // Every slot is taken: the next accept starts when a connection ends.
    _io->waitingAccept = std::move(record);
    return;
  }
  --_maxNumberAcceptedClients;
  record->AcceptSocket = MakeSocket();
  _io->acceptor->async_accept(*record->AcceptSocket, [this, record](const asio::error_code& ec) {
    record->LastOperation = SocketAsyncOperation::Accept;
    record->SocketError = ec;
    Guarded("accept", [&] { AcceptEventArg_Completed(record); });
  });
}

void Network::AcceptEventArg_Completed(const SocketAsyncEventArgsPtr& record) {
  if (record->LastOperation != SocketAsyncOperation::Accept) {
    throw engine::ArgumentError("The last operation completed on the socket was not a accept.");
  }
  ProcessAccept(record);
}

void Network::ProcessAccept(const SocketAsyncEventArgsPtr& record) {
  if (record->SocketError) {
    ReleaseAcceptSocket(record);
    ++_maxNumberAcceptedClients;
  } else {
    ++_numConnectedSockets;
    SocketAsyncEventArgsPtr receive = GetIOEventArgs();
    receive->UserToken->SetActiveDateTime(std::chrono::system_clock::now());
    asio::error_code ec;
    const asio::ip::tcp::endpoint from = record->AcceptSocket->remote_endpoint(ec);
    _io->links[record->AcceptSocket.get()] = {
        "connection from " + (ec ? std::string("an unknown peer") : EndPointText(from)), "", false};
    receive->UserToken->SetSocket(std::move(record->AcceptSocket));
    _messageProcessor->EnqueueEvent(NetworkEventType::Accept, receive->UserToken);
    ReceiveAsync(receive);
  }
  StartAccept(record);
}

void Network::ReleaseAcceptSocket(const SocketAsyncEventArgsPtr& record) {
  if (!record) throw engine::ArgumentNullError("SocketAsyncEventArgs cannot be null.");
  if (record->AcceptSocket) CloseSocketNow(record->AcceptSocket);
  record->AcceptSocket.reset();
}

// ---- callbacks ----------------------------------------------------------------------------

void Network::OnAccept(const NetworkEventArgs& args) {
  OnAcceptEvent.Invoke(*this, args);
}
void Network::OnConnect(const NetworkEventArgs& args) {
  OnConnectEvent.Invoke(*this, args);
}
void Network::OnConnectFailed(const NetworkEventArgs& args) {
  OnConnectFailedEvent.Invoke(*this, args);
}
void Network::OnDisconnect(const NetworkEventArgs& args) {
  OnDisconnectEvent.Invoke(*this, args);
}
void Network::OnClose(const NetworkEventArgs& args) {
  OnCloseEvent.Invoke(*this, args);
}

}  // namespace Net::Sockets
