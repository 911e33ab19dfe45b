// Bytes that nothing compresses, the same for the same seed: bundles whose size is their file's,
// and patches that can only be small by finding the old bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace keel::testing {

// `n` pseudo-random bytes from a linear congruential sequence started at `seed`.
inline std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

}  // namespace keel::testing
