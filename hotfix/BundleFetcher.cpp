#include "hotfix/BundleFetcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "engine/io/WebRequest.h"
#include "hotfix/FileMd5.h"
#include "hotfix/StartupFetch.h"
#include "hotfix/UpdateThread.h"

namespace hotfix {
namespace {

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void Truncate(const std::string& path) {
  if (::truncate(path.c_str(), 0) != 0) {
    // Nothing there to empty: the next request starts the file anyway.
  }
}

}  // namespace

// Everything the fetcher knows, shared with the requests' callbacks (which hold it weakly, so
// that a callback that comes after the fetcher has gone does nothing).
struct BundleFetcher::State : std::enable_shared_from_this<BundleFetcher::State> {
  struct Queued {
    FetchJob job;
    Clock::time_point notBefore;
  };
  struct Running {
    FetchJob job;
    uint64_t offset = 0;  // where the current request's bytes go
    uint64_t serial = 0;  // which request of the fetcher's is the current one
    std::shared_ptr<engine::WebRequest> request;
  };

  FetchOptions options;
  mutable std::mutex mutex;
  std::condition_variable outcome;
  std::map<size_t, Queued> queue;
  std::map<size_t, Running> running;
  // Outcomes in the order the transfers ended; the digest of one whose every byte was hashed is
  // read by TakeFinished, on the taker's thread, so that the web worker never waits for it.
  std::vector<std::pair<Outcome, std::shared_ptr<FileMd5>>> finished;
  // Where the files' bytes are hashed while the worker goes on with the next transfer.
  std::shared_ptr<UpdateThread> hashing = std::make_shared<UpdateThread>();
  uint64_t serials = 0;
  // Read every frame by the main thread while the worker writes them: atomics, so that the
  // progress bar never holds the lock the worker's callbacks need.
  // Body bytes written into the files; shared with the requests' body observers, which may
  // still run once between an abort and the worker's next turn.
  std::shared_ptr<std::atomic<uint64_t>> received = std::make_shared<std::atomic<uint64_t>>(0);
  std::atomic<uint64_t> dropped{0};
  std::atomic<size_t> ready{0};    // finished.size()
  std::atomic<size_t> delayed{0};  // queued jobs with a wait (retries)
  Clock::time_point lastSweep{};   // of TakeFinished's full look, main thread only
  bool stopping = false;

  // Under `mutex`: starts ready jobs while lanes are free.
  void StartDue() {
    const auto now = Clock::now();
    while (!stopping && running.size() < static_cast<size_t>(options.lanes)) {
      auto pick = std::find_if(queue.begin(), queue.end(),
                               [&](const auto& q) { return q.second.notBefore <= now; });
      if (pick == queue.end()) return;
      const size_t id = pick->first;
      Running r;
      r.job = std::move(pick->second.job);
      if (pick->second.notBefore != Clock::time_point{}) --delayed;
      queue.erase(pick);
      r.offset = r.job.held ? *std::exchange(r.job.held, std::nullopt) : FileSize(r.job.path);
      if (r.offset > r.job.size) {
        Truncate(r.job.path);
        dropped += r.offset;
        r.offset = 0;
      }
      if (!r.job.digest) r.job.digest = std::make_shared<FileMd5>();
      r.job.digest->HashOn(hashing);
      if (r.job.digest->Covered() != r.offset || r.job.digest->Lost()) {
        // Bytes it never saw: only a read of the file can tell their digest now.
        if (r.offset == 0) {
          r.job.digest->Reset();
        } else {
          r.job.digest->Lose();
        }
      }
      running.emplace(id, std::move(r));
      SendNext(id);
    }
  }

