#include "hotfix/BundleDownload.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include "engine/core/Errors.h"
#include "engine/core/Text.h"
#include "hotfix/BundlePatch.h"
#include "hotfix/FileMd5.h"
#include "hotfix/UpdateThread.h"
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

// The size of the regular file at `path`; none when there is no such file.
std::optional<uint64_t> SizeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

// The regular files below the staging folder with their sizes, read in one pass: a thousand
// bundles looked up one by one would cost a thousand lookups in the folder that the downloads
// are writing to at the same time (and none at all when there is no staging folder yet).
class BundleDownload::StagedSizes {
 public:
  explicit StagedSizes(const std::string& stagingRoot) {
    std::error_code ec;
    auto it = std::filesystem::recursive_directory_iterator(stagingRoot, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code fileEc;
      if (!it->is_regular_file(fileEc)) continue;
      const uintmax_t size = it->file_size(fileEc);
      if (!fileEc) sizes_.emplace(it->path().string(), static_cast<uint64_t>(size));
    }
  }
  std::optional<uint64_t> Of(const std::string& path) const {
    const auto it = sizes_.find(path);
    if (it == sizes_.end()) return std::nullopt;
    return it->second;
  }
  void Forget(const std::string& path) { sizes_.erase(path); }

 private:
  std::unordered_map<std::string, uint64_t> sizes_;
};

std::string BundleDownload::StagedPath(const std::string& stagingRoot, const BundleItem& item) {
  return stagingRoot + item.name + "." + ToLower(item.md5) + ".ab";
}

std::string BundleDownload::PatchPath(const std::string& stagingRoot, const BundleItem& item) {
  const std::string from = item.patch ? ToLower(item.patch->from) : std::string();
  return stagingRoot + item.name + "." + from + "." + ToLower(item.md5) + ".patch";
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
  for (size_t i = 0; i < items_.size(); ++i) {
    BundleItem& item = items_[i];
    State& s = states_[i];
    s.digest = std::make_shared<FileMd5>();
    if (!IsMd5Text(item.md5)) {
      // Nothing could ever verify against it; and the digest is part of the staged names.
      s.final = true;
      ++final_;
      initial_.push_back(
          {i, false, false, false,
           "the package list gives no MD5 digest for " + item.name + ": \"" + item.md5 + "\""});
      continue;
    }
    if (item.patch && (!IsMd5Text(item.patch->md5) || !IsMd5Text(item.patch->from))) {
      item.patch.reset();
    }
    s.mode = item.patch ? Mode::Patch : Mode::Whole;
    s.fetchBytes = item.patch ? item.patch->size : item.size;
    toFetch_ += s.fetchBytes;
  }
  fetcher_ = std::make_unique<BundleFetcher>(
      FetchOptions{std::min<int>(options_.concurrency, static_cast<int>(items_.size())),
                   options_.stallSeconds, options_.timeoutSeconds, options_.chunkBytes});
  if (final_ < items_.size()) {
    files_ = std::make_unique<UpdateThread>();
    files_->Post([this] { Prepare(); });
  }
}

BundleDownload::~BundleDownload() {
  stopping_ = true;
  files_.reset();
  fetcher_.reset();
}

FetchJob BundleDownload::JobOf(size_t index, Mode mode) const {
  const BundleItem& item = items_[index];
  if (mode == Mode::Patch) {
    return FetchJob{item.patch->url, PatchPath(staging_, item), item.patch->size,
                    states_[index].digest};
  }
  return FetchJob{item.url, StagedPath(staging_, item), item.size, states_[index].digest};
}

void BundleDownload::Push(Event e) {
  std::lock_guard lock(eventsMutex_);
  events_.push_back(std::move(e));
  hasEvents_.store(true, std::memory_order_release);
}

void BundleDownload::Push(std::vector<Event>& batch) {
  if (batch.empty()) return;
  std::lock_guard lock(eventsMutex_);
  for (Event& e : batch) events_.push_back(std::move(e));
  batch.clear();
  hasEvents_.store(true, std::memory_order_release);
}

