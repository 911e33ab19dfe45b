// A request by address: GET into memory or into a file, or POST of a body.
//
//   http://, https://     libcurl, on the one web worker thread (multi interface)
//   file:///abs/path      a local file (also a bare absolute path "/abs/path", which is what
//                         a folder package's streaming location gives)
//   jar:file://PKG!/path  an entry of the application package PKG (zip or folder)
//
// Every kind completes on the worker thread, so IsDone() is false right after Send() and
// turns true in a later poll, whatever the address. The worker starts at the first Send()
// and hands each result over under a lock; the main thread polls IsDone() (once per frame,
// from a frame task that awaits the request) or blocks in WaitBlocking() or SendAndWait().
// SendAndWait() of a local address (a file or the application package) reads it in the
// calling thread instead: that caller blocks for the read either way, and a start that reads
// hundreds of code bundles one after another would otherwise pay a thread hand-over for each
// (and start the worker for nothing).
//
// Results: a transport failure (no connection, time or stall limit, unreadable file, abort)
// is a network error; a reply with status 400 or above is an HTTP error whose Error() is the
// status line ("HTTP/1.1 404 Not Found") whatever became of its body, which is in Bytes() (up
// to the body limit). ResponseCode() is the status that came back (0 when none did, 200 for a
// local read); the reply's headers stay readable after a failure too.
// A download into a file goes to a temp file beside the target, renamed over it only when
// the whole reply arrived with a status below 400: a failed download leaves the old file (or
// none) and no torn one. A download into a partial file (GetIntoFileAt) is the other way round:
// every byte that arrives stays, so that the next request can go on after it.
//
// Two kinds of limit: the time limit ends a request after so many seconds whatever it is doing
// (right for a small reply that the caller waits for); the stall limit ends it only when data
// stops coming, so a large download on a slow network finishes however long it takes.
//
// Requests are owned by std::shared_ptr; destroying one before it is done aborts it. The
// worker keeps what it needs, so that is always safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/AsyncOperation.h"

namespace engine {

class WebCookieJar;

namespace web {
struct Transfer;
}

class WebRequest : public AsyncOperation, public std::enable_shared_from_this<WebRequest> {
 public:
  enum class Result {
    InProgress,  // not sent, or not done yet
    Success,
    NetworkError,  // no reply: connection, time limit, local read, abort
    HttpError,     // a reply with status 400 or above
  };

  static std::shared_ptr<WebRequest> Get(std::string url);
  // GET whose body is written to `path` (created with its folders; replaced on success).
  static std::shared_ptr<WebRequest> GetToFile(std::string url, std::string path);
  // GET that continues a download in the file `path` (created with its folders) from byte
  // `offset` on; the caller asks for those bytes with a Range header. A range reply (206) must
  // start at `offset`, and a whole reply (200) is written from the file's start instead. From
  // the first byte of the body on, the file ends at the last byte received, and it keeps every
  // byte received whatever the outcome (failure, limit, abort, a process that dies). A reply
  // with status 400 or above leaves the file as it was.
  static std::shared_ptr<WebRequest> GetIntoFileAt(std::string url, std::string path,
                                                   uint64_t offset);
  // POST of `body`; an empty `contentType` sends "application/x-www-form-urlencoded".
  static std::shared_ptr<WebRequest> Post(std::string url, std::string body,
                                          std::string contentType);

  ~WebRequest() override;
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

  // Before Send(). Raises engine::ArgumentError for an empty name or a CR/LF/NUL in the name
  // or value, engine::InvalidOperationError once sent.
  void SetRequestHeader(std::string name, std::string value);
  // Time limit of the whole request in seconds, 0 = none. The default is the setting
  // web.default_timeout_s at creation. Raises engine::ArgumentOutOfRangeError when negative,
  // engine::InvalidOperationError once sent.
  void SetTimeout(double seconds);
  double Timeout() const { return timeout_; }
  // Stall limit in seconds, 0 = none (the default): the request fails as a network error
  // "Request stalled (no data for N s)" once it has received less than a byte a second for N
  // seconds, or has not connected within N seconds. libcurl averages the speed over the last
  // few seconds, so a transfer that stops half-way is given up a few seconds after N. Raises
  // engine::ArgumentOutOfRangeError when negative, engine::InvalidOperationError once sent.
  void SetStallLimit(double seconds);
  double StallLimit() const { return stall_; }
  // Before Send(). Cookies of this request come from and go to `jar` (none by default).
  void SetCookieJar(std::shared_ptr<WebCookieJar> jar);
  // Before Send(). A reply body above `bytes` (0 = no limit) ends the request as a network
  // error "reply body larger than N bytes", as soon as its length is known or exceeded; for
  // GetIntoFileAt the limit is on the file (`offset` + the body of a range reply). An error
  // reply (status 400 or above) keeps its first `bytes` and stays an HTTP error.
  void SetMaxBodyBytes(uint64_t bytes);
  // Before Send(), for a download into a file: `observer(at, bytes)` sees every piece of the
  // body as it is written at position `at` of the file, on the worker thread and in file
  // order; a reply that starts the file over starts again at 0. It lets a caller hash what
  // arrives instead of reading the file back. It must be quick and must not block.
  void SetBodyObserver(std::function<void(uint64_t at, std::string_view bytes)> observer);
  // Before Send(): `done` runs once on the worker thread right after the worker has ended the
  // request (IsDone() is then true), with no lock held, so it may send the next request at
  // once instead of waiting for a frame. It does not run for a request ended by Abort(), by
  // ShutdownWorker(), or inside Send() (an address that cannot be requested): whoever owns the
  // request sees those as IsDone(). It must be quick and must not block.
  void SetOnDone(std::function<void()> done);

