// Wire-format primitives shared by the codec and the slice/buffer modules.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace lua::pb {

// These numbers fill the low three bits of the tags PutTag writes, so the wire format fixes them.
enum Wire : int {
  kVarint = 0,
  kFixed64 = 1,
  kBytes = 2,
  kGroupStart = 3,
  kGroupEnd = 4,
  kFixed32 = 5
};

// The largest field number a schema can declare.
inline constexpr uint64_t kMaxFieldNumber = (uint64_t{1} << 29) - 1;

inline const char* WireName(int w) {
  switch (w) {
    case kVarint:
      return "varint";
    case kFixed64:
      return "64bit";
    case kBytes:
      return "bytes";
    case kGroupStart:
      return "gstart";
    case kGroupEnd:
      return "gend";
    case kFixed32:
      return "32bit";
  }
  return "unknown";
}

// Emits seven bits per byte, lowest group first, with the high bit set on all but the last: 300
// becomes AC 02. Ten bytes hold any 64-bit value.
inline void PutVarint(std::string& out, uint64_t v) {
  char buf[10];
  int n = 0;
  while (v >= 0x80) {
    buf[n++] = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  buf[n++] = static_cast<char>(v);
  out.append(buf, static_cast<size_t>(n));
}
inline void PutFixed32(std::string& out, uint32_t v) {
  char b[4];
  // Shifting makes the output little-endian whatever the host's own byte order.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
  out.append(b, 4);
}
inline void PutFixed64(std::string& out, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
  out.append(b, 8);
}
// Field 1 with kBytes gives 1 << 3 | 2, the single byte 0A.
inline void PutTag(std::string& out, int number, int wire) {
  PutVarint(out, (static_cast<uint64_t>(number) << 3) | static_cast<uint64_t>(wire));
}

// Reads a varint; false when it is unterminated or longer than 10 bytes.
inline bool GetVarint(const char*& p, const char* end, uint64_t& v) {
  uint64_t r = 0;
  for (int shift = 0; shift < 70 && p < end; shift += 7) {
    const auto b = static_cast<uint8_t>(*p++);
    // The tenth byte has room for bit 63 alone. On failure p has already moved past the bytes
    // read, while v stays untouched.
    if (shift == 63 && b > 1) return false;
    r |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) {
      v = r;
      return true;
    }
  }
  return false;
}
inline bool GetFixed32(const char*& p, const char* end, uint32_t& v) {
  // Too few bytes leave both p and v as they were.
  if (end - p < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  p += 4;
  return true;
}
inline bool GetFixed64(const char*& p, const char* end, uint64_t& v) {
  if (end - p < 8) return false;
  v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  p += 8;
  return true;
}

inline uint64_t ZigZag(int64_t v) {
  // The right shift gives all ones for a negative v, so -1 becomes 1, 1 becomes 2 and -2 becomes
  // 3.
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline int64_t UnZigZag(uint64_t v) {
  // The low bit selects the sign mask: 3 gives 1 ^ -1, which is -2.
  return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}
inline uint32_t FloatBits(float f) {
  uint32_t u;
  // Copying the bytes keeps the exact bit pattern without breaking the aliasing rules.
  std::memcpy(&u, &f, 4);
  return u;
}
inline float BitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
inline uint64_t DoubleBits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}
inline double BitsDouble(uint64_t u) {
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

}  // namespace lua::pb
