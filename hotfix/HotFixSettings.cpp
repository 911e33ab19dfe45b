/*
 * Each setting sits behind a function whose static reference defines it on the first call, so
 * nothing depends on the order in which files are initialised. The public functions read the
 * current text of a setting on each call, check its range and convert it to the unit callers work
 * in, such as KiB to bytes. A bad value therefore raises engine::ArgumentError at the read, not at
 * the definition. DefineHotFixSettings and ValidateHotFixSettings go through the same functions,
 * one only to define, the other to read, so a new setting has to be added to both.
 */
#include "hotfix/HotFixSettings.h"

#include <cctype>

#include "engine/core/Errors.h"

namespace hotfix {
namespace {

// The default is text like any other value, and is parsed and checked only when
// DownloadConcurrency reads it.
const engine::Setting& ConcurrencySetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "hotfix.download_concurrency", "1",
      "bundle downloads running at once (1 = one after another, in package list order)");
  return s;
}
const engine::Setting& RetriesSetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "hotfix.download_retries", "3", "further attempts of a failed or mismatching bundle");
  return s;
}
// With the defaults, three retries wait 0.5, 1 and 2 seconds, 3.5 seconds in all for one bundle.
const engine::Setting& BackoffSetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "hotfix.download_retry_backoff_s", "0.5",
      "wait before the first retry of a bundle, doubled for each next one");
  return s;
}
const engine::Setting& StallSetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "hotfix.download_stall_s", "30",
      "seconds a bundle or update list download may receive no data before it fails; a bundle "
      "keeps what arrived and its next attempt goes on from there (0 = never)");
  return s;
}
const engine::Setting& DownloadTimeoutSetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "hotfix.download_timeout_s", "0",
      "time limit of one bundle request however fast it goes, seconds (0 = none); a request it "
      "cuts off keeps its bytes for the next attempt");
  return s;
}
const engine::Setting& ChunkSetting() {
  static const engine::Setting& s =
      engine::Settings::Define("hotfix.download_chunk_kb", "4096",
                               "bundles larger than this are asked for in ranges of this many KiB");
  return s;
}
const engine::Setting& RequestTimeoutSetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "hotfix.request_timeout_s", "15",
      "time limit of each blocking request of the start-up (server list, progress screen) and "
      "of the list signature, seconds (0 = none)");
  return s;
}
const engine::Setting& ListMaxSetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "hotfix.list_max_kb", "4096",
      "largest reply, KiB, taken for the server list, module list, bundle manifest, package "
      "list and the progress screen's texts");
  return s;
}
const engine::Setting& MarginSetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "hotfix.free_space_margin_mb", "20",
      "MiB that must stay free in the persistent folder beyond the update's size");
  return s;
}
const engine::Setting& PublicKeySetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "hotfix.package_list_public_key", "",
      "Ed25519 public key (64 hex digits) that signs the release record, which vouches for the "
      "package list, the module list and the bundle manifest; empty = unchecked (and said so "
      "once at start when the content server is not this machine)");
  return s;
}

// Both bounds are allowed values. The error names the key, the bounds and the text as set, so that
// whoever set it can find it.
int64_t Ranged(const engine::Setting& s, int64_t lo, int64_t hi) {
  const int64_t v = s.Int();
  if (v < lo || v > hi) {
    throw engine::ArgumentError("setting " + s.Key() + " must be between " + std::to_string(lo) +
                                " and " + std::to_string(hi) + ", got " + s.Str());
  }
  return v;
}

double NonNegative(const engine::Setting& s) {
  const double v = s.Double();
  // Written as !(v >= 0) because every comparison with NaN is false, so `v < 0` would let NaN
  // through. The upper bound of 1e9 also turns away infinity.
  if (!(v >= 0) || v > 1e9) {
    throw engine::ArgumentError("setting " + s.Key() + " must be a number of seconds >= 0, got " +
                                s.Str());
  }
  return v;
}

}  // namespace

int DownloadConcurrency() {
  // The bounds make the narrowing to int lossless.
  return static_cast<int>(Ranged(ConcurrencySetting(), 1, 64));
}
int DownloadRetries() {
  // Zero is valid and means a bundle gets its first attempt only; the default of 3 allows four
  // attempts in all.
  return static_cast<int>(Ranged(RetriesSetting(), 0, 20));
}
double DownloadRetryBackoff() {
  return NonNegative(BackoffSetting());
}
double DownloadStall() {
  return NonNegative(StallSetting());
}
double DownloadTimeout() {
  return NonNegative(DownloadTimeoutSetting());
}
uint64_t DownloadChunkBytes() {
  // KiB to bytes: the default 4096 gives 4194304. The largest value, 2^30 KiB, is 2^40 bytes, so
  // the product cannot overflow. Zero is refused, as a range of no bytes would never get through a
  // bundle.
  return static_cast<uint64_t>(Ranged(ChunkSetting(), 1, int64_t{1} << 30)) * 1024;
}
double RequestTimeout() {
  return NonNegative(RequestTimeoutSetting());
}
uint64_t ListMaxBytes() {
  // The cap cannot be switched off: the least is 1 KiB and the most 2^20 KiB, which is 1 GiB.
  return static_cast<uint64_t>(Ranged(ListMaxSetting(), 1, int64_t{1} << 20)) * 1024;
}
uint64_t FreeSpaceMarginBytes() {
  // MiB to bytes by a shift of 20 bits: the default 20 becomes 20971520. The largest value, 2^40
  // MiB, becomes 2^60, which still fits in 64 bits. Zero is allowed and asks for no room beyond
  // the update itself.
  return static_cast<uint64_t>(Ranged(MarginSetting(), 0, int64_t{1} << 40)) << 20;
}

// Returns either an empty text, which callers take as "no key set", or exactly 64 hex digits, the
// 32 bytes of an Ed25519 key. Upper and lower case both pass and are returned as written.
std::string PackageListPublicKey() {
  std::string key = PublicKeySetting().Str();
  if (key.empty()) return key;
  bool hex = key.size() == 64;
  // isxdigit is undefined for negative values other than EOF, and a plain char may be negative,
  // hence the cast.
  for (char c : key) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
  if (!hex) {
    throw engine::ArgumentError(
        "setting hotfix.package_list_public_key must be 64 hex digits "
        "(an Ed25519 public key), got \"" +
        key + "\"");
  }
  return key;
}

// Calls the definitions and not the readers, so a bad value does not raise here and the settings
// can still be listed.
void DefineHotFixSettings() {
  ConcurrencySetting();
  RetriesSetting();
  BackoffSetting();
  StallSetting();
  DownloadTimeoutSetting();
  ChunkSetting();
  RequestTimeoutSetting();
  ListMaxSetting();
  MarginSetting();
  PublicKeySetting();
}

// The results are dropped; only the checks matter. The first bad value throws, so the settings
// after it are not looked at in that call.
void ValidateHotFixSettings() {
  DownloadConcurrency();
  DownloadRetries();
  DownloadRetryBackoff();
  DownloadStall();
  DownloadTimeout();
  DownloadChunkBytes();
  RequestTimeout();
  ListMaxBytes();
  FreeSpaceMarginBytes();
  PackageListPublicKey();
}

}  // namespace hotfix
