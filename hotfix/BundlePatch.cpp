/*
 * Makes and applies zstd patches that use the old bundle as a prefix. PatchWindowLog ties the two
 * directions together: MakePatch compresses with the window it gives, and ApplyPatch sets the same
 * result as the decoder's limit, so a smaller formula would refuse patches already made.
 * ApplyPatch streams the output through one buffer into the digest and the file, and keeps the
 * first failure in `why`, which stops the later checks.
 */
#include "hotfix/BundlePatch.h"

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/Text.h"
#include "engine/io/LocalFile.h"
#include "hotfix/FileMd5.h"

namespace hotfix {
namespace {

// zstd at its strongest levels: a patch is made once and fetched by every player.
constexpr int kLevel = 19;
// zstd's smallest window, and 1 GiB at most: two versions of a bundle larger than that get no
// patch.
constexpr int kMinWindowLog = 10;
constexpr int kMaxWindowLog = 30;

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// write() may take only part of the data, so the loop goes on behind what was taken; an
// interrupted call is repeated.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int PatchWindowLog(uint64_t fromSize, uint64_t toSize) {
  const uint64_t span = std::max<uint64_t>(1, fromSize + toSize);
  // Rounds the sum up to a power of two: 3000 + 3000 bytes give bit_width(5999) = 13, a window of
  // 8192, and exactly 4096 bytes give 12. The floor of 1 above keeps span - 1 from wrapping when
  // both are empty.
  return std::max<int>(kMinWindowLog, static_cast<int>(std::bit_width(span - 1)));
}

std::string MakePatch(std::string_view from, std::string_view to) {
  const int windowLog = PatchWindowLog(from.size(), to.size());
  if (windowLog > kMaxWindowLog) {
    throw engine::ArgumentError("bundles of " + std::to_string(from.size()) + " and " +
                                std::to_string(to.size()) + " bytes are too large for a patch");
  }
  std::unique_ptr<ZSTD_CCtx, CCtxFree> c(ZSTD_createCCtx());
  auto check = [](size_t r) {
    if (ZSTD_isError(r)) throw engine::IoError(std::string("zstd: ") + ZSTD_getErrorName(r));
  };
  check(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, kLevel));
  check(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_enableLongDistanceMatching, 1));
  check(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_windowLog, windowLog));
  check(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_checksumFlag, 0));
  check(ZSTD_CCtx_setPledgedSrcSize(c.get(), to.size()));
  // zstd refers to these bytes without copying them, and for the next frame only, so `from` must
  // stay in place until ZSTD_compress2 returns.
  check(ZSTD_CCtx_refPrefix(c.get(), from.data(), from.size()));
  // The bound is the worst case for this input, so the single compress call cannot run out of
  // room.
  std::string out(ZSTD_compressBound(to.size()), '\0');
  const size_t n = ZSTD_compress2(c.get(), out.data(), out.size(), to.data(), to.size());
  check(n);
  out.resize(n);
  return out;
}

std::string ApplyPatch(const std::string& sourcePath, const std::string& patchPath,
                       const std::string& outPath, uint64_t size, const std::string& md5) {
  std::string source;
  std::string patch;
  if (const int err = engine::io::ReadLocalFile(sourcePath, source)) {
    return "cannot read the installed bundle " + sourcePath + ": " + std::strerror(err);
  }
  if (const int err = engine::io::ReadLocalFile(patchPath, patch)) {
    return "cannot read the patch " + patchPath + ": " + std::strerror(err);
  }
  std::unique_ptr<ZSTD_DCtx, DCtxFree> d(ZSTD_createDCtx());
  // The window the patch may ask for: what the two versions need, no more.
  ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax,
                         std::min(kMaxWindowLog, PatchWindowLog(source.size(), size)));
  // Also a reference and not a copy: `source` has to outlive the decoding loop.
  if (ZSTD_isError(ZSTD_DCtx_refPrefix(d.get(), source.data(), source.size()))) {
    return "zstd cannot take the installed bundle as the patch's base";
  }
  const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot write " + outPath + ": " + std::strerror(errno);
  std::string why;
  // A plain local with no lane, so each Write() hashes its bytes before it returns and `chunk` can
  // be reused.
  FileMd5 digest;
  uint64_t written = 0;
  std::vector<char> chunk(ZSTD_DStreamOutSize() * 8);
  ZSTD_inBuffer in{patch.data(), patch.size(), 0};
  size_t left = 1;  // what zstd still expects of the frame (0 once it is whole)
  while (why.empty()) {
    ZSTD_outBuffer out{chunk.data(), chunk.size(), 0};
    left = ZSTD_decompressStream(d.get(), &out, &in);
    if (ZSTD_isError(left)) {
      why = std::string("the patch does not decode: ") + ZSTD_getErrorName(left);
      break;
    }
    if (out.pos > 0) {
      // Checked before the write, so the file never grows past `size`, whatever the patch expands
      // to.
      if (written + out.pos > size) {
        why = "the patch makes more than the " + std::to_string(size) + " bytes the list gives";
        break;
      }
      digest.Write(written, std::string_view(chunk.data(), out.pos));
      if (!WriteAll(fd, chunk.data(), out.pos)) {
        why = "cannot write " + outPath + ": " + std::strerror(errno);
        break;
      }
      written += out.pos;
    }
    if (left == 0) break;
    // All input is used and zstd still left room in the output, so it has nothing more to give. A
    // full output buffer may mean more is held back, and then the loop goes round again without
    // new input.
    if (in.pos == in.size && out.pos < out.size) {
      why = "the patch ends before its frame does";
      break;
    }
  }
  if (why.empty() && in.pos != in.size) why = "the patch holds bytes after its frame";
  if (why.empty() && written != size) {
    why = "the patch makes " + std::to_string(written) + " bytes, the list gives " +
          std::to_string(size);
  }
  if (why.empty() && digest.Hex() != engine::text::ToLower(md5)) {
    why = "the patched bundle has the MD5 " + digest.Hex() + ", the list gives " + md5;
  }
  // close() can report a write error that came late; an earlier reason is kept over it.
  if (::close(fd) != 0 && why.empty())
    why = "cannot write " + outPath + ": " + std::strerror(errno);
  if (!why.empty()) ::unlink(outPath.c_str());
  return why;
}

}  // namespace hotfix