void BundleDownload::Start(size_t index, Mode mode) {
  fetcher_->Enqueue(index, JobOf(index, mode));
}

BundleDownload::Plan BundleDownload::PlanOf(const std::string& stagingRoot,
                                            const StagedSizes& files, const BundleItem& item) {
  const std::optional<uint64_t> have = files.Of(StagedPath(stagingRoot, item));
  if (have && *have == item.size) return {Mode::Whole, item.size, true};
  const uint64_t whole = have && *have < item.size ? *have : 0;
  if (const auto& offer = item.patch) {
    // The patch needs the installed version it was made from; a whole file nearly there
    // costs less to finish.
    const auto installed = SizeOf(offer->source);
    if (installed && *installed == offer->sourceSize && item.size - whole > offer->size) {
      const uint64_t patch = files.Of(PatchPath(stagingRoot, item)).value_or(0);
      return {Mode::Patch, patch <= offer->size ? patch : 0, false};
    }
  }
  return {Mode::Whole, whole, false};
}

uint64_t BundleDownload::BytesLeft(const std::string& stagingRoot,
                                   const std::vector<BundleItem>& items) {
  uint64_t left = 0;
  const StagedSizes files(stagingRoot);
  for (const BundleItem& item : items) {
    const Plan plan = PlanOf(stagingRoot, files, item);
    const uint64_t fetch = plan.mode == Mode::Patch ? item.patch->size : item.size;
    left += fetch - std::min(fetch, plan.present);
  }
  return left;
}

// What an earlier attempt or run left decides each bundle's first transfer. Runs on the file
// thread, in item order, so the transfers start in list order while the rest is looked at; they
// are handed over in batches (one lock for many bundles), the first one alone so that the first
// transfer starts at once.
void BundleDownload::Prepare() {
  StagedSizes files(staging_);
  std::vector<Event> events;
  std::vector<std::pair<size_t, FetchJob>> jobs;
  bool handedOver = false;
  auto handOver = [&] {
    Push(events);
    if (!jobs.empty()) fetcher_->Enqueue(std::exchange(jobs, {}));
  };
  for (size_t i = 0; i < items_.size(); ++i) {
    if (stopping_) return;
    if (states_[i].final) continue;  // set before this thread started, never after
    const BundleItem& item = items_[i];
    const std::string staged = StagedPath(staging_, item);
    Plan plan = PlanOf(staging_, files, item);
    if (plan.whole) {
      if (Matches(staged, item, nullptr)) {
        events.push_back({Event::Reused, i, Mode::Whole, item.size, true, {}});
        continue;
      }
      Remove(staged);  // whole and wrong: no base for a resume
      files.Forget(staged);
      plan = PlanOf(staging_, files, item);
    }
    std::string note;
    if (plan.mode == Mode::Patch && !HoldsSource(item)) {
      // The installed file is not the version the patch was made from (changed on disk, or a
      // local list that is wrong about it): the patch could only fail.
      note = "hot update: the installed " + item.name + " is not the version " + item.patch->from +
             " its patch starts from; fetching the whole bundle";
      Remove(PatchPath(staging_, item));
      files.Forget(PatchPath(staging_, item));
      const std::optional<uint64_t> have = files.Of(staged);
      plan = {Mode::Whole, have && *have < item.size ? *have : 0, false};
    }
    const std::string file = plan.mode == Mode::Patch ? PatchPath(staging_, item) : staged;
    const uint64_t limit = plan.mode == Mode::Patch ? item.patch->size : item.size;
    if (plan.present == 0 && files.Of(file).value_or(0) > limit) Remove(file);
    // A file that goes on is hashed once up to where it stands, so that the rest of its digest
    // is taken as it arrives.
    if (plan.present > 0) states_[i].digest->Prime(file, plan.present);
    events.push_back({Event::Started, i, plan.mode, plan.present, true, std::move(note)});
    jobs.emplace_back(i, JobOf(i, plan.mode));
    jobs.back().second.held = plan.present;
    if (!handedOver || jobs.size() >= 64) {
      handOver();
      handedOver = true;
    }
  }
  handOver();
}

