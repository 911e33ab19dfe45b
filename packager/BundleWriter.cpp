/*
 * Builds a zip archive in memory from a list of entries. WriteBundle goes over them twice: the
 * first pass appends each local header with its data and notes sizes, CRC and offset in a Written;
 * the second turns those notes into the central directory, which the end records then locate.
 * DeflateInPieces supplies the compressed data, cutting the input where a rolling hash of the
 * content says so. No clock, file attribute or random value enters the output, which is what keeps
 * it reproducible.
 */
#include "packager/BundleWriter.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace packager {
namespace {

constexpr uint16_t kDosTime = 0;                        // 00:00:00
// DOS dates hold the years since 1980 from bit 9, the month from bit 5 and the day below it: (0 <<
// 9) | (1 << 5) | 1 = 33.
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
// The upper 16 bits of the external attributes carry the Unix mode, here a regular file with
// rw-r--r--. Readers take it that way because kMadeByUnix names Unix as the host.
constexpr uint32_t kUnixFile = 0100644u << 16;
constexpr uint16_t kVersion = 20;  // deflate, as zip 2.0 has it
constexpr uint16_t kMadeByUnix = (3 << 8) | kVersion;
constexpr uint16_t kUtf8Names = 1 << 11;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

// Pieces end where the rolling hash of the last 32 bytes has its low 15 bits clear: every
// 32 KiB on average, never under 4 KiB. The table and both numbers are part of the format:
// changing them changes every bundle's bytes.
constexpr uint32_t kPieceMask = (1u << 15) - 1;
constexpr size_t kMinPiece = 4096;

constexpr std::array<uint32_t, 256> GearTable() {
  std::array<uint32_t, 256> table{};
  uint64_t x = 0x9e3779b97f4a7c15ull;  // splitmix64 from a fixed seed
  for (uint32_t& t : table) {
    x += 0x9e3779b97f4a7c15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    t = static_cast<uint32_t>(z ^ (z >> 31));
  }
  return table;
}
constexpr std::array<uint32_t, 256> kGear = GearTable();

// Zip fields are little-endian. Shifting bytes out one at a time gives that order on any host:
// 0x04034b50 comes out as 50 4b 03 04.
void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}
void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

// Sizes, offsets and counts past what the classic fields hold go to zip64's fields (an
// application package of a large game passes 4 GiB); the classic field then says so.
constexpr uint64_t kMax32 = 0xffffffffu;
constexpr uint64_t kMax16 = 0xffffu;
constexpr uint16_t kVersion64 = 45;

// 0xffffffff is itself the marker for "see the zip64 field", so a value of exactly that size has
// to move there too; hence >= and not >.
uint32_t Field32(uint64_t v) {
  return v >= kMax32 ? 0xffffffffu : static_cast<uint32_t>(v);
}

uint16_t Checked16(size_t n, const std::string& what) {
  if (n > kMax16) throw std::runtime_error(what + " is too long");
  return static_cast<uint16_t>(n);
}

bool Ascii(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// What the central directory repeats about an entry, kept at the entry's own index.
struct Written {
  uint16_t method;
  uint32_t crc;
  uint64_t compressed;
  uint64_t size;
  uint64_t offset;
};

}  // namespace

std::string DeflateInPieces(const std::string& bytes) {
  z_stream z{};
  // Negative window bits give raw deflate, without zlib's header and checksum, which is the form
  // zip entries hold.
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("cannot start deflate");
  }
  std::string out;
  std::string chunk(1 << 16, '\0');
  // Runs one range through the 64 KiB chunk. A chunk filled to the end may mean more output is
  // pending, so deflate is called again; finishing also goes on until Z_STREAM_END. Z_BUF_ERROR is
  // let pass, since it only says that a repeated call had nothing left to do.
  auto feed = [&](size_t from, size_t to, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + from));
    z.avail_in = static_cast<uInt>(to - from);
    int r = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = static_cast<uInt>(chunk.size());
      r = deflate(&z, flush);
      if (r == Z_STREAM_ERROR) {
        deflateEnd(&z);
        throw std::runtime_error("deflate failed");
      }
      out.append(chunk.data(), chunk.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
  };
  uint32_t hash = 0;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Each step shifts older bytes up by one bit, so the 15 tested bits depend on the latest 15
    // bytes alone, and equal content tends to be cut alike wherever it lies. The hash runs on
    // across cuts.
    hash = (hash << 1) + kGear[static_cast<unsigned char>(bytes[i])];
    if ((hash & kPieceMask) == 0 && i + 1 - start >= kMinPiece) {
      // A full flush ends on a byte boundary and drops the match history, so nothing after the cut
      // refers to data before it.
      feed(start, i + 1, Z_FULL_FLUSH);
      start = i + 1;
    }
  }
  // Needed even when the last cut fell on the final byte: an empty range with Z_FINISH still
  // writes the closing block.
  feed(start, bytes.size(), Z_FINISH);
  deflateEnd(&z);
  return out;
}

