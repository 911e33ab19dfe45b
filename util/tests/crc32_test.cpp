/*
 * Holds Utils::ComputeCrc32 and Utils::CheckCrc32 to zlib's crc32, to known check values and to
 * the table algorithm reached through a peer class. Random buffers come from generators with fixed
 * seeds, so a failure repeats on the next run. One convention ties the tests together: a result is
 * the NOT of the running register, so the NOT of one result is the seed that continues it.
 * CheckCrc32 reads buffers with the seed in bytes 0 to 3, the checksum in bytes 4 to 7 and the
 * payload from byte 8.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "engine/core/Errors.h"
#include "util/Utils.h"

// Reaches the table algorithm that every polynomial uses, to hold the fast default-polynomial
// paths to it.
class UtilsCrcTestPeer {
 public:
  static uint32_t TableCrc(std::span<const uint8_t> b, uint32_t seed, uint32_t poly) {
    // CalculateHash gives back the register before the final inversion; the NOT brings it to the
    // form that ComputeCrc32 returns.
    return ~Utils::CalculateHash(Utils::InitializeTable(poly), seed, b, 0,
                                 static_cast<int>(b.size()));
  }
  static std::array<uint32_t, 256> Table(uint32_t poly) { return Utils::InitializeTable(poly); }
};

namespace {

constexpr uint32_t kSeed = Utils::kDefaultSeed;
constexpr uint32_t kPoly = Utils::kDefaultPolynomial;

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> b(n);
  // Each byte uses one 32-bit draw and keeps its low 8 bits, so a buffer depends on the earlier
  // calls as well as on the generator's seed.
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

TEST(Crc32, MatchesZlibOnRandomBuffersOfEveryLengthAndAlignment) {
  std::mt19937 rng(20240601);
  // Every length up to 600 crosses each path's block edges (8, 16, 64 bytes); then a few
  // large buffers, and slices at every alignment of one buffer.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 600; ++n) lengths.push_back(n);
  // 4095 and 65537 lie one byte off a power of two, so a large run also ends in an incomplete
  // block.
  for (size_t n : {4095u, 4096u, 65537u, 1u << 20}) lengths.push_back(n);
  for (size_t n : lengths) {
    const auto b = RandomBytes(rng, n);
    // zlib inverts its start value on entry, so 0 there matches the all-ones kSeed here.
    const uint32_t z = static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
    ASSERT_EQ(Utils::ComputeCrc32(b, kSeed, kPoly), z) << "length " << n;
  }
  const auto big = RandomBytes(rng, 1000);
  // Offsets 0 to 15 cover each start position modulo 16. The furthest range ends at 15 + 900 =
  // 915, inside the 1000 bytes.
  for (int off = 0; off < 16; ++off) {
    for (int len : {0, 1, 63, 64, 65, 200, 900}) {
      const uint32_t z = static_cast<uint32_t>(crc32(0, big.data() + off, len));
      ASSERT_EQ(Utils::ComputeCrc32(big, off, len, kSeed, kPoly), z) << off << "+" << len;
    }
  }
}

TEST(Crc32, KnownValuesAndOverloadsAgree) {
  const std::string check = "123456789";
  const std::vector<uint8_t> b(check.begin(), check.end());
  EXPECT_EQ(Utils::ComputeCrc32(b, kSeed, kPoly), 0xCBF43926u);  // the CRC-32 check value
  // Without a length the range runs to the end of the buffer: 9 - 3 = 6 bytes.
  EXPECT_EQ(Utils::ComputeCrc32(b, 3, kSeed, kPoly), Utils::ComputeCrc32(b, 3, 6, kSeed, kPoly));
  EXPECT_EQ(Utils::ComputeCrc32(std::span(b).subspan(3), kSeed, kPoly),
            Utils::ComputeCrc32(b, 3, kSeed, kPoly));
  // An empty range gives the NOT of the seed.
  EXPECT_EQ(Utils::ComputeCrc32(b, 9, 0, kSeed, kPoly), 0u);
  // Offset 2 has data behind it, so a result of exactly ~seed shows that a length of 0 reads none
  // of it.
  EXPECT_EQ(Utils::ComputeCrc32(b, 2, 0, 0x12345678u, kPoly), ~0x12345678u);
}

TEST(Crc32, AnySeedGivesTheTableAlgorithmsResultAndChainsLikeZlib) {
  std::mt19937 rng(7);
  for (size_t n : {0u, 5u, 64u, 100u, 1000u, 5000u}) {
    const auto b = RandomBytes(rng, n);
    for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu, 0xA5A5A5A5u, static_cast<uint32_t>(rng())}) {
      ASSERT_EQ(Utils::ComputeCrc32(b, seed, kPoly), UtilsCrcTestPeer::TableCrc(b, seed, kPoly))
          << n << " bytes, seed " << seed;
    }
    // Seeding with the NOT of a previous CRC continues it, as zlib's running CRC does.
    const size_t half = n / 2;
    const uint32_t first = Utils::ComputeCrc32(std::span(b).first(half), kSeed, kPoly);
    // The NOT turns the finished CRC back into register state. With n = 5, half is 2: the first
    // call covers bytes 0 and 1, this one bytes 2 to 4, and the result must equal one pass over
    // all 5.
    const uint32_t whole = Utils::ComputeCrc32(b, static_cast<int>(half), ~first, kPoly);
    EXPECT_EQ(whole, static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(n))));
  }
}

TEST(Crc32, OtherPolynomialsUseTheirOwnTableAndLeaveTheDefaultAlone) {
  const std::string text = "123456789";
  const std::vector<uint8_t> b(text.begin(), text.end());
  const auto defaultTable = UtilsCrcTestPeer::Table(kPoly);
  EXPECT_EQ(defaultTable[1], 0x77073096u);
  EXPECT_EQ(defaultTable[255], 0x2D02EF8Du);
  // CRC-32C (Castagnoli), reflected polynomial 0x82F63B78: check value 0xE3069283.
  EXPECT_EQ(Utils::ComputeCrc32(b, kSeed, 0x82F63B78u), 0xE3069283u);
  EXPECT_NE(UtilsCrcTestPeer::Table(0x82F63B78u), defaultTable);
  // Asked for again after another polynomial was used: a table cached without regard to its
  // polynomial would fail here or on the next line.
  EXPECT_EQ(UtilsCrcTestPeer::Table(kPoly), defaultTable);
  EXPECT_EQ(Utils::ComputeCrc32(b, kSeed, kPoly), 0xCBF43926u);
}

TEST(Crc32, RangesOutsideTheBufferRaiseIndexErrors) {
  const std::vector<uint8_t> b(10);
  // Offset and length are judged together. {11, 0} is refused although it is empty, since the
  // offset may be at most the size, 10; {5, 6} has two acceptable numbers but ends at 11.
  struct Range {
    int offset, length;
  } bad[] = {{-1, 1}, {0, 11}, {11, 0}, {5, 6}, {0, -1}, {10, 1}};
  for (const auto& r : bad) {
    EXPECT_THROW(Utils::ComputeCrc32(b, r.offset, r.length, kSeed, kPoly),
                 engine::IndexOutOfRangeError)
        << r.offset << "+" << r.length;
  }
  EXPECT_THROW(Utils::ComputeCrc32(b, 11, kSeed, kPoly), engine::IndexOutOfRangeError);
  // An offset equal to the size is the last one allowed, and only with length 0.
  EXPECT_NO_THROW(Utils::ComputeCrc32(b, 10, 0, kSeed, kPoly));
}

// Builds a buffer that CheckCrc32 accepts. The payload must be appended before the CRC is
// computed, because that call covers byte 8 to the end; bytes 4 to 7 are still zero then but lie
// outside the range. Both header fields are copied in the host's byte order.
std::vector<uint8_t> Checksummed(uint32_t seed, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> buf(8);
  std::memcpy(buf.data(), &seed, 4);
  buf.insert(buf.end(), payload.begin(), payload.end());
  const uint32_t crc = Utils::ComputeCrc32(buf, 8, seed, kPoly);
  std::memcpy(buf.data() + 4, &crc, 4);
  return buf;
}

TEST(CheckCrc32, AcceptsItsOwnChecksumAndRefusesAnyFlippedBit) {
  const std::vector<uint8_t> payload = {'h', 'e', 'l', 'l', 'o', 0, 1, 2, 3};
  for (uint32_t seed : {0xFFFFFFFFu, 0u, 0x1234ABCDu}) {
    auto buf = Checksummed(seed, payload);
    // Starts at a value the call cannot leave by accident, so 8 proves that it reports where the
    // payload begins.
    int curPos = -1;
    EXPECT_TRUE(Utils::CheckCrc32(buf, curPos));
    EXPECT_EQ(curPos, 8);
    // Covers the whole 17-byte buffer, 136 bits, so damage to the stored seed or checksum must be
    // noticed just like damage to the payload.
    for (size_t bit = 0; bit < buf.size() * 8; ++bit) {
      auto flipped = buf;
      flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      EXPECT_FALSE(Utils::CheckCrc32(flipped)) << "seed " << seed << " bit " << bit;
    }
  }
}

TEST(CheckCrc32, HeaderOnlyBufferAndShortBuffers) {
  // No payload: the checksum must be the NOT of the seed.
  std::vector<uint8_t> empty = {0x78, 0x56, 0x34, 0x12, 0x87, 0xA9, 0xCB, 0xED};
  EXPECT_TRUE(Utils::CheckCrc32(empty));
  // Changes one bit of the stored checksum, with no payload there to blame.
  empty[7] ^= 1;
  EXPECT_FALSE(Utils::CheckCrc32(empty));
  // Fewer than 8 bytes cannot hold the header; that raises an error, where a wrong checksum
  // returns false.
  for (size_t n = 0; n < 8; ++n) {
    EXPECT_THROW(Utils::CheckCrc32(std::vector<uint8_t>(n)), engine::ArgumentError) << n;
  }
}

}  // namespace
