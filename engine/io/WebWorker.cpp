// The web worker: one thread that runs every web request. HTTP(S) transfers share one libcurl
// multi handle (so connections are reused and no request holds the thread), local reads run
// between two turns of the multi loop. Other threads reach the worker only through Submit()
// and Wake(), which queue under a lock and interrupt curl_multi_poll with curl_multi_wakeup,
// the one multi call that libcurl allows from another thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "engine/io/CurlLibrary.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/core/Text.h"
#include "engine/io/AppPackage.h"
#include "engine/io/LocalFile.h"
#include "engine/io/WebCookieJar.h"
#include "engine/io/WebTransfer.h"

namespace engine::web {

namespace {

namespace fs = std::filesystem;

constexpr const char* kStopped = "web request worker stopped";

Outcome Failure(std::string error, long code = 0) {
  Outcome o;
  o.result = WebRequest::Result::NetworkError;
  o.error = std::move(error);
  o.code = code;
  return o;
}

// A temp file beside `target`, so that the final rename stays on one file system.
bool OpenTemp(const std::string& target, std::string& tmp, FILE*& file, std::string& error) {
  const fs::path p(target);
  std::error_code ec;
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  tmp = target + ".part-XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create a file beside " + target + ": " + std::strerror(errno);
    return false;
  }
  fchmod(fd, 0644);
  file = fdopen(fd, "wb");
  if (!file) {
    error = "cannot write " + tmp + ": " + std::strerror(errno);
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Finishes `t` with `o`; for a download into a file, the temp file becomes the target only
// when the success is what gets recorded, and is removed otherwise.
// True when this outcome is the one recorded (the owner did not abort first).
bool FinishWithFile(Transfer& t, Outcome o, const std::string& tmp) {
  const bool recorded = t.Finish(std::move(o), [&](Outcome& out) {
    if (tmp.empty()) return;
    if (out.result != WebRequest::Result::Success) {
      unlink(tmp.c_str());
      return;
    }
    if (rename(tmp.c_str(), t.downloadPath.c_str()) != 0) {
      const std::string why = std::strerror(errno);
      unlink(tmp.c_str());
      out = Failure("cannot replace " + t.downloadPath + ": " + why, out.code);
    }
  });
  if (!recorded && !tmp.empty()) unlink(tmp.c_str());
  return recorded;
}

// The worker's own ends of a transfer: the outcome, then the owner's callback when it was the
// one recorded.
void Complete(Transfer& t, Outcome o, const std::string& tmp = {}) {
  if (FinishWithFile(t, std::move(o), tmp)) t.NotifyDone();
}

}  // namespace

void RunLocal(Transfer& t) {
  std::string error;
  std::optional<std::string> data;
  if (t.source == Source::File) {
    std::string bytes;
    if (const int err = io::ReadLocalFile(t.localPath, bytes)) {
      error = "cannot read file " + t.localPath + ": " + std::strerror(err);
    } else {
      data = std::move(bytes);
    }
  } else {
    std::shared_ptr<AppPackage> pkg = t.package ? t.package : AppPackage::Open(t.localPath, &error);
    if (pkg) data = pkg->Read(t.entry, &error);
  }
  if (!data) {
    Complete(t, Failure(error));
    return;
  }
  t.downloaded.store(data->size());
  t.expected.store(data->size());
  Outcome o;
  o.result = WebRequest::Result::Success;
  o.code = 200;
  std::string tmp;
  if (!t.downloadPath.empty()) {
    FILE* f = nullptr;
    if (!OpenTemp(t.downloadPath, tmp, f, error)) {
      Complete(t, Failure(error));
      return;
    }
    const bool ok = std::fwrite(data->data(), 1, data->size(), f) == data->size();
    const int err = errno;
    if (std::fclose(f) != 0 || !ok) {
      unlink(tmp.c_str());
      Complete(t,
               Failure("cannot write " + t.downloadPath + ": " + std::strerror(ok ? errno : err)));
      return;
    }
    if (t.bodyObserver) t.bodyObserver(0, *data);
  } else {
    o.bytes = std::move(*data);
  }
  Complete(t, std::move(o), tmp);
}

namespace {

// The worker's own state of one running HTTP transfer.
struct Running {
  // Where the reply's body goes, chosen at its first bytes by the reply's status.
  enum class Sink { Unchosen, Memory, TempFile, PartFile, Refused };

