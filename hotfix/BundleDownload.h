// One run of the bundle download: every changed bundle fetched into the staging folder under a
// name that carries its expected digest, checked against the package list's size and MD5, and
// retried with backoff when the transfer fails or the bytes do not match.
//
//   staging/<name>.<md5>.ab                  the bundle's one file: the bytes received so far,
//                                            kept through any failure and resumed by the next
//                                            attempt or run; whole and verified, it waits
//                                            there for the install, which moves it once
//   staging/<name>.<from>.<md5>.patch        a patch from the installed version <from>
//
// A bundle is verified from the digest taken while its bytes arrived (FileMd5): nothing is
// read back. What an earlier run left is looked at first, off the main thread: a file of the
// full size is hashed once and reused when it matches, a shorter one is resumed after its
// bytes (hashed once, so the rest goes on from there). Because the digest is part of the
// names, a file is never resumed or reused across a change of its expected digest.
//
// A bundle that has a patch from the version installed (the store file with the size the
// local list gives and the digest the patch starts from) is fetched as that patch instead, checked
// against the patch's digest and applied into the bundle's file off the main thread, its result
// checked like a download; a patch that fails anywhere (transfer, digest, decode, size, result)
// falls back to the whole bundle, with the whole bundle's retries.
//
// The transfers run in BundleFetcher, the file work on an UpdateThread; Poll(), called once per
// frame on the main thread, reports each file once, when it is final (verified, or failed after
// its last retry). Main thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hotfix/BundleFetcher.h"

namespace hotfix {

class FileMd5;
class UpdateThread;

// A patch from the installed version of a bundle to the one the list wants.
struct PatchOffer {
  std::string url;
  std::string md5;  // of the patch's bytes
  uint64_t size = 0;
  std::string from;         // the installed version's digest
  std::string source;       // the installed file
  uint64_t sourceSize = 0;  // its size as the local list records it
};

struct BundleItem {
  std::string name;  // the package list's "ResourceName" (already checked as a safe path)
  std::string md5;   // the list's digest text
  uint64_t size = 0;
  std::string url;
  std::optional<PatchOffer> patch = std::nullopt;
};

struct DownloadOptions {
  int concurrency = 1;
  int retries = 3;
  double backoffSeconds = 0.5;
  double stallSeconds = 30;   // see FetchOptions
  double timeoutSeconds = 0;  // see FetchOptions
  uint64_t chunkBytes = 4u << 20;
};

class BundleDownload {
 public:
  struct Result {
    size_t index = 0;  // into the items given
    bool ok = false;
    bool reused = false;   // a verified staged file was there already
    bool patched = false;  // made from the installed version and a patch
    std::string error;     // the last failure, when !ok (without the name)
    int retries = 0;       // attempts after the first
    // What the last failure was, when !ok: a refusing status, a stall, or bytes that did not
    // match the list, more of them than it gives included (none of them: another network
    // failure).
    long status = 0;
    bool stalled = false;
    bool mismatch = false;
  };

  BundleDownload(std::string stagingRoot, std::vector<BundleItem> items, DownloadOptions options);
  ~BundleDownload();
  BundleDownload(const BundleDownload&) = delete;
  BundleDownload& operator=(const BundleDownload&) = delete;

  // Files that became final since the last call, in the order they were found, verified or
  // given up.
  std::vector<Result> Poll();
  bool Done() const { return final_ == items_.size(); }
  // Blocks until Poll() may have something new to tell, or `timeout` passed.
  bool Wait(std::chrono::milliseconds timeout);
  const std::vector<BundleItem>& Items() const { return items_; }

  // What this download fetches: each bundle's size, or its patch's where a patch is used
  // (updated by Poll() as the plan changes), and of that what is there: staged bytes count as
  // done, and so do the bytes of the transfers under way.
  uint64_t BytesToFetch() const { return toFetch_; }
  uint64_t BytesDone() const;
  // Lines for the engine log (a patch that fell back to the whole bundle), since the last call.
  std::vector<std::string> TakeNotes() { return std::exchange(notes_, {}); }

  // What a download of `items` would still fetch, judged by the files in the staging folder
  // (a staged file of the full size counts as fetched, a patch as its own size).
  static uint64_t BytesLeft(const std::string& stagingRoot, const std::vector<BundleItem>& items);

  // staging + name + "." + md5 + ".ab"
  static std::string StagedPath(const std::string& stagingRoot, const BundleItem& item);
  // staging + name + "." + from + "." + md5 + ".patch"
  static std::string PatchPath(const std::string& stagingRoot, const BundleItem& item);
  // Whether `file` has the item's size and MD5 (the digest compared without regard to case),
  // read whole.
  static bool Matches(const std::string& file, const BundleItem& item, std::string* why);

 private:
  enum class Mode { Whole, Patch };
  struct State {
    int attempts = 0;
    bool final = false;
    Mode mode = Mode::Whole;
    uint64_t fetchBytes = 0;  // what the plan fetches
    std::shared_ptr<FileMd5> digest;
  };
  // How an item starts, by the files there: whole or by patch, and the bytes already there.
  struct Plan {
    Mode mode = Mode::Whole;
    uint64_t present = 0;
    bool whole = false;  // the staged file has the full size (and is yet to be hashed)
  };
  class StagedSizes;
  static Plan PlanOf(const std::string& stagingRoot, const StagedSizes& files,
                     const BundleItem& item);
  // What the file work hands back to the main thread.
  struct Event {
    enum Kind { Reused, Started, Applied, Checked } kind;
    size_t index = 0;
    Mode mode = Mode::Whole;
    uint64_t present = 0;  // bytes already in the file (Reused, Started)
    bool ok = false;       // Applied, Checked
    std::string why;
  };

  void Prepare();  // file thread
  // Whether the installed file has the digest the item's patch starts from (file thread).
  static bool HoldsSource(const BundleItem& item);
  void Start(size_t index, Mode mode);  // enqueues the item's transfer, any thread
  void Push(Event e);
  void Push(std::vector<Event>& batch);  // and empties it
  void OnEvent(const Event& e, std::vector<Result>& out);
  void OnFetched(const BundleFetcher::Outcome& o, std::vector<Result>& out);
  // The item's plan now fetches `fetchBytes`.
  void Replan(State& s, uint64_t fetchBytes);
  void Succeed(size_t index, bool reused, bool patched, std::vector<Result>& out);
  void FallBack(size_t index, const std::string& why);
  void Fail(size_t index, Result failure, std::vector<Result>& out);
  FetchJob JobOf(size_t index, Mode mode) const;

  std::string staging_;
  std::vector<BundleItem> items_;
  DownloadOptions options_;
  std::vector<State> states_;
  std::vector<Result> initial_;
  size_t final_ = 0;
  uint64_t toFetch_ = 0;
  uint64_t present_ = 0;    // bytes found in files before their transfers
  uint64_t discarded_ = 0;  // bytes thrown away again (mismatches, patches that fell back)
  std::vector<std::string> notes_;
  std::unique_ptr<BundleFetcher> fetcher_;
  std::mutex eventsMutex_;
  std::vector<Event> events_;
  std::atomic<bool> hasEvents_{false};  // !events_.empty(), read each frame without the lock
  std::atomic<bool> stopping_{false};
  std::unique_ptr<UpdateThread> files_;  // last: it ends first, while what its jobs use is there
};

}  // namespace hotfix