bool BundleDownload::HoldsSource(const BundleItem& item) {
  try {
    return Utils::GetMd5(item.patch->source) == ToLower(item.patch->from);
  } catch (const engine::Exception&) {
    return false;
  }
}

bool BundleDownload::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!initial_.empty()) return true;
    if (hasEvents_.load(std::memory_order_acquire)) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    // The file thread's events do not wake the fetcher: look at them every few milliseconds.
    if (fetcher_->WaitForOutcome(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(5)))) {
      return true;
    }
  }
}

uint64_t BundleDownload::BytesDone() const {
  const uint64_t arrived = fetcher_->BytesReceived();
  const uint64_t lost = fetcher_->BytesDropped() + discarded_;
  const uint64_t held = present_ + arrived;
  return std::min(toFetch_, held > lost ? held - lost : 0);
}

void BundleDownload::Replan(State& s, uint64_t fetchBytes) {
  toFetch_ = toFetch_ - std::min(toFetch_, s.fetchBytes) + fetchBytes;
  s.fetchBytes = fetchBytes;
}

void BundleDownload::Succeed(size_t index, bool reused, bool patched, std::vector<Result>& out) {
  State& s = states_[index];
  if (s.final) return;
  s.final = true;
  ++final_;
  Result r;
  r.index = index;
  r.ok = true;
  r.reused = reused;
  r.patched = patched;
  r.retries = s.attempts;  // each failure before it was retried
  out.push_back(std::move(r));
}

void BundleDownload::Fail(size_t index, Result failure, std::vector<Result>& out) {
  State& s = states_[index];
  ++s.attempts;
  if (s.attempts <= options_.retries) {
    const double wait = options_.backoffSeconds * std::pow(2.0, s.attempts - 1);
    const auto due =
        BundleFetcher::Clock::now() + std::chrono::duration_cast<BundleFetcher::Clock::duration>(
                                          std::chrono::duration<double>(wait));
    fetcher_->Enqueue(index, JobOf(index, Mode::Whole), due);
    return;
  }
  s.final = true;
  ++final_;
  failure.index = index;
  failure.retries = s.attempts - 1;
  out.push_back(std::move(failure));
}

// The whole bundle instead of its patch; the patch's bytes are thrown away.
void BundleDownload::FallBack(size_t index, const std::string& why) {
  const BundleItem& item = items_[index];
  State& s = states_[index];
  notes_.push_back("hot update: the patch for " + item.name + " was not used (" + why +
                   "); fetching the whole bundle");
  const std::string patch = PatchPath(staging_, item);
  discarded_ += SizeOf(patch).value_or(0);
  Remove(patch);
  s.mode = Mode::Whole;
  Replan(s, item.size);
  files_->Post([this, index] {
    const BundleItem& it = items_[index];
    const std::string staged = StagedPath(staging_, it);
    std::optional<uint64_t> have = SizeOf(staged);
    if (have && *have > it.size) {
      Remove(staged);
      have.reset();
    }
    if (have && *have > 0) states_[index].digest->Prime(staged, *have);
    Push({Event::Started, index, Mode::Whole, have.value_or(0), true, {}});
    Start(index, Mode::Whole);
  });
}

