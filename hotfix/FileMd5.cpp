#include "hotfix/FileMd5.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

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

void FileMd5::Reset() {
  ctx_->Start();
  covered_ = 0;
  lost_ = false;
}

void FileMd5::Write(uint64_t at, std::string_view bytes) {
  if (at == 0 && (covered_ != 0 || lost_)) Reset();
  if (lost_ || at != covered_) {
    lost_ = true;
    return;
  }
  EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
  covered_ += bytes.size();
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
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX_copy_ex(copy, ctx_->md);
  EVP_DigestFinal_ex(copy, digest, &length);
  EVP_MD_CTX_free(copy);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace hotfix
