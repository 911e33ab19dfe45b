// Network: the socket transport under one node. A client network connects once and receives;
// a listening network accepts many connections (the server node's).
//
// Threads. Each network runs one io thread (Asio) for all of its completions: connect,
// accept, receive and frame cutting (MessageProcessor), and every close of a socket, so that a
// socket's state is only ever changed on that thread. A game client's network also runs one
// sending thread: it waits on a condition variable that Send wakes (at most
// SendingMessageInterval ms) and writes each message it takes with one blocking write.
//
// Receiving. A connection reads only when its socket has bytes: it waits for the socket to
// become readable, then reads what is there, without waiting, into a slice lent for that one
// receive by the slices all networks share (detail/ReceiveSlices.h), cuts the bytes into
// frames and gives the slice back. A read that filled the slice is followed by another, behind
// whatever the io thread was given meanwhile; a read that took less took all there was, and
// the connection waits again. So an idle connection holds no receive buffer at all, and a
// receive record owns none: it carries its lent slice only while its bytes are being cut. A
// receive that finds the peer gone or the connection broken, or a wait ended by this side's
// close, ends the connection.
//
// Sending. When nothing is queued or being written, Send writes the message itself, without
// waiting: what the socket takes at once is on its way with no thread wake-up in between, and
// the rest is queued for the sending thread. Otherwise the whole message is queued behind the
// others. Either way the bytes go out in the order of the Send calls, and a peer that stops
// reading fills the socket and then the queue but never holds the caller: only the sending
// thread waits. A write and the io thread's close of the same socket are kept apart by one
// lock; a close shuts the socket down first, which ends a write that is blocked on a peer that
// does not read. A send that fails is reported by the sending thread alone (Send leaves a
// message it could not begin to it), so every failed send ends the connection the same way.
// Everything reaches the main thread only through the processor's event queue, drained by the
// node's Update.
//
// Lifetime. The destructor closes every socket of the network, stops the sending thread and
// joins both threads. Sockets handed out in events keep the io machinery they need alive, so
// an event may outlive its network safely.
//
// Connecting has a time limit (setting net.connect_timeout_ms, default 10 s) that ends in
// ConnectFailed, and a connect that cannot even start raises ConnectFailed as well, so a node
// never stays "connecting" for ever. A framing error raises Disconnect before Close, like any
// other end of the connection. The listening side gives an accept slot back when an accepted
// connection ends, so at most NumConnections connections are open at once, not in a lifetime.
//
// Scripts only see a connection become "disconnected"; the engine log says why. Every failed
// connect and every end of a connection writes one line with its reason (closed by the peer,
// broken, a framing error and its kind, a failed send, closed by this side, the network shut
// down, the connect time limit), naming the peer's address and never any payload byte. The
// line of an end is written where the end is certain, when the connection's receive learns of
// it; a close by this side first notes its reason there, so that one end is one line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/ClientSettings.h"
#include "net/ServerSettings.h"
#include "net/ThreadSafedQueue.h"
#include "net/ThreadSafedStack.h"
#include "net/sockets/CallbackList.h"
#include "net/sockets/MessageProcessor.h"
#include "net/sockets/NetworkEventArgs.h"
#include "net/sockets/SocketAsyncEventArgs.h"
#include "net/sockets/detail/ReceiveSlices.h"

namespace Net::Sockets {

class Network;
using NetworkEventCallbackList = CallbackList<Network&, const NetworkEventArgs&>;
using NetworkEventCallback = NetworkEventCallbackList::Callback;

class Network {
 public:
  // A client network: receives read BufferSize bytes at most.
  Network(const ClientSettings& settings, std::shared_ptr<MessageProcessor> processor);
  // A listening network: receives read BufferSize bytes at most; NumConnections accept slots.
  Network(const ServerSettings& settings, std::shared_ptr<MessageProcessor> processor);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // ---- client side (main thread) ----
  // Creates NumIO receive records; starts the io thread.
  void InitClient(const ClientSettings& settings);
  // Creates the outgoing queue and starts the sending thread (once).
  void InitSyncSendingThread();
  // Starts one connection attempt to settings.EndPoint: a Connect event (then receiving), or
  // a ConnectFailed event when it fails, cannot start or runs out of time.
  void Connect(const ClientSettings& settings);
  // Sends `message`, adopting it as it is: when nothing is queued or being written, as much
  // of it as the socket takes at once is written here, without waiting, and the rest (or, when
  // messages are waiting, all of it) is queued for the sending thread. `socket` may be null
  // (the message is then dropped when its turn comes). A null message raises
  // engine::ArgumentNullError("Message cannot be null."); Send before InitSyncSendingThread
  // raises engine::InvalidOperationError.
  void Send(const SocketPtr& socket, std::shared_ptr<const RawMessage> message);
  void Send(const SocketPtr& socket, std::vector<uint8_t> message);
  // Shuts the socket down both ways and closes it, on the io thread; the receive pending on
  // it then ends in Disconnect and Close. A null socket raises
  // engine::ArgumentNullError("Socket cannot be null.").
  void CloseClientSocket(const SocketPtr& socket);

  int SendingMessageInterval() const { return _sendingMessageInterval.load(); }
  void SetSendingMessageInterval(int milliseconds);

