// Utils: the host's static toolbox.
//
//  - binary fields: one typed field at a time on a byte stream, native (little-endian) order,
//    so that records written here read back identically; ByteSwap is the only helper that
//    changes byte order (the frame length of the socket protocol).
//  - checksums and ciphers: CRC-32 (computed here), MD5, AES-CBC and RSA PKCS#1 v1.5 through
//    OpenSSL's EVP interfaces. No key material is built in: callers pass it.
//  - files and directories: thin synchronous wrappers over std::filesystem, and the copy
//    frame task that can read from inside the application package (UtilsCopyFile.h).
//
// Streams are passed by pointer because a missing stream is an argument error the callers
// may meet (records read from optional sources); nullptr raises engine::ArgumentNullError.
// Byte ranges are std::span so that vectors, arrays and slices of a slab all fit.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/Math.h"
#include "util/CryptoError.h"
#include "util/RSAParameters.h"

namespace google::protobuf {
class MessageLite;
}
namespace engine {
class FrameTask;  // engine/tasks/FrameTask.h, needed by callers of CopyFile
}

class Utils {
 public:
  Utils() = delete;

  // ---- byte order and fixed point ----
  static constexpr uint16_t ByteSwap(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
  }
  static constexpr uint32_t ByteSwap(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
  }
  static constexpr uint64_t ByteSwap(uint64_t v) {
    return (static_cast<uint64_t>(ByteSwap(static_cast<uint32_t>(v))) << 32) |
           ByteSwap(static_cast<uint32_t>(v >> 32));
  }

  // Rounds (inNumber - inMin) / inPrecision to the nearest integer, halves to even. Raises
  // engine::ArgumentOutOfRangeError when the quotient does not fit an unsigned 32-bit value.
  static uint32_t Float2Fixed(float inNumber, float inMin, float inPrecision);
  static float Fixed2Float(uint32_t inNumber, float inMin, float inPrecision);

  // ---- field writers: nullptr raises engine::ArgumentNullError ----
  static void WriteBoolean(std::ostream* inStream, bool inData);
  static void WriteChar(std::ostream* inStream, char16_t inData);
  static void WriteUShort(std::ostream* inStream, uint16_t inData);
  static void WriteShort(std::ostream* inStream, int16_t inData);
  static void WriteUInt(std::ostream* inStream, uint32_t inData);
  static void WriteInt(std::ostream* inStream, int32_t inData);
  static void WriteULong(std::ostream* inStream, uint64_t inData);
  static void WriteLong(std::ostream* inStream, int64_t inData);
  static void WriteFloat(std::ostream* inStream, float inData);
  static void WriteDouble(std::ostream* inStream, double inData);
  // A 32-bit byte count, then the UTF-8 bytes, no terminator.
  static void WriteString(std::ostream* inStream, std::string_view inData);
  static void WriteFloatIfLargerThanZero(std::ostream* inStream, float inData);
  static void WriteColorChannel(std::ostream* inStream, float value);
  // Channels in the order alpha, blue, green, red.
  static void WriteColor(std::ostream* inStream, const engine::Color& color);
  static void WriteVector3(std::ostream* inStream, const engine::Vector3& pos);
  // The whole content of the memory stream, whatever its current position.
  static void WriteBuffer(std::ostream* inDest, const std::stringstream* inSrc);
  static void WriteBuffer(std::ostream* inDest, const std::ostringstream* inSrc);

  // ---- field readers ----
  // A fixed-width reader takes one read of its width; bytes missing at the end of the stream
  // decode as zero, and the stream stays usable (its end-of-file state is cleared).
  static bool ReadBoolean(std::istream* inStream);
  static char16_t ReadChar(std::istream* inStream);
  static uint16_t ReadUShort(std::istream* inStream);
  static int16_t ReadShort(std::istream* inStream);
  static uint32_t ReadUInt(std::istream* inStream);
  static int32_t ReadInt(std::istream* inStream);
  static uint64_t ReadULong(std::istream* inStream);
  static int64_t ReadLong(std::istream* inStream);
  static float ReadFloat(std::istream* inStream);
  static double ReadDouble(std::istream* inStream);
  // A negative byte count raises engine::ArgumentOutOfRangeError.
  static std::string ReadString(std::istream* inStream);
  static float ReadFloatIfLargerThanZero(std::istream* inStream);
  static float ReadColorChannel(std::istream* inStream);
  static engine::Color ReadColor(std::istream* inStream);
  static engine::Vector3 ReadVector3(std::istream* inStream);

  // ---- Protocol Buffers messages ----
  // A decoding failure raises engine::ArgumentError naming the message type.
  template <class T>
  static T ReadProtoBuf(const std::vector<uint8_t>* inData) {
    if (inData == nullptr) ThrowNull("inData");
    T message;
    ParseProtoBuf(message, std::span<const uint8_t>(*inData));
    return message;
  }
  template <class T>
  static T ReadProtoBuf(std::istream* inStream) {
    if (inStream == nullptr) ThrowNull("inStream");
    T message;
    ParseProtoBuf(message, *inStream);
    return message;
  }
  template <class T>
  static void WriteProtoBuf(std::ostream* inStream, const T& inData) {
    if (inStream == nullptr) ThrowNull("inStream");
    SerializeProtoBuf(inData, *inStream);
  }

