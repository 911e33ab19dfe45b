// Detached Ed25519 signatures of the content: the 64 raw bytes of a signature over a file's
// exact bytes, in a file beside it named with ".sig" added. The host checks the signature of the
// release record ("Release.json.sig", ReleaseRecord.h), which names the package list, the
// module list and the bundle manifest by digest; the package list names every bundle with its
// digest, so a valid signature vouches for every file an update installs, the script-code
// bundles included. The packer also signs the package list alone ("PackageConfig.xml.sig") for
// hosts that know nothing of release records.
#pragma once

#include <string>
#include <string_view>

namespace hotfix {

inline constexpr std::string_view kSignatureSuffix = ".sig";

// Checks `signature` over `message` (the file named `what` in the reason) with the public key
// given as 64 hex digits. False with the reason in `why` for a malformed key, a signature of
// the wrong length or a mismatch.
bool VerifySignature(std::string_view publicKeyHex, std::string_view message,
                     std::string_view signature, std::string_view what, std::string* why);

}  // namespace hotfix
