/*
 * Loads an Ed25519 private key through OpenSSL, then signs messages and gives out the public half
 * with it. The constructor either ends with a usable key or throws, so the other methods use the
 * key without checking it.
 */
#include "packager/Signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace packager {

struct Signer::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

Signer::Signer(const std::string& pemPath) : key_(new Key) {
  // A throwing constructor does not run ~Signer, so the guard frees the key until loading has
  // succeeded.
  std::unique_ptr<Key> guard(key_);
  std::FILE* f = std::fopen(pemPath.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot read the signing key " + pemPath);
  key_->pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!key_->pkey || EVP_PKEY_id(key_->pkey) != EVP_PKEY_ED25519) {
    throw std::runtime_error("the signing key " + pemPath +
                             " is not an Ed25519 private key in PEM form "
                             "(make one with: openssl genpkey -algorithm ed25519 -out KEY)");
  }
  guard.release();
}

Signer::~Signer() {
  delete key_;
}

std::string Signer::Sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t len = sig.size();
  // No digest is named because Ed25519 does its own hashing, and OpenSSL takes the message in one
  // call instead of in pieces.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      len != 64) {
    throw std::runtime_error("cannot sign the release");
  }
  return sig;
}

std::string Signer::PublicKeyHex() const {
  unsigned char raw[32];
  size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key_->pkey, raw, &len) != 1 || len != sizeof raw) {
    throw std::runtime_error("cannot read the public half of the signing key");
  }
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  // High half first: the byte 0x5a becomes "5a", and 32 bytes become 64 digits.
  for (unsigned char c : raw) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace packager
