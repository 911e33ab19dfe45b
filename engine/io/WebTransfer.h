// Internals of WebRequest shared with the web worker: one Transfer per request, owned jointly
// by the request and, while it runs, the worker, so either side may go first.
//
// Hand-over: the request's spec is written on the sending thread before Submit() and only read
// afterwards. The worker alone touches the running state. The result is written once, under
// `mutex`, by whichever side finishes first (the worker on completion, the owner on Abort);
// `done` is then set with release order, and after that nothing writes the result again, so
// the owner reads it without the lock once it has seen `done`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/io/WebRequest.h"

namespace engine {
class AppPackage;
class WebCookieJar;
}  // namespace engine

namespace engine::web {

enum class Source { Http, File, Jar, Invalid };

struct Outcome {
  WebRequest::Result result = WebRequest::Result::InProgress;
  std::string error;
  long code = 0;
  std::string bytes;
  std::map<std::string, std::string> headers;  // lower-case names
};

struct Transfer {
  // Spec, fixed before Submit().
  Source source = Source::Invalid;
  std::string url;                      // http(s) address
  std::string localPath;                // File: the file; Jar: the package path
  std::string entry;                    // Jar: the entry inside the package
  std::string invalidWhy;               // Invalid: the reason
  std::shared_ptr<AppPackage> package;  // Jar: the configured package when PKG names it
  std::string method;
  std::string body;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  long timeoutMs = 0;
  long stallSeconds = 0;     // 0 = no stall limit
  std::string downloadPath;  // "" = into memory
  bool intoFileAt = false;   // downloadPath is a partial file continued at `offset`
  uint64_t offset = 0;
  std::shared_ptr<WebCookieJar> cookies;  // null = no cookie engine
  uint64_t maxBodyBytes = 0;              // 0 = no limit
  // Worker thread only, once sent (WebRequest::SetBodyObserver, SetOnDone).
  std::function<void(uint64_t, std::string_view)> bodyObserver;
  std::function<void()> onDone;

  // Progress, written by the worker while running.
  std::atomic<uint64_t> downloaded{0};
  std::atomic<uint64_t> expected{0};
  // Set by the owner; the worker drops the transfer at its next turn.
  std::atomic<bool> abandoned{false};

  // The result.
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<bool> done{false};
  Outcome outcome;

  // Stores the outcome unless one was stored before; `commit` runs under the lock just before
  // (the rename of a downloaded file), so that a download is only kept when its success is
  // the recorded result. Returns false when the transfer was already finished.
  template <class Commit>
  bool Finish(Outcome o, Commit&& commit) {
    {
      std::lock_guard lock(mutex);
      if (done.load(std::memory_order_relaxed)) return false;
      commit(o);
      outcome = std::move(o);
      done.store(true, std::memory_order_release);
    }
    finished.notify_all();
    return true;
  }
  bool Finish(Outcome o) {
    return Finish(std::move(o), [](Outcome&) {});
  }
  // After the worker recorded the outcome: the owner's completion callback, once, with no lock
  // held (it may send further requests).
  void NotifyDone() {
    if (auto done = std::exchange(onDone, nullptr)) done();
  }
};

// Reads a File or Jar transfer in the calling thread and finishes it (the worker runs the
// same read between its turns).
void RunLocal(Transfer& t);
// Queues a transfer for the worker, starting it if needed.
void Submit(std::shared_ptr<Transfer> transfer);
// Tells the worker to look at its transfers again (after an abort).
void Wake();
void Shutdown();
bool IsRunning();

}  // namespace engine::web
