// Whether the release a content server offers may be installed: the update's gate between
// fetching the three lists (the package list, the module list, the bundle manifest) and
// comparing them with what is installed.
//
// With a public key configured the release must carry a record (ReleaseRecord.h) signed by it,
// and every list must be the one the record describes; without one, a record that the server
// has is still checked, which catches a lagging edge that mixes two releases, and a server
// without records is taken as it is (a plain content server keeps working). A release with a
// record must not go back in version (ReleaseState.h), and the release whose scripts failed at
// their last start is not taken again. A refused release installs nothing: the content that is
// installed runs.
#pragma once

#include <optional>
#include <string>

#include "hotfix/ReleaseRecord.h"
#include "hotfix/ReleaseState.h"

namespace hotfix {

// Why a release was refused, as the update's telemetry names it.
enum class RefusalCause {
  None,
  Signature,       // no record or signature where a key asks for one, or one that does not hold
  Digest,          // a list that is not the one the record describes
  RefusedVersion,  // older than what is installed, withdrawn, or the release that failed
};

struct ReleaseOffer {
  std::string publicKeyHex;              // "" = signatures are not checked
  std::optional<std::string> record;     // the record's bytes; nullopt when the server has none
  std::optional<std::string> signature;  // the signature's bytes; nullopt when it has none
  std::string packageList;
  std::string moduleList;
  std::string bundleManifest;
  std::string platform = "Android";
};

struct ReleaseVerdict {
  RefusalCause cause = RefusalCause::None;
  std::string why;                      // the reason, for the log and the screen
  std::optional<ReleaseRecord> record;  // the record read, when there was one
  std::string version;                  // the release's version ("" when none is known)
  std::string listDigest;               // SHA-256 of the package list

  bool Accepted() const { return cause == RefusalCause::None; }
};

// `listVersion` is the ResVersion the package list carries, `installed` the installed one.
ReleaseVerdict CheckRelease(const ReleaseOffer& offer, const std::string& listVersion,
                            const std::string& installed, const ReleaseState& state);

// The telemetry's name of a cause ("signature", "digest", "refused_version").
const char* CauseName(RefusalCause cause);

// Whether the content server at `url` is this machine (loopback or a local file), where
// unsigned content is nobody else's.
bool IsLocalContentServer(const std::string& url);

}  // namespace hotfix
