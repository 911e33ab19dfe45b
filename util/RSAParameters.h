// An RSA key by its components, each an unsigned big-endian integer. Encryption needs
// Modulus and Exponent; decryption also needs D, and uses the CRT components (P, Q, DP, DQ,
// InverseQ) when all of them are given.
#pragma once

#include <cstdint>
#include <vector>

struct RSAParameters {
  std::vector<uint8_t> Exponent;
  std::vector<uint8_t> Modulus;
  std::vector<uint8_t> P;
  std::vector<uint8_t> Q;
  std::vector<uint8_t> DP;
  std::vector<uint8_t> DQ;
  std::vector<uint8_t> InverseQ;
  std::vector<uint8_t> D;
};
