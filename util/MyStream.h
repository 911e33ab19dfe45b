// MyStream: a file stream whose Read and Write scramble every byte with a one-byte key.
//
// It is a std::fstream and keeps all of its behaviour: only Read and Write (the whole-array
// calls) scramble; read/write, get/put, seeking and the rest are the file stream's own.
// The scramble covers the whole array, not only the range transferred, and Write changes
// the caller's array in place; callers therefore move whole arrays (offset 0, count = size),
// and a file written that way reads back as first written, XOR being its own inverse.
//
// The key is the setting "util.mystream_key", read once when the stream opens.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

class MyStream : public std::fstream {
 public:
  // Opens `path` with `mode` (binary is always added); a file that cannot be opened raises
  // engine::IoError. `bufferSize` > 0 gives the stream a buffer of that many bytes.
  MyStream(const std::string& path, std::ios_base::openmode mode);
  MyStream(const std::string& path, std::ios_base::openmode mode, int bufferSize);
  // Flushes and closes while the stream's own buffer is still alive.
  ~MyStream() override;

  // Reads at most `count` bytes into `array` at `offset`, then XORs every byte of `array`
  // with the key. Returns the number of bytes read. A range outside `array` raises
  // engine::ArgumentOutOfRangeError.
  int Read(std::vector<uint8_t>& array, int offset, int count);
  // XORs every byte of `array` with the key, then writes `count` bytes from `offset`.
  void Write(std::vector<uint8_t>& array, int offset, int count);

  bool CanSeek() const { return true; }

 private:
  void Open(const std::string& path, std::ios_base::openmode mode);
  void Scramble(std::vector<uint8_t>& array) const;

  uint8_t key_;
  std::vector<char> buffer_;
};
