// MD5, AES and RSA of Utils, through OpenSSL's EVP interfaces.
//
// Every OpenSSL handle lives in a unique_ptr with its free function, so that each one is
// released on every path, errors included. Each call builds its own digest or cipher context:
// nothing is shared between calls, so these are safe on any thread.
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <fstream>
#include <memory>

#include "util/Utils.h"

namespace {

// The free function is a template argument, so the deleter has no state and need not be set when a
// handle is created. unique_ptr does not call it for null.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// Raises CryptoError with `what` and the reasons OpenSSL queued, and empties its queue so
// that a later error is not reported with this one's reasons.
[[noreturn]] void Fail(const std::string& what) {
  std::string message = what;
  unsigned long code;
  // ERR_get_error removes the oldest entry of the calling thread's queue and returns 0 once it is
  // empty, so the reasons are appended in the order they were raised.
  while ((code = ERR_get_error()) != 0) {
    char reason[256];
    // Cuts a long reason to the buffer and still terminates it.
    ERR_error_string_n(code, reason, sizeof reason);
    message += "; ";
    message += reason;
  }
  throw CryptoError(message);
}

// A span of length zero counts as missing, whether or not its pointer is null. Empty plaintext is
// therefore refused, not encrypted to a lone padding block.
void Require(std::span<const uint8_t> value, const char* parameter) {
  if (value.empty()) {
    throw engine::ArgumentNullError(std::string("Value cannot be null. (Parameter '") + parameter +
                                    "')");
  }
}

std::string Hex(const unsigned char* digest, unsigned length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(length * 2, '0');
  // Two digits per byte, high half first: 0x0F becomes "0f", and the 16 bytes of an MD5 digest
  // become 32 digits.
  for (unsigned i = 0; i < length; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  return text;
}

MdCtx NewMd5() {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) Fail("MD5 unavailable");
  return ctx;
}

// Finalising ends the digest: the context takes no more data afterwards. The caller still owns it.
std::string FinishMd5(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) Fail("MD5 failed");
  return Hex(digest, length);
}

// The length is in bytes. The returned descriptors are OpenSSL's own constants and must not be
// freed.
const EVP_CIPHER* AesCbc(size_t keyLength) {
  switch (keyLength) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      throw CryptoError("Specified key is not a valid size for this algorithm: " +
                        std::to_string(keyLength) + " bytes (16, 24 or 32)");
  }
}

std::vector<uint8_t> Aes(bool encrypt, std::span<const uint8_t> data, std::span<const uint8_t> key,
                         std::span<const uint8_t> iv) {
  const EVP_CIPHER* cipher = AesCbc(key.size());
  // OpenSSL gets the key and IV as bare pointers and reads as many bytes as the cipher needs, so
  // both lengths must be checked before the setup call.
  if (iv.size() != 16) {
    throw CryptoError("Specified initialization vector (IV) does not match the block size: " +
                      std::to_string(iv.size()) + " bytes (16)");
  }
  // EVP lengths are ints. The margin of 32 leaves room for the extra block, so written + last
  // cannot overflow.
  if (data.size() > static_cast<size_t>(INT32_MAX - 32)) Fail("AES input too large");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The bool becomes 1 for encryption and 0 for decryption. PKCS#7 padding is the EVP default and
  // needs no call.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt) != 1) {
    Fail("AES setup failed");
  }
  // Padding adds 1 to 16 bytes, so one extra block suffices: 20 bytes encrypt to 32, and 32 bytes
  // to 48.
  std::vector<uint8_t> out(data.size() + 16);
  int written = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(),
                       static_cast<int>(data.size())) != 1) {
    Fail(encrypt ? "AES encryption failed" : "AES decryption failed");
  }
  int last = 0;
  // Final appends after what Update wrote. Encrypting 20 bytes, Update writes 16 and Final the
  // padded block of 16. Decrypting those 32, Update holds back the last block until Final has
  // checked its padding, so they write 16 and 4.
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1) {
    Fail(encrypt ? "AES encryption failed"
                 : "AES decryption failed: the data is not whole blocks or its padding is invalid");
  }
  out.resize(static_cast<size_t>(written + last));
  return out;
}

