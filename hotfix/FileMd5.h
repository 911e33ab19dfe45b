// The MD5 of a file taken while the file is written, so that a download is checked against its
// package list entry without reading it back: the web worker hands every piece of a body to
// Write() at the place it goes in the file.
//
// The digest follows the file from its first byte: a piece written where the digest stands
// goes on with it, a piece written at 0 (a server that sent the whole file again) starts it
// over, and a piece anywhere else loses it (Lost(): only reading the file tells its digest
// then). A file that already holds bytes from an earlier run is read once (Prime) before more
// are appended.
//
// Hashing is the web worker's largest cost of its own in a download of many small bundles, and
// the worker is what every transfer waits on: given a hashing lane (HashOn), Write() only
// copies the piece, the lane's thread hashes the pieces of a large file in batches of 256 KiB,
// and Hex() hashes whatever is left (a small file whole), on the calling thread: the one that
// takes the download's outcomes. The file's position (Covered, Lost) is still kept by the
// writer: one thread at a time writes, resets or asks for it, the owner handing it over with
// its own lock; the hashing behind it is the digest's own affair (its own locks).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hotfix {

class UpdateThread;

class FileMd5 : public std::enable_shared_from_this<FileMd5> {
 public:
  FileMd5();
  ~FileMd5();
  FileMd5(const FileMd5&) = delete;
  FileMd5& operator=(const FileMd5&) = delete;

  // Pieces written from now on are hashed on `lane` (held weakly: once it has gone, or for a
  // digest not owned by a shared_ptr, they are hashed by the writer again).
  void HashOn(const std::shared_ptr<UpdateThread>& lane);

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
  // Hashes the pieces waiting; under hashMutex_.
  void DrainLocked() const;

  // The digest's state: the lane's thread and the caller of Hex() take turns on it.
  mutable std::mutex hashMutex_;
  std::unique_ptr<Context> ctx_;
  // Pieces written and not hashed yet, and whether the lane has a drain queued for them.
  mutable std::mutex pendingMutex_;
  static constexpr uint64_t kLaneBatch = 256u << 10;
  mutable std::vector<std::string> pending_;
  mutable uint64_t pendingBytes_ = 0;
  mutable bool queued_ = false;
  std::weak_ptr<UpdateThread> lane_;  // under pendingMutex_
  // The writer's.
  uint64_t covered_ = 0;
  bool lost_ = false;
};

}  // namespace hotfix
