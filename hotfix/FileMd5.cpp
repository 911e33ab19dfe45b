/*
 * Keeps a running MD5 of bytes that arrive in file order, hashed at once or queued in pieces for a
 * lane thread. Write() takes only the bytes that start at covered_; a gap sets lost_, and Hex()
 * then answers "" until a Reset(). pendingMutex_ guards the queue and hashMutex_ the OpenSSL
 * state; where both are needed, hashMutex_ is taken first.
 */
#include "hotfix/FileMd5.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "hotfix/UpdateThread.h"

namespace hotfix {

struct FileMd5::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
  void Start() { EVP_DigestInit_ex(md, EVP_md5(), nullptr); }
};

FileMd5::FileMd5() : ctx_(std::make_unique<Context>()) {
  ctx_->Start();
}

FileMd5::~FileMd5() = default;

void FileMd5::HashOn(const std::shared_ptr<UpdateThread>& lane) {
  std::lock_guard lock(pendingMutex_);
  lane_ = lane;
}

void FileMd5::Reset() {
  std::lock_guard hash(hashMutex_);  // after a drain under way
  {
    std::lock_guard lock(pendingMutex_);
    pending_.clear();
    pendingBytes_ = 0;
  }
  ctx_->Start();
  covered_ = 0;
  lost_ = false;
}

// The caller holds hashMutex_, which keeps the pieces in order. The queue is swapped out under the
// short lock, so Write() can go on adding while these are hashed.
void FileMd5::DrainLocked() const {
  for (;;) {
    std::vector<std::string> pieces;
    {
      std::lock_guard lock(pendingMutex_);
      pieces.swap(pending_);
      pendingBytes_ = 0;
      if (pieces.empty()) return;
    }
    for (const std::string& piece : pieces) {
      EVP_DigestUpdate(ctx_->md, piece.data(), piece.size());
    }
  }
}

void FileMd5::Write(uint64_t at, std::string_view bytes) {
  // Offset 0 after other bytes means the file was started over. Otherwise, with 100 bytes covered,
  // a write at 100 goes on and one at 160 loses the digest.
  if (at == 0 && (covered_ != 0 || lost_)) Reset();
  if (lost_ || at != covered_) {
    lost_ = true;
    return;
  }
  covered_ += bytes.size();
  std::shared_ptr<UpdateThread> lane;
  std::weak_ptr<FileMd5> self = weak_from_this();
  {
    std::lock_guard lock(pendingMutex_);
    lane = lane_.lock();
    if (lane && !self.expired()) {
      pending_.emplace_back(bytes);
      pendingBytes_ += bytes.size();
      // A small file waits whole for Hex(); a large one goes to the lane in batches, so that
      // what waits stays small (a wake-up of the lane per small file costs the worker about
      // what hashing it would).
      if (pendingBytes_ < kLaneBatch || std::exchange(queued_, true)) return;
    }
  }
  if (lane && !self.expired()) {
    // Holds the digest weakly: a task that runs after its last owner has gone does nothing.
    lane->Post([self] {
      if (auto digest = self.lock()) {
        std::lock_guard hash(digest->hashMutex_);
        {
          std::lock_guard lock(digest->pendingMutex_);
          // Cleared before the drain: were it cleared afterwards, a batch filled after the drain's
          // last look would post no task of its own.
          digest->queued_ = false;
        }
        digest->DrainLocked();
      }
    });
    return;
  }
  std::lock_guard hash(hashMutex_);
  DrainLocked();  // pieces given to a lane that has gone since
  EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

bool FileMd5::Prime(const std::string& path, uint64_t upTo) {
  Reset();
  if (upTo == 0) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    lost_ = true;
    return false;
  }
  std::vector<char> buf(1 << 16);
  while (covered_ < upTo) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), upTo - covered_));
    const ssize_t n = ::read(fd, buf.data(), want);
    if (n < 0 && errno == EINTR) continue;
    // End of file before `upTo` counts as a failure too, since the digest would cover fewer bytes
    // than were asked for.
    if (n <= 0) {
      lost_ = true;
      break;
    }
    Write(covered_, std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return !lost_;
}

std::string FileMd5::Hex() const {
  if (lost_) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  {
    std::lock_guard hash(hashMutex_);
    DrainLocked();  // what the lane has not reached yet
    // Finishing a context ends it, so a copy is finished and the running one can take further
    // bytes.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, ctx_->md);
    EVP_DigestFinal_ex(copy, digest, &length);
    EVP_MD_CTX_free(copy);
  }
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace hotfix
