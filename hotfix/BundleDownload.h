// One run of the bundle download: every changed bundle fetched into the staging folder under a
// name that carries its expected digest, checked against the package list's size and MD5, and
// retried with backoff when the transfer fails or the bytes do not match.
//
//   staging/<name>.<md5>.ab        a verified file, waiting to be moved into the bundle store
//   staging/<name>.<md5>.ab.part   bytes received so far, kept through any failure and
//                                  resumed by the next attempt or run
//
// A verified file left by an earlier attempt or run is reused without a request; because the
// digest is part of both names, a file is never resumed or reused across a change of its
// expected digest. The transfers themselves run on BundleFetcher's lanes; Poll(), called once
// per frame on the main thread, verifies what has arrived and reports each file once, when it
// is final (verified, or failed after its last retry). Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hotfix/BundleFetcher.h"

namespace hotfix {

struct BundleItem {
  std::string name;  // the package list's "ResourceName" (already checked as a safe path)
  std::string md5;   // the list's digest text
  uint64_t size = 0;
  std::string url;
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
    bool reused = false;  // a verified staged file was there already
    std::string error;    // the last failure, when !ok (without the name)
    int retries = 0;      // attempts after the first
    // What the last failure was, when !ok: a refusing status, a stall, or bytes that did not
    // match the list, more of them than it gives included (none of them: another network
    // failure).
    long status = 0;
    bool stalled = false;
    bool mismatch = false;
  };

  BundleDownload(std::string stagingRoot, std::vector<BundleItem> items, DownloadOptions options);
  ~BundleDownload();

  // Files that became final since the last call: reused ones first (in item order) on the
  // first call, then in the order they were verified or given up.
  std::vector<Result> Poll();
  bool Done() const { return final_ == items_.size(); }
  // Blocks until Poll() may have something new to tell (a transfer ended), or `timeout` passed.
  bool Wait(std::chrono::milliseconds timeout);
  const std::vector<BundleItem>& Items() const { return items_; }

  // staging + name + "." + md5 + ".ab"
  static std::string StagedPath(const std::string& stagingRoot, const BundleItem& item);
  // Whether `file` has the item's size and MD5 (the digest compared without regard to case).
  static bool Matches(const std::string& file, const BundleItem& item, std::string* why);

 private:
  struct State {
    int attempts = 0;
    bool final = false;
  };
  void Fail(size_t index, Result failure, std::vector<Result>& out);

  std::string staging_;
  std::vector<BundleItem> items_;
  DownloadOptions options_;
  std::vector<State> states_;
  std::unique_ptr<BundleFetcher> fetcher_;
  std::vector<Result> initial_;
  size_t final_ = 0;
};

}  // namespace hotfix
