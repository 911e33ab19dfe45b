// Https::Network: posts to the game services. Each Send posts one request through the
// engine's web worker (libcurl) and blocks the calling thread until the reply has arrived
// whole or the request has failed; a reply with a status below 400 is queued as one
// RawMessage for the node's next Update. Failures queue nothing: the scripts learn of them
// only by the absence of a reply.
//
// Limits: the whole exchange has a time limit (setting net.http_timeout_ms, default 5 s), so a
// server that sends its headers and then stalls cannot hold the main thread longer than a
// server that never answers; a reply body above net.http_max_body_bytes (default 10 MiB) is
// refused with an engine warning. Every request, failed or not, gives its record back.
//
// Cookies: one store for the network's life, attached to every request, so cookies set by any
// reply go with later requests to matching addresses. isKeepSession only decides when a
// record "takes over" the request's store, which with one shared store changes nothing but
// the bookkeeping of _cookieUrl (see CookieUrl and CookieRefreshes).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/BufferManager.h"
#include "net/ClientSettings.h"
#include "net/ThreadSafedStack.h"
#include "net/https/HttpAsyncEventArgs.h"
#include "net/https/MessageProcessor.h"

namespace engine {
class WebCookieJar;
}

namespace Net::Https {

class Network {
 public:
  // Time limit settings.Timeout ms; the slab of NumIO x BufferSize is allocated by InitClient.
  Network(const ClientSettings& settings, std::shared_ptr<MessageProcessor> processor);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Allocates the slab and creates NumIO records into the pool.
  void InitClient(const ClientSettings& settings);
  // Posts `message` (no body when null) to `url` with content type "application/json" and
  // waits for the reply. Never raises: every failure ends the call with nothing queued.
  void Send(const std::string& url, const std::vector<uint8_t>* message, bool isKeepSession);

  // A record back into the pool (its request released). A null record raises
  // engine::ArgumentNullError("HttpAsyncEventArgs cannot be null.").
  void CollectHttpAsyncEventArgs(const std::shared_ptr<HttpAsyncEventArgs>& record);

  int Timeout() const { return _timeout; }
  // The URL of the last keep-session post ("" after a post without keep-session).
  const std::string& CookieUrl() const { return _cookieUrl; }
  // How many replies took over their request's cookie store (the first keep-session post to
  // each new URL).
  int CookieRefreshes() const { return _cookieRefreshes; }
  int IdleRecords() const { return _ioPool.Count(); }

 private:
  void InitIOPool(int numIO);
  std::shared_ptr<HttpAsyncEventArgs> CreateIOEventArgs();
  std::shared_ptr<HttpAsyncEventArgs> GetIOEventArgs();
  void IOEventArg_Completed(HttpAsyncEventArgs& record);
  void ProcessSend(HttpAsyncEventArgs& record);
  void ProcessReceive(HttpAsyncEventArgs& record);

  ThreadSafedStack<std::shared_ptr<HttpAsyncEventArgs>> _ioPool;
  BufferManager _bufferManager;
  const int _bufferSize;
  const int _timeout;  // ms
  const int _maxBodyBytes;
  std::shared_ptr<MessageProcessor> _messageProcessor;
  std::shared_ptr<engine::WebCookieJar> _cookie;
  std::string _cookieUrl;
  int _cookieRefreshes = 0;
};

}  // namespace Net::Https