  // ---- listening side (main thread) ----
  // Creates NumIO receive records; starts the io thread.
  void InitServer(const ServerSettings& settings);
  // Binds settings.EndPoint (address reuse on), listens and starts accepting. Failures are
  // logged as warnings and otherwise swallowed.
  void Listen(const ServerSettings& settings);
  // The bound port (0 before Listen succeeded): for servers started on port 0.
  int LocalPort() const { return _localPort.load(); }
  // Connections accepted and still open.
  int NumConnectedSockets() const { return _numConnectedSockets.load(); }

  // ---- raising the callbacks (main thread, from the node's Update) ----
  void OnAccept(const NetworkEventArgs& args);
  void OnConnect(const NetworkEventArgs& args);
  void OnConnectFailed(const NetworkEventArgs& args);
  void OnDisconnect(const NetworkEventArgs& args);
  void OnClose(const NetworkEventArgs& args);

  NetworkEventCallbackList OnAcceptEvent;
  NetworkEventCallbackList OnConnectEvent;
  NetworkEventCallbackList OnConnectFailedEvent;
  NetworkEventCallbackList OnDisconnectEvent;
  NetworkEventCallbackList OnCloseEvent;

  // ---- state for tests and diagnostics ----
  bool IsConnectedToServer() const { return _isConnectedToServer.load(); }
  int IdleRecords() const { return _ioPool.Count(); }
  bool IsSendingThreadRunning() const { return _messageSendingThread.joinable(); }
  // Messages waiting for the sending thread.
  int QueuedMessages() const;
  // How messages left: written whole by Send, begun by Send and finished by the sending
  // thread, or taken by the sending thread (the finished ones included).
  struct SendCounts {
    int64_t byCaller = 0;
    int64_t partlyByCaller = 0;
    int64_t byThread = 0;
  };
  SendCounts Sends() const;

  // A record back into the pool, its token reset when `resetUserToken`. A null record raises
  // engine::ArgumentNullError("SocketAsyncEventArgs cannot be null.").
  void CollectSocketAsyncEventArgs(const SocketAsyncEventArgsPtr& record, bool resetUserToken);

 private:
  struct Io;

  void EnsureIoThread();
  void InitIOPool(int numIO);
  SocketAsyncEventArgsPtr CreateIOEventArgs();
  SocketAsyncEventArgsPtr GetIOEventArgs();
  SocketPtr MakeSocket();

  // io thread
  void StartConnect(const SocketAsyncEventArgsPtr& record, asio::ip::tcp::endpoint endPoint);
  void ConnectEventArg_Completed(const SocketAsyncEventArgsPtr& record);
  void ProcessConnect(const SocketAsyncEventArgsPtr& record);
  // Reads what the record's socket holds, then waits for more.
  void ReceiveAsync(const SocketAsyncEventArgsPtr& record);
  void WaitForBytes(const SocketAsyncEventArgsPtr& record);
  // One read into a lent slice, cut and handled; false when the socket had nothing (a wait
  // has started) or the connection ended.
  bool ReceiveOnce(const SocketAsyncEventArgsPtr& record);
  // Whether the connection goes on receiving.
  bool IOEventArg_Completed(const SocketAsyncEventArgsPtr& record);
  bool ProcessReceive(const SocketAsyncEventArgsPtr& record);
  void EndConnection(const SocketAsyncEventArgsPtr& record, std::string reason, bool fault);
  void CloseClientSocket(const SocketAsyncEventArgsPtr& record);
  void NoteEnd(const Socket* socket, std::string reason, bool fault);
  void CloseSocketNow(const SocketPtr& socket);
  void CloseEverything();
  void StartAccept(SocketAsyncEventArgsPtr record);
  void AcceptEventArg_Completed(const SocketAsyncEventArgsPtr& record);
  void ProcessAccept(const SocketAsyncEventArgsPtr& record);
  void ReleaseAcceptSocket(const SocketAsyncEventArgsPtr& record);

  // any thread: closes `socket` on the io thread, `reason` being why its connection ended
  void CloseClientSocket(const SocketPtr& socket, std::string reason, bool fault);

  // main thread: what `socket` takes of `data` at once; never waits
  size_t WriteWithoutWaiting(const SocketPtr& socket, const std::vector<uint8_t>& data);
  // sending thread
  void SendMessage();
  void SendNow(const NetworkEventArgs& e);

  const bool _listening;
  const int _connectTimeoutMs;
  int _maxNumberAcceptedClients;  // free accept slots (io thread)
  std::atomic<int> _numConnectedSockets{0};
  std::atomic<int> _localPort{0};

  std::atomic<int> _sendingMessageInterval{10};
  std::unique_ptr<ThreadSafedQueue<std::shared_ptr<NetworkEventArgs>>> _catchedMessage;
  std::thread _messageSendingThread;
  mutable std::mutex _sendMutex;
  std::condition_variable _sendWake;
  bool _stopSending = false;  // under _sendMutex
  bool _sending = false;      // under _sendMutex: the sending thread is writing a message
  SendCounts _sendCounts;     // under _sendMutex
  // Keeps a write of the sending thread and the io thread's close of a socket apart.
  std::mutex _socketLock;
  std::atomic<bool> _isConnectedToServer{false};

  ThreadSafedStack<SocketAsyncEventArgsPtr> _ioPool;
  detail::ReceiveSlices& _slices;  // what receives read into, one slice per receive
  std::shared_ptr<MessageProcessor> _messageProcessor;

  std::atomic<bool> _stopping{false};
  std::unique_ptr<Io> _io;
};

}  // namespace Net::Sockets
