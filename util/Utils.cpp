// Binary field helpers of Utils. Every multi-byte field is little-endian on the stream; the
// host only runs on little-endian machines, and the static_assert keeps it honest.
#include "util/Utils.h"

#include <google/protobuf/message_lite.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>

namespace {

static_assert(std::endian::native == std::endian::little,
              "binary records are little-endian; a big-endian build needs byte swaps here");

// Copies the value's bytes in memory order, so 0x1234 as a uint16_t goes out as 34 12. The stream
// state is not checked: a failed write shows only in the state that the caller can query.
template <class T>
void WriteRaw(std::ostream* s, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  s->write(bytes, sizeof(T));
}

// One read of the field's width into a zero-filled array; a short stream leaves zeros. The
// end-of-file state is cleared so that the stream can still be repositioned afterwards.
template <class T>
T ReadRaw(std::istream* s) {
  // The zero fill decides what a short read decodes to: a uint32_t read with only 01 02 left gives
  // 0x00000201, that is 513.
  char bytes[sizeof(T)] = {};
  s->read(bytes, sizeof(T));
  // A short read sets failbit along with eofbit, and a later seek would fail while failbit stands;
  // clear() drops both. A bad stream keeps its state. Callers therefore cannot learn from the
  // stream state that a field was cut short.
  if (s->eof() && !s->bad()) s->clear();
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

}  // namespace

void Utils::ThrowNull(const char* parameter) {
  throw engine::ArgumentNullError(std::string("Value cannot be null. (Parameter '") + parameter +
                                  "')");
}

// #p turns the argument's spelling into the reported name, so the parameter names of the methods
// below are part of the error text. It expands to a bare if, so it must not stand directly before
// an else.
#define KEEL_REQUIRE(p) \
  if ((p) == nullptr) ThrowNull(#p)

uint32_t Utils::Float2Fixed(float inNumber, float inMin, float inPrecision) {
  // The accepted range runs half a step past both ends: -0.4 still rounds to 0, while -0.5 is
  // refused. A zero precision makes the quotient infinite or NaN, which is refused too. The check
  // must come before the cast, which is undefined for values outside uint32_t.
  const float q = (inNumber - inMin) / inPrecision;
  // NaN fails both comparisons and so is refused as well.
  if (!(q > -0.5f && static_cast<double>(q) < 4294967295.5)) {
    throw engine::ArgumentOutOfRangeError("Value was either too large or too small for a UInt32.");
  }
  // nearbyint rounds in the current mode, which is to-nearest-even unless someone changed it.
  return static_cast<uint32_t>(std::nearbyint(static_cast<double>(q)));
}

// Reverses Float2Fixed up to rounding, given the same minimum and precision, neither of which is
// stored: 2 * 0.25 + 1 gives 1.5.
float Utils::Fixed2Float(uint32_t inNumber, float inMin, float inPrecision) {
  // A float holds 24 significant bits, so larger numbers lose their low bits here: 16777217
  // becomes 16777216.
  const float n = static_cast<float>(static_cast<double>(inNumber));
  const float scaled = n * inPrecision;
  return scaled + inMin;
}

void Utils::WriteBoolean(std::ostream* inStream, bool inData) {
  KEEL_REQUIRE(inStream);
  // The explicit uint8_t fixes the field at one byte, whatever the size of bool.
  WriteRaw<uint8_t>(inStream, inData ? 1 : 0);
}
void Utils::WriteChar(std::ostream* inStream, char16_t inData) {
  KEEL_REQUIRE(inStream);
  WriteRaw(inStream, inData);
}
void Utils::WriteUShort(std::ostream* inStream, uint16_t inData) {
  KEEL_REQUIRE(inStream);
  WriteRaw(inStream, inData);
}
void Utils::WriteShort(std::ostream* inStream, int16_t inData) {
  KEEL_REQUIRE(inStream);
  WriteRaw(inStream, inData);
}
void Utils::WriteUInt(std::ostream* inStream, uint32_t inData) {
  KEEL_REQUIRE(inStream);
  WriteRaw(inStream, inData);
}
void Utils::WriteInt(std::ostream* inStream, int32_t inData) {
  KEEL_REQUIRE(inStream);
  WriteRaw(inStream, inData);
}
void Utils::WriteULong(std::ostream* inStream, uint64_t inData) {
  KEEL_REQUIRE(inStream);
  WriteRaw(inStream, inData);
}
void Utils::WriteLong(std::ostream* inStream, int64_t inData) {
  KEEL_REQUIRE(inStream);
  WriteRaw(inStream, inData);
}
void Utils::WriteFloat(std::ostream* inStream, float inData) {
  KEEL_REQUIRE(inStream);
  WriteRaw(inStream, inData);
}
void Utils::WriteDouble(std::ostream* inStream, double inData) {
  KEEL_REQUIRE(inStream);
  WriteRaw(inStream, inData);
}

void Utils::WriteString(std::ostream* inStream, std::string_view inData) {
  KEEL_REQUIRE(inStream);
  // A larger size would turn negative in the 32-bit count, which ReadString refuses. The check
  // runs before anything is written, so a refused string leaves the stream untouched.
  if (inData.size() > static_cast<size_t>(INT32_MAX)) {
    throw engine::ArgumentOutOfRangeError("a string field holds at most 2147483647 bytes");
  }
  // An empty string is just four zero bytes.
  WriteInt(inStream, static_cast<int32_t>(inData.size()));
  inStream->write(inData.data(), static_cast<std::streamsize>(inData.size()));
}

void Utils::WriteFloatIfLargerThanZero(std::ostream* inStream, float inData) {
  // NaN compares false, so it is written as "absent" like zero and negatives.
  const bool present = inData > 0;
  // The field takes one byte when absent and five when present. The original zero or negative
  // number is lost: -3 reads back as 0.
  WriteBoolean(inStream, present);
  if (present) WriteFloat(inStream, inData);
}

void Utils::WriteColorChannel(std::ostream* inStream, float value) {
  // Truncation toward zero is deliberate: every value in [1, 2) is stored as "1" in one byte.
  // NaN and values outside the integer range are stored as they are.
  const bool isOne = std::isfinite(value) && std::trunc(value) == 1.0f;
  // The flag is true when a float follows, as in WriteFloatIfLargerThanZero, but here a missing
  // float stands for 1. So 1.7 reads back as 1, and 0.5 takes five bytes.
  WriteBoolean(inStream, !isOne);
  if (!isOne) WriteFloat(inStream, value);
}

// Each channel takes one or five bytes, so a color takes 4 to 20 and a record holding one has no
// fixed size.
void Utils::WriteColor(std::ostream* inStream, const engine::Color& color) {
  WriteColorChannel(inStream, color.a);
  WriteColorChannel(inStream, color.b);
  WriteColorChannel(inStream, color.g);
  WriteColorChannel(inStream, color.r);
}

void Utils::WriteVector3(std::ostream* inStream, const engine::Vector3& pos) {
  WriteFloat(inStream, pos.x);
  WriteFloat(inStream, pos.y);
  WriteFloat(inStream, pos.z);
}

// Raw bytes with no count in front: the reader has to know the length from elsewhere.
void Utils::WriteBuffer(std::ostream* inDest, const std::stringstream* inSrc) {
  KEEL_REQUIRE(inDest);
  KEEL_REQUIRE(inSrc);
  const std::string bytes = inSrc->str();
  inDest->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A separate overload because ostringstream and stringstream share no base class that offers
// str().
void Utils::WriteBuffer(std::ostream* inDest, const std::ostringstream* inSrc) {
  KEEL_REQUIRE(inDest);
  KEEL_REQUIRE(inSrc);
  const std::string bytes = inSrc->str();
  inDest->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Utils::ReadBoolean(std::istream* inStream) {
  KEEL_REQUIRE(inStream);
  // Any nonzero byte reads as true, and a missing one as false.
  return ReadRaw<uint8_t>(inStream) != 0;
}
char16_t Utils::ReadChar(std::istream* inStream) {
  KEEL_REQUIRE(inStream);
  return ReadRaw<char16_t>(inStream);
}
uint16_t Utils::ReadUShort(std::istream* inStream) {
  KEEL_REQUIRE(inStream);
  return ReadRaw<uint16_t>(inStream);
}
int16_t Utils::ReadShort(std::istream* inStream) {
  KEEL_REQUIRE(inStream);
  return ReadRaw<int16_t>(inStream);
}
uint32_t Utils::ReadUInt(std::istream* inStream) {
  KEEL_REQUIRE(inStream);
  return ReadRaw<uint32_t>(inStream);
}
int32_t Utils::ReadInt(std::istream* inStream) {
  KEEL_REQUIRE(inStream);
  return ReadRaw<int32_t>(inStream);
}
uint64_t Utils::ReadULong(std::istream* inStream) {
  KEEL_REQUIRE(inStream);
  return ReadRaw<uint64_t>(inStream);
}
int64_t Utils::ReadLong(std::istream* inStream) {
  KEEL_REQUIRE(inStream);
  return ReadRaw<int64_t>(inStream);
}
float Utils::ReadFloat(std::istream* inStream) {
  KEEL_REQUIRE(inStream);
  return ReadRaw<float>(inStream);
}
double Utils::ReadDouble(std::istream* inStream) {
  KEEL_REQUIRE(inStream);
  return ReadRaw<double>(inStream);
}

std::string Utils::ReadString(std::istream* inStream) {
  // ReadInt also does the null check. A count missing at the end of the stream decodes as 0 and
  // gives an empty string.
  const int32_t count = ReadInt(inStream);
  if (count < 0) {
    throw engine::ArgumentOutOfRangeError("string field with a negative byte count: " +
                                          std::to_string(count));
  }
  // The text keeps its declared length even if the stream ends early: a count of 5 with only "abc"
  // left gives "abc" followed by two NUL bytes.
  std::string text(static_cast<size_t>(count), '\0');
  inStream->read(text.data(), count);
  if (inStream->eof() && !inStream->bad()) inStream->clear();
  return text;
}

float Utils::ReadFloatIfLargerThanZero(std::istream* inStream) {
  return ReadBoolean(inStream) ? ReadFloat(inStream) : 0.0f;
}

// On an exhausted stream the flag reads as false, so the channel is 1, and a whole color read
// there comes out as four ones.
float Utils::ReadColorChannel(std::istream* inStream) {
  return ReadBoolean(inStream) ? ReadFloat(inStream) : 1.0f;
}

// Separate statements fix the order of the reads, which must mirror WriteColor; as arguments of
// one call they could run in any order.
engine::Color Utils::ReadColor(std::istream* inStream) {
  engine::Color c;
  c.a = ReadColorChannel(inStream);
  c.b = ReadColorChannel(inStream);
  c.g = ReadColorChannel(inStream);
  c.r = ReadColorChannel(inStream);
  return c;
}

engine::Vector3 Utils::ReadVector3(std::istream* inStream) {
  engine::Vector3 v;
  v.x = ReadFloat(inStream);
  v.y = ReadFloat(inStream);
  v.z = ReadFloat(inStream);
  return v;
}

void Utils::ParseProtoBuf(google::protobuf::MessageLite& message, std::span<const uint8_t> data) {
  // ParseFromArray takes an int length, so the size is checked before the narrowing cast.
  if (data.size() > static_cast<size_t>(INT32_MAX) ||
      !message.ParseFromArray(data.data(), static_cast<int>(data.size()))) {
    throw engine::ArgumentError("cannot decode a " + message.GetTypeName() + " message from " +
                                std::to_string(data.size()) + " bytes");
  }
}

// ParseFromIstream consumes the stream to its end, so the message has to be the last thing in it;
// fields placed after it would be taken as part of the message.
void Utils::ParseProtoBuf(google::protobuf::MessageLite& message, std::istream& in) {
  if (!message.ParseFromIstream(&in)) {
    throw engine::ArgumentError("cannot decode a " + message.GetTypeName() +
                                " message from the stream");
  }
}

// Writes no length in front of the message, so a caller who puts more data after it must record
// the size separately.
void Utils::SerializeProtoBuf(const google::protobuf::MessageLite& message, std::ostream& out) {
  if (!message.SerializeToOstream(&out)) {
    throw engine::IoError("cannot write a " + message.GetTypeName() + " message to the stream");
  }
}
