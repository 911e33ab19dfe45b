// The transfer half of the bundle download: moves files from the content server into their
// download files with up to `lanes` transfers in flight at once, all of them in the web
// worker's one multi handle (connections reused, no thread per transfer).
//
// The fetcher has no thread of its own. Each request's completion callback runs on the web
// worker and decides there what comes next (the file's next range, or the job's outcome) and
// sends the next ready job (lowest id first) at once, so a transfer starts the moment the one
// before it is over: downloads are bound by the network, never by the frame rate. A job that is
// not ready yet (a retry waiting out its backoff) is started by the next TakeFinished() or
// WaitForOutcome(), which the download calls every frame. The fetcher only transfers; whoever
// takes the outcomes decides what a finished file means.
//
// Every byte that arrives goes straight into the job's download file and stays there whatever
// becomes of the request, and a job always asks for what comes after the bytes its file holds:
// a dropped connection, a stall, a stopped run or a process that dies costs nothing that had
// arrived. The bytes are hashed as they are written (FileMd5), so the outcome of a whole file
// carries its MD5 without the file being read back; the hashing itself is off the web worker
// (the fetcher's hashing lane for large files, TakeFinished for the rest of them), which only
// copies the bytes: the worker is what every transfer waits on. Transfers are limited by stalls (no
// data for a while), not by their length, so a slow network finishes a large file. A file larger
// than the chunk size is asked for in ranges of that size. A server that answers a range
// request with the whole file (status 200) simply replaces the file's bytes; one that refuses
// the range (416) or answers with another range gets the file emptied.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hotfix {

class FileMd5;

struct FetchJob {
  std::string url;
  std::string path;   // created with its folders; bytes are appended at its end
  uint64_t size = 0;  // the size the package list gives
  // The digest of the bytes the file holds (FileMd5::Prime for a file left by an earlier run).
  // Null: a new one, which knows the file's bytes only when it starts empty.
  std::shared_ptr<FileMd5> digest;
  // The file's size, when the caller has just looked (a thousand lookups saved in the folder
  // the worker is writing to); none: looked up when the job starts.
  std::optional<uint64_t> held = std::nullopt;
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
    bool ok = false;    // the file holds a whole reply (not yet compared with the list)
    std::string error;  // why not, when !ok
    // The MD5 of the whole file when its every byte was hashed as it arrived, "" otherwise
    // (it must then be read to be checked).
    std::string md5;
    uint64_t bytes = 0;     // the file's size at the end
    long status = 0;        // the status of a reply that refused the file (400 and above)
    bool stalled = false;   // the transfer stopped receiving data (the stall limit)
    bool tooLarge = false;  // the reply ran past the size the list gives: not the listed file
  };

  explicit BundleFetcher(FetchOptions options);
  // Aborts the running requests; their files keep what arrived, for a resume.
  ~BundleFetcher();
  BundleFetcher(const BundleFetcher&) = delete;
  BundleFetcher& operator=(const BundleFetcher&) = delete;

  // Any thread. Queues a job that may start once `notBefore` has passed, and starts it at once
  // when a lane is free. Ids must be unique among the queued and running jobs.
  void Enqueue(size_t id, FetchJob job, Clock::time_point notBefore = {});
  // The same for many jobs under one lock (a thousand bundles queued at once).
  void Enqueue(std::vector<std::pair<size_t, FetchJob>> jobs, Clock::time_point notBefore = {});
  // Every outcome since the last call, in the order the transfers ended; starts the jobs whose
  // wait is over. Called every frame by one thread: with nothing finished and no job waiting,
  // it returns at once without the lock (a request the worker ended without its callback is
  // looked for at most every 50 ms).
  std::vector<Outcome> TakeFinished();
  // Jobs queued or running.
  size_t Outstanding() const;
  // Blocks until an outcome is waiting to be taken, or `timeout` passed; true in the first
  // case. Starts the jobs whose wait ends meanwhile.
  bool WaitForOutcome(Clock::duration timeout);
  // Body bytes written into the download files so far, and bytes that the files lost again (a
  // server that refused a range or sent the whole file over): what arrived is the difference.
  // Without the lock: the progress bar reads them every frame.
  uint64_t BytesReceived() const;
  uint64_t BytesDropped() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace hotfix
