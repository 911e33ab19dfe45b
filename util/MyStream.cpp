/*
 * Implements a file stream that XORs whole byte arrays with one key on their way in and out. The
 * constructors fetch the key before opening the file, so a bad setting raises without touching the
 * file. Read and Write check the range before they change the array or move any bytes.
 */
#include "util/MyStream.h"

#include "engine/core/Errors.h"
#include "util/UtilSettings.h"

namespace {

uint8_t KeyFromSettings() {
  // The range is checked on the wide value, because the cast below would silently turn 256 into 0.
  const int64_t key = util::MyStreamKeySetting().Int();
  if (key < 0 || key > 255) {
    throw engine::ArgumentOutOfRangeError("setting util.mystream_key must be 0..255, got " +
                                          std::to_string(key));
  }
  return static_cast<uint8_t>(key);
}

void CheckRange(const std::vector<uint8_t>& array, int offset, int count) {
  // The offset is tested before the subtraction, which could otherwise wrap around. With 10
  // elements and offset 8, a count of 3 fails as 3 > 2, while offset 10 with count 0 passes.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) > array.size() ||
      static_cast<size_t>(count) > array.size() - offset) {
    throw engine::ArgumentOutOfRangeError(
        "Offset and length were out of bounds for the array or count is greater than the "
        "number of elements from index to the end of the source collection.");
  }
}

}  // namespace

MyStream::MyStream(const std::string& path, std::ios_base::openmode mode)
    : key_(KeyFromSettings()) {
  Open(path, mode);
}

MyStream::MyStream(const std::string& path, std::ios_base::openmode mode, int bufferSize)
    : key_(KeyFromSettings()) {
  // A stream buffer must be installed before the file is opened to take effect.
  if (bufferSize > 0) {
    buffer_.resize(static_cast<size_t>(bufferSize));
    rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  }
  Open(path, mode);
}

MyStream::~MyStream() {
  // Members are destroyed before the base class, so leaving the close to std::fstream would flush
  // through buffer_ after it was freed.
  if (is_open()) close();
}

void MyStream::Open(const std::string& path, std::ios_base::openmode mode) {
  open(path, mode | std::ios::binary);
  if (!is_open()) throw engine::IoError("Could not open file '" + path + "'.");
}

void MyStream::Scramble(std::vector<uint8_t>& array) const {
  for (uint8_t& b : array) b ^= key_;
}

int MyStream::Read(std::vector<uint8_t>& array, int offset, int count) {
  CheckRange(array, offset, count);
  read(reinterpret_cast<char*>(array.data()) + offset, count);
  const int got = static_cast<int>(gcount());
  // Reaching the end is a short read, not a broken stream: keep it usable for seeks.
  if (eof() && !bad()) clear();
  Scramble(array);
  return got;
}

void MyStream::Write(std::vector<uint8_t>& array, int offset, int count) {
  CheckRange(array, offset, count);
  Scramble(array);
  write(reinterpret_cast<const char*>(array.data()) + offset, count);
  if (bad()) throw engine::IoError("write to a MyStream file failed");
}
