/*
 * Decides whether an offered release may be installed, giving a verdict with the reason, and tells
 * whether a server address points at this machine. The release checks stop at the first refusal:
 * signature, record, platform, list digests, version agreement, then the stored state. With a key
 * configured, the record's bytes are verified before they are parsed, and the lists are then tied
 * to that record by digest. The stored state is only read here.
 */
#include "hotfix/ReleaseCheck.h"

#include <string_view>

#include "engine/core/Text.h"
#include "hotfix/PackageSignature.h"

namespace hotfix {
namespace {

// Fields filled in before the refusal, such as the list digest, stay in the verdict, so the caller
// can still tell which list was refused.
ReleaseVerdict Refuse(ReleaseVerdict v, RefusalCause cause, std::string why) {
  v.cause = cause;
  v.why = std::move(why);
  return v;
}

// The host part of an address: after the scheme, before the path, without user or port.
std::string_view HostOf(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  // The path is cut off first, so that an '@' or ':' inside it is not taken for a user or port
  // separator.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // "[::1]:8080" gives "::1"; the colons inside the brackets must not be taken for the start of a
  // port.
  if (!rest.empty() && rest.front() == '[') return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

}  // namespace

ReleaseVerdict CheckRelease(const ReleaseOffer& offer, const std::string& listVersion,
                            const std::string& installed, const ReleaseState& state) {
  ReleaseVerdict v;
  v.listDigest = Sha256Hex(offer.packageList);
  v.version = listVersion;
  const bool keyed = !offer.publicKeyHex.empty();
  if (keyed) {
    if (!offer.record) {
      return Refuse(std::move(v), RefusalCause::Signature,
                    "the content server has no release record " + std::string(kReleaseRecordName) +
                        ", so nothing signed vouches for the module list and the bundle manifest");
    }
    if (!offer.signature) {
      return Refuse(std::move(v), RefusalCause::Signature,
                    "the release record " + std::string(kReleaseRecordName) + " is not signed");
    }
    std::string why;
    if (!VerifySignature(offer.publicKeyHex, *offer.record, *offer.signature, "release record",
                         &why)) {
      return Refuse(std::move(v), RefusalCause::Signature, why);
    }
  }
  // Reached without a record only when no key is configured, since the keyed branch has already
  // refused that case.
  if (!offer.record) {
    // A plain content server: nothing orders its releases, only the one that failed is known.
    if (!state.refusedList.empty() && v.listDigest == state.refusedList) {
      return Refuse(std::move(v), RefusalCause::RefusedVersion,
                    "this release's scripts failed at their start before, and the last good "
                    "content was restored; it is not installed again");
    }
    return v;
  }

  try {
    v.record = ReleaseRecordFromText(*offer.record);
  } catch (const ReleaseRecordError& e) {
    // A record that cannot be parsed counts as a signature refusal even when no key is configured.
    return Refuse(std::move(v), RefusalCause::Signature, e.what());
  }
  const ReleaseRecord& record = *v.record;
  v.version = record.version;
  if (record.platform != offer.platform) {
    return Refuse(std::move(v), RefusalCause::Signature,
                  "the release record is for the platform \"" + record.platform + "\", not " +
                      offer.platform);
  }
  // The entries point into `offer` instead of copying the lists. Their order decides which
  // mismatch is reported when several lists differ.
  const struct {
    std::string path;
    const std::string* bytes;
  } lists[] = {{std::string(kPackageListPath), &offer.packageList},
               {std::string(kModuleListPath), &offer.moduleList},
               {BundleManifestPath(offer.platform), &offer.bundleManifest}};
  for (const auto& list : lists) {
    const ReleaseFile* expected = record.Find(list.path);
    if (!expected) {
      return Refuse(std::move(v), RefusalCause::Digest,
                    "the release record does not name " + list.path);
    }
    if (std::string why = FileMismatch(*expected, *list.bytes); !why.empty()) {
      return Refuse(std::move(v), RefusalCause::Digest,
                    why + " (the content server mixes two releases)");
    }
  }
  if (listVersion != record.version) {
    return Refuse(std::move(v), RefusalCause::Digest,
                  "the package list's ResVersion \"" + listVersion +
                      "\" is not the release record's version " + record.version);
  }
  // Asked only once the record and the lists agree, so a mixed release is reported as a digest
  // refusal and not as a version one.
  if (std::string why = state.Refusal(record, installed); !why.empty()) {
    return Refuse(std::move(v), RefusalCause::RefusedVersion, why);
  }
  // A newer release gets past this test because its version must also stand in the package list,
  // which changes the list's digest.
  if (!state.refusedList.empty() && v.listDigest == state.refusedList) {
    return Refuse(std::move(v), RefusalCause::RefusedVersion,
                  "the release " + record.version +
                      "'s scripts failed at their start before, and the last good content was "
                      "restored; it is not installed again until a newer release is offered");
  }
  return v;
}

const char* CauseName(RefusalCause cause) {
  // Without a default label the compiler can warn when a new cause has no name here; the return
  // after the switch covers values outside the enumeration.
  switch (cause) {
    case RefusalCause::None:
      return "none";
    case RefusalCause::Signature:
      return "signature";
    case RefusalCause::Digest:
      return "digest";
    case RefusalCause::RefusedVersion:
      return "refused_version";
  }
  return "none";
}

bool IsLocalContentServer(const std::string& url) {
  if (url.rfind("file:", 0) == 0 || url.rfind("jar:", 0) == 0 || url.rfind("/", 0) == 0) {
    return true;
  }
  const std::string host = engine::text::ToLower(std::string(HostOf(url)));
  if (host == "localhost" || host == "::1") return true;
  // ".localhost" is 10 characters long, so the size test asks for at least one character before
  // it.
  if (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0) return true;
  // 127.0.0.0/8, written as four numbers.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace hotfix
