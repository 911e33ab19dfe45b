#include "hotfix/BundleFetcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/core/GameContext.h"
#include "engine/io/WebRequest.h"
#include "hotfix/StartupFetch.h"

namespace hotfix {
namespace {

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void Truncate(const std::string& path) {
  ::truncate(path.c_str(), 0);
}

}  // namespace

BundleFetcher::BundleFetcher(FetchOptions options) : options_(options) {
  options_.lanes = std::max(1, options_.lanes);
  options_.chunkBytes = std::max<uint64_t>(1, options_.chunkBytes);
  for (int i = 0; i < options_.lanes; ++i) {
    auto lane = std::make_unique<Lane>();
    Lane* raw = lane.get();
    lanes_.push_back(std::move(lane));
    raw->thread = std::thread(engine::ForCurrentGame([this, raw] { RunLane(*raw); }));
  }
}

BundleFetcher::~BundleFetcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& lane : lanes_) {
      if (lane->current) lane->current->Abort();
    }
  }
  wake_.notify_all();
  for (auto& lane : lanes_) lane->thread.join();
}

void BundleFetcher::Enqueue(size_t id, FetchJob job, Clock::time_point notBefore) {
  {
    std::lock_guard lock(mutex_);
    queue_[id] = Queued{std::move(job), notBefore};
  }
  wake_.notify_all();
}

std::vector<BundleFetcher::Outcome> BundleFetcher::TakeFinished() {
  std::lock_guard lock(mutex_);
  return std::exchange(finished_, {});
}

bool BundleFetcher::WaitForOutcome(Clock::duration timeout) {
  std::unique_lock lock(mutex_);
  return outcome_.wait_for(lock, timeout, [this] { return !finished_.empty(); });
}

size_t BundleFetcher::Outstanding() const {
  std::lock_guard lock(mutex_);
  return queue_.size() + running_;
}

void BundleFetcher::RunLane(Lane& lane) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    // The lowest id whose wait is over; otherwise sleep until the earliest one is due.
    const auto now = Clock::now();
    auto pick = queue_.end();
    Clock::time_point earliest = Clock::time_point::max();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->second.notBefore <= now) {
        pick = it;
        break;
      }
      earliest = std::min(earliest, it->second.notBefore);
    }
    if (pick == queue_.end()) {
      if (earliest == Clock::time_point::max()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, earliest);
      }
      continue;
    }
    const size_t id = pick->first;
    const FetchJob job = std::move(pick->second.job);
    queue_.erase(pick);
    ++running_;
    lock.unlock();
    Outcome outcome = Transfer(lane, id, job);
    lock.lock();
    --running_;
    lane.current.reset();
    finished_.push_back(std::move(outcome));
    outcome_.notify_all();
  }
}

bool BundleFetcher::Run(Lane& lane, const std::shared_ptr<engine::WebRequest>& request) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    lane.current = request;
    request->Send();
  }
  request->WaitBlocking();
  std::lock_guard lock(mutex_);
  lane.current.reset();
  return !stopping_;
}

BundleFetcher::Outcome BundleFetcher::Transfer(Lane& lane, size_t id, const FetchJob& job) {
  Outcome out;
  out.id = id;
  uint64_t offset = FileSize(job.partialPath);
  if (offset > job.size) {
    Truncate(job.partialPath);
    offset = 0;
  }
  for (;;) {
    if (job.size > 0 && offset >= job.size) {
      out.ok = true;
      return out;
    }
    auto request = engine::WebRequest::GetIntoFileAt(job.url, job.partialPath, offset);
    request->SetStallLimit(options_.stallSeconds);
    request->SetTimeout(options_.timeoutSeconds);
    // Never more than the file the list announces: a server that sends more is wrong anyway.
    request->SetMaxBodyBytes(std::max<uint64_t>(1, job.size));
    const bool ranged = offset > 0 || job.size > options_.chunkBytes;
    if (ranged) {
      const uint64_t last = std::min(job.size, offset + options_.chunkBytes) - 1;
      request->SetRequestHeader("Range",
                                "bytes=" + std::to_string(offset) + "-" + std::to_string(last));
    }
    if (!Run(lane, request)) {
      out.error = "download stopped";
      return out;
    }
    const long code = request->ResponseCode();
    if (request->GetResult() != engine::WebRequest::Result::Success) {
      // What arrived is in the partial file for the next attempt, unless the server says the
      // file it holds is no base for a range.
      uint64_t first = 0;
      if (code == 416 || (code == 206 && (!engine::WebRequest::ContentRangeStart(
                                              request->ResponseHeader("Content-Range"), first) ||
                                          first != offset))) {
        Truncate(job.partialPath);
      }
      out.error = request->Error().empty() ? "no reply" : request->Error();
      if (request->IsHttpError()) out.status = code;
      out.stalled = IsStalled(*request);
      out.tooLarge = IsTooLarge(*request);
      return out;
    }
    if (code != 206) {
      out.ok = true;  // a whole reply, whatever was asked for
      return out;
    }
    const uint64_t now = FileSize(job.partialPath);
    if (now <= offset) {
      out.error = "the server answered the range request with no bytes";
      return out;
    }
    offset = now;
  }
}

}  // namespace hotfix