  std::shared_ptr<Transfer> t;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::chrono::steady_clock::time_point started;
  Sink sink = Sink::Unchosen;
  bool errorReply = false;  // status 400 or above: the body is kept up to the limit only
  std::string body;
  FILE* file = nullptr;  // GetToFile: the temp file
  std::string tmp;
  int partFd = -1;    // GetIntoFileAt: the partial file, which keeps what arrives
  uint64_t base = 0;  // where in the partial file this reply's body starts
  int writeErrno = 0;
  bool tooLarge = false;
  bool otherRange = false;
  std::string statusLine;
  std::map<std::string, std::string> replyHeaders;

  ~Running() {
    if (file) std::fclose(file);
    if (partFd >= 0) close(partFd);
    if (!tmp.empty()) unlink(tmp.c_str());
    if (easy) io::Curl().easy_cleanup(easy);
    if (headers) io::Curl().slist_free_all(headers);
  }
};

long StatusOf(Running& r) {
  long status = 0;
  io::Curl().easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool OpenPartial(Running& r, std::string& error) {
  const std::string& path = r.t->downloadPath;
  // Its folder is there nearly always (a thousand bundles share a few): made only when the
  // open says it is missing.
  r.partFd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (r.partFd < 0 && errno == ENOENT) {
    const fs::path p(path);
    std::error_code ec;
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    r.partFd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  }
  if (r.partFd >= 0) return true;
  error = "cannot write " + path + ": " + std::strerror(errno);
  return false;
}

void ChooseSink(Running& r) {
  using Sink = Running::Sink;
  const Transfer& t = *r.t;
  r.errorReply = StatusOf(r) >= 400;
  if (r.errorReply || t.downloadPath.empty()) {
    r.sink = Sink::Memory;
    return;
  }
  if (!t.intoFileAt) {
    r.sink = Sink::TempFile;
    return;
  }
  // A range reply goes on where the file's bytes end; any other reply is the whole file.
  r.base = 0;
  if (StatusOf(r) == 206) {
    const auto range = r.replyHeaders.find("content-range");
    uint64_t first = 0;
    if (range == r.replyHeaders.end() || !WebRequest::ContentRangeStart(range->second, first) ||
        first != t.offset) {
      r.otherRange = true;
      r.sink = Sink::Refused;
      return;
    }
    r.base = t.offset;
  }
  // The partial file is opened at the reply's first bytes, as curl does: its creation then
  // overlaps the server's answer instead of delaying the request.
  if (r.partFd < 0) {
    std::string error;
    if (!OpenPartial(r, error)) {
      r.writeErrno = errno ? errno : EIO;
      r.sink = Sink::Refused;
      return;
    }
  }
  // Cut only what goes: ext4 flushes a file cut to nothing when it is closed, which would cost
  // every new download a disk write.
  struct stat st {};
  if ((fstat(r.partFd, &st) != 0 || static_cast<uint64_t>(st.st_size) > r.base) &&
      ftruncate(r.partFd, static_cast<off_t>(r.base)) != 0) {
    r.writeErrno = errno;
    r.sink = Sink::Refused;
    return;
  }
  r.sink = Sink::PartFile;
}

bool WriteAll(int fd, const char* data, size_t n, uint64_t at) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, data, n, static_cast<off_t>(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
    at += static_cast<uint64_t>(w);
  }
  return true;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  using Sink = Running::Sink;
  auto* r = static_cast<Running*>(user);
  const size_t n = size * count;
  if (r->sink == Sink::Unchosen) ChooseSink(*r);
  if (r->sink == Sink::Refused) return 0;  // makes curl fail the transfer with CURLE_WRITE_ERROR
  Transfer& t = *r->t;
  const uint64_t got = t.downloaded.load(std::memory_order_relaxed);
  // A body over the limit is refused at its first bytes when its length was announced, else
  // once it passes the limit: nothing more of it is kept. An error reply keeps what fits, so
  // that its status and the start of its page still tell what went wrong.
  size_t take = n;
  if (const uint64_t max = t.maxBodyBytes) {
    const uint64_t room = max > r->base + got ? max - r->base - got : 0;
    const uint64_t expected = t.expected.load(std::memory_order_relaxed);
    if (r->errorReply) {
      take = static_cast<size_t>(std::min<uint64_t>(n, room));
    } else if (n > room || r->base + expected > max) {
      r->tooLarge = true;
      return 0;
    }
  }
  bool written = true;
  if (r->sink == Sink::PartFile) {
    written = WriteAll(r->partFd, data, take, r->base + got);
  } else if (r->sink == Sink::TempFile) {
    written = std::fwrite(data, 1, take, r->file) == take;
  } else {
    r->body.append(data, take);
  }
  if (!written) {
    r->writeErrno = errno ? errno : EIO;
    return 0;
  }
  if (t.bodyObserver && r->sink != Sink::Memory) {
    t.bodyObserver(r->sink == Sink::PartFile ? r->base + got : got, std::string_view(data, take));
  }
  t.downloaded.fetch_add(take, std::memory_order_relaxed);
  if (take < n) {
    r->tooLarge = true;
    return 0;
  }
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Running*>(user);
  const size_t n = size * count;
  const std::string line(text::Trim(std::string_view(data, n)));
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or a "100 Continue"): its headers replace the last ones.
    r->statusLine = line;
    r->replyHeaders.clear();
  } else if (line.empty()) {
    curl_off_t length = -1;
    if (io::Curl().easy_getinfo(r->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0) {
      r->t->expected.store(static_cast<uint64_t>(length), std::memory_order_relaxed);
    }
  } else if (const auto colon = line.find(':'); colon != std::string::npos) {
    r->replyHeaders[text::ToLower(line.substr(0, colon))] =
        std::string(text::Trim(std::string_view(line).substr(colon + 1)));
  }
  return n;
}

std::unique_ptr<Running> StartHttp(std::shared_ptr<Transfer> t, std::string& error) {
  auto r = std::make_unique<Running>();
  r->t = std::move(t);
  r->started = std::chrono::steady_clock::now();
  Transfer& x = *r->t;
  r->easy = io::Curl().easy_init();
  if (!r->easy) {
    error = "cannot create a transfer";
    return nullptr;
  }
  // A partial file is opened by its reply's first bytes (ChooseSink) or its end (CloseFiles).
  if (!x.intoFileAt && !x.downloadPath.empty() &&
      !OpenTemp(x.downloadPath, r->tmp, r->file, error)) {
    return nullptr;
  }
  CURL* e = r->easy;
  io::Curl().easy_setopt(e, CURLOPT_URL, x.url.c_str());
  io::Curl().easy_setopt(e, CURLOPT_PRIVATE, r.get());
  io::Curl().easy_setopt(e, CURLOPT_ERRORBUFFER, r->errbuf);
  io::Curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A server may redirect to another address but never to a local file.
  io::Curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  io::Curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  io::Curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  io::Curl().easy_setopt(e, CURLOPT_MAXREDIRS, 32L);
  io::Curl().easy_setopt(e, CURLOPT_USERAGENT, "Keel");
  io::Curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, x.timeoutMs);
  if (x.stallSeconds > 0) {
    // "Less than a byte a second for that long"; a connect that takes that long is no better.
    io::Curl().easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    io::Curl().easy_setopt(e, CURLOPT_LOW_SPEED_TIME, x.stallSeconds);
    io::Curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, x.stallSeconds * 1000L);
  }
  io::Curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  io::Curl().easy_setopt(e, CURLOPT_WRITEDATA, r.get());
  io::Curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  io::Curl().easy_setopt(e, CURLOPT_HEADERDATA, r.get());
  if (x.cookies) {
    // An empty cookie file turns the cookie engine on without reading anything from disk.
    io::Curl().easy_setopt(e, CURLOPT_COOKIEFILE, "");
    io::Curl().easy_setopt(e, CURLOPT_SHARE, x.cookies->Handle());
  }
  bool ownContentType = false;
  for (const auto& [name, value] : x.headers) {
    if (text::EqualsIgnoreCase(name, "content-type")) ownContentType = true;
    // "Name;" is curl's way to send a header with an empty value.
    const std::string h = value.empty() ? name + ";" : name + ": " + value;
    r->headers = io::Curl().slist_append(r->headers, h.c_str());
  }
  if (x.method == "POST") {
    io::Curl().easy_setopt(e, CURLOPT_POST, 1L);
    io::Curl().easy_setopt(e, CURLOPT_POSTFIELDS, x.body.data());
    io::Curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.body.size()));
    if (!ownContentType && !x.contentType.empty()) {
      r->headers = io::Curl().slist_append(r->headers, ("Content-Type: " + x.contentType).c_str());
    }
    // No "Expect: 100-continue" round trip: servers that ignore it cost a second per post.
    r->headers = io::Curl().slist_append(r->headers, "Expect:");
  }
  if (r->headers) io::Curl().easy_setopt(e, CURLOPT_HTTPHEADER, r->headers);
  return r;
}