  // ---- CRC-32 ----
  static constexpr uint32_t kDefaultPolynomial = 0xEDB88320u;
  static constexpr uint32_t kDefaultSeed = 0xFFFFFFFFu;

  // A range outside the buffer raises engine::IndexOutOfRangeError.
  static uint32_t ComputeCrc32(std::span<const uint8_t> buffer, uint32_t seed, uint32_t polynomial);
  static uint32_t ComputeCrc32(std::span<const uint8_t> buffer, int offset, uint32_t seed,
                               uint32_t polynomial);
  static uint32_t ComputeCrc32(std::span<const uint8_t> buffer, int offset, int length,
                               uint32_t seed, uint32_t polynomial);
  // The buffer holds its seed (4 bytes LE), its checksum (4 bytes LE), then the payload.
  // Shorter than 8 bytes raises engine::ArgumentError.
  static bool CheckCrc32(std::span<const uint8_t> buffer);
  static bool CheckCrc32(std::span<const uint8_t> buffer, int& curPos);

  // ---- MD5, AES, RSA ----
  // 32 lower-case hexadecimal digits. A missing or unreadable file raises engine::IoError.
  static std::string GetMd5(const std::string& file);
  static std::string GetMd5(std::span<const uint8_t> byteData);

  // AES-CBC with PKCS#7 padding; the key length (16, 24, 32) picks the variant, the IV is 16
  // bytes. Empty arguments raise engine::ArgumentNullError naming them, in the order
  // data, key, iv; the library's refusals raise CryptoError.
  static std::vector<uint8_t> EncryptByAes(std::span<const uint8_t> unencrypted,
                                           std::span<const uint8_t> key,
                                           std::span<const uint8_t> iv);
  static std::vector<uint8_t> DecryptByAes(std::span<const uint8_t> encrypted,
                                           std::span<const uint8_t> key,
                                           std::span<const uint8_t> iv);
  // RSAES-PKCS1-v1_5. An incomplete key, data longer than the modulus - 11 bytes, or a
  // ciphertext that does not decrypt raise CryptoError.
  static std::vector<uint8_t> EncryptByRSA(std::span<const uint8_t> unencrypted,
                                           const RSAParameters& keyInfo);
  static std::vector<uint8_t> DecryptByRSA(std::span<const uint8_t> encrypted,
                                           const RSAParameters& keyInfo);

  // ---- files and directories ----
  // Directory arguments of the copy and listing operations end with '/'. File system errors
  // other than "nothing to do" surface as std::filesystem::filesystem_error.
  static void CreateDirectory(const std::string& path);
  static void CreateFile(const std::string& path);
  static void DeleteDirectory(const std::string& path, bool flag);
  static void DeleteFile(const std::string& path);
  static void CopyFiles(const std::string& src, const std::string& dest);
  static void CopyDirectory(const std::string& src, const std::string& dest);
  static void CopyDirectoryAndReplaceWithPrefixSuffix(const std::string& src,
                                                      const std::string& dest,
                                                      const std::string& prefix,
                                                      const std::string& suffix);
  // Lists the files under `path` relative to it, one per line, without ".meta" files, each
  // cut at the last `suffix` when the suffix occurs after its first character.
  static void WriteCategory(const std::string& path, const std::string& output,
                            const std::string& suffix);
  static void WriteFoldersCategory(std::ostream* sw, const std::string& path,
                                   const std::string& suffix, int relativeBegin);

  // ---- the copy frame task ----
  // Stores the copy state: the source address (anything a web request reads: a
  // "jar:file://" entry of the application package, a file, an HTTP address), the target
  // path, and whether the companion "<address>.manifest" is copied to "<path>.manifest".
  static void SetCopyState(std::string src, std::string dst, bool withManifest);
  // The copy task, to run on a scene component (and to wait for). It reads the copy state in
  // its first step, ends at once when either path is empty, and otherwise requests the
  // source (and the manifest) across frames. Only when every request succeeded are the
  // files written, each through a temporary file renamed over the target, so that a failed
  // copy never leaves a truncated file; a failed read or write is logged as an engine error.
  static engine::FrameTask CopyFile();

 private:
  friend class UtilsCrcTestPeer;

  [[noreturn]] static void ThrowNull(const char* parameter);
  static void ParseProtoBuf(google::protobuf::MessageLite& message, std::span<const uint8_t> data);
  static void ParseProtoBuf(google::protobuf::MessageLite& message, std::istream& in);
  static void SerializeProtoBuf(const google::protobuf::MessageLite& message, std::ostream& out);

  // The table algorithm serves every polynomial; the default one also has a slicing-by-8
  // path over the same table family (identical results, several times faster).
  using CrcTable = std::array<uint32_t, 256>;
  static CrcTable InitializeTable(uint32_t polynomial);

  static uint32_t CalculateHash(const CrcTable& table, uint32_t seed,
                                std::span<const uint8_t> buffer, int start, int size);
};
