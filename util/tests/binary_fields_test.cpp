/*
 * Pins down the byte layout of the Utils field writers and readers, and the XOR scrambling that
 * MyStream applies to whole-array transfers. Writers run against string streams and are compared
 * with literal bytes, so a layout change made alike in writer and reader still fails. Round trips
 * read the fields back in the order they were written, since the bytes carry no field names. The
 * MyStream tests use real files in a temporary directory and set the key through Settings before
 * they open a stream.
 */
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <sstream>

#include "engine/core/Errors.h"
#include "engine/core/Settings.h"
#include "engine/testing/TempDir.h"
#include "util/MyStream.h"
#include "util/UtilSettings.h"
#include "util/Utils.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up do not turn negative and index
  // outside the digit table.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string Written(const std::function<void(std::ostream*)>& write) {
  std::ostringstream out;
  write(&out);
  return out.str();
}

// Copies the float as it lies in memory, so the float expectations follow the host's byte order,
// while the integer cases spell out their bytes, lowest first.
std::string FloatBytes(float f) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &f, 4);
  return s;
}

TEST(ByteSwap, ReversesBytesOfEachWidth) {
  EXPECT_EQ(Utils::ByteSwap(uint16_t{0x1234}), 0x3412);
  EXPECT_EQ(Utils::ByteSwap(uint32_t{0x12345678}), 0x78563412u);
  EXPECT_EQ(Utils::ByteSwap(uint64_t{0x0102030405060708}), 0x0807060504030201u);
  EXPECT_EQ(Utils::ByteSwap(Utils::ByteSwap(uint32_t{0xDEADBEEF})), 0xDEADBEEFu);
}

TEST(FixedPoint, RoundsHalvesToEvenAndRefusesOverflow) {
  // Halves go to the even neighbour: 2.5 gives 2 where rounding up would give 3, and 3.5 gives 4.
  // One case alone could not tell the two rules apart.
  EXPECT_EQ(Utils::Float2Fixed(1.25f, 0, 0.5f), 2u);  // q = 2.5
  EXPECT_EQ(Utils::Float2Fixed(1.75f, 0, 0.5f), 4u);  // q = 3.5
  EXPECT_EQ(Utils::Float2Fixed(-0.2f, 0, 1), 0u);     // q = -0.2 rounds to 0
  EXPECT_EQ(Utils::Float2Fixed(10, 0, 1), 10u);
  EXPECT_FLOAT_EQ(Utils::Fixed2Float(4, -1, 0.25f), 0.0f);
  EXPECT_FLOAT_EQ(Utils::Fixed2Float(Utils::Float2Fixed(3.3f, 1, 0.1f), 1, 0.1f), 3.3f);
  // -0.5 is refused even though rounding it to even would give 0, while -0.2 above is accepted.
  // 5e9 lies above the largest 32-bit value, 4294967295.
  for (float bad : {-0.5f, -1.0f, 5e9f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity()}) {
    EXPECT_THROW(Utils::Float2Fixed(bad, 0, 1), engine::ArgumentOutOfRangeError) << bad;
  }
}

