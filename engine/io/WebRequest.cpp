/*
 * Collects the settings of one request, hands them to a transfer shared with the worker, and reads
 * the outcome back. The setters work until Prepare() classifies the address and fills in the
 * transfer; then Send() submits it, or SendAndWait() runs a local read in place. The getters go
 * through Finished(), which gives nothing until the transfer's `done` flag is set. Abort()
 * finishes the same transfer from the caller's side, so whichever side finishes first decides the
 * result.
 */
#include "engine/io/WebRequest.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "engine/core/Errors.h"
#include "engine/core/Text.h"
#include "engine/io/AppPackage.h"
#include "engine/io/Application.h"
#include "engine/io/IoSettings.h"
#include "engine/io/PercentEncoding.h"
#include "engine/io/WebTransfer.h"

namespace engine {

namespace {

// Lets the getters that return a reference answer before the request is done.
const std::string kEmpty;

using text::StartsWithIgnoreCase;

// "file://" addresses name a path on this machine: "file:///p" or "file://localhost/p".
bool LocalPath(std::string_view rest, std::string& path) {
  // Removes the 9 letters of "localhost" and keeps the slash: "localhost/p" becomes "/p".
  if (StartsWithIgnoreCase(rest, "localhost/")) rest.remove_prefix(9);
  // Checked before decoding, so a path that starts with an escaped slash ("%2Fp") is refused.
  if (rest.empty() || rest.front() != '/') return false;
  path = io::PercentDecode(rest);
  return true;
}

// Sets `source` and the fields that go with it. For an unusable address it sets only the reason
// and leaves `source` alone, which Prepare() then tests.
void Classify(const std::string& url, web::Transfer& t) {
  using web::Source;
  std::string_view u(url);
  if (u.empty()) {
    t.invalidWhy = "empty address";
  } else if (StartsWithIgnoreCase(u, "http://") || StartsWithIgnoreCase(u, "https://")) {
    t.source = Source::Http;
    t.url = url;
  } else if (StartsWithIgnoreCase(u, "jar:file://")) {
    const std::string_view rest = u.substr(11);
    const size_t bang = rest.find("!/");
    if (bang == std::string_view::npos) {
      t.invalidWhy = "package address without \"!/\": " + url;
    } else if (!LocalPath(rest.substr(0, bang), t.localPath)) {
      t.invalidWhy = "package address needs an absolute package path: " + url;
    } else {
      t.source = Source::Jar;
      t.entry = io::PercentDecode(rest.substr(bang + 2));
    }
  } else if (StartsWithIgnoreCase(u, "file://")) {
    if (LocalPath(u.substr(7), t.localPath)) {
      t.source = Source::File;
    } else {
      t.invalidWhy = "file address needs an absolute path: " + url;
    }
  } else if (u.front() == '/') {
    // A folder package's streaming location is a plain path, read by address like the jar form.
    t.source = Source::File;
    t.localPath = url;
  } else {
    t.invalidWhy = "unsupported address: " + url;
  }
}

bool HasBadHeaderChar(const std::string& s) {
  // The length 3 is needed: without it the string would end before the NUL and NUL would not be
  // searched for.
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

// The transfer exists from the start, so polling and Abort() work before Send(). The default time
// limit is read here, and later changes to the setting do not reach this request.
WebRequest::WebRequest(std::string method, std::string url)
    : method_(std::move(method)),
      url_(std::move(url)),
      timeout_(WebDefaultTimeoutSetting().Double()),
      transfer_(std::make_shared<web::Transfer>()) {}

WebRequest::~WebRequest() {
  if (sent_) Abort();
}

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) {
  // Send() needs shared ownership for shared_from_this(), and std::make_shared cannot reach the
  // private constructor.
  return std::shared_ptr<WebRequest>(new WebRequest("GET", std::move(url)));
}

std::shared_ptr<WebRequest> WebRequest::GetToFile(std::string url, std::string path) {
  auto r = std::shared_ptr<WebRequest>(new WebRequest("GET", std::move(url)));
  // An empty `path_` is what marks a request that is read into memory, so it cannot be allowed
  // here.
  if (path.empty()) throw ArgumentError("download path is empty");
  r->path_ = std::move(path);
  return r;
}

std::shared_ptr<WebRequest> WebRequest::GetIntoFileAt(std::string url, std::string path,
                                                      uint64_t offset) {
  auto r = GetToFile(std::move(url), std::move(path));
  r->intoFileAt_ = true;
  r->offset_ = offset;
  return r;
}

std::shared_ptr<WebRequest> WebRequest::Post(std::string url, std::string body,
                                             std::string contentType) {
  auto r = std::shared_ptr<WebRequest>(new WebRequest("POST", std::move(url)));
  r->body_ = std::move(body);
  r->contentType_ = std::move(contentType);
  return r;
}

void WebRequest::SetRequestHeader(std::string name, std::string value) {
  if (sent_) throw InvalidOperationError("request already sent: " + url_);
  if (name.empty()) throw ArgumentError("header name is empty");
  // A colon would end the name early: "X:Y" with value "z" would read as header X with value "Y:
  // z".
  if (HasBadHeaderChar(name) || HasBadHeaderChar(value) || name.find(':') != std::string::npos) {
    throw ArgumentError("header " + name + " holds a character that cannot be sent");
  }
  for (auto& [k, v] : headers_) {
    // One entry per name whatever its case: setting it again replaces the value and keeps the
    // first spelling and position.
    if (text::EqualsIgnoreCase(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers_.emplace_back(std::move(name), std::move(value));
}

void WebRequest::SetTimeout(double seconds) {
  if (sent_) throw InvalidOperationError("request already sent: " + url_);
  // Written as a negated test so that NaN is refused as well; `seconds < 0` would let it through.
  if (!(seconds >= 0)) throw ArgumentOutOfRangeError("timeout must be 0 or more seconds");
  timeout_ = seconds;
}

void WebRequest::SetStallLimit(double seconds) {
  if (sent_) throw InvalidOperationError("request already sent: " + url_);
  if (!(seconds >= 0)) throw ArgumentOutOfRangeError("stall limit must be 0 or more seconds");
  stall_ = seconds;
}

void WebRequest::SetCookieJar(std::shared_ptr<WebCookieJar> jar) {
  if (sent_) throw InvalidOperationError("request already sent: " + url_);
  cookies_ = std::move(jar);
}

void WebRequest::SetMaxBodyBytes(uint64_t bytes) {
  if (sent_) throw InvalidOperationError("request already sent: " + url_);
  maxBodyBytes_ = bytes;
}

void WebRequest::SetBodyObserver(std::function<void(uint64_t, std::string_view)> observer) {
  if (sent_) throw InvalidOperationError("request already sent: " + url_);
  bodyObserver_ = std::move(observer);
}

void WebRequest::SetOnDone(std::function<void()> done) {
  if (sent_) throw InvalidOperationError("request already sent: " + url_);
  onDone_ = std::move(done);
}

std::shared_ptr<WebRequest> WebRequest::Send() {
  if (Prepare()) web::Submit(transfer_);
  return shared_from_this();
}

bool WebRequest::Prepare() {
  // IsDone() covers a request aborted before it was sent: its transfer is finished and cannot be
  // started.
  if (sent_ || IsDone()) throw InvalidOperationError("request already sent: " + url_);
  sent_ = true;
  web::Transfer& t = *transfer_;
  Classify(url_, t);
  t.method = method_;
  t.body = body_;
  t.contentType = contentType_;
  t.headers = headers_;
  t.downloadPath = path_;
  t.cookies = cookies_;
  t.maxBodyBytes = maxBodyBytes_;
  // Without a target file there are no file positions to report, so the observer is left out. Both
  // callbacks are moved, since nothing here uses them after this.
  if (!path_.empty()) t.bodyObserver = std::move(bodyObserver_);
  t.onDone = std::move(onDone_);
  t.intoFileAt = intoFileAt_;
  t.offset = offset_;
  // Round up so that a tiny positive limit does not become "none".
  t.timeoutMs = timeout_ > 0 ? std::max<long>(1, static_cast<long>(std::ceil(timeout_ * 1000))) : 0;
  // Whole seconds, rounded up: 0.2 becomes 1 and 2.5 becomes 3.
  t.stallSeconds = stall_ > 0 ? std::max<long>(1, static_cast<long>(std::ceil(stall_))) : 0;
  if (t.source == web::Source::Invalid) {
    web::Outcome o;
    o.result = Result::NetworkError;
    o.error = t.invalidWhy;
    // This ends inside the caller's Send(), whereas the callback is promised only for requests the
    // worker ends.
    t.onDone = nullptr;
    t.Finish(std::move(o));
    return false;
  }
  if (t.source == web::Source::Jar && Application::IsConfigured()) {
    auto pkg = Application::Package();
    // Compared as text after decoding, so only the exact path of the application's own package
    // hands that package along.
    if (pkg->Path() == t.localPath) t.package = std::move(pkg);
  }
  return true;
}

bool WebRequest::ContentRangeStart(std::string_view value, uint64_t& first) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.substr(0, kUnit.size()) != kUnit) return false;
  const char* p = value.data() + kUnit.size();
  const char* end = value.data() + value.size();
  const auto [q, ec] = std::from_chars(p, end, first);
  return ec == std::errc() && q != end && *q == '-';
}

const web::Transfer* WebRequest::Finished() const {
  // Acquire ordering keeps the reads of the outcome after the read of the flag; a relaxed load
  // would not.
  return transfer_->done.load(std::memory_order_acquire) ? transfer_.get() : nullptr;
}

bool WebRequest::IsDone() const {
  return Finished() != nullptr;
}

float WebRequest::Progress() const {
  if (IsDone()) return 1.0f;
  // Relaxed loads are enough for the two counters, because no other data is read on the strength
  // of them. With 50 of 200 bytes the result is 0.25; more than expected is held at 1.
  const uint64_t expected = transfer_->expected.load(std::memory_order_relaxed);
  if (expected == 0) return 0.0f;
  const uint64_t got = transfer_->downloaded.load(std::memory_order_relaxed);
  return got >= expected
             ? 1.0f
             : static_cast<float>(static_cast<double>(got) / static_cast<double>(expected));
}

WebRequest::Result WebRequest::GetResult() const {
  const auto* t = Finished();
  return t ? t->outcome.result : Result::InProgress;
}

const std::string& WebRequest::Error() const {
  const auto* t = Finished();
  return t ? t->outcome.error : kEmpty;
}

long WebRequest::ResponseCode() const {
  const auto* t = Finished();
  return t ? t->outcome.code : 0;
}

const std::string& WebRequest::Bytes() const {
  const auto* t = Finished();
  return t ? t->outcome.bytes : kEmpty;
}

std::string WebRequest::ResponseHeader(const std::string& name) const {
  const auto* t = Finished();
  if (!t) return "";
  // Looked up in lower case: "Content-Type" searches for "content-type".
  auto it = t->outcome.headers.find(text::ToLower(name));
  return it == t->outcome.headers.end() ? "" : it->second;
}

uint64_t WebRequest::DownloadedBytes() const {
  return transfer_->downloaded.load(std::memory_order_relaxed);
}

bool WebRequest::WaitBlocking(double timeoutSeconds) {
  // A request aborted before Send() passes this check and returns true at once.
  if (!sent_ && !IsDone()) throw InvalidOperationError("WaitBlocking before Send: " + url_);
  web::Transfer& t = *transfer_;
  std::unique_lock lock(t.mutex);
  const auto isDone = [&] { return t.done.load(std::memory_order_acquire); };
  if (timeoutSeconds <= 0) {
    t.finished.wait(lock, isDone);
    return true;
  }
  // Gives the state of `done` at the end of the wait, so a request that finishes right at the
  // limit still counts as done.
  return t.finished.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), isDone);
}

std::shared_ptr<WebRequest> WebRequest::SendAndWait(double waitLimitSeconds) {
  // False means the address was unusable and the transfer is already finished with its error.
  if (!Prepare()) return shared_from_this();
  const web::Source source = transfer_->source;
  if (source == web::Source::File || source == web::Source::Jar) {
    web::RunLocal(*transfer_);
    return shared_from_this();
  }
  web::Submit(transfer_);
  // If the request finishes between the timeout and this call, Abort() changes nothing and the
  // real result stays.
  if (!WaitBlocking(waitLimitSeconds)) Abort();
  return shared_from_this();
}

void WebRequest::Abort() {
  web::Outcome o;
  o.result = Result::NetworkError;
  o.error = "Request aborted";
  // The outcome is settled first: once another has been recorded, the flag and the wake-up are
  // skipped.
  if (!transfer_->Finish(std::move(o))) return;
  // Set before Wake(), so that the worker finds the flag when it looks. A request that was never
  // sent has nothing on the worker to stop.
  transfer_->abandoned.store(true);
  if (sent_) web::Wake();
}

void WebRequest::ShutdownWorker() {
  web::Shutdown();
}
bool WebRequest::IsWorkerRunning() {
  return web::IsRunning();
}

}  // namespace engine
