// A 32-byte key and a 16-byte initialisation vector (the sizes of AES-256-CBC). The resource
// manager keeps a list of these for the scripts; the host itself never reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class KeyPair {
 public:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kIvSize = 16;

  // Zero-filled key and IV of the standard sizes.
  KeyPair();

  const std::vector<uint8_t>& Key() const { return key_; }
  // Replaces the key as given; no size is imposed on a replacement.
  void SetKey(std::vector<uint8_t> key) { key_ = std::move(key); }
  const std::vector<uint8_t>& IV() const { return iv_; }
  void SetIV(std::vector<uint8_t> iv) { iv_ = std::move(iv); }

 private:
  std::vector<uint8_t> key_;
  std::vector<uint8_t> iv_;
};
