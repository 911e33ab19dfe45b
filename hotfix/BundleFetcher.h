// The transfer half of the bundle download: moves files from the content server into partial
// files, on the web worker, with up to `lanes` transfers at once.
//
// Each lane is a thread that takes the next ready job (lowest id first), runs its requests and
// blocks in WebRequest::WaitBlocking until each ends, so the next transfer starts the moment the
// previous one is over: downloads are bound by the network, never by the frame rate. The lanes
// only transfer; whoever polls TakeFinished() (the download task, once per frame) decides what
// a finished file means. Lanes touch nothing but their own requests, the job's partial file and
// this object's queue.
//
// Every byte that arrives goes straight into the job's partial file and stays there whatever
// becomes of the request, and a job always asks for what comes after the bytes its partial
// file holds: a dropped connection, a stall, a stopped run or a process that dies costs
// nothing that had arrived. Transfers are limited by stalls (no data for a while), not by
// their length, so a slow network finishes a large file. A file larger than the chunk size is
// asked for in ranges of that size. A server that answers a range request with the whole file
// (status 200) simply replaces the partial file; one that refuses the range (416) or answers
// with another range gets the partial file dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine {
class WebRequest;
}

namespace hotfix {

struct FetchJob {
  std::string url;
  std::string partialPath;  // created with its folders; bytes are appended at its end
  uint64_t size = 0;        // the size the package list gives
};

struct FetchOptions {
  int lanes = 1;
  double stallSeconds = 30;   // a request that receives no data this long fails; 0 = never
  double timeoutSeconds = 0;  // per request, whatever it is doing; 0 = none
  uint64_t chunkBytes = 4u << 20;
};

class BundleFetcher {
 public:
  using Clock = std::chrono::steady_clock;

  struct Outcome {
    size_t id = 0;
    bool ok = false;        // the partial file holds a whole reply (not yet verified)
    std::string error;      // why not, when !ok
    long status = 0;        // the status of a reply that refused the file (400 and above)
    bool stalled = false;   // the transfer stopped receiving data (the stall limit)
    bool tooLarge = false;  // the reply ran past the size the list gives: not the listed file
  };

  explicit BundleFetcher(FetchOptions options);
  // Stops the lanes: running requests are aborted, their partial files kept for a resume.
  ~BundleFetcher();
  BundleFetcher(const BundleFetcher&) = delete;
  BundleFetcher& operator=(const BundleFetcher&) = delete;

  // Queues a job that may start once `notBefore` has passed. Ids must be unique among the
  // queued and running jobs.
  void Enqueue(size_t id, FetchJob job, Clock::time_point notBefore = {});
  // Every outcome since the last call, in the order the transfers ended.
  std::vector<Outcome> TakeFinished();
  // Jobs queued or running.
  size_t Outstanding() const;
  // Blocks until an outcome is waiting to be taken, or `timeout` passed; true in the first case.
  bool WaitForOutcome(Clock::duration timeout);

 private:
  struct Queued {
    FetchJob job;
    Clock::time_point notBefore;
  };
  struct Lane {
    std::thread thread;
    std::shared_ptr<engine::WebRequest> current;  // under mutex_
  };

  void RunLane(Lane& lane);
  Outcome Transfer(Lane& lane, size_t id, const FetchJob& job);
  // Sends and waits; false when stopped meanwhile.
  bool Run(Lane& lane, const std::shared_ptr<engine::WebRequest>& request);

  FetchOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable outcome_;
  std::map<size_t, Queued> queue_;
  std::vector<Outcome> finished_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace hotfix
