#include "net/https/Network.h"

#include <exception>
#include <string>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/io/WebCookieJar.h"
#include "engine/io/WebRequest.h"
#include "net/https/HttpSettings.h"

namespace Net::Https {
namespace {

// How long past its own time limit a request may take to report before the wait gives up on
// the worker and aborts it.
constexpr double kWorkerGraceSeconds = 5;

}  // namespace

Network::Network(const ClientSettings& settings, std::shared_ptr<MessageProcessor> processor)
    : _bufferManager(settings.BufferSize * settings.NumIO, settings.BufferSize),
      _bufferSize(settings.BufferSize),
      _timeout(settings.Timeout),
      _maxBodyBytes(HttpMaxBodyBytes()),
      _messageProcessor(std::move(processor)),
      _cookie(std::make_shared<engine::WebCookieJar>()) {
  if (!_messageProcessor) throw engine::ArgumentNullError("MessageProcessor cannot be null.");
}

Network::~Network() = default;

void Network::InitClient(const ClientSettings& settings) {
  _bufferManager.InitBuffer();
  InitIOPool(settings.NumIO);
}

void Network::InitIOPool(int numIO) {
  for (int i = 0; i < numIO; ++i) _ioPool.Push(CreateIOEventArgs());
}

std::shared_ptr<HttpAsyncEventArgs> Network::CreateIOEventArgs() {
  auto record = std::make_shared<HttpAsyncEventArgs>();
  // Posts wait for each other, so the pool never runs dry and every record has its slice;
  // before InitClient a record has none, which SetBuffer(offset, count) reports.
  try {
    _bufferManager.SetBuffer(*record);
  } catch (const engine::InvalidOperationError&) {
  }
  return record;
}

std::shared_ptr<HttpAsyncEventArgs> Network::GetIOEventArgs() {
  std::shared_ptr<HttpAsyncEventArgs> record;
  if (_ioPool.TryPop(record)) return record;
  return CreateIOEventArgs();
}

void Network::CollectHttpAsyncEventArgs(const std::shared_ptr<HttpAsyncEventArgs>& record) {
  if (!record) throw engine::ArgumentNullError("HttpAsyncEventArgs cannot be null.");
  if (record->Buffer()) {
    record->SetBuffer(record->Offset(), _bufferSize);
  } else {
    record->Reset();
  }
  _ioPool.Push(record);
}

void Network::Send(const std::string& url, const std::vector<uint8_t>* message,
                   bool isKeepSession) {
  std::shared_ptr<HttpAsyncEventArgs> record;
  try {
    std::string body;
    if (message) body.assign(message->begin(), message->end());
    auto request = engine::WebRequest::Post(url, std::move(body), "application/json");
    request->SetCookieJar(_cookie);
    request->SetTimeout(_timeout / 1000.0);
    request->SetMaxBodyBytes(static_cast<uint64_t>(_maxBodyBytes));
    record = GetIOEventArgs();
    record->SetRequest(request);
    record->SetLastOperation(HttpAsyncOperation::Send);
    if (!isKeepSession) {
      _cookieUrl.clear();
    } else if (_cookieUrl != url) {
      record->SetIsRefreshCookie(true);
      _cookieUrl = url;
    }
    request->SendAndWait(_timeout / 1000.0 + kWorkerGraceSeconds);
    IOEventArg_Completed(*record);
  } catch (const std::exception& e) {
    engine::Log::Warning(std::string("net: game service post failed: ") + e.what());
  }
  // Whatever happened, the record goes back: a run of failures must not drain the pool.
  if (record) CollectHttpAsyncEventArgs(record);
}

void Network::IOEventArg_Completed(HttpAsyncEventArgs& record) {
  switch (record.LastOperation()) {
    case HttpAsyncOperation::Send:
      ProcessSend(record);
      return;
    case HttpAsyncOperation::Receive:
      ProcessReceive(record);
      return;
    default:
      throw engine::ArgumentError(
          "The last operation completed on the HTTP was not a response or read.");
  }
}

void Network::ProcessSend(HttpAsyncEventArgs& record) {
  const engine::WebRequest& request = *record.Request();
  if (request.GetResult() != engine::WebRequest::Result::Success) {
    if (request.Error().rfind("reply body larger than", 0) == 0) {
      engine::Log::Warning("net: a game service reply larger than " +
                           std::to_string(_maxBodyBytes) + " bytes was refused");
    }
    return;
  }
  record.SetLastOperation(HttpAsyncOperation::Receive);
  IOEventArg_Completed(record);
}

void Network::ProcessReceive(HttpAsyncEventArgs& record) {
  if (record.IsRefreshCookie()) {
    // The request carried the network's own store, so taking it over keeps the same one.
    ++_cookieRefreshes;
    record.SetIsRefreshCookie(false);
  }
  record.SetBytesTransferred(static_cast<int>(record.Request()->Bytes().size()));
  _messageProcessor->ReceiveMessage(record);
}

}  // namespace Net::Https
