// A fresh signing key for tests that sign releases: what `openssl genpkey -algorithm ed25519`
// writes, made in-process so a test needs no openssl command. Header-only; the test programs that
// include it link OpenSSL already (through the packager or the hot update).
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <string>

namespace keel::testing {

// Writes a new Ed25519 private key in PEM form to `path`; returns `path`.
inline std::string MakeSigningKey(const std::string& path) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  EVP_PKEY_free(key);
  return path;
}

}  // namespace keel::testing