  // Under `mutex`: the job's next request, or its outcome when the file is whole.
  void SendNext(size_t id) {
    Running& r = running.at(id);
    const FetchJob& job = r.job;
    if (job.size > 0 && r.offset >= job.size) {
      std::shared_ptr<FileMd5> digest = job.digest->Covered() == job.size ? job.digest : nullptr;
      Finish(id, Outcome{id, true, {}, {}, r.offset}, std::move(digest));
      return;
    }
    auto request = engine::WebRequest::GetIntoFileAt(job.url, job.path, r.offset);
    request->SetStallLimit(options.stallSeconds);
    request->SetTimeout(options.timeoutSeconds);
    // Never more than the file the list announces: a server that sends more is wrong anyway.
    request->SetMaxBodyBytes(std::max<uint64_t>(1, job.size));
    if (r.offset > 0 || job.size > options.chunkBytes) {
      const uint64_t last = std::min(job.size, r.offset + options.chunkBytes) - 1;
      request->SetRequestHeader("Range",
                                "bytes=" + std::to_string(r.offset) + "-" + std::to_string(last));
    }
    request->SetBodyObserver(
        [digest = job.digest, received = received](uint64_t at, std::string_view bytes) {
          digest->Write(at, bytes);
          received->fetch_add(bytes.size(), std::memory_order_relaxed);
        });
    const uint64_t serial = ++serials;
    request->SetOnDone([weak = weak_from_this(), id, serial] {
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->mutex);
        self->Ended(id, serial);
        self->StartDue();
      }
    });
    r.serial = serial;
    r.request = request;
    request->Send();
    // An address that cannot be requested ends inside Send(), without a callback.
    if (request->IsDone()) Ended(id, serial);
  }

  // `digest`: the file's, when it saw every byte (its MD5 is then the outcome's).
  void Finish(size_t id, Outcome o, std::shared_ptr<FileMd5> digest = nullptr) {
    running.erase(id);
    finished.emplace_back(std::move(o), std::move(digest));
    ready.store(finished.size(), std::memory_order_release);
    outcome.notify_all();
  }

  // Under `mutex`: request `serial` of job `id` has ended (a second report of it does nothing).
  void Ended(size_t id, uint64_t serial) {
    auto it = running.find(id);
    if (it == running.end() || it->second.serial != serial) return;
    Running& r = it->second;
    const engine::WebRequest& request = *r.request;
    const long code = request.ResponseCode();
    Outcome out;
    out.id = id;
    if (request.GetResult() != engine::WebRequest::Result::Success) {
      // What arrived is in the file for the next attempt, unless the server says the file it
      // holds is no base for a range.
      uint64_t first = 0;
      if (code == 416 || (code == 206 && (!engine::WebRequest::ContentRangeStart(
                                              request.ResponseHeader("Content-Range"), first) ||
                                          first != r.offset))) {
        dropped += FileSize(r.job.path);
        Truncate(r.job.path);
        r.job.digest->Reset();
      }
      out.error = request.Error().empty() ? "no reply" : request.Error();
      if (request.IsHttpError()) out.status = code;
      out.stalled = IsStalled(request);
      out.tooLarge = IsTooLarge(request);
      out.bytes = FileSize(r.job.path);
      Finish(id, std::move(out));
      return;
    }
    // What the file holds now: a range reply's bytes went on at the offset, a whole reply's
    // replaced what it held (no lookup of the file: the worker wrote every byte of it).
    const uint64_t now = (code == 206 ? r.offset : 0) + request.DownloadedBytes();
    if (code != 206) {
      // A whole reply, whatever was asked for: it replaced what the file held.
      dropped += r.offset;
      Outcome whole;
      whole.id = id;
      whole.ok = true;
      whole.bytes = now;
      Finish(id, std::move(whole), r.job.digest->Covered() == now ? r.job.digest : nullptr);
      return;
    }
    if (now <= r.offset) {
      out.error = "the server answered the range request with no bytes";
      out.bytes = now;
      Finish(id, std::move(out));
      return;
    }
    r.offset = now;
    SendNext(id);
  }
};

BundleFetcher::BundleFetcher(FetchOptions options) : state_(std::make_shared<State>()) {
  options.lanes = std::max(1, options.lanes);
  options.chunkBytes = std::max<uint64_t>(1, options.chunkBytes);
  state_->options = options;
}

BundleFetcher::~BundleFetcher() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  for (auto& [id, r] : state_->running) {
    if (r.request) r.request->Abort();
  }
  state_->running.clear();
  state_->queue.clear();
}

void BundleFetcher::Enqueue(size_t id, FetchJob job, Clock::time_point notBefore) {
  std::vector<std::pair<size_t, FetchJob>> one;
  one.emplace_back(id, std::move(job));
  Enqueue(std::move(one), notBefore);
}

void BundleFetcher::Enqueue(std::vector<std::pair<size_t, FetchJob>> jobs,
                            Clock::time_point notBefore) {
  std::lock_guard lock(state_->mutex);
  const bool waits = notBefore != Clock::time_point{};
  for (auto& [id, job] : jobs) {
    auto [it, added] = state_->queue.try_emplace(id);
    if (!added && it->second.notBefore != Clock::time_point{}) --state_->delayed;
    it->second = State::Queued{std::move(job), notBefore};
    if (waits) ++state_->delayed;
  }
  state_->StartDue();
}

std::vector<BundleFetcher::Outcome> BundleFetcher::TakeFinished() {
  // Called every frame: nothing finished and nothing waiting out a backoff is the common case,
  // answered without the lock. A request the worker ended without its callback is looked for
  // a few times a second only.
  const auto now = Clock::now();
  if (state_->ready.load(std::memory_order_acquire) == 0 &&
      state_->delayed.load(std::memory_order_relaxed) == 0 &&
      now - state_->lastSweep < std::chrono::milliseconds(50)) {
    return {};
  }
  state_->lastSweep = now;
  std::vector<std::pair<Outcome, std::shared_ptr<FileMd5>>> finished;
  {
    std::lock_guard lock(state_->mutex);
    // A request the worker ended without its callback (a worker that was shut down) still
    // ends its job here.
    std::vector<std::pair<size_t, uint64_t>> ended;
    for (const auto& [id, r] : state_->running) {
      if (r.request && r.request->IsDone()) ended.emplace_back(id, r.serial);
    }
    for (const auto& [id, serial] : ended) state_->Ended(id, serial);
    state_->StartDue();
    state_->ready.store(0, std::memory_order_relaxed);
    finished.swap(state_->finished);
  }
  // Outside the lock: a digest may still have bytes to hash.
  std::vector<Outcome> out;
  out.reserve(finished.size());
  for (auto& [o, digest] : finished) {
    if (digest) o.md5 = digest->Hex();
    out.push_back(std::move(o));
  }
  return out;
}

bool BundleFetcher::WaitForOutcome(Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(state_->mutex);
  for (;;) {
    state_->StartDue();
    if (!state_->finished.empty()) return true;
    auto until = deadline;
    for (const auto& [id, q] : state_->queue) until = std::min(until, q.notBefore);
    if (Clock::now() >= deadline) return false;
    state_->outcome.wait_until(lock, until);
  }
}

size_t BundleFetcher::Outstanding() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size() + state_->running.size();
}

uint64_t BundleFetcher::BytesReceived() const {
  return state_->received->load(std::memory_order_relaxed);
}

uint64_t BundleFetcher::BytesDropped() const {
  return state_->dropped.load(std::memory_order_relaxed);
}

}  // namespace hotfix