// Closes the download's file; the errno value of a failure, 0 when fine.
int CloseFiles(Running& r, CURLcode code, long status) {
  int err = 0;
  if (r.file) {
    if (std::fflush(r.file) != 0) err = errno;
    if (std::fclose(r.file) != 0 && !err) err = errno;
    r.file = nullptr;
  }
  if (r.partFd < 0 && r.t->intoFileAt && code == CURLE_OK && r.sink == Running::Sink::Unchosen &&
      status < 400 && status != 206) {
    // A whole reply without a body: the file is made (and emptied below).
    std::string error;
    if (!OpenPartial(r, error)) return errno ? errno : EIO;
  }
  if (r.partFd >= 0) {
    // A whole reply without a body is an empty file.
    struct stat st {};
    if (code == CURLE_OK && r.sink == Running::Sink::Unchosen && status < 400 && status != 206 &&
        (fstat(r.partFd, &st) != 0 || st.st_size > 0) && ftruncate(r.partFd, 0) != 0) {
      err = errno;
    }
    if (close(r.partFd) != 0 && !err) err = errno;
    r.partFd = -1;
  }
  return err;
}

void CompleteHttp(Running& r, CURLcode code) {
  Transfer& t = *r.t;
  const long status = StatusOf(r);
  const int fileErr = CloseFiles(r, code, status);
  Outcome o;
  if (status >= 400) {
    // The server's answer comes first, whatever became of its page.
    o.result = WebRequest::Result::HttpError;
    o.error = r.statusLine.empty() ? "HTTP " + std::to_string(status) : r.statusLine;
    o.bytes = std::move(r.body);
  } else if (code == CURLE_OK && fileErr) {
    o = Failure("cannot write " + t.downloadPath + ": " + std::strerror(fileErr));
  } else if (code == CURLE_OK) {
    o.result = WebRequest::Result::Success;
    o.bytes = std::move(r.body);
  } else if (code == CURLE_WRITE_ERROR && r.otherRange) {
    o = Failure("the server answered the range request with another range");
  } else if (code == CURLE_WRITE_ERROR && r.tooLarge) {
    o = Failure("reply body larger than " + std::to_string(t.maxBodyBytes) + " bytes");
  } else if (code == CURLE_WRITE_ERROR && r.writeErrno) {
    o = Failure("cannot write " + t.downloadPath + ": " + std::strerror(r.writeErrno));
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    // Both limits end a transfer with the same code; the time limit's is the one whose time
    // has come.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - r.started)
                             .count();
    const bool timeUp = t.timeoutMs > 0 && elapsed >= t.timeoutMs;
    o = t.stallSeconds > 0 && !timeUp
            ? Failure("Request stalled (no data for " + std::to_string(t.stallSeconds) + " s)")
            : Failure("Request timeout");
  } else {
    o = Failure(r.errbuf[0] ? r.errbuf : io::Curl().easy_strerror(code));
  }
  o.code = status;
  o.headers = std::move(r.replyHeaders);
  std::string tmp = std::exchange(r.tmp, std::string());
  Complete(t, std::move(o), tmp);
}

