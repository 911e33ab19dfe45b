// Settings of the hot update (engine/core/Settings.h has the lazy definition pattern). The
// defaults keep the update as the game always did it: one file after another, with the
// retries, time limits and checks that make a broken network or server survivable.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/Settings.h"

namespace hotfix {

// "hotfix.download_concurrency": bundle transfers running at once (1..64).
int DownloadConcurrency();
// "hotfix.download_retries": further attempts of a failed or mismatching bundle (0..20).
int DownloadRetries();
// "hotfix.download_retry_backoff_s": wait before the first retry; each next one doubles it.
double DownloadRetryBackoff();
// "hotfix.download_stall_s": a bundle or update list transfer that receives no data for this
// long fails (0 = never). The bytes of a bundle stay for its next attempt, so a slow network
// finishes however long a file takes, and a dead one is noticed.
double DownloadStall();
// "hotfix.download_timeout_s": time limit of one bundle request whatever it is doing (0 = none,
// the default: the stall limit is what notices a dead network). A request it cuts off keeps its
// bytes for the next attempt.
double DownloadTimeout();
// "hotfix.download_chunk_kb": a bundle larger than this is asked for in ranges of this size.
uint64_t DownloadChunkBytes();
// "hotfix.request_timeout_s": time limit of every blocking request (server list, the progress
// screen's texts and pictures) and of the list signature; 0 = none.
double RequestTimeout();
// "hotfix.list_max_kb": the largest reply taken for the server list, the script module list,
// the bundle manifest, the package list and its signature, and the progress screen's texts.
uint64_t ListMaxBytes();
// "hotfix.free_space_margin_mb": room that must stay free beyond the update's own size.
uint64_t FreeSpaceMarginBytes();
// "hotfix.package_list_public_key": Ed25519 public key (64 hex digits) that signs the server's
// release record (ReleaseRecord.h), and with it the package list, the module list and the
// bundle manifest; empty turns the check off.
std::string PackageListPublicKey();

// Defines every setting of the hot update, so that `keel run --help` lists them.
void DefineHotFixSettings();
// Reads every setting once, raising engine::ArgumentError for a bad value (before a run).
void ValidateHotFixSettings();

}  // namespace hotfix
