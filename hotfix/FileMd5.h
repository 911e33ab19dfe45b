// The MD5 of a file taken while the file is written, so that a download is checked against its
// package list entry without reading it back: the web worker hands every piece of a body to
// Write() at the place it goes in the file.
//
// The digest follows the file from its first byte: a piece written where the digest stands
// goes on with it, a piece written at 0 (a server that sent the whole file again) starts it
// over, and a piece anywhere else loses it (Lost(): only reading the file tells its digest
// then). A file that already holds bytes from an earlier run is read once (Prime) before more
// are appended. One thread at a time; the owner hands it over with its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace hotfix {

class FileMd5 {
 public:
  FileMd5();
  ~FileMd5();
  FileMd5(const FileMd5&) = delete;
  FileMd5& operator=(const FileMd5&) = delete;

  void Write(uint64_t at, std::string_view bytes);
  // Starts over from the first `upTo` bytes of `path`; false (and Lost()) when they cannot be
  // read.
  bool Prime(const std::string& path, uint64_t upTo);
  // Starts over at an empty file.
  void Reset();
  // The file holds bytes this digest never saw.
  void Lose() { lost_ = true; }

  bool Lost() const { return lost_; }
  // The bytes hashed from the file's start (0 when lost).
  uint64_t Covered() const { return lost_ ? 0 : covered_; }
  // Lower-case hex digest of the bytes covered; writing may go on after it.
  std::string Hex() const;

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
  uint64_t covered_ = 0;
  bool lost_ = false;
};

}  // namespace hotfix
