/*
 * Decodes a hex public key and verifies one Ed25519 signature over a whole message with OpenSSL. A
 * check that does not hold returns at once through a helper that records the reason, so true is
 * reached only after the final comparison. The OpenSSL key and context are held by unique_ptr, so
 * the early returns free them too.
 */
#include "hotfix/PackageSignature.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace hotfix {
namespace {

// Turns "3fA0" into the bytes 0x3f, 0xa0. On false, `out` may still hold the bytes decoded before
// the bad digit.
bool ParseHex(std::string_view hex, std::vector<uint8_t>& out) {
  if (hex.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]);
    const int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

bool Fail(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

}  // namespace

bool VerifySignature(std::string_view publicKeyHex, std::string_view message,
                     std::string_view signature, std::string_view what, std::string* why) {
  std::vector<uint8_t> key;
  if (!ParseHex(publicKeyHex, key) || key.size() != 32) {
    return Fail(why, "the public key is not 64 hex digits");
  }
  if (signature.size() != 64) return Fail(why, "the signature is not 64 bytes long");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      &EVP_PKEY_free);
  if (!pkey) return Fail(why, "the public key is not an Ed25519 key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument must stay null.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return Fail(why, "cannot set up the signature check");
  }
  const int ok = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // OpenSSL gives 0 for a mismatch and may give a negative value for other errors, so only 1
  // counts as valid.
  if (ok != 1) return Fail(why, "the signature does not match the " + std::string(what));
  return true;
}

}  // namespace hotfix