  const std::string& Url() const { return url_; }
  const std::string& Method() const { return method_; }
  // The target file of GetToFile or GetIntoFileAt, "" otherwise.
  const std::string& DownloadPath() const { return path_; }

  // The first byte of a Content-Range value ("bytes 100-199/1000" -> 100); false when the
  // value is not of that form.
  static bool ContentRangeStart(std::string_view value, uint64_t& first);

  // Starts the request and returns it (for `co_await WebRequest::Get(u)->Send()`). Raises
  // engine::InvalidOperationError when sent or aborted before.
  std::shared_ptr<WebRequest> Send();
  bool IsSent() const { return sent_; }

  bool IsDone() const override;
  // The download's share received (0 while the length is unknown), 1 when done.
  float Progress() const override;

  // Valid once IsDone(); before that they read InProgress, "", 0 and empty.
  Result GetResult() const;
  bool IsNetworkError() const { return GetResult() == Result::NetworkError; }
  bool IsHttpError() const { return GetResult() == Result::HttpError; }
  // "" when fine; "Request timeout", "Request aborted", "HTTP/1.1 404 Not Found", ...
  const std::string& Error() const;
  long ResponseCode() const;
  // The body (of a download into a file, only an error reply's: the rest went to the file).
  // Text() is the same bytes as text.
  const std::string& Bytes() const;
  const std::string& Text() const { return Bytes(); }
  // Value of a reply header (case-insensitive; the last one of that name), "" when absent.
  std::string ResponseHeader(const std::string& name) const;
  // Body bytes received so far (any thread; updated while the request runs).
  uint64_t DownloadedBytes() const;

  // Blocks the calling thread until the request is done or `timeoutSeconds` passed (<= 0:
  // no limit). True when done. Raises engine::InvalidOperationError before Send().
  bool WaitBlocking(double timeoutSeconds = 0);
  // Send() and WaitBlocking() in one, for a caller that blocks on the reply; returns this
  // request, done. A request still running after `waitLimitSeconds` (<= 0: no limit) is
  // aborted; a local read runs here, to its end. Raises engine::InvalidOperationError as
  // Send() does.
  std::shared_ptr<WebRequest> SendAndWait(double waitLimitSeconds = 0);
  // Stops the request: it is done at once, as a network error "Request aborted". Does nothing
  // once done.
  void Abort();

  // Stops the worker thread and joins it; requests still running end as network errors
  // ("web request worker stopped"). The next Send() starts a new worker. Also runs at exit.
  static void ShutdownWorker();
  // Whether the worker thread is running (tests).
  static bool IsWorkerRunning();

 private:
  WebRequest(std::string method, std::string url);
  const web::Transfer* Finished() const;
  // Fixes the transfer's spec; false when it is already finished (an unusable address).
  bool Prepare();

  std::string method_;
  std::string url_;
  std::string path_;
  std::string body_;
  std::string contentType_;
  std::vector<std::pair<std::string, std::string>> headers_;
  double timeout_ = 0;
  double stall_ = 0;
  bool intoFileAt_ = false;
  uint64_t offset_ = 0;
  std::shared_ptr<WebCookieJar> cookies_;
  uint64_t maxBodyBytes_ = 0;
  std::function<void(uint64_t, std::string_view)> bodyObserver_;
  std::function<void()> onDone_;
  bool sent_ = false;
  std::shared_ptr<web::Transfer> transfer_;
};

}  // namespace engine