// Imports the components that are present; OpenSSL refuses an operation the key cannot do.
PKey ImportRsa(const RSAParameters& k, bool needPrivate) {
  if (k.Modulus.empty() || k.Exponent.empty()) Fail("RSA key lacks its modulus or exponent");
  const std::vector<uint8_t>* priv[] = {&k.D, &k.P, &k.Q, &k.DP, &k.DQ, &k.InverseQ};
  // The CRT components are used all or none: if a single one is empty, the import falls back to D.
  bool hasAllPrivate = true;
  for (auto* c : priv) hasAllPrivate = hasAllPrivate && !c->empty();
  if (needPrivate && k.D.empty()) Fail("RSA key lacks its private exponent D");

  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld) Fail("RSA key import failed");
  // The builder keeps only pointers to the pushed numbers, so they must live until
  // OSSL_PARAM_BLD_to_param has run. Growing the vector moves the owning pointers, not the BIGNUMs
  // themselves.
  std::vector<Bignum> numbers;
  auto push = [&](const char* name, const std::vector<uint8_t>& bytes) {
    // BN_bin2bn reads the most significant byte first, so the key components are big-endian: 01 00
    // 01 is 65537.
    Bignum bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!bn || OSSL_PARAM_BLD_push_BN(bld.get(), name, bn.get()) != 1)
      Fail("RSA key import failed");
    numbers.push_back(std::move(bn));
  };
  push(OSSL_PKEY_PARAM_RSA_N, k.Modulus);
  push(OSSL_PKEY_PARAM_RSA_E, k.Exponent);
  // For encryption, private components are left out even when the key has them.
  if (needPrivate) {
    push(OSSL_PKEY_PARAM_RSA_D, k.D);
    // Without the CRT components OpenSSL decrypts with D alone, more slowly.
    if (hasAllPrivate) {
      // The pairing matters: DP belongs to P, DQ to Q, and InverseQ is the inverse of Q modulo P.
      // Swapping P and Q alone would break the set.
      push(OSSL_PKEY_PARAM_RSA_FACTOR1, k.P);
      push(OSSL_PKEY_PARAM_RSA_FACTOR2, k.Q);
      push(OSSL_PKEY_PARAM_RSA_EXPONENT1, k.DP);
      push(OSSL_PKEY_PARAM_RSA_EXPONENT2, k.DQ);
      push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k.InverseQ);
    }
  }
  // The built array holds its own copy of the values and no longer depends on the builder or the
  // numbers.
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) Fail("RSA key import failed");
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, needPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                        params.get()) != 1) {
    Fail("RSA key import failed");
  }
  // From here the returned handle owns the key that EVP_PKEY_fromdata created.
  return PKey(raw);
}

std::vector<uint8_t> Rsa(bool encrypt, std::span<const uint8_t> data,
                         const RSAParameters& keyInfo) {
  PKey key = ImportRsa(keyInfo, !encrypt);
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx) Fail("RSA setup failed");
  const int init = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
  // The padding can be set only after init has chosen the operation. These calls report failure as
  // zero or a negative number, hence the comparison with 1.
  if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    Fail("RSA setup failed");
  }
  size_t length = 0;
  auto run = [&](unsigned char* out, size_t* outLength) {
    return encrypt ? EVP_PKEY_encrypt(ctx.get(), out, outLength, data.data(), data.size())
                   : EVP_PKEY_decrypt(ctx.get(), out, outLength, data.data(), data.size());
  };
  // A null output only asks for the largest possible result, which is 256 bytes for a 2048-bit
  // key.
  if (run(nullptr, &length) != 1) Fail(encrypt ? "RSA encryption failed" : "RSA decryption failed");
  std::vector<uint8_t> out(length);
  // length goes in as the capacity and comes back as the size written. A decrypted message of 5
  // bytes leaves it at 5, and the resize below drops the rest.
  if (run(out.data(), &length) != 1) {
    Fail(encrypt ? "RSA encryption failed: the data is longer than the modulus allows"
                 : "RSA decryption failed");
  }
  out.resize(length);
  return out;
}

}  // namespace

std::string Utils::GetMd5(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw engine::IoError("Could not open file '" + file + "' for reading.");
  MdCtx ctx = NewMd5();
  // Reading in 64 KiB pieces keeps memory use independent of the file size.
  std::vector<char> chunk(1 << 16);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The last read usually comes up short and fails the stream, yet gcount still tells how many
    // bytes arrived, so they are hashed before the loop tests the stream again. An empty file adds
    // nothing and gets the digest of empty input.
    if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), chunk.data(), in.gcount()) != 1) {
      Fail("MD5 failed");
    }
  }
  // Reaching the end also sets failbit, so only badbit tells a read error from a normal finish.
  if (in.bad()) throw engine::IoError("Could not read file '" + file + "'.");
  return FinishMd5(ctx.get());
}

// Unlike the AES calls, an empty range is accepted and gives the digest of empty input.
std::string Utils::GetMd5(std::span<const uint8_t> byteData) {
  MdCtx ctx = NewMd5();
  if (EVP_DigestUpdate(ctx.get(), byteData.data(), byteData.size()) != 1) Fail("MD5 failed");
  return FinishMd5(ctx.get());
}

std::vector<uint8_t> Utils::EncryptByAes(std::span<const uint8_t> unencrypted,
                                         std::span<const uint8_t> key,
                                         std::span<const uint8_t> iv) {
  // The error names this parameter "src", not "unencrypted" as in the signature.
  Require(unencrypted, "src");
  Require(key, "key");
  Require(iv, "iv");
  return Aes(true, unencrypted, key, iv);
}

std::vector<uint8_t> Utils::DecryptByAes(std::span<const uint8_t> encrypted,
                                         std::span<const uint8_t> key,
                                         std::span<const uint8_t> iv) {
  Require(encrypted, "encrypted");
  Require(key, "key");
  Require(iv, "iv");
  return Aes(false, encrypted, key, iv);
}

// The modulus and exponent are enough here. The padding is random, so the same input gives a
// different result on each call.
std::vector<uint8_t> Utils::EncryptByRSA(std::span<const uint8_t> unencrypted,
                                         const RSAParameters& keyInfo) {
  return Rsa(true, unencrypted, keyInfo);
}

// Needs D as well as the modulus and exponent, which ImportRsa checks before any OpenSSL call.
std::vector<uint8_t> Utils::DecryptByRSA(std::span<const uint8_t> encrypted,
                                         const RSAParameters& keyInfo) {
  return Rsa(false, encrypted, keyInfo);
}