class Worker {
 public:
  void Submit(std::shared_ptr<Transfer> t) {
    std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(t));
    if (!thread_.joinable() && !stopping_) Start();
    // A completion callback that sends the next request runs on the worker itself, which looks
    // at what came in before it waits again: no wake-up needed (one a transfer otherwise).
    if (multi_ && thread_.get_id() != std::this_thread::get_id()) io::Curl().multi_wakeup(multi_);
  }

  void Wake() {
    std::lock_guard lock(mutex_);
    if (multi_) io::Curl().multi_wakeup(multi_);
  }

  bool IsRunning() {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
  }

  void Shutdown() {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) return;
      stopping_ = true;
      io::Curl().multi_wakeup(multi_);
      thread = std::move(thread_);
    }
    thread.join();
    std::vector<std::shared_ptr<Transfer>> left;
    {
      std::lock_guard lock(mutex_);
      io::Curl().multi_cleanup(multi_);
      multi_ = nullptr;
      stopping_ = false;
      left.swap(incoming_);
    }
    for (auto& t : left) t->Finish(Failure(kStopped));
  }

 private:
  void Start() {
    static std::once_flag once;
    std::call_once(once, [] {
      io::Curl().global_init(CURL_GLOBAL_DEFAULT);
      std::atexit([] { web::Shutdown(); });
    });
    multi_ = io::Curl().multi_init();
    thread_ = std::thread([this, multi = multi_] { Run(multi); });
  }

  void Run(CURLM* multi) {
    std::map<CURL*, std::unique_ptr<Running>> active;
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        fresh.swap(incoming_);
      }
      for (auto& t : fresh) {
        if (t->abandoned.load()) continue;
        if (t->source != Source::Http) {
          RunLocal(*t);
          continue;
        }
        std::string error;
        auto r = StartHttp(t, error);
        if (!r) {
          Complete(*t, Failure(error));
          continue;
        }
        CURL* easy = r->easy;
        io::Curl().multi_add_handle(multi, easy);
        active.emplace(easy, std::move(r));
      }
      for (auto it = active.begin(); it != active.end();) {
        if (it->second->t->abandoned.load()) {
          io::Curl().multi_remove_handle(multi, it->first);
          it = active.erase(it);
        } else {
          ++it;
        }
      }
      int running = 0;
      io::Curl().multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = io::Curl().multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active.find(msg->easy_handle);
        if (it == active.end()) continue;
        const CURLcode code = msg->data.result;
        io::Curl().multi_remove_handle(multi, it->first);
        CompleteHttp(*it->second, code);
        active.erase(it);
      }
      {
        // Requests sent by the callbacks just run go out before the worker waits.
        std::lock_guard lock(mutex_);
        if (!incoming_.empty() && !stopping_) continue;
      }
      io::Curl().multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& [easy, r] : active) {
      io::Curl().multi_remove_handle(multi, easy);
      r->t->Finish(Failure(kStopped));
    }
  }

  std::mutex mutex_;
  std::thread thread_;
  CURLM* multi_ = nullptr;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Transfer>> incoming_;
};

// Never destroyed: requests released by other statics at exit may still call in. The thread
// itself is joined by the exit handler that Start() registers.
Worker& TheWorker() {
  static Worker* w = new Worker();
  return *w;
}

}  // namespace

void Submit(std::shared_ptr<Transfer> transfer) {
  TheWorker().Submit(std::move(transfer));
}
void Wake() {
  TheWorker().Wake();
}
void Shutdown() {
  TheWorker().Shutdown();
}
bool IsRunning() {
  return TheWorker().IsRunning();
}

}  // namespace engine::web