void BundleDownload::OnEvent(const Event& e, std::vector<Result>& out) {
  State& s = states_[e.index];
  const BundleItem& item = items_[e.index];
  switch (e.kind) {
    case Event::Reused:
      present_ += e.present;
      Replan(s, item.size);  // whole and there: it counts as the bundle, not its patch
      Succeed(e.index, true, false, out);
      break;
    case Event::Started:
      if (!e.why.empty()) notes_.push_back(e.why);
      present_ += e.present;
      s.mode = e.mode;
      Replan(s, e.mode == Mode::Patch ? item.patch->size : item.size);
      break;
    case Event::Applied:
      if (e.ok) {
        Succeed(e.index, false, true, out);
      } else {
        FallBack(e.index, e.why);
      }
      break;
    case Event::Checked:
      if (e.ok) {
        Succeed(e.index, false, false, out);
      } else {
        discarded_ += e.present;
        Fail(e.index, {.error = e.why, .mismatch = true}, out);
      }
      break;
  }
}

void BundleDownload::OnFetched(const BundleFetcher::Outcome& o, std::vector<Result>& out) {
  const size_t i = o.id;
  const BundleItem& item = items_[i];
  State& s = states_[i];
  if (s.mode == Mode::Patch) {
    if (!o.ok) {
      FallBack(i, o.error);
      return;
    }
    if (o.bytes != item.patch->size || (!o.md5.empty() && o.md5 != ToLower(item.patch->md5))) {
      FallBack(i, "the patch arrived with " + std::to_string(o.bytes) + " bytes and the MD5 " +
                      (o.md5.empty() ? std::string("unknown") : o.md5) + ", the list gives " +
                      std::to_string(item.patch->size) + " and " + item.patch->md5);
      return;
    }
    files_->Post([this, i, md5 = o.md5] {
      const BundleItem& it = items_[i];
      const std::string patch = PatchPath(staging_, it);
      std::string why;
      if (md5.empty()) {
        // Not hashed as it arrived: read it once.
        try {
          if (Utils::GetMd5(patch) != ToLower(it.patch->md5)) why = "the patch's MD5 differs";
        } catch (const engine::Exception& e) {
          why = e.what();
        }
      }
      if (why.empty()) {
        why = ApplyPatch(it.patch->source, patch, StagedPath(staging_, it), it.size, it.md5);
      }
      Push({Event::Applied, i, Mode::Patch, 0, why.empty(), why});
    });
    return;
  }
  if (!o.ok) {
    Fail(i, {.error = o.error, .status = o.status, .stalled = o.stalled, .mismatch = o.tooLarge},
         out);
    return;
  }
  const std::string staged = StagedPath(staging_, item);
  if (o.md5.empty()) {
    // Bytes the stream did not see (a file an earlier run left that could not be read): the
    // file itself tells.
    files_->Post([this, i, staged] {
      std::string why;
      const bool ok = Matches(staged, items_[i], &why);
      const uint64_t bytes = SizeOf(staged).value_or(0);
      if (!ok) Remove(staged);
      Push({Event::Checked, i, Mode::Whole, bytes, ok, why});
    });
    return;
  }
  if (o.bytes != item.size || o.md5 != ToLower(item.md5)) {
    // Bytes that do not match are no base for a resume.
    Remove(staged);
    discarded_ += o.bytes;
    Fail(i,
         {.error = o.bytes != item.size
                       ? "size " + std::to_string(o.bytes) + " bytes, the package list says " +
                             std::to_string(item.size)
                       : "MD5 " + o.md5 + ", the package list says " + item.md5,
          .mismatch = true},
         out);
    return;
  }
  Succeed(i, false, false, out);
}

std::vector<BundleDownload::Result> BundleDownload::Poll() {
  std::vector<Result> out = std::exchange(initial_, {});
  // Outcomes first, then the events: an item's start is always among the events taken by the
  // time its outcome is.
  std::vector<BundleFetcher::Outcome> outcomes = fetcher_->TakeFinished();
  std::vector<Event> events;
  if (hasEvents_.load(std::memory_order_acquire)) {
    std::lock_guard lock(eventsMutex_);
    events.swap(events_);
    hasEvents_.store(false, std::memory_order_relaxed);
  }
  for (const Event& e : events) OnEvent(e, out);
  for (const auto& o : outcomes) OnFetched(o, out);
  return out;
}

}  // namespace hotfix