std::string WriteBundle(const std::vector<BundleEntry>& entries) {
  std::string out;
  std::vector<Written> written;
  written.reserve(entries.size());
  for (const BundleEntry& e : entries) {
    Written w{};
    w.offset = out.size();
    w.size = e.bytes.size();
    w.crc = static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(e.bytes.data()), e.bytes.size()));
    std::string data = e.bytes.empty() ? std::string() : DeflateInPieces(e.bytes);
    w.method = kDeflated;
    // An empty entry lands here as well (0 >= 0) and is stored without data.
    if (data.size() >= e.bytes.size()) {
      data = e.bytes;
      w.method = kStored;
    }
    w.compressed = data.size();
    // Once either size overflows, the local header must carry both in zip64, so both classic
    // fields get the marker. The extra field then takes 20 bytes: 2 for the tag, 2 for its length
    // and 8 for each size.
    const bool big = w.size >= kMax32 || w.compressed >= kMax32;
    Put32(out, 0x04034b50);
    Put16(out, big ? kVersion64 : kVersion);
    Put16(out, Ascii(e.name) && Ascii(e.assetPath) ? 0 : kUtf8Names);
    Put16(out, w.method);
    Put16(out, kDosTime);
    Put16(out, kDosDate);
    Put32(out, w.crc);
    Put32(out, big ? 0xffffffffu : static_cast<uint32_t>(w.compressed));
    Put32(out, big ? 0xffffffffu : static_cast<uint32_t>(w.size));
    Put16(out, Checked16(e.name.size(), "the entry name " + e.name));
    Put16(out, big ? 20 : 0);
    out += e.name;
    if (big) {
      Put16(out, 0x0001);
      Put16(out, 16);
      Put64(out, w.size);
      Put64(out, w.compressed);
    }
    out += data;
    written.push_back(w);
  }
  const uint64_t directory = out.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const BundleEntry& e = entries[i];
    const Written& w = written[i];
    std::string extra;  // zip64: the fields that overflowed, in this order
    if (w.size >= kMax32) Put64(extra, w.size);
    if (w.compressed >= kMax32) Put64(extra, w.compressed);
    // A small entry that starts past 4 GiB overflows here only: extra holds 8 bytes, its inner
    // length says 8 and the header's extra length says 12.
    if (w.offset >= kMax32) Put64(extra, w.offset);
    Put32(out, 0x02014b50);
    Put16(out, extra.empty() ? kMadeByUnix : (3 << 8) | kVersion64);
    Put16(out, extra.empty() ? kVersion : kVersion64);
    Put16(out, Ascii(e.name) && Ascii(e.assetPath) ? 0 : kUtf8Names);
    Put16(out, w.method);
    Put16(out, kDosTime);
    Put16(out, kDosDate);
    Put32(out, w.crc);
    Put32(out, Field32(w.compressed));
    Put32(out, Field32(w.size));
    Put16(out, static_cast<uint16_t>(e.name.size()));
    Put16(out, extra.empty() ? 0 : static_cast<uint16_t>(extra.size() + 4));
    Put16(out, Checked16(e.assetPath.size(), "the asset path " + e.assetPath));
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    Put32(out, kUnixFile);
    Put32(out, Field32(w.offset));
    out += e.name;
    if (!extra.empty()) {
      Put16(out, 0x0001);
      Put16(out, static_cast<uint16_t>(extra.size()));
      out += extra;
    }
    out += e.assetPath;
  }
  const uint64_t directorySize = out.size() - directory;
  const uint64_t count = entries.size();
  if (count >= kMax16 || directory >= kMax32 || directorySize >= kMax32) {
    // Taken before the record is appended, because the locator below has to point at its first
    // byte.
    const uint64_t record = out.size();
    Put32(out, 0x06064b50);
    // 2 + 2 + 4 + 4 + 4 * 8 = 44; the signature and this field itself are not counted.
    Put64(out, 44);  // the record's size after this field
    Put16(out, (3 << 8) | kVersion64);
    Put16(out, kVersion64);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, count);
    Put64(out, count);
    Put64(out, directorySize);
    Put64(out, directory);
    Put32(out, 0x07064b50);
    Put32(out, 0);
    Put64(out, record);
    Put32(out, 1);
  }
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  // With 65,535 entries or more this shows the marker 65,535, and the real count stands in the
  // zip64 record.
  Put16(out, static_cast<uint16_t>(std::min<uint64_t>(count, kMax16)));
  Put16(out, static_cast<uint16_t>(std::min<uint64_t>(count, kMax16)));
  Put32(out, Field32(directorySize));
  Put32(out, Field32(directory));
  Put16(out, 0);
  return out;
}

}  // namespace packager
