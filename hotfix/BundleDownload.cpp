#include "hotfix/BundleDownload.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "engine/core/Errors.h"
#include "engine/core/Text.h"
#include "util/Utils.h"

namespace hotfix {
namespace {

using engine::text::ToLower;

bool IsMd5Text(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void Remove(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

std::string BundleDownload::StagedPath(const std::string& stagingRoot, const BundleItem& item) {
  return stagingRoot + item.name + "." + ToLower(item.md5) + ".ab";
}

bool BundleDownload::Matches(const std::string& file, const BundleItem& item, std::string* why) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (why) *why = "missing";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) != item.size) {
    if (why) {
      *why = "size " + std::to_string(st.st_size) + " bytes, the package list says " +
             std::to_string(item.size);
    }
    return false;
  }
  std::string md5;
  try {
    md5 = Utils::GetMd5(file);
  } catch (const engine::Exception& e) {
    if (why) *why = e.what();
    return false;
  }
  if (md5 != ToLower(item.md5)) {
    if (why) *why = "MD5 " + md5 + ", the package list says " + item.md5;
    return false;
  }
  return true;
}

BundleDownload::BundleDownload(std::string stagingRoot, std::vector<BundleItem> items,
                               DownloadOptions options)
    : staging_(std::move(stagingRoot)), items_(std::move(items)), options_(options) {
  states_.resize(items_.size());
  std::vector<std::pair<size_t, FetchJob>> jobs;
  for (size_t i = 0; i < items_.size(); ++i) {
    const BundleItem& item = items_[i];
    if (!IsMd5Text(item.md5)) {
      // Nothing could ever verify against it; and the digest is part of the staged names.
      states_[i].final = true;
      ++final_;
      initial_.push_back(
          {i, false, false,
           "the package list gives no MD5 digest for " + item.name + ": \"" + item.md5 + "\""});
      continue;
    }
    const std::string staged = StagedPath(staging_, item);
    if (Matches(staged, item, nullptr)) {
      states_[i].final = true;
      ++final_;
      initial_.push_back({i, true, true, {}});
      continue;
    }
    Remove(staged);
    jobs.emplace_back(i, FetchJob{item.url, staged + ".part", item.size});
  }
  if (!jobs.empty()) {
    fetcher_ = std::make_unique<BundleFetcher>(
        FetchOptions{std::min<int>(options_.concurrency, static_cast<int>(jobs.size())),
                     options_.stallSeconds, options_.timeoutSeconds, options_.chunkBytes});
    for (auto& [i, job] : jobs) fetcher_->Enqueue(i, std::move(job));
  }
}

BundleDownload::~BundleDownload() = default;

void BundleDownload::Fail(size_t index, Result failure, std::vector<Result>& out) {
  State& s = states_[index];
  ++s.attempts;
  if (s.attempts <= options_.retries) {
    const double wait = options_.backoffSeconds * std::pow(2.0, s.attempts - 1);
    const auto due =
        BundleFetcher::Clock::now() + std::chrono::duration_cast<BundleFetcher::Clock::duration>(
                                          std::chrono::duration<double>(wait));
    const BundleItem& item = items_[index];
    const std::string staged = StagedPath(staging_, item);
    fetcher_->Enqueue(index, FetchJob{item.url, staged + ".part", item.size}, due);
    return;
  }
  s.final = true;
  ++final_;
  failure.index = index;
  failure.retries = s.attempts - 1;
  out.push_back(std::move(failure));
}

bool BundleDownload::Wait(std::chrono::milliseconds timeout) {
  if (!initial_.empty() || !fetcher_) return true;
  return fetcher_->WaitForOutcome(timeout);
}

std::vector<BundleDownload::Result> BundleDownload::Poll() {
  std::vector<Result> out = std::exchange(initial_, {});
  if (!fetcher_) return out;
  for (BundleFetcher::Outcome& o : fetcher_->TakeFinished()) {
    const BundleItem& item = items_[o.id];
    const std::string staged = StagedPath(staging_, item);
    const std::string partial = staged + ".part";
    if (!o.ok) {
      Fail(o.id,
           {.error = o.error, .status = o.status, .stalled = o.stalled, .mismatch = o.tooLarge},
           out);
      continue;
    }
    std::string why;
    if (!Matches(partial, item, &why)) {
      // Bytes that do not match are no base for a resume.
      Remove(partial);
      Fail(o.id, {.error = why, .mismatch = true}, out);
      continue;
    }
    if (std::rename(partial.c_str(), staged.c_str()) != 0) {
      Fail(o.id, {.error = "cannot keep the verified file " + staged}, out);
      continue;
    }
    states_[o.id].final = true;
    ++final_;
    out.push_back({o.id, true, false, {}, states_[o.id].attempts});
  }
  if (Done()) fetcher_.reset();
  return out;
}

}  // namespace hotfix
