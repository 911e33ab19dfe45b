// CRC-32 of Utils.
//
// Every polynomial goes through the byte-at-a-time table algorithm. The default polynomial,
// which is all the host uses, has two faster paths computing the same register:
//  - carry-less multiplication (PCLMULQDQ) folding 64 bytes per step, for buffers of 64 bytes
//    and more on CPUs that have it (checked once at run time);
//  - slicing-by-8 for the rest and for CPUs without it: eight derived tables fold eight bytes
//    per step with independent lookups.
// CRC is linear over GF(2), so the register after n bytes is the same whichever way the bytes
// are folded in, for every seed; the tests check all paths against zlib and the table one.
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define KEEL_CRC_CLMUL 1
#endif

#include "util/Utils.h"

namespace {

using Table = std::array<uint32_t, 256>;

Table BuildTable(uint32_t polynomial) {
  Table t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1u) ? (v >> 1) ^ polynomial : v >> 1;
    t[i] = v;
  }
  return t;
}

struct SlicingTables {
  Table t[8];
  SlicingTables() {
    t[0] = BuildTable(Utils::kDefaultPolynomial);
    for (int k = 1; k < 8; ++k) {
      for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    }
  }
};

// Built once, on first use; a function-local static is thread-safe to initialise.
const SlicingTables& DefaultTables() {
  static const SlicingTables tables;
  return tables;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian host (see Utils.cpp)
}

uint32_t Slice8(uint32_t crc, const uint8_t* p, size_t n) {
  const auto& t = DefaultTables().t;
  while (n >= 8) {
    const uint32_t one = Load32(p) ^ crc;
    const uint32_t two = Load32(p + 4);
    crc = t[7][one & 0xFFu] ^ t[6][(one >> 8) & 0xFFu] ^ t[5][(one >> 16) & 0xFFu] ^
          t[4][one >> 24] ^ t[3][two & 0xFFu] ^ t[2][(two >> 8) & 0xFFu] ^
          t[1][(two >> 16) & 0xFFu] ^ t[0][two >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) crc = t[0][(crc ^ *p++) & 0xFFu] ^ (crc >> 8);
  return crc;
}

#if KEEL_CRC_CLMUL
// Folding constants for the reflected polynomial 0xEDB88320: x^(k) mod P for the fold
// distances 512+-32, 128+-32 and 64 bits, then the Barrett pair (P' and u = x^64 / P).
#define KEEL_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

KEEL_CLMUL_TARGET inline __m128i load(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

KEEL_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

KEEL_CLMUL_TARGET uint32_t FoldClmul(uint32_t crc, const uint8_t* p, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x1 = _mm_xor_si128(fold(x1, k1k2), load(p));
    x2 = _mm_xor_si128(fold(x2, k1k2), load(p + 16));
    x3 = _mm_xor_si128(fold(x3, k1k2), load(p + 32));
    x4 = _mm_xor_si128(fold(x4, k1k2), load(p + 48));
    p += 64;
    n -= 64;
  }
  x1 = _mm_xor_si128(fold(x1, k3k4), x2);
  x1 = _mm_xor_si128(fold(x1, k3k4), x3);
  x1 = _mm_xor_si128(fold(x1, k3k4), x4);
  while (n >= 16) {
    x1 = _mm_xor_si128(fold(x1, k3k4), load(p));
    p += 16;
    n -= 16;
  }
  // 128 -> 64 bits, then 64 -> 32 bits, then the Barrett reduction to the register.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00),
                     _mm_srli_si128(x1, 4));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HasClmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

// The register after folding n bytes into `crc` with the default polynomial.
uint32_t DefaultRegister(uint32_t crc, const uint8_t* p, size_t n) {
#if KEEL_CRC_CLMUL
  if (n >= 64 && HasClmul()) {
    const size_t whole = n & ~size_t{15};
    crc = FoldClmul(crc, p, whole);
    p += whole;
    n -= whole;
  }
#endif
  return Slice8(crc, p, n);
}

[[noreturn]] void OutOfBounds() {
  throw engine::IndexOutOfRangeError("Index was outside the bounds of the array.");
}

}  // namespace

Utils::CrcTable Utils::InitializeTable(uint32_t polynomial) {
  if (polynomial == kDefaultPolynomial) return DefaultTables().t[0];
  return BuildTable(polynomial);
}

uint32_t Utils::CalculateHash(const CrcTable& table, uint32_t seed, std::span<const uint8_t> buffer,
                              int start, int size) {
  uint32_t c = seed;
  for (int i = start; i < start + size; ++i) c = table[(c ^ buffer[i]) & 0xFFu] ^ (c >> 8);
  return c;
}

uint32_t Utils::ComputeCrc32(std::span<const uint8_t> buffer, uint32_t seed, uint32_t polynomial) {
  if (buffer.size() > static_cast<size_t>(INT32_MAX)) OutOfBounds();
  return ComputeCrc32(buffer, 0, static_cast<int>(buffer.size()), seed, polynomial);
}

uint32_t Utils::ComputeCrc32(std::span<const uint8_t> buffer, int offset, uint32_t seed,
                             uint32_t polynomial) {
  if (offset < 0 || static_cast<size_t>(offset) > buffer.size()) OutOfBounds();
  return ComputeCrc32(buffer, offset, static_cast<int>(buffer.size() - offset), seed, polynomial);
}

uint32_t Utils::ComputeCrc32(std::span<const uint8_t> buffer, int offset, int length, uint32_t seed,
                             uint32_t polynomial) {
  if (offset < 0 || length < 0 || static_cast<size_t>(offset) > buffer.size() ||
      static_cast<size_t>(length) > buffer.size() - offset) {
    OutOfBounds();
  }
  if (polynomial == kDefaultPolynomial) {
    return ~DefaultRegister(seed, buffer.data() + offset, static_cast<size_t>(length));
  }
  return ~CalculateHash(InitializeTable(polynomial), seed, buffer, offset, length);
}

bool Utils::CheckCrc32(std::span<const uint8_t> buffer) {
  int curPos = 0;
  return CheckCrc32(buffer, curPos);
}

bool Utils::CheckCrc32(std::span<const uint8_t> buffer, int& curPos) {
  if (buffer.size() < 8) {
    throw engine::ArgumentError("a checksummed buffer needs 8 header bytes, got " +
                                std::to_string(buffer.size()));
  }
  const uint32_t seed = Load32(buffer.data());
  curPos = 4;
  const uint32_t stored = Load32(buffer.data() + 4);
  curPos = 8;
  return stored == ComputeCrc32(buffer, 8, seed, kDefaultPolynomial);
}