TEST(FieldWriters, ByteLayouts) {
  struct Case {
    const char* name;
    std::function<void(std::ostream*)> write;
    // Expectations that contain zero bytes are built with an explicit length, because a plain
    // literal would end at its first zero.
    std::string bytes;
  } cases[] = {
      {"Int 1", [](auto* s) { Utils::WriteInt(s, 1); }, std::string("\x01\0\0\0", 4)},
      {"Short -2", [](auto* s) { Utils::WriteShort(s, -2); }, "\xFE\xFF"},
      {"Boolean", [](auto* s) { Utils::WriteBoolean(s, true); }, "\x01"},
      {"UShort", [](auto* s) { Utils::WriteUShort(s, 0xABCD); }, "\xCD\xAB"},
      {"UInt", [](auto* s) { Utils::WriteUInt(s, 0x01020304); }, "\x04\x03\x02\x01"},
      {"Long -1", [](auto* s) { Utils::WriteLong(s, -1); }, std::string(8, '\xFF')},
      {"ULong", [](auto* s) { Utils::WriteULong(s, 0x0102030405060708); },
       "\x08\x07\x06\x05\x04\x03\x02\x01"},
      {"Char", [](auto* s) { Utils::WriteChar(s, u'\u4E2D'); }, "\x2D\x4E"},
      {"Double 1", [](auto* s) { Utils::WriteDouble(s, 1.0); },
       std::string("\0\0\0\0\0\0\xF0\x3F", 8)},
      {"String abc", [](auto* s) { Utils::WriteString(s, "abc"); },
       std::string("\x03\0\0\0abc", 7)},
      {"String empty", [](auto* s) { Utils::WriteString(s, ""); }, std::string(4, '\0')},
      {"String UTF-8", [](auto* s) { Utils::WriteString(s, "中"); },
       std::string("\x03\0\0\0\xE4\xB8\xAD", 7)},
      {"FloatIfLargerThanZero 0", [](auto* s) { Utils::WriteFloatIfLargerThanZero(s, 0); },
       std::string(1, '\0')},
      {"FloatIfLargerThanZero -3", [](auto* s) { Utils::WriteFloatIfLargerThanZero(s, -3); },
       std::string(1, '\0')},
      {"FloatIfLargerThanZero 2.5", [](auto* s) { Utils::WriteFloatIfLargerThanZero(s, 2.5f); },
       "\x01" + FloatBytes(2.5f)},
      {"Color white",
       [](auto* s) {
         // A channel equal to 1 takes just a zero flag byte, so white is four bytes long.
         Utils::WriteColor(s, engine::Color{1, 1, 1, 1});
       },
       std::string(4, '\0')},
      {"Color red 0.5",
       [](auto* s) {
         // The first member comes out last: three zero flags for the channels equal to 1, then
         // flag 1 and the four bytes of 0.5.
         Utils::WriteColor(s, engine::Color{0.5f, 1, 1, 1});
       },
       std::string("\0\0\0\x01", 4) + FloatBytes(0.5f)},
      {"ColorChannel 1.5", [](auto* s) { Utils::WriteColorChannel(s, 1.5f); },
       std::string(1, '\0')},
      {"Vector3",
       [](auto* s) {
         // Vectors have no flags, so the size is a fixed 12 bytes.
         Utils::WriteVector3(s, engine::Vector3{1, 2, 3});
       },
       FloatBytes(1) + FloatBytes(2) + FloatBytes(3)},
  };
  // Both sides are compared as hex so that a failure prints readable bytes, and the case name
  // tells which writer it was.
  for (const auto& c : cases) EXPECT_EQ(Hex(Written(c.write)), Hex(c.bytes)) << c.name;
}

