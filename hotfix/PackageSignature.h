// The detached signature of the server's package list ("PackageConfig.xml.sig"): the 64 raw
// bytes of an Ed25519 signature over the list's exact bytes. The list names every bundle with
// its digest, so a valid signature vouches for every bundle that matches it, the script-code
// bundles included.
#pragma once

#include <string>
#include <string_view>

namespace hotfix {

inline constexpr std::string_view kSignatureSuffix = ".sig";

// Checks `signature` over `message` with the public key given as 64 hex digits. False with
// the reason in `why` for a malformed key, a signature of the wrong length or a mismatch.
bool VerifyPackageListSignature(std::string_view publicKeyHex, std::string_view message,
                                std::string_view signature, std::string* why);

}  // namespace hotfix
