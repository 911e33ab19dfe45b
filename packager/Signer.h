// Ed25519 signatures of the release record and of the package list, made with a private key in
// PEM form (what `openssl genpkey -algorithm ed25519` writes). The host checks the record's with
// the public key in the setting hotfix.package_list_public_key.
#pragma once

#include <string>
#include <string_view>

namespace packager {

class Signer {
 public:
  // Reads the key; throws std::runtime_error naming the file when it is unreadable or not an
  // Ed25519 private key.
  explicit Signer(const std::string& pemPath);
  ~Signer();
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // The 64 bytes of the signature over `message`.
  std::string Sign(std::string_view message) const;
  // The public key as 64 hex digits, the form the host's setting takes.
  std::string PublicKeyHex() const;

 private:
  struct Key;
  Key* key_;
};

}  // namespace packager