TEST(FieldReaders, ReadBackWhatWasWritten) {
  // One stream holds all the fields back to back. The reads below must keep the order of the
  // writes, as a reader of the wrong width would shift every field after it.
  std::stringstream s;
  Utils::WriteBoolean(&s, true);
  Utils::WriteChar(&s, u'\uFFFE');
  Utils::WriteUShort(&s, 65535);
  Utils::WriteShort(&s, -32768);
  // Above the signed 32-bit maximum of 2147483647, so a reader that went through a signed type
  // would show; the unsigned 64-bit value below does the same for its width.
  Utils::WriteUInt(&s, 4000000000u);
  Utils::WriteInt(&s, -123456);
  Utils::WriteULong(&s, 18000000000000000000ull);
  Utils::WriteLong(&s, std::numeric_limits<int64_t>::min());
  Utils::WriteFloat(&s, -1.5f);
  Utils::WriteDouble(&s, 3.141592653589793);
  // The stored count is in bytes, not characters: this text has 8 characters but 13 bytes in
  // UTF-8.
  Utils::WriteString(&s, "héllo 世界");
  Utils::WriteFloatIfLargerThanZero(&s, 7.25f);
  // Zero and negative values are stored as the flag alone, so the sign and size are lost and the
  // reader returns 0.
  Utils::WriteFloatIfLargerThanZero(&s, -7.25f);
  Utils::WriteColor(&s, engine::Color{0.25f, 1, 0, 0.75f});
  Utils::WriteColor(&s, engine::Color{1.5f, 1, 1, 1});
  Utils::WriteVector3(&s, engine::Vector3{-1, 0.5f, 1e10f});

  EXPECT_TRUE(Utils::ReadBoolean(&s));
  EXPECT_EQ(Utils::ReadChar(&s), u'\uFFFE');
  EXPECT_EQ(Utils::ReadUShort(&s), 65535);
  EXPECT_EQ(Utils::ReadShort(&s), -32768);
  EXPECT_EQ(Utils::ReadUInt(&s), 4000000000u);
  EXPECT_EQ(Utils::ReadInt(&s), -123456);
  EXPECT_EQ(Utils::ReadULong(&s), 18000000000000000000ull);
  EXPECT_EQ(Utils::ReadLong(&s), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(Utils::ReadFloat(&s), -1.5f);
  EXPECT_EQ(Utils::ReadDouble(&s), 3.141592653589793);
  EXPECT_EQ(Utils::ReadString(&s), "héllo 世界");
  EXPECT_EQ(Utils::ReadFloatIfLargerThanZero(&s), 7.25f);
  EXPECT_EQ(Utils::ReadFloatIfLargerThanZero(&s), 0.0f);
  EXPECT_EQ(Utils::ReadColor(&s), (engine::Color{0.25f, 1, 0, 0.75f}));
  EXPECT_EQ(Utils::ReadColor(&s), (engine::Color{1, 1, 1, 1}));  // 1.5 is stored as "1"
  EXPECT_EQ(Utils::ReadVector3(&s), (engine::Vector3{-1, 0.5f, 1e10f}));
  // Nothing may be left over: together the readers took exactly as many bytes as were written.
  EXPECT_EQ(s.peek(), std::char_traits<char>::eof());
}

TEST(FieldReaders, NonZeroByteIsTrue) {
  // WriteBoolean stores 1 for true, but the reader must accept other non-zero bytes as well.
  std::istringstream s(std::string("\x00\x02\xFF", 3));
  EXPECT_FALSE(Utils::ReadBoolean(&s));
  EXPECT_TRUE(Utils::ReadBoolean(&s));
  EXPECT_TRUE(Utils::ReadBoolean(&s));
}

TEST(FieldReaders, ShortStreamDecodesMissingBytesAsZeroAndStaysUsable) {
  std::istringstream s(std::string("\x01\x02", 2));
  // The two bytes present are the low ones, and the two missing ones count as zero: 0x00000201.
  EXPECT_EQ(Utils::ReadInt(&s), 0x0201);
  EXPECT_EQ(Utils::ReadLong(&s), 0);  // at the end: all zero
  // Seeking clears the end-of-file state but not a failure state, so good() holds only if the
  // short reads left no failure behind.
  s.seekg(0);
  EXPECT_TRUE(s.good());
  EXPECT_EQ(Utils::ReadShort(&s), 0x0201);
}

TEST(FieldReaders, StringCountShorterThanStreamAndNegativeCount) {
  // The count promises 5 bytes and only 2 follow; the result keeps the promised length and is
  // padded with zeros.
  std::istringstream shortText(std::string("\x05\0\0\0ab", 6));
  EXPECT_EQ(Utils::ReadString(&shortText), std::string("ab\0\0\0", 5));
  // FF FF FF FF is the count -1, which is refused before it can be used as a length.
  std::istringstream negative(std::string("\xFF\xFF\xFF\xFF", 4));
  EXPECT_THROW(Utils::ReadString(&negative), engine::ArgumentOutOfRangeError);
}

TEST(FieldHelpers, MissingStreamsRaiseArgumentNull) {
  const std::function<void()> calls[] = {
      [] { Utils::WriteInt(nullptr, 1); },
      [] { Utils::WriteString(nullptr, "x"); },
      [] { Utils::WriteFloatIfLargerThanZero(nullptr, 1); },
      [] { Utils::WriteColor(nullptr, engine::Color{}); },
      [] { Utils::ReadDouble(nullptr); },
      [] { Utils::ReadString(nullptr); },
      [] { Utils::ReadColorChannel(nullptr); },
      [] { Utils::ReadVector3(nullptr); },
      [] {
        std::ostringstream out;
        Utils::WriteBuffer(&out, static_cast<const std::stringstream*>(nullptr));
      },
      [] {
        // The source is a real stream here, so the missing destination is what raises the error.
        std::stringstream src;
        Utils::WriteBuffer(nullptr, &src);
      },
      [] {
        // The cast chooses the overload, since a bare nullptr would fit both the stream and the
        // vector version.
        Utils::ReadProtoBuf<google::protobuf::StringValue>(static_cast<std::istream*>(nullptr));
      },
      [] {
        Utils::ReadProtoBuf<google::protobuf::StringValue>(
            static_cast<const std::vector<uint8_t>*>(nullptr));
      },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    // The calls have no names, so the index in the message identifies the one that failed.
    EXPECT_THROW(calls[i](), engine::ArgumentNullError) << "call " << i;
  }
  try {
    Utils::ReadInt(nullptr);
  } catch (const engine::ArgumentNullError& e) {
    // The whole text is compared, so renaming the parameter in the message breaks this test.
    EXPECT_STREQ(e.what(), "Value cannot be null. (Parameter 'inStream')");
  }
}

TEST(WriteBuffer, CopiesTheWholeMemoryStreamWhateverItsPosition) {
  std::stringstream src;
  src << "0123456789";
  // Both positions are moved off the start: a copy that began at the read position would yield
  // only "789". The ">" already in the destination shows that the copy is appended.
  src.seekg(7);
  src.seekp(3);
  std::ostringstream dest;
  dest << ">";
  Utils::WriteBuffer(&dest, &src);
  EXPECT_EQ(dest.str(), ">0123456789");
}

TEST(ProtoBuf, RoundTripsThroughBytesAndStreamsAndRefusesGarbage) {
  google::protobuf::Timestamp t;
  t.set_seconds(1700000000);
  t.set_nanos(42);
  std::stringstream s;
  Utils::WriteProtoBuf(&s, t);
  const std::string wire = s.str();
  // The stream holds the bare message, with no length in front of it.
  EXPECT_EQ(wire, t.SerializeAsString());

  const std::vector<uint8_t> bytes(wire.begin(), wire.end());
  const auto fromBytes = Utils::ReadProtoBuf<google::protobuf::Timestamp>(&bytes);
  EXPECT_EQ(fromBytes.seconds(), 1700000000);
  EXPECT_EQ(fromBytes.nanos(), 42);
  // str() above copied the bytes without moving the read position, so the stream still offers the
  // whole message.
  const auto fromStream = Utils::ReadProtoBuf<google::protobuf::Timestamp>(&s);
  EXPECT_EQ(fromStream.seconds(), 1700000000);

  // 0A announces field 1 as length-delimited and 05 promises five bytes, but only one follows.
  const std::vector<uint8_t> garbage = {0x0A, 0x05, 'a'};  // a string field cut short
  try {
    Utils::ReadProtoBuf<google::protobuf::StringValue>(&garbage);
    ADD_FAILURE() << "garbage decoded";
  } catch (const engine::ArgumentError& e) {
    // The error must name the message type that failed to decode.
    EXPECT_NE(std::string(e.what()).find("google.protobuf.StringValue"), std::string::npos);
  }
}

class MyStreamTest : public ::testing::Test {
 protected:
  // The settings are defined before each test body, which reads or sets the key.
  void SetUp() override { util::DefineUtilSettings(); }
  keel::testing::TempDir dir{"mystream"};
};

TEST_F(MyStreamTest, WholeArraysRoundTripAndTheFileHoldsScrambledBytes) {
  // The key is taken from the setting, so the test holds for other default values too.
  const int key = static_cast<int>(util::MyStreamKeySetting().Int());
  std::vector<uint8_t> original(16);
  // Multiples of 17 run from 0x00 to 0xFF in sixteen steps, so each half of the byte takes all its
  // values.
  for (int i = 0; i < 16; ++i) original[i] = static_cast<uint8_t>(i * 17);
  const std::string path = dir / "data.bin";
  {
    // The inner scope closes the file, so its bytes are on disk before they are read back.
    MyStream out(path, std::ios::out | std::ios::trunc);
    // Write scrambles the array it is given, so it gets a copy and the original stays available
    // for comparison.
    std::vector<uint8_t> buf = original;
    out.Write(buf, 0, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(buf[i], original[i] ^ key);  // changed in place
  }
  const std::string onDisk = dir.Read("data.bin");
  ASSERT_EQ(onDisk.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<uint8_t>(onDisk[i]), original[i] ^ key);

  MyStream in(path, std::ios::in);
  EXPECT_TRUE(in.CanSeek());
  std::vector<uint8_t> back(16);
  EXPECT_EQ(in.Read(back, 0, 16), 16);
  EXPECT_EQ(back, original);
  EXPECT_EQ(in.Read(back, 0, 16), 0);  // at the end: nothing read, the array is still XORed
}

TEST_F(MyStreamTest, KeyComesFromTheSettingAndOtherOperationsDoNotScramble) {
  // XOR with 0 changes nothing, so the file shows the plain bytes, and also that put continues
  // right after Write.
  engine::Settings::Set("util.mystream_key", "0");
  const std::string path = dir / "plain.bin";
  {
    MyStream out(path, std::ios::out | std::ios::trunc, 4096);
    std::vector<uint8_t> buf = {'a', 'b', 'c'};
    out.Write(buf, 0, 3);
    out.put('d');  // the file stream's own single-byte write
  }
  EXPECT_EQ(dir.Read("plain.bin"), "abcd");

  // 255 flips every bit: 00 becomes FF and 0F becomes F0, while the 01 sent through put reaches
  // the file unchanged.
  engine::Settings::Set("util.mystream_key", "255");
  {
    MyStream out(path, std::ios::out | std::ios::trunc);
    std::vector<uint8_t> buf = {0x00, 0x0F};
    out.Write(buf, 0, 2);
    out.put('\x01');
  }
  EXPECT_EQ(dir.Read("plain.bin"), "\xFF\xF0\x01");
  MyStream in(path, std::ios::in);
  // get returns the stored FF, not the original 00; only Read undoes the scrambling.
  EXPECT_EQ(in.get(), 0xFF);  // unscrambled read of the file stream
}

TEST_F(MyStreamTest, BadKeyMissingFileAndBadRangesRaise) {
  // 256 is the first value that does not fit in one byte, and the constructor already refuses it.
  engine::Settings::Set("util.mystream_key", "256");
  EXPECT_THROW(MyStream(dir / "x.bin", std::ios::out), engine::ArgumentOutOfRangeError);
  // Without a valid key again, the next constructor would raise the key error instead of the
  // missing-file error.
  engine::Settings::Set("util.mystream_key", util::MyStreamKeySetting().Default());
  EXPECT_THROW(MyStream(dir / "missing/x.bin", std::ios::in), engine::IoError);
  MyStream s(dir / "r.bin", std::ios::out | std::ios::in | std::ios::trunc);
  std::vector<uint8_t> buf(4);
  // Offset 2 plus count 3 reaches 5, one past the end of the 4-byte array.
  EXPECT_THROW(s.Write(buf, 2, 3), engine::ArgumentOutOfRangeError);
  EXPECT_THROW(s.Read(buf, -1, 1), engine::ArgumentOutOfRangeError);
  EXPECT_EQ(buf, std::vector<uint8_t>(4, 0));  // refused before scrambling
}

}  // namespace
